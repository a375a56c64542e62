// Files and standard streams over INT 21h, in DOS text mode. Where DOS
// differs from POSIX:
// - DOS handles are raw, as this interface wants them: the core does the
//   text mode of the files; standard error is translated here.
// - A write of 0 bytes truncates the file at its position: never issued.
// - A short write means the disk is full; it is not continued but failed.
// - A file is recognised as the input by its canonical name (60h), there
//   being no inode; character devices (4400h) are never the input file.
#include "bytes.h"
#include "dos.h"
#include "platform.h"

struct pf_stream {
    uint16_t handle;
    bool at_end;  // NUL, which reads as empty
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
    if (s->at_end)
        return 0;
    dos_result r = dos_read(s->handle, buf, PF_CHUNK_SIZE);
    return r.failed ? -1 : static_cast<long>(r.ax);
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
    const byte* end = p + n;
    for (;;) {
        const byte* lf = find_byte(p, end, '\n');
        write_whole(2, p, static_cast<uint16_t>(lf - p));
        if (lf == end)
            break;
        write_whole(2, reinterpret_cast<const byte*>("\r\n"), 2);
        p = lf + 1;
    }
}

const char* pf_error_text() { return nullptr; }
