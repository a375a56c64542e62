// The byte helpers for any CPU, one byte at a time.
#include "bytes.h"
#include "text_plain.h"

unsigned char* copy_text(const unsigned char* p, const unsigned char* end, unsigned char* to)
{
    // The input position it returns is dropped, as only the output's end is wanted here.
    copy_text_plain<false>(p, end, &to);
    return to;
}

const unsigned char* copy_text_to_brace(const unsigned char* p, const unsigned char* end,
                                        unsigned char** to)
{
    return copy_text_plain<true>(p, end, to);
}

const unsigned char* find_tag_byte(const unsigned char* p, const unsigned char* end)
{
    // The bound is tested first, so *end is never read and an empty range gives end.
    while (p < end && *p != '{' && *p != '%' && *p != '}')
        ++p;
    return p;
}

// Reads all 32 bytes, with no end to check; "{%" at p[4] sets braces to 0x10 and percents to 0x20.
tag_marks mark_32(const unsigned char* p)
{
    tag_marks m = {0, 0};
    for (unsigned k = 0; k < 32; ++k) {
        m.braces |= unsigned(p[k] == '{') << k;
        m.percents |= unsigned(p[k] == '%') << k;
    }
    return m;
}

// Bit k stands for p[k]: LFs at p[0] and p[3] give 9.
unsigned find_lfs_16(const unsigned char* p)
{
    unsigned lfs = 0;
    for (unsigned k = 0; k < 16; ++k)
        lfs |= unsigned(p[k] == '\n') << k;
    return lfs;
}
