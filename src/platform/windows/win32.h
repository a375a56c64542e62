// What the Windows folder shares between its files: the KERNEL32 API and
// the conversions between Windows' UTF-16 and the core's UTF-8.
#ifndef ENVPATCH_WIN32_H
#define ENVPATCH_WIN32_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stddef.h>

// Text comes from Windows as UTF-16 and is handed to the core as UTF-8:
// every unit of a well-formed pair becomes its code point's bytes, and a
// surrogate without its partner gets the three bytes of its own value, so
// that any name Windows can give (NTFS names need not be valid UTF-16)
// comes back unchanged. Three bytes a unit at most; NULs are kept.
enum { UTF8_PER_UNIT = 3 };

// Converts n units; returns the end of what it wrote.
char* utf16_to_utf8(const wchar_t* from, size_t n, char* to);

// The reverse for a NUL-terminated name, into `to` of `room` units with
// its NUL; false when it does not fit. A byte that starts no sequence
// stands for the code point of its own value.
bool utf8_to_utf16(const char* from, wchar_t* to, size_t room);

// The name to give CreateFileW for `name`: itself, or where its full path
// is MAX_PATH characters or more, that path with the \\?\ prefix (in a
// buffer of its own, valid until the next call).
const wchar_t* long_path(const wchar_t* name);

#endif
