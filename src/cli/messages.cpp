#include <stdarg.h>

#include "cli.h"
#include "platform.h"

void print_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const char* run = format;
    const char* p = format;
    for (; *p != '\0'; ++p) {
        if (*p != '%' || (p[1] != 's' && p[1] != '%'))
            continue;
        pf_error_write(run, p - run);
        ++p;
        if (*p == 's') {
            const char* s = va_arg(args, const char*);
            pf_error_write(s, text_length(s));
            run = p + 1;
        } else {
            run = p;  // "%%": the second '%' starts the next run
        }
    }
    pf_error_write(run, p - run);
    va_end(args);
}

// The version is part of the text, so that the banner is one write.
void print_banner()
{
    print_error("envpatch " ENVPATCH_VERSION " - fills a text template from the environment\n"
                "Documentation: " PF_DOCUMENTATION "\n"
                "\n"
                "\n");
}

void print_usage(char** argv, int status)
{
    print_error("usage: %s <File to Patch> [<Patched File>]\n", argv[0]);
    pf_exit(status);
}

void fail(const char* format, const char* name)
{
    print_error(format, name);
    pf_exit(EXIT_FAILED);
}

void fail_call(const char* format, const char* name)
{
    // Taken first: the message's own writes could fail and change it.
    const char* reason = pf_error_text();
    print_error(format, name);
    fail(reason != nullptr ? ": %s\n" : "\n", reason);
}
