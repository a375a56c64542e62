// DOSCOPY.COM, the floor for bench/dos: copies the file named first to the
// file named second in blocks of ENVPATCH.COM's input size, and does
// nothing else (no text mode, no checks beyond the calls' own), so that
// what it costs is what DOS and the emulator charge for the file calls.
//     DOSCOPY IN.TXT OUT.TXT
#include "dos.h"
#include "platform_limits.h"

// A .COM starts at 100h with SP = FFFEh; the upper half of ESP must be
// clear for GCC's 32-bit addressing through it.
asm(".section .text.start, \"ax\"\n"
    ".globl _start\n"
    "_start:\n"
    "    cld\n"
    "    movzwl %sp, %esp\n"
    "    calll copy_main\n"
    "    movb $0x4C, %ah\n"
    "    int $0x21\n"
    ".text\n");

namespace {

unsigned char block[PF_CHUNK_SIZE];
char names[128];

unsigned char psp_byte(uint16_t offset)
{
    unsigned char value;
    asm volatile("movb (%1), %0" : "=q"(value) : "b"(offset));
    return value;
}

}  // namespace

// Returns the exit status in AL: 0 after a whole copy, 1 otherwise.
// (Used: only the start-up's asm calls it, which link-time optimisation
// cannot see.)
extern "C" __attribute__((used)) unsigned copy_main()
{
    // The tail: blanks, a name, blanks, a name.
    unsigned length = psp_byte(0x80);
    char* to = names;
    const char* second = nullptr;
    for (unsigned i = 0; i < length && i < 126; ++i) {
        char c = static_cast<char>(psp_byte(0x81 + i));
        if (c == '\r')
            break;
        if (c == ' ') {
            if (to != names && to[-1] != '\0') {
                *to++ = '\0';
                second = to;
            }
            continue;
        }
        *to++ = c;
    }
    *to = '\0';
    if (second == nullptr)
        return 1;
    dos_result in = dos_open(names, 0);
    dos_result out = dos_create(second);
    if (in.failed || out.failed)
        return 1;
    for (;;) {
        dos_result r = dos_read(in.ax, block, sizeof block);
        if (r.failed)
            return 1;
        if (r.ax == 0)
            break;
        dos_result w = dos_write(out.ax, block, r.ax);
        if (w.failed || w.ax != r.ax)
            return 1;
    }
    return dos_close(out.ax).failed ? 1 : 0;
}
