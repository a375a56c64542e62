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

// Room for the longest path Windows has and the \\?\UNC\ prefix in front.
enum { PATH_ROOM = 32768 + 8 };

// The name to give CreateFileW for `name`: itself, or where its full path
// is MAX_PATH characters or more, that path with the \\?\ prefix (in a
// buffer of its own, valid until the next call).
const wchar_t* long_path(const wchar_t* name);

// The full path of `name` with the \\?\ prefix (\\?\UNC\ for a share),
// somewhere in `room` (PATH_ROOM units); null where the name is a device's
// or has no full path. *units: the full path's length as GetFullPathNameW
// gives it, without the prefix.
const wchar_t* prefixed_full_path(const wchar_t* name, wchar_t* room, DWORD* units);

// Removes the new file that was to replace the named output, if there is
// one still: for pf_exit after a failure.
void remove_new_output();

#endif
