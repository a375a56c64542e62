// Files and standard streams over INT 21h, in DOS text mode. Where DOS
// differs from POSIX:
// - DOS handles are raw, as this interface wants them: the core does the
//   text mode of the files; standard error is translated here.
// - A write of 0 bytes truncates the file at its position: never issued.
// - A short write means the disk is full; it is not continued but failed.
// - A file is recognised as the input by its canonical name (60h), there
//   being no inode; character devices (4400h) are never the input file.
// - A redirected standard output has no path to compare: it is taken to
//   be the input's file when DOS reports both on the same drive with the
//   same date, time and size, standard output at the end (where >> leaves
//   it, or just before a final Ctrl-Z), and, from DOS 3 on, the same 8.3
//   name in the system file table.
// - The input's size at its open is its file's size (the core reads no
//   further, so that output appended to it is never read back).
#include "bytes.h"
#include "dos.h"
#include "platform.h"

struct pf_stream {
    uint16_t handle;
    bool at_end;    // NUL, which reads as empty
    pf_size size;   // a disk file's size at its open
};

namespace {

typedef unsigned char byte;

pf_stream input_stream;
pf_stream output_stream;
pf_stream standard_output = {1, false, 0};

// The input's canonical name; empty when the input is a device.
char input_path[128];
char output_path[128];

// What DOS tells of a disk file open on a handle: compared as a whole
// up to `position`, which is standard output's alone.
struct file_facts {
    uint32_t when;  // date and time
    uint32_t size;
    uint16_t drive;
    uint32_t position;
};
enum { FACTS_COMPARED = 10 };

file_facts input_facts;
bool input_is_file;

// The handle's device information word; for a disk file, its facts as
// well (the file pointer left where it was).
uint16_t facts_of(uint16_t handle, file_facts* f)
{
    dos_result info = dos_device_info(handle);
    if (info.failed)
        return DEVICE_IS_CHARACTER;
    if ((info.ax & DEVICE_IS_CHARACTER) == 0) {
        f->drive = info.ax & DEVICE_DRIVE;
        dos_file_facts(handle, &f->when, &f->size, &f->position);
    }
    return info.ax;
}

uint16_t psp_word(uint16_t offset)
{
    uint16_t value;
    asm volatile("movw (%1), %0" : "=r"(value) : "b"(offset));
    return value;
}

// The 8.3 name of a handle's file, as the system file table has it
// (INT 2Fh 1216h, from DOS 3.0 on, at 20h of the entry); false where DOS
// gives none. The process's handle table (PSP 34h) holds the entry's
// index. The table has more (the first cluster, the directory entry),
// but DOSBox keeps stand-in entries that fill in only the name, the
// drive, the date and time, the size and the position.
enum { NAME_AT = 0x20, NAME_SIZE = 11 };

bool table_name(uint16_t handle, uint8_t* to)
{
    if (dos_major_version() < 3)
        return false;
    uint8_t index = dos_far_byte(psp_word(0x36), psp_word(0x34) + handle);
    uint16_t segment, offset;
    if (index == 0xFF || !dos_file_table_entry(index, &segment, &offset))
        return false;
    for (uint16_t k = 0; k < NAME_SIZE; ++k)
        to[k] = dos_far_byte(segment, offset + NAME_AT + k);
    return true;
}

// Where DOS gives no name, the facts alone decide.
bool same_name(uint16_t a, uint16_t b)
{
    uint8_t x[NAME_SIZE], y[NAME_SIZE];
    return !table_name(a, x) || !table_name(b, y) || __builtin_memcmp(x, y, NAME_SIZE) == 0;
}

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
    input_stream.size = PF_SIZE_UNKNOWN;
    input_path[0] = '\0';
    uint16_t info = facts_of(r.ax, &input_facts);
    input_is_file = (info & DEVICE_IS_CHARACTER) == 0;
    if (!input_is_file) {
        // NUL reads as empty, as it does on DOS itself; DOSBox's NUL would
        // hand out bytes without end.
        input_stream.at_end = (info & DEVICE_IS_NUL) != 0;
    } else {
        input_stream.size = input_facts.size;
        if (dos_canonical(name, input_path).failed)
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

pf_open_status pf_open_standard_output(const pf_stream* in, pf_stream** out)
{
    // `ENVPATCH T.TXT >> T.TXT` would write into the template.
    file_facts o;
    if (input_is_file && (facts_of(1, &o) & DEVICE_IS_CHARACTER) == 0 &&
        __builtin_memcmp(&o, &input_facts, FACTS_COMPARED) == 0 && o.size - o.position <= 1 &&
        same_name(1, in->handle))
        return o.size == 0 ? PF_OPEN_SAME_EMPTY : PF_OPEN_SAME_FILE;
    *out = &standard_output;
    return PF_OPEN_OK;
}

namespace {

// The one input block, with room for what the pass puts around it.
byte input_block[PF_BLOCK_HEADROOM + PF_CHUNK_SIZE + PF_BLOCK_PADDING];

}  // namespace

pf_size pf_input_size(const pf_stream* in)
{
    return in->size;
}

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

// DOS's error codes would each need their words in the image, whose
// budget the template's safety takes first (the checks on standard
// output); the messages stand without a reason here.
const char* pf_error_text()
{
    return nullptr;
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
