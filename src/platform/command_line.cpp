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

int split_command_line(const char* line, size_t n, char* text, char** argv, int argc)
{
    char* start = text;
    bool quoted = false;
    for (size_t i = 0;; ++i) {
        char c = i < n ? line[i] : '\0';
        if (c == '\\' && i + 1 < n && line[i + 1] == '"') {
            *text++ = '"';
            ++i;
            continue;
        }
        bool ends = i == n || c == '"' || ((c == ' ' || c == '\t') && !quoted);
        if (!ends) {
            *text++ = c;
            continue;
        }
        if (text != start) {
            *text++ = '\0';
            argv[argc++] = start;
            start = text;
        }
        if (i == n)
            break;
        if (c == '"')
            quoted = !quoted;
    }
    argv[argc] = nullptr;
    return argc;
}
