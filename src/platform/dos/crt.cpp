// What a C runtime's start-up does before main, for DOS: the argument
// vector from the PSP's command tail and a near copy of the environment.
// Where DOS differs from POSIX:
// - The command tail is one string of at most 126 characters; splitting
//   it (blanks, tabs, double quotes) is the program's job, and no
//   wildcard is expanded.
// - argv[0] is the program's full path, found after the environment block
//   from DOS 3.0 on; DOS 2 gives none and argv[0] is "".
// - The environment lives in another segment: it is copied into this
//   one, since the core reads it through near pointers.
#include <stdint.h>

#include "command_line.h"
#include "dos.h"
#include "platform.h"

extern "C" char __heap_start[];
extern "C" char __heap_end[];
extern "C" [[noreturn]] void dos_start();
extern "C" char dos_break_entry[];
int main(int argc, char** argv);

namespace {

enum {
    PSP_ENVIRONMENT = 0x2C,
    PSP_TAIL_LENGTH = 0x80,
    PSP_TAIL = 0x81,
    TAIL_MAX = 126,
    ARGS_MAX = TAIL_MAX / 2 + 2,  // with argv[0] and the closing null
};

char arg_text[TAIL_MAX + 1];
char* arg_vector[ARGS_MAX];
char empty_name[1];

const char* environment;  // entries, each NUL-terminated; an empty one ends them
const char* env_cursor;
size_t env_cursor_index;

// The PSP starts at offset 0 of our own segment, where C++ sees no object.
uint8_t psp_byte(uint16_t offset)
{
    uint8_t value;
    asm volatile("movb (%1), %0" : "=q"(value) : "b"(offset));
    return value;
}

[[noreturn]] void fail_start(const char* text)
{
    size_t n = 0;
    while (text[n] != '\0')
        ++n;
    pf_error_write(text, n);
    pf_exit(255);
}

// Copies the environment block and, after it, the program's path; the
// path's copy becomes argv[0] (null when the host gives none).
char* copy_environment()
{
    char* to = __heap_start;
    char* const limit = __heap_end;
    uint16_t segment = psp_byte(PSP_ENVIRONMENT) | psp_byte(PSP_ENVIRONMENT + 1) << 8;
    environment = to;
    uint16_t from = 0;
    if (segment != 0) {
        for (;;) {  // one entry a turn; an empty one ends the block
            uint16_t entry = from;
            do {
                if (to == limit || from == 0x8000)
                    fail_start("envpatch: the environment is too large to copy\n");
                *to++ = static_cast<char>(dos_far_byte(segment, from++));
            } while (to[-1] != '\0');
            if (from == entry + 1)
                break;
        }
    } else {
        if (to == limit)
            fail_start("envpatch: the environment is too large to copy\n");
        *to++ = '\0';
    }
    if (segment == 0 || dos_major_version() < 3)
        return nullptr;
    from += 2;  // the count of strings that follow, always 1
    char* path = to;
    do {
        if (to == limit || from == 0)
            fail_start("envpatch: the environment is too large to copy\n");
        *to++ = static_cast<char>(dos_far_byte(segment, from++));
    } while (to[-1] != '\0');
    return path;
}

// The command tail as one string: at most TAIL_MAX characters, ended by
// a CR. The pointer comes through asm since the tail is not a C++ object.
int split_tail(char** argv)
{
    size_t length = psp_byte(PSP_TAIL_LENGTH);
    if (length > TAIL_MAX)
        length = TAIL_MAX;  // some shells store a wrong length
    const char* tail;
    asm("" : "=r"(tail) : "0"(uintptr_t(PSP_TAIL)));
    size_t n = 0;
    while (n < length && tail[n] != '\r')
        ++n;
    return split_command_line(tail, n, arg_text, argv, 1);
}

}  // namespace

const char* pf_env_entry(size_t index)
{
    // The core asks for the entries in order: keep a cursor so that each
    // step costs one entry, not a walk from the start.
    if (env_cursor == nullptr || index < env_cursor_index) {
        env_cursor = environment;
        env_cursor_index = 0;
    }
    while (env_cursor_index < index && *env_cursor != '\0') {
        while (*env_cursor++ != '\0') {
        }
        ++env_cursor_index;
    }
    return *env_cursor != '\0' && env_cursor_index == index ? env_cursor : nullptr;
}

void dos_start()
{
    // DOS puts the shell's Ctrl-C handler back from the PSP at the exit.
    dos_set_vector(0x23, dos_break_entry);
    char* path = copy_environment();
    arg_vector[0] = path != nullptr ? path : empty_name;
    int argc = split_tail(arg_vector);
    pf_exit(main(argc, arg_vector));
}
