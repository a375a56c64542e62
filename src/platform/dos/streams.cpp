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
// - A named output that exists is opened first, to look at it: a file
//   that shows the input's 8.3 name, date, time and size is taken to be
//   the input, whatever its drive and folder, since a second drive letter
//   (a second MOUNT, SUBST in DOSBox, a network drive) gives the same file
//   another canonical name. A copy of the template with all of these is
//   refused as well.
// - DOS has no rename over a file: the new output file (5Ah, from DOS 3)
//   takes the old one's place by a delete and then a rename, and the
//   gap between the two is where a failure leaves the text under its
//   temporary name rather than lose it.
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
// The output's canonical name, then the name of the new file that is to
// replace it: the name's folder and the 13 bytes that 5Ah adds. A name
// from the command tail has at most 126 bytes.
char output_path[126 + 2 + 13];
// The output is being written into the new file named in output_path.
bool replacing;
const char* output_name;

// What DOS tells of a disk file open on a handle: compared as a whole
// up to `position`, which is standard output's alone.
struct file_facts {
    uint32_t when;  // date and time
    uint32_t size;
    uint16_t drive;
    uint32_t position;
};
enum {
    FACTS_OF_FILE = 8,     // date, time and size: the same on any drive
    FACTS_OF_HANDLE = 10,  // and the drive, for standard output
};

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

// Whether the file open on `handle`, whose device information and facts
// facts_of gave, shows the input's first n bytes of facts and its name.
bool shows_input(uint16_t handle, uint16_t info, const file_facts* f, size_t n)
{
    return input_is_file && (info & DEVICE_IS_CHARACTER) == 0 &&
           __builtin_memcmp(f, &input_facts, n) == 0 && same_name(handle, input_stream.handle);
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
    if (r.failed)
        return false;
    if (r.ax != n)
        dos_error = DOS_DISK_FULL;
    return r.ax == n;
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

namespace {

enum : uint16_t { READ_ONLY = 0x01, HIDDEN = 0x02, SYSTEM = 0x04, DIRECTORY = 0x10 };

// The new file beside `name`, in the folder 5Ah is given: the part up to
// the last '\', '/' or ':', then ".\", which names the current folder
// where the name has none (DOSBox takes "" and "X:" for the root) and
// changes nothing after a folder.
dos_result create_beside(const char* name)
{
    char* to = output_path;
    char* end = to;
    while ((*to = *name++) != '\0') {
        char c = *to++;
        if (c == '\\' || c == '/' || c == ':')
            end = to;
    }
    *end++ = '.';
    *end++ = '\\';
    *end = '\0';
    return dos_name_call(0x5A00, output_path);
}

// Whether an existing output that is a disk file can be replaced, and
// not the input under another drive letter: open to look at it, closed
// again before anything is created. `*in_place` tells a device.
pf_open_status look_at_output(const char* name, bool* in_place)
{
    dos_result r = dos_open(name, 0);
    if (r.failed)
        return dos_error == DOS_FILE_NOT_FOUND ? PF_OPEN_OK : PF_OPEN_FAILED;
    file_facts f;
    uint16_t info = facts_of(r.ax, &f);
    bool same = shows_input(r.ax, info, &f, FACTS_OF_FILE);
    dos_close(r.ax);
    *in_place = (info & DEVICE_IS_CHARACTER) != 0;
    return same ? PF_OPEN_SAME_FILE : PF_OPEN_OK;
}

}  // namespace

pf_open_status pf_open_write(const char* name, const pf_stream*, pf_stream** out)
{
    if (input_path[0] != '\0' && !dos_canonical(name, output_path).failed &&
        same_text(input_path, output_path))
        return PF_OPEN_SAME_FILE;
    bool in_place = false;
    pf_open_status looked = look_at_output(name, &in_place);
    if (looked != PF_OPEN_OK)
        return looked;
    dos_result r;
    if (!in_place) {
        // Refused as a create in place refuses a read-only file, before
        // the new file is made: 41h would not delete a read-only, hidden
        // or system file, nor a folder, at the end.
        uint16_t attributes = 0;
        if (!dos_name_call(0x4300, name, &attributes).failed &&
            (attributes & (READ_ONLY | HIDDEN | SYSTEM | DIRECTORY)) != 0) {
            dos_error = DOS_ACCESS_DENIED;
            return PF_OPEN_FAILED;
        }
        // DOS 2 has no 5Ah; a folder in which no file can be made is
        // written in place.
        if (dos_major_version() >= 3) {
            r = create_beside(name);
            replacing = !r.failed;
        }
    }
    if (replacing) {
        output_name = name;
    } else {
        r = dos_create(name);
        if (r.failed)
            return PF_OPEN_FAILED;
    }
    output_stream.handle = r.ax;
    *out = &output_stream;
    return PF_OPEN_OK;
}

pf_open_status pf_open_standard_output(const pf_stream*, pf_stream** out)
{
    // `ENVPATCH T.TXT >> T.TXT` would write into the template.
    file_facts o;
    uint16_t info = facts_of(1, &o);
    if (shows_input(1, info, &o, FACTS_OF_HANDLE) && o.size - o.position <= 1)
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
    if (dos_close(s->handle).failed)
        return false;
    if (s != &output_stream || !replacing)
        return true;
    // An old output that cannot be deleted stays as it was, and pf_exit
    // removes the new file. Once it is deleted, the new file holds the
    // only copy of either text: from then on nothing removes it, so that
    // a failed rename (or a Ctrl-C within it) leaves the whole new text
    // under its temporary name, the least a failure there can lose.
    if (dos_name_call(0x4100, output_name).failed && dos_error != DOS_FILE_NOT_FOUND)
        return false;
    replacing = false;
    return !dos_rename(output_path, output_name).failed;
}

// The words for the codes a run meets, each after its code's byte; an
// empty entry ends them.
const char* pf_error_text()
{
    static const char reasons[] =
        "\x02" "File not found\0"
        "\x03" "Path not found\0"
        "\x04" "Too many open files\0"
        "\x05" "Access denied\0"
        "\x06" "Invalid handle\0"
        "\x0F" "Invalid drive\0"
        "\x27" "Disk full\0";
    for (const char* p = reasons; *p != '\0';) {
        if (byte(*p) == dos_error)
            return p + 1;
        while (*p++ != '\0') {
        }
    }
    return nullptr;
}

// Ctrl-C or Ctrl-Break (start.S's handler, called with the registers of
// the DOS call it interrupted): the run ends as a failure does, the new
// output file removed, and with status 255, where DOS's own handler would
// end it with 0, which a batch file's IF ERRORLEVEL takes for success.
extern "C" [[noreturn]] void dos_break()
{
    pf_exit(255);
}

void pf_exit(int status)
{
    // Closed first: DOS must not delete an open file. The close fails
    // harmlessly where pf_close already made it. Only a failure finds the
    // new file still to be put in place.
    if (replacing) {
        dos_close(output_stream.handle);
        dos_name_call(0x4100, output_path);
    }
    asm volatile("int $0x21" : : "a"(uint16_t(0x4C00 | (status & 0xFF))));
    __builtin_unreachable();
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
