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

// The offset of the first c in p[0, n), or n. REPNE SCASB: one step a
// byte; with CX = 0 it compares nothing and leaves ZF as it was.
size_t find_byte(const byte* p, size_t n, byte c)
{
    if (n == 0)
        return 0;
    const byte* q = p;
    bool found;
    asm("repne scasb" : "+D"(q), "+c"(n), "=@ccz"(found) : "a"(c) : "memory");
    return q - p - found;
}

// Moves n bytes down to `to` (below `from`): double words first, then
// the last few bytes, so that nothing past the run is touched.
void move_down(byte* to, const byte* from, size_t n)
{
    size_t words = n / 4;
    size_t rest = n % 4;
    asm volatile("rep movsl\n\tmovw %%dx, %%cx\n\trep movsb"
                 : "+D"(to), "+S"(from), "+c"(words)
                 : "d"(rest)
                 : "memory");
}

// Drops the CRs of buf[0, n) in place; returns the bytes kept. The text
// up to the first CR stays where it is.
size_t drop_crs(byte* buf, size_t n)
{
    size_t cr = find_byte(buf, n, '\r');
    byte* to = buf + cr;
    for (size_t at = cr + 1; at <= n; ) {
        size_t run = find_byte(buf + at, n - at, '\r');
        move_down(to, buf + at, run);
        to += run;
        at += run + 1;
    }
    return to - buf;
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
    while (!s->at_end) {
        dos_result r = dos_read(s->handle, buf, PF_CHUNK_SIZE);
        if (r.failed)
            return -1;
        size_t n = r.ax;
        if (n == 0) {
            s->at_end = true;
            break;
        }
        size_t ctrl_z = find_byte(buf, n, 0x1A);
        if (ctrl_z != n) {
            n = ctrl_z;
            s->at_end = true;
        }
        n = drop_crs(buf, n);
        if (n != 0)
            return static_cast<long>(n);
    }
    return 0;
}

bool pf_write(pf_stream* s, const unsigned char* p, size_t n)
{
    return write_whole(s->handle, p, static_cast<uint16_t>(n));  // n <= PF_OUT_SIZE
}

bool pf_close(pf_stream* s)
{
    return !dos_close(s->handle).failed;
}

// Handle 2 is raw as well: LF goes out as CR LF for the console's sake.
void pf_error_write(const char* text, size_t n)
{
    const byte* p = reinterpret_cast<const byte*>(text);
    const byte* end = p + n;
    while (p < end) {
        byte translated[128];
        byte* to = translated;
        for (const byte* piece_end = end - p > 64 ? p + 64 : end; p < piece_end; ++p) {
            if (*p == '\n')
                *to++ = '\r';
            *to++ = *p;
        }
        write_whole(2, translated, static_cast<uint16_t>(to - translated));
    }
}
