// Environment names as Windows compares them: without regard to case, by
// the ordinal rule of GetEnvironmentVariableW (each UTF-16 unit upper-cased
// by the system's table, non-ASCII letters included), so that {%PATH%}
// finds Windows' own "Path" and {%user%} what `set USER=...` stored.
// Entries are UTF-8 here (start.cpp converts them); names are the
// template's bytes, which need not be UTF-8 at all.
#include "platform.h"
#include "win32.h"

namespace {

typedef unsigned char byte;

// The UTF-16 units of the character that starts at p (at most `left`
// bytes): its length in bytes, 0 when p starts no sequence that the
// start-up could have written. Units of a lone surrogate come as the
// start-up writes them (three bytes of its own value).
size_t decode(const byte* p, size_t left, wchar_t* units, int* count)
{
    size_t k = p[0] < 0xC2 ? 0 : p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : p[0] < 0xF5 ? 4 : 0;
    if (k == 0 || k > left)
        return 0;
    unsigned c = p[0] & (0x7F >> k);
    for (size_t j = 1; j < k; ++j) {
        if ((p[j] & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (p[j] & 0x3F);
    }
    if (c >= 0x10000) {
        units[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        *count = 2;
    } else {
        units[0] = static_cast<wchar_t>(c);
        *count = 1;
    }
    return k;
}

byte upper_ascii(byte b)
{
    return b >= 'a' && b <= 'z' ? static_cast<byte>(b - 'a' + 'A') : b;
}

}  // namespace

const char* pf_env_value(const char* entry, const unsigned char* name, size_t n)
{
    const byte* e = reinterpret_cast<const byte*>(entry);
    size_t i = 0, k = 0;  // in the name, in the entry
    while (i < n) {
        byte a = name[i], b = e[k];
        if (b == 0)
            return nullptr;
        if (a < 0x80 && b < 0x80) {
            if (upper_ascii(a) != upper_ascii(b))
                return nullptr;
            ++i;
            ++k;
            continue;
        }
        // A character beyond ASCII on either side: the system compares
        // them. A byte of the name that starts no character matches
        // only itself, as an entry never holds one.
        wchar_t x[2], y[2];
        int x_units = 0, y_units = 0;
        size_t x_size = a < 0x80 ? (x[0] = a, x_units = 1) : decode(name + i, n - i, x, &x_units);
        size_t y_size = b < 0x80 ? (y[0] = b, y_units = 1) : decode(e + k, 4, y, &y_units);
        if (x_size == 0 || y_size == 0) {
            if (a != b)
                return nullptr;
            ++i;
            ++k;
            continue;
        }
        if (CompareStringOrdinal(x, x_units, y, y_units, TRUE) != CSTR_EQUAL)
            return nullptr;
        i += x_size;
        k += y_size;
    }
    return e[k] == '=' ? entry + k + 1 : nullptr;
}
