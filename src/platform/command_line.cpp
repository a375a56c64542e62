// DOS and Windows split a line by rules that share their blanks, tabs and
// quoted sections and differ in what a quote or a backslash before one
// does; each rule is one instance of the same loop.
#include "command_line.h"

size_t skip_program_name(const char* line, size_t n)
{
    size_t i = 0;
    if (n != 0 && line[0] == '"') {
        for (i = 1; i < n && line[i] != '"'; ++i) {
        }
        return i < n ? i + 1 : n;
    }
    while (i < n && line[i] != ' ' && line[i] != '\t')
        ++i;
    return i;
}

namespace {

enum quote_rule { DOS_QUOTES, WINDOWS_QUOTES };

template <quote_rule rule>
int split(const char* line, size_t n, char* text, char** argv, int argc)
{
    char* start = text;
    bool quoted = false;
    bool opened = false;  // a quote was seen: the argument exists, even empty
    for (size_t i = 0;; ++i) {
        char c = i < n ? line[i] : '\0';
        if (c == '\\' && rule == DOS_QUOTES) {
            // The one backslash right before a quote makes it ordinary.
            if (i + 1 < n && line[i + 1] == '"') {
                *text++ = '"';
                ++i;
                continue;
            }
        } else if (c == '\\') {
            // Backslashes before a quote: each pair is one, and an odd
            // one left over makes the quote ordinary.
            size_t run = 1;
            while (i + run < n && line[i + run] == '\\')
                ++run;
            bool before_quote = i + run < n && line[i + run] == '"';
            for (size_t k = 0; k < (before_quote ? run / 2 : run); ++k)
                *text++ = '\\';
            i += run;
            if (!before_quote) {
                --i;
                continue;
            }
            if (run % 2 != 0) {
                *text++ = '"';
                continue;
            }
            c = '"';  // an even run: the quote quotes
        }
        if (rule == WINDOWS_QUOTES && c == '"') {
            // A quote opens or closes a section in the middle of an
            // argument as well; "" inside a section is one ordinary quote,
            // and closes it.
            opened = true;
            if (quoted && i + 1 < n && line[i + 1] == '"') {
                *text++ = '"';
                ++i;
                quoted = false;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        bool ends = i == n || c == '"' || ((c == ' ' || c == '\t') && !quoted);
        if (!ends) {
            *text++ = c;
            continue;
        }
        if (text != start || opened) {
            *text++ = '\0';
            argv[argc++] = start;
            start = text;
            opened = false;
        }
        if (i == n)
            break;
        if (c == '"')
            quoted = !quoted;  // DOS: the quote ends the argument before it
    }
    argv[argc] = nullptr;
    return argc;
}

}  // namespace

int split_command_line(const char* line, size_t n, char* text, char** argv, int argc)
{
    return split<DOS_QUOTES>(line, n, text, argv, argc);
}

int split_windows_command_line(const char* line, size_t n, char* text, char** argv, int argc)
{
    return split<WINDOWS_QUOTES>(line, n, text, argv, argc);
}
