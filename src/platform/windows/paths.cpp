// Paths of MAX_PATH (260) characters or more. Windows refuses them unless
// the program declares itself long-path aware (a manifest, and a system
// setting it cannot rely on) or the name is a full path with the prefix
// \\?\, which turns off the 260-character limit along with the
// system's own tidying of the name. So a name whose full path is that
// long is made full here (GetFullPathNameW does the tidying: '/' as '\',
// "." and "..", the current folder and drive) and given the prefix (for a
// share, \\?\UNC\ in place of the leading \\); any other name goes to
// CreateFileW as it was given, so that NUL, CON and the like keep working.
#include "win32.h"

namespace {

wchar_t full_path[PATH_ROOM];

bool starts_with(const wchar_t* s, const wchar_t* prefix)
{
    while (*prefix != 0)
        if (*s++ != *prefix++)
            return false;
    return true;
}

}  // namespace

const wchar_t* prefixed_full_path(const wchar_t* name, wchar_t* room, DWORD* units)
{
    wchar_t* full = room + 8;
    DWORD n = GetFullPathNameW(name, PATH_ROOM - 8, full, nullptr);
    *units = n;
    if (n == 0 || n >= PATH_ROOM - 8 || starts_with(full, L"\\\\.\\"))
        return nullptr;  // not a path at all, or a device's
    if (starts_with(full, L"\\\\?\\"))
        return full;  // a path of its own kind already
    const wchar_t* prefix = L"\\\\?\\";
    size_t size = 4;
    if (starts_with(full, L"\\\\")) {
        prefix = L"\\\\?\\UNC\\";  // \\server\share\x as \\?\UNC\server\share\x
        size = 8;
        full += 2;
    }
    wchar_t* start = full - size;
    for (size_t k = 0; k < size; ++k)
        start[k] = prefix[k];
    return start;
}

const wchar_t* long_path(const wchar_t* name)
{
    if (starts_with(name, L"\\\\?\\") || starts_with(name, L"\\\\.\\"))
        return name;  // already a path of its own kind, or a device's
    DWORD n;
    const wchar_t* full = prefixed_full_path(name, full_path, &n);
    return full != nullptr && n >= MAX_PATH ? full : name;
}
