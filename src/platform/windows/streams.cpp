// Files and standard streams over KERNEL32, with no C runtime between (its
// text mode would turn each CR LF written into CR CR LF). Where Windows
// differs from POSIX:
// - Handles are raw, as this interface wants them: the core does the DOS
//   text mode of the files; standard error gets CR LF here, as on DOS,
//   since CR LF is Windows' own line end.
// - Names are UTF-8 here and UTF-16 for CreateFileW, which gets a long
//   one as a full path with the \\?\ prefix (paths.cpp).
// - There are no inodes: a file is recognised as the input by its volume
//   serial number and file index (GetFileInformationByHandle), or where a
//   handle has no serial, by its index and times. Devices and pipes are
//   never the input file.
// - Opening for writing cannot refuse a file after emptying it, so the
//   output is looked at first, compared, and only then written.
// - A named output that is a regular file with one name, or is missing,
//   is written into a new file in its folder (".NAME.envpatch-" and six
//   letters or digits), which pf_close flushes, closes and puts in its
//   place in one step: ReplaceFileW over an existing file, which keeps the
//   old one's attributes and ACL, MoveFileExW where there is none. Until
//   then the output stays as it was; a failed run (pf_exit), Ctrl-C,
//   Ctrl-Break and the console's close remove the new file.
// - The end of a pipe comes as ERROR_BROKEN_PIPE, which ends the input; a
//   pipe whose reader has gone fails the write (there is no SIGPIPE).
// - A console takes at most some tens of KB in one WriteFile on older
//   Windows: writes to character devices go out in smaller pieces.
#include "platform.h"
#include "win32.h"

struct pf_stream {
    HANDLE handle;
    DWORD most;     // bytes one WriteFile is given at most
    bool replaces;  // the new file that pf_close puts in the output's place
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

// FILE_SHARE_DELETE, so that the console's handler can remove the new
// output file while the main thread still writes to it.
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
    bool known;        // a file on a disk, whose index could be read
    bool timed;        // and its times
    ULONGLONG volume;  // its volume's serial number, 0 where the handle has none
    ULONGLONG index[2];
    LONGLONG written, changed;
};

file_identity identity_of(HANDLE h)
{
    file_identity id = {};
    BY_HANDLE_FILE_INFORMATION info;
    FILE_ID_INFO file;
    FILE_BASIC_INFO basic;
    if (GetFileType(h) != FILE_TYPE_DISK)
        return id;
    if (GetFileInformationByHandle(h, &info)) {
        id.known = true;
        id.volume = info.dwVolumeSerialNumber;
        id.index[0] = ULONGLONG(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    } else if (GetFileInformationByHandleEx(h, FileIdInfo, &file, sizeof file)) {
        // A Unix shell's redirection reaches a program under Wine as a
        // handle on which the call above fails: this one still gives the
        // file's index (its inode, as the index of the same file opened by
        // name), but with the serial 0.
        id.known = true;
        id.volume = file.VolumeSerialNumber;
        __builtin_memcpy(id.index, file.FileId.Identifier, sizeof id.index);
    }
    if (id.known && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        id.timed = true;
        id.written = basic.LastWriteTime.QuadPart;
        id.changed = basic.ChangeTime.QuadPart;
    }
    return id;
}

// The same index on the same volume; where one handle has no serial, the
// same index and the same times of the last write and change, which a file
// of that index on another volume all but never has as well.
bool same_file(HANDLE h, const pf_stream* in)
{
    file_identity a = identity_of(h), b = identity_of(in->handle);
    if (!a.known || !b.known || a.index[0] != b.index[0] || a.index[1] != b.index[1])
        return false;
    if (a.volume != 0 && b.volume != 0)
        return a.volume == b.volume;
    return a.timed && b.timed && a.written == b.written && a.changed == b.changed;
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

// The new file that is to take the named output's place, while it is one.
wchar_t target_room[PATH_ROOM];
const wchar_t* target;  // the output's full path, with the \\?\ prefix
bool target_exists;
wchar_t new_name[PATH_ROOM + 32];
bool new_file_made;  // new_name is this run's file, not yet in place

// The console's handler runs on a thread of its own. Which thread ends the
// process once a new file is made: the handler, which removes it (taken
// from WRITING), or the main thread, which puts it in place or removes it
// (MAIN_ENDS) and is not cut short while it does.
enum : LONG { NO_NEW_FILE, WRITING, MAIN_ENDS, HANDLER_ENDS };
volatile LONG new_file_state;

// On Ctrl-C, Ctrl-Break and the console's close while the text goes to a
// new file: the file goes, and the run ends as a failed one. The main
// thread may still be writing to it: opened with FILE_SHARE_DELETE, it
// then goes when the process's end closes it.
BOOL WINAPI on_console_end(DWORD)
{
    LONG was = WRITING;
    if (__atomic_compare_exchange_n(&new_file_state, &was, HANDLER_ENDS, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
        DeleteFileW(new_name);
        ExitProcess(255);
    }
    if (was != NO_NEW_FILE)
        Sleep(INFINITE);  // the thread that has the file ends the process
    return FALSE;         // Windows' own handler then ends it, as before
}

// The new file taken out of the handler's reach; where the handler has it
// already, the main thread waits for it to end the process.
void claim_new_file()
{
    LONG was = WRITING;
    if (!__atomic_compare_exchange_n(&new_file_state, &was, MAIN_ENDS, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST) &&
        was == HANDLER_ENDS)
        Sleep(INFINITE);
}

// The file that the output's name leads to: the final path of the open
// file, so that a symbolic link stays a link and the file it leads to is
// replaced (Wine's ReplaceFileW, given the link, removes that file and
// leaves the link a plain file), else the full path of the name. Both
// with the \\?\ prefix: the new file's name is longer than the output's,
// and Wine's ReplaceFileW fails on a name without a folder.
bool find_target(HANDLE look, const wchar_t* name)
{
    DWORD n = look == INVALID_HANDLE_VALUE
                      ? 0
                      : GetFinalPathNameByHandleW(look, target_room, PATH_ROOM,
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    target = target_room;
    if (n == 0 || n >= PATH_ROOM)
        target = prefixed_full_path(name, target_room, &n);
    return target != nullptr;
}

// ".NAME.envpatch-" and six letters or digits from `seed`, in the target's
// folder, where moving it over the target is one step. False for a name
// that has no file name to put in front of it, or that names a stream of
// a file ("a.txt:s", which the suffix would make a new file's stream).
bool name_new_file(ULONGLONG seed)
{
    size_t n = 0, base = 0;
    for (; target[n] != 0; ++n)
        if (target[n] == '\\')
            base = n + 1;
    wchar_t* p = new_name;
    for (size_t k = 0; k < base; ++k)
        *p++ = target[k];
    *p++ = '.';
    for (size_t k = base; k < n; ++k) {
        if (target[k] == ':')
            return false;
        *p++ = target[k];
    }
    for (const char* suffix = ".envpatch-"; *suffix != 0; ++suffix)
        *p++ = *suffix;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int k = 0; k < 6; ++k, seed /= 36)
        *p++ = digits[seed % 36];
    *p = 0;
    return base < n;
}

// The new file, made with CREATE_NEW under another name on a clash; an
// invalid handle where none can be made (a folder the user may not write
// to, a file name too long with the suffix): the output is then written
// in place.
HANDLE create_new_file()
{
    SetConsoleCtrlHandler(on_console_end, TRUE);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    ULONGLONG seed = ULONGLONG(now.QuadPart) * 0x9E3779B97F4A7C15ull ^
                     ULONGLONG(GetCurrentProcessId()) << 32;
    for (int attempt = 0; attempt < 100 && name_new_file(seed >> 16); ++attempt) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        HANDLE h = CreateFileW(new_name, GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            new_file_made = true;
            __atomic_store_n(&new_file_state, WRITING, __ATOMIC_SEQ_CST);
            return h;
        }
        DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            break;
    }
    return INVALID_HANDLE_VALUE;
}

// The new file flushed to the disk, closed, and put in the output's place
// in one step, so that after a crash the output holds the old text or the
// new one, never a part. ReplaceFileW keeps the old file's attributes, ACL
// and creation time; MoveFileExW where there is no old file to keep them
// from: none at the open, none now (removed during the run), or none
// since ReplaceFileW removed it and then could not move the new file
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT: the new file is then the only copy of
// the text, and stays where it is when it cannot be moved either).
bool put_in_place(pf_stream* s)
{
    claim_new_file();
    s->replaces = false;
    bool flushed = FlushFileBuffers(s->handle) != 0;
    DWORD code = flushed ? 0 : GetLastError();
    bool closed = CloseHandle(s->handle) != 0;
    s->handle = nullptr;
    if (!flushed || !closed)
        return failed(flushed ? GetLastError() : code);
    code = ERROR_FILE_NOT_FOUND;
    if (target_exists)
        code = ReplaceFileW(target, new_name, nullptr,
                            REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                            nullptr, nullptr)
                       ? 0
                       : GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
        bool only_copy = code == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
        code = MoveFileExW(new_name, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                       ? 0
                       : GetLastError();
        if (only_copy)
            new_file_made = false;
    }
    if (code != 0)
        return failed(code);
    new_file_made = false;
    return true;
}

}  // namespace

void remove_new_output()
{
    if (!new_file_made)
        return;
    claim_new_file();
    if (output_stream.replaces)
        CloseHandle(output_stream.handle);
    DeleteFileW(new_name);
}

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
    // input; then compared again where it is opened, before it is
    // emptied. A read-only file is refused here as Windows refuses it:
    // Wine run as root would open it for writing all the same.
    HANDLE look = CreateFileW(w, 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A missing file is made new as well; one that cannot be looked at for
    // another reason is left to the plain create to report.
    bool replace = look == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND;
    target_exists = false;
    if (look != INVALID_HANDLE_VALUE) {
        bool same = same_file(look, in);
        BY_HANDLE_FILE_INFORMATION info;
        bool disk = GetFileType(look) == FILE_TYPE_DISK && GetFileInformationByHandle(look, &info);
        bool read_only = disk && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        // A file with other names (hard links) shares its text with them
        // only while it is written where it is.
        target_exists = disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                        info.nNumberOfLinks == 1;
        replace = target_exists && find_target(look, w);
        CloseHandle(look);
        if (same)
            return PF_OPEN_SAME_FILE;
        if (read_only) {
            failed(ERROR_ACCESS_DENIED);
            return PF_OPEN_FAILED;
        }
    } else if (replace) {
        replace = find_target(look, w);
    }
    HANDLE made = replace ? create_new_file() : INVALID_HANDLE_VALUE;
    if (made != INVALID_HANDLE_VALUE) {
        output_stream = {made, piece_for(made), true};
        *out = &output_stream;
        return PF_OPEN_OK;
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
    output_stream = {h, piece_for(h), false};
    *out = &output_stream;
    return PF_OPEN_OK;
}

pf_open_status pf_open_standard_output(const pf_stream* in, pf_stream** out)
{
    // A program started with no standard output (null), or with one that
    // is not a handle, is told so here: an empty template writes nothing,
    // and would end as if its text had gone somewhere.
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    SetLastError(NO_ERROR);
    if (h == nullptr || h == INVALID_HANDLE_VALUE ||
        (GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)) {
        failed(ERROR_INVALID_HANDLE);
        return PF_OPEN_FAILED;
    }
    // `envpatch t.txt >> t.txt` would read its own output again.
    LARGE_INTEGER size;
    if (same_file(h, in))
        return GetFileSizeEx(h, &size) && size.QuadPart == 0 ? PF_OPEN_SAME_EMPTY
                                                             : PF_OPEN_SAME_FILE;
    standard_output = {h, piece_for(h), false};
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
    if (s->replaces)
        return put_in_place(s);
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
