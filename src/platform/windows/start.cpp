// What a C runtime's start-up does before main, for Windows, and the exit.
// Where Windows differs from POSIX:
// - A program gets one UTF-16 command line, not a vector: the start-up
//   skips the program's name and splits the rest by the C runtime's rule,
//   as every other Windows program does (command_line.cpp, which also
//   has DOS's): "" is an empty argument, a quote inside a name joins,
//   backslashes count only before a quote. No wildcard is expanded.
//   argv[0] is the program file's full path.
// - Arguments and the environment are UTF-16; the core sees them once
//   converted to UTF-8, the environment in the host's order, with the
//   case of its names as they stand (names.cpp compares them as Windows
//   does, without regard to case).
// - There is no C runtime: this file is the entry point, runs the static
//   constructors (the CPU check of the byte helpers is one) and ends the
//   process with ExitProcess.
#include "command_line.h"
#include "platform.h"
#include "win32.h"

extern "C" [[noreturn]] void start();
extern "C" void __main();
int main(int argc, char** argv);

namespace {

// The environment's entries in the host's order, then a null.
const char** environment;

const char no_memory[] = "envpatch: not enough memory for the command line and the environment\n";

// Fresh zeroed memory for the start-up's copies, which live to the end.
void* allocate(size_t n)
{
    void* p = VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (p == nullptr) {
        pf_error_write(no_memory, sizeof no_memory - 1);
        pf_exit(255);
    }
    return p;
}

size_t units_in(const wchar_t* s)
{
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// The program file's path, up to the longest path Windows has.
wchar_t module_path[32768];

char* program_path()
{
    DWORD n = GetModuleFileNameW(nullptr, module_path, sizeof module_path / sizeof module_path[0]);
    char* path = static_cast<char*>(allocate(UTF8_PER_UNIT * size_t(n) + 1));
    *utf16_to_utf8(module_path, n, path) = '\0';
    return path;
}

// The block holds the entries one after the other, each NUL-terminated;
// an empty one ends it.
void copy_environment()
{
    const wchar_t* block = GetEnvironmentStringsW();
    size_t n = 0, entries = 0;
    if (block != nullptr) {
        for (; block[n] != 0; ++entries)
            n += units_in(block + n) + 1;
    }
    char* copy = static_cast<char*>(allocate(UTF8_PER_UNIT * n + 1));
    char* const end = utf16_to_utf8(block, n, copy);
    environment = static_cast<const char**>(allocate(sizeof(char*) * (entries + 1)));
    size_t i = 0;
    for (char* entry = copy; entry != end; ++i) {
        environment[i] = entry;
        while (*entry++ != '\0') {
        }
    }
    environment[i] = nullptr;
}

typedef void (*constructor)();
extern "C" constructor __CTOR_LIST__[];

}  // namespace

// GCC calls this at the top of main on Windows: the static constructors,
// in the linker's list (a count or -1, the functions, a null), last first.
void __main()
{
    static bool done;
    if (done)
        return;
    done = true;
    size_t n = 0;
    while (__CTOR_LIST__[n + 1] != nullptr)
        ++n;
    for (; n >= 1; --n)
        __CTOR_LIST__[n]();
}

const char* pf_env_entry(size_t index)
{
    return environment[index];
}

void pf_exit(int status)
{
    // After a failure the named output stays as it was: the new file that
    // was to replace it goes.
    if (status != 0)
        remove_new_output();
    ExitProcess(static_cast<UINT>(status & 0xFF));
}

void start()
{
    const wchar_t* wide = GetCommandLineW();
    size_t units = units_in(wide);
    char* line = static_cast<char*>(allocate(UTF8_PER_UNIT * units + 1));
    size_t n = utf16_to_utf8(wide, units, line) - line;
    size_t rest = skip_program_name(line, n);
    char* text = static_cast<char*>(allocate(n - rest + 1));
    char** argv = static_cast<char**>(allocate(sizeof(char*) * (1 + (n - rest + 1) / 2 + 1)));
    argv[0] = program_path();
    int argc = split_windows_command_line(line + rest, n - rest, text, argv, 1);
    copy_environment();
    pf_exit(main(argc, argv));
}
