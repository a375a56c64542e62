// Files and standard streams over INT 21h, in DOS text mode. Where DOS
// differs from POSIX:
// - DOS handles are raw: the CR dropping and the Ctrl-Z end are done here;
//   the core hands over output with its LFs as CR LF already, and
//   standard error is translated here.
// - A write of 0 bytes truncates the file at its position: never issued.
// - A short write means the disk is full; it is not continued but failed.
// - A file is recognised as the input by its canonical name (60h), there
//   being no inode; character devices (4400h) are never the input file.
#include "dos.h"
#include "platform.h"

struct pf_stream {
    uint16_t handle;
    bool at_end;
};

namespace {

typedef unsigned char byte;

pf_stream input_stream;
pf_stream output_stream;
pf_stream standard_output = {1, false};

// The input's canonical name; empty when the input is a device.
char input_path[128];
char output_path[128];

bool same_text(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

bool write_whole(uint16_t handle, const byte* p, uint16_t n)
{
    if (n == 0)
        return true;
    dos_result r = dos_write(handle, p, n);
    return !r.failed && r.ax == n;
}

// The offset of the first c in p[0, n), or n when there is none. REPNE
// SCASB, one step a byte; with CX = 0 it compares nothing and leaves ZF
// as it was, which the TEST clears first (no pointer here is 0).
size_t find_byte(const byte* p, size_t n, byte c)
{
    const byte* q = p;
    bool found;
    asm("testl %%edi, %%edi\n\trepne scasb"
        : "+D"(q), "+c"(n), "=@ccz"(found)
        : "a"(c)
        : "memory");
    return q - p - found;
}

// Drops the CRs of buf[0, n) in place, moving each run between CRs down
// over them (REP MOVSD, one step a double word), and returns the end of
// what is kept. The text before the first CR stays where it is.
byte* drop_crs(byte* buf, size_t n)
{
    byte* kept = buf + n;  // as long as no CR is found
    byte* to = buf;
    asm("jecxz 3f\n\t"
        "movb $13, %%al\n\t"
        "repne scasb\n\t"
        "jne 3f\n\t"
        "leal -1(%%edi), %%ebx\n"     // the kept text goes on at the first CR
        // EDI is past a CR, ECX counts the bytes after it.
        "1:\tmovl %%edi, %%esi\n\t"
        "jecxz 2f\n\t"
        "repne scasb\n\t"
        "pushl %%ecx\n\t"
        "movl %%edi, %%ecx\n\t"
        "jne 4f\n\t"
        "decl %%ecx\n"                // the run ends at the CR found
        "4:\tsubl %%esi, %%ecx\n\t"
        "movl %%ecx, %%edx\n\t"
        "shrl $2, %%ecx\n\t"
        "xchgl %%ebx, %%edi\n\t"
        "rep movsl\n\t"
        "movl %%edx, %%ecx\n\t"
        "andl $3, %%ecx\n\t"
        "rep movsb\n\t"
        "xchgl %%ebx, %%edi\n\t"
        "popl %%ecx\n\t"
        "jmp 1b\n"
        "2:\tmovl %%ebx, %[kept]\n"
        "3:"
        : [kept] "+r"(kept), "+b"(to), "+D"(buf), "+c"(n)
        :
        : "eax", "edx", "esi", "cc", "memory");
    return kept;
}

}  // namespace

pf_stream* pf_open_read(const char* name)
{
    dos_result r = dos_open(name, 0);
    if (r.failed)
        return nullptr;
    input_stream.handle = r.ax;
    input_stream.at_end = false;
    input_path[0] = '\0';
    dos_result info = dos_device_info(r.ax);
    if (!info.failed && (info.ax & DEVICE_IS_CHARACTER) != 0) {
        // NUL reads as empty, as it does on DOS itself; DOSBox's NUL would
        // hand out bytes without end.
        input_stream.at_end = (info.ax & DEVICE_IS_NUL) != 0;
    } else if (dos_canonical(name, input_path).failed) {
        input_path[0] = '\0';
    }
    return &input_stream;
}

pf_open_status pf_open_write(const char* name, const pf_stream*, pf_stream** out)
{
    if (input_path[0] != '\0' && !dos_canonical(name, output_path).failed &&
        same_text(input_path, output_path))
        return PF_OPEN_SAME_FILE;
    dos_result r = dos_create(name);
    if (r.failed)
        return PF_OPEN_FAILED;
    output_stream.handle = r.ax;
    *out = &output_stream;
    return PF_OPEN_OK;
}

pf_open_status pf_open_standard_output(const pf_stream*, pf_stream** out)
{
    // A redirected handle has no name on DOS to compare with the input's.
    *out = &standard_output;
    return PF_OPEN_OK;
}

namespace {

// The one input block, with room for what the pass puts around it.
byte input_block[PF_BLOCK_HEADROOM + PF_CHUNK_SIZE + PF_BLOCK_PADDING];

}  // namespace

long pf_read(pf_stream* s, unsigned char** block)
{
    byte* buf = input_block + PF_BLOCK_HEADROOM;
    *block = buf;
    size_t n = 0;
    while (n == 0 && !s->at_end) {  // a block of CRs alone is read past
        dos_result r = dos_read(s->handle, buf, PF_CHUNK_SIZE);
        if (r.failed)
            return -1;
        size_t text = find_byte(buf, r.ax, 0x1A);
        if (text != r.ax || r.ax == 0)
            s->at_end = true;  // a Ctrl-Z or the end of the file
        n = drop_crs(buf, text) - buf;
    }
    return static_cast<long>(n);
}

bool pf_write(pf_stream* s, const unsigned char* p, size_t n)
{
    return write_whole(s->handle, p, static_cast<uint16_t>(n));  // n <= PF_OUT_SIZE
}

bool pf_close(pf_stream* s)
{
    return !dos_close(s->handle).failed;
}

// Handle 2 is raw as well: LF goes out as CR LF for the console's sake,
// each line's text written as it stands.
void pf_error_write(const char* text, size_t n)
{
    const byte* p = reinterpret_cast<const byte*>(text);
    while (n != 0) {
        size_t run = find_byte(p, n, '\n');
        write_whole(2, p, static_cast<uint16_t>(run));
        if (run == n)
            break;
        write_whole(2, reinterpret_cast<const byte*>("\r\n"), 2);
        p += run + 1;
        n -= run + 1;
    }
}
