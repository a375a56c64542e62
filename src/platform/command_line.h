// Splitting a command line into the argument vector, for the systems that
// hand a program one string instead of a vector (DOS, Windows). Plain
// bytes: Windows converts its UTF-16 line to UTF-8 first, which keeps
// every blank, tab, quote and backslash a byte of its own.
#ifndef ENVPATCH_COMMAND_LINE_H
#define ENVPATCH_COMMAND_LINE_H

#include <stddef.h>

// Where the arguments start in a whole Windows command line, which begins
// with the program's name: past the closing quote of a quoted name (the
// end when it has none), else at the first blank or tab.
size_t skip_program_name(const char* line, size_t n);

// Splits the n bytes at `line` by the DOS rule and appends the arguments
// to argv from argv[argc] on; returns the new count, with argv[count]
// null. Blanks and tabs separate, a run counting as one; a double quote
// ends the argument before it and opens a section, up to the next quote or
// the end, in which blanks and tabs belong to the argument; a backslash
// right before a quote makes the quote ordinary. No empty argument is
// produced and no wildcard is expanded. The arguments' text goes to
// `text`, which needs n + 1 bytes; argv needs room for argc + (n + 1) / 2
// + 1 pointers.
int split_command_line(const char* line, size_t n, char* text, char** argv, int argc);

// The same by the Windows C runtime's rule (CommandLineToArgvW's): blanks,
// tabs and sections as above, but a quote in the middle of an argument
// opens or closes a section without ending it, "" inside a section is an
// ordinary quote (and closes the section), 2n backslashes before a quote
// are n backslashes and the quote quotes, 2n + 1 are n and an ordinary
// quote, and a quoted section makes an argument even when it is empty.
// The same room.
int split_windows_command_line(const char* line, size_t n, char* text, char** argv, int argc);

#endif
