// UTF-16 and UTF-8, both ways (see win32.h).
#include "win32.h"

// Both converters work one code point at a time, and a lone surrogate passes through each as an
// ordinary three-byte value, which lets odd names survive the round trip. This direction checks no
// room and adds no NUL, so the caller provides 3 * n bytes and uses the returned end.
char* utf16_to_utf8(const wchar_t* from, size_t n, char* to)
{
    for (size_t i = 0; i < n; ++i) {
        unsigned c = from[i];
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the ++i consumes the second
        // unit.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && from[i + 1] >= 0xDC00 && from[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (from[++i] - 0xDC00);
        if (c < 0x80) {
            *to++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *to++ = static_cast<char>(0xC0 | c >> 6);
            *to++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *to++ = static_cast<char>(0xE0 | c >> 12);
            *to++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *to++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *to++ = static_cast<char>(0xF0 | c >> 18);
            *to++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            *to++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *to++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return to;
}

namespace {

// The length of the sequence that starts with `lead`, 0 for a byte that
// starts none.
size_t sequence_length(unsigned lead)
{
    // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms of
    // ASCII.
    return lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
}

}  // namespace

bool utf8_to_utf16(const char* from, wchar_t* to, size_t room)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(from);
    wchar_t* const end = to + room;
    while (*p != 0) {
        size_t k = sequence_length(*p);
        unsigned c = *p;
        for (size_t j = 1; j < k; ++j) {
            // The terminating NUL fails this test too, so a sequence cut short is never read past
            // the end.
            if ((p[j] & 0xC0) != 0x80) {
                k = 0;
                break;
            }
        }
        if (k > 1) {
            c = k == 2 ? *p & 0x1F : k == 3 ? *p & 0x0F : *p & 0x07;
            for (size_t j = 1; j < k; ++j)
                c = c << 6 | (p[j] & 0x3F);
        }
        // After a failed sequence only its lead is consumed: E9 74 gives U+00E9, then 't'.
        p += k == 0 ? 1 : k;
        if (c >= 0x10000) {
            if (end - to < 2)
                return false;
            *to++ = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            *to++ = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            if (end - to < 1)
                return false;
            *to++ = static_cast<wchar_t>(c);
        }
    }
    // The loop may have filled the room exactly; with room 0 even an empty name fails here.
    if (end - to < 1)
        return false;
    *to = 0;
    return true;
}
