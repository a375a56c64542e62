// The program's entry, its banner, its messages and its exit statuses.
#ifndef ENVPATCH_CLI_H
#define ENVPATCH_CLI_H

#include <stddef.h>

#ifndef ENVPATCH_VERSION
#define ENVPATCH_VERSION "unknown"
#endif

enum {
    EXIT_DONE = 0,
    EXIT_FAILED = 255,  // the process ends with -1, reduced to 8 bits
};

// Formatted output to standard error. Understands %s and %% only, which
// is all the messages need.
void print_error(const char* format, ...);

void print_banner();

// Writes the usage line with the program's name and ends the process:
// with EXIT_FAILED after a wrong command line, EXIT_DONE when help was
// asked for.
[[noreturn]] void print_usage(char** argv, int status = EXIT_FAILED);

// Writes a message about `name` and ends the process with EXIT_FAILED.
[[noreturn]] void fail(const char* format, const char* name);

// The same for a failed call of the platform interface: the format has no
// line end, and the message ends with ": " and the system's reason, where
// it gives one.
[[noreturn]] void fail_call(const char* format, const char* name);

inline size_t text_length(const char* s)
{
    size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

int main(int argc, char** argv);

#endif
