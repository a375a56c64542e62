// Files and standard streams over KERNEL32, with no C runtime between (its
// text mode would turn each CR LF written into CR CR LF). Where Windows
// differs from POSIX:
// - Handles are raw, as this interface wants them: the core does the DOS
//   text mode of the files; standard error gets CR LF here, as on DOS,
//   since CR LF is Windows' own line end.
// - Names are UTF-8 here and UTF-16 for CreateFileW, which gets a long
//   one as a full path with the \\?\ prefix (paths.cpp).
// - There are no inodes: a file is recognised as the input by its volume
//   serial number and file index (GetFileInformationByHandle). Devices and
//   pipes are never the input file.
// - Opening for writing cannot refuse a file after emptying it, so the
//   output is opened as it is, compared, and only then emptied.
// - The end of a pipe comes as ERROR_BROKEN_PIPE, which ends the input; a
//   pipe whose reader has gone fails the write (there is no SIGPIPE).
// - A console takes at most some tens of KB in one WriteFile on older
//   Windows: writes to character devices go out in smaller pieces.
#include "platform.h"
#include "win32.h"

struct pf_stream {
    HANDLE handle;
    DWORD most;  // bytes one WriteFile is given at most
};

namespace {

typedef unsigned char byte;

pf_stream input_stream;
pf_stream output_stream;
pf_stream standard_output;

// Why the last failed call failed, taken at once (0: no code).
DWORD last_error;

// The code of the call that has just failed, for pf_error_text; false,
// so that a failure can be reported and returned in one.
bool failed(DWORD code = GetLastError())
{
    last_error = code;
    return false;
}

const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const DWORD CONSOLE_PIECE = 16 * 1024;

// Names come from the command line, whose 32,767 units a name's UTF-16
// form never exceeds.
wchar_t wide_name[32768];

const wchar_t* wide(const char* name)
{
    return utf8_to_utf16(name, wide_name, sizeof wide_name / sizeof wide_name[0])
                   ? long_path(wide_name)
                   : nullptr;
}

struct file_identity {
    bool known;  // a file on a disk, whose identity could be read
    DWORD volume, index_high, index_low;
};

file_identity identity_of(HANDLE h)
{
    file_identity id = {false, 0, 0, 0};
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
        id.known = true;
        id.volume = info.dwVolumeSerialNumber;
        id.index_high = info.nFileIndexHigh;
        id.index_low = info.nFileIndexLow;
    }
    return id;
}

bool same_file(HANDLE h, const pf_stream* in)
{
    file_identity a = identity_of(h), b = identity_of(in->handle);
    return a.known && b.known && a.volume == b.volume && a.index_high == b.index_high &&
           a.index_low == b.index_low;
}

bool is_directory(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD piece_for(HANDLE h)
{
    return GetFileType(h) == FILE_TYPE_CHAR ? CONSOLE_PIECE : 0x40000000;
}

bool write_all(HANDLE h, const byte* p, size_t n, DWORD most)
{
    while (n != 0) {
        DWORD piece = n < most ? static_cast<DWORD>(n) : most;
        DWORD done = 0;
        if (!WriteFile(h, p, piece, &done, nullptr))
            return failed();
        if (done == 0)
            return failed(0);
        p += done;
        n -= done;
    }
    return true;
}

}  // namespace

pf_stream* pf_open_read(const char* name)
{
    const wchar_t* w = wide(name);
    if (w == nullptr) {
        failed(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    HANDLE h = CreateFileW(w, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failed();
        return nullptr;
    }
    if (is_directory(h)) {
        CloseHandle(h);
        failed(ERROR_ACCESS_DENIED);  // what Windows itself says of a folder
        return nullptr;
    }
    input_stream.handle = h;
    return &input_stream;
}

pf_open_status pf_open_write(const char* name, const pf_stream* in, pf_stream** out)
{
    const wchar_t* w = wide(name);
    if (w == nullptr) {
        failed(ERROR_FILENAME_EXCED_RANGE);
        return PF_OPEN_FAILED;
    }
    // First looked at without any access, so that a file that cannot be
    // opened for writing (read-only) is still told apart when it is the
    // input; then compared again once open, before it is emptied. A
    // read-only file is refused here as Windows refuses it: Wine run as
    // root would open it for writing all the same.
    HANDLE look = CreateFileW(w, 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (look != INVALID_HANDLE_VALUE) {
        bool same = same_file(look, in);
        BY_HANDLE_FILE_INFORMATION info;
        bool read_only = GetFileType(look) == FILE_TYPE_DISK &&
                         GetFileInformationByHandle(look, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        CloseHandle(look);
        if (same)
            return PF_OPEN_SAME_FILE;
        if (read_only) {
            failed(ERROR_ACCESS_DENIED);
            return PF_OPEN_FAILED;
        }
    }
    HANDLE h = CreateFileW(w, GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failed();
        return PF_OPEN_FAILED;
    }
    if (same_file(h, in)) {
        CloseHandle(h);
        return PF_OPEN_SAME_FILE;
    }
    bool directory = is_directory(h);
    if (directory || (GetFileType(h) == FILE_TYPE_DISK && !SetEndOfFile(h))) {
        failed(directory ? ERROR_ACCESS_DENIED : GetLastError());
        CloseHandle(h);
        return PF_OPEN_FAILED;
    }
    output_stream.handle = h;
    output_stream.most = piece_for(h);
    *out = &output_stream;
    return PF_OPEN_OK;
}

pf_open_status pf_open_standard_output(const pf_stream* in, pf_stream** out)
{
    // `envpatch t.txt >> t.txt` would read its own output without end.
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    LARGE_INTEGER size;
    if (same_file(h, in))
        return GetFileSizeEx(h, &size) && size.QuadPart == 0 ? PF_OPEN_SAME_EMPTY
                                                             : PF_OPEN_SAME_FILE;
    standard_output.handle = h;
    standard_output.most = piece_for(h);
    *out = &standard_output;
    return PF_OPEN_OK;
}

namespace {

// The one input block, with room for what the pass puts around it.
byte input_block[PF_BLOCK_HEADROOM + PF_CHUNK_SIZE + PF_BLOCK_PADDING];

}  // namespace

pf_size pf_input_size(const pf_stream* in)
{
    LARGE_INTEGER size;
    if (GetFileType(in->handle) != FILE_TYPE_DISK || !GetFileSizeEx(in->handle, &size))
        return PF_SIZE_UNKNOWN;
    LARGE_INTEGER at = {}, here;
    if (!SetFilePointerEx(in->handle, at, &here, FILE_CURRENT) || here.QuadPart > size.QuadPart)
        return PF_SIZE_UNKNOWN;
    return pf_size(size.QuadPart - here.QuadPart);
}

long pf_read(pf_stream* s, unsigned char** block)
{
    byte* buf = input_block + PF_BLOCK_HEADROOM;
    *block = buf;
    DWORD got = 0;
    if (ReadFile(s->handle, buf, PF_CHUNK_SIZE, &got, nullptr))
        return static_cast<long>(got);
    if (GetLastError() == ERROR_BROKEN_PIPE)
        return 0;  // the writer has closed the pipe: its end
    return failed(), -1;
}

bool pf_write(pf_stream* s, const unsigned char* p, size_t n)
{
    return write_all(s->handle, p, n, s->most);
}

bool pf_close(pf_stream* s)
{
    return CloseHandle(s->handle) != 0 || failed();
}

// The system's message, in the language the user has chosen, without
// the line end and the final full stop that Windows puts after it. A
// console shows it in its own code page, which the text is converted to
// when standard error is one; elsewhere it is UTF-8, as every other text.
const char* pf_error_text()
{
    static wchar_t message[512];
    static char text[sizeof message / sizeof message[0] * UTF8_PER_UNIT + 1];
    if (last_error == 0)
        return nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             last_error, 0, message, sizeof message / sizeof message[0], nullptr);
    while (n != 0 && (message[n - 1] == '\r' || message[n - 1] == '\n' || message[n - 1] == ' '))
        --n;
    if (n != 0 && message[n - 1] == '.')
        --n;
    if (n == 0)
        return nullptr;
    DWORD mode;
    int size = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)
                       ? WideCharToMultiByte(GetConsoleOutputCP(), 0, message, static_cast<int>(n),
                                             text, sizeof text - 1, nullptr, nullptr)
                       : static_cast<int>(utf16_to_utf8(message, n, text) - text);
    text[size] = '\0';
    return size != 0 ? text : nullptr;
}

void pf_error_write(const char* text, size_t n)
{
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    const byte* p = reinterpret_cast<const byte*>(text);
    const byte* end = p + n;
    DWORD kept = last_error;  // what a message may be about to report
    while (p < end) {
        byte translated[128];
        byte* to = translated;
        for (; p < end && to - translated < 126; ++p) {
            if (*p == '\n')
                *to++ = '\r';
            *to++ = *p;
        }
        write_all(h, translated, to - translated, CONSOLE_PIECE);
    }
    last_error = kept;
}
