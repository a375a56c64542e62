// The byte helpers for the 386 (ENVPATCH.COM): REPNE SCASB finds a byte
// and REP MOVSD copies a run, each counting as one step a byte (or a
// double word) however long the run, where a loop costs several a byte.
// In real mode every pointer is near and below 64 KB, so the 16-bit DI,
// SI and CX that the string instructions use there hold the whole of it;
// DS = ES and DF is clear throughout. (The same code runs in 32- and
// 64-bit mode, which lets the in-process tests take these helpers too.)
#include "bytes.h"

namespace {

typedef unsigned char byte;

// The first c in [p, end), or end.
inline const byte* find(const byte* p, const byte* end, byte c)
{
    size_t n = end - p;
    bool found;
    // With CX = 0 SCASB compares nothing and leaves ZF as it was: the TEST
    // clears it first (no pointer here is 0).
    asm("testl %%edi, %%edi\n\trepne scasb"
        : "+D"(p), "+c"(n), "=@ccz"(found)
        : "a"(c)
        : "memory");
    return found ? p - 1 : end;
}

// Copies n bytes: double words, then the last few bytes.
inline byte* copy_run(byte* to, const byte* from, size_t n)
{
    size_t words = n / 4;
    asm volatile("rep movsl\n\t"
                 "movl %%edx, %%ecx\n\t"
                 "rep movsb"
                 : "+D"(to), "+S"(from), "+c"(words)
                 : "d"(n % 4)
                 : "memory");
    return to;
}

}  // namespace

unsigned char* copy_text(const unsigned char* p, const unsigned char* end, unsigned char* to)
{
    for (;;) {
        const byte* lf = find(p, end, '\n');
        to = copy_run(to, p, lf - p);
        if (lf == end)
            return to;
        to[0] = '\r';
        to[1] = '\n';
        to += 2;
        p = lf + 1;
    }
}

const unsigned char* copy_text_to_brace(const unsigned char* p, const unsigned char* end,
                                        unsigned char** to)
{
    const byte* brace = find(p, end, '{');
    if (brace - p > 3) {
        *to = copy_text(p, brace, *to);
        return brace;
    }
    // A few bytes, as between tags close together: one at a time costs
    // less than setting up the searches.
    byte* out = *to;
    for (; p != brace; ++p) {
        if (*p == '\n')
            *out++ = '\r';
        *out++ = *p;
    }
    *to = out;
    return brace;
}

// (Out of line, so that drop_crs calls it rather than holding a copy: the
// image's budget. The copies above keep theirs, a call a line less.)
__attribute__((noinline)) const unsigned char* find_byte(const unsigned char* p,
                                                         const unsigned char* end, unsigned char c)
{
    return find(p, end, c);
}

// (Out of line too: inlined into the read, it keeps one register less for
// its loop, an instruction a line more.)
__attribute__((noinline)) unsigned char* drop_crs(const unsigned char* p, const unsigned char* end,
                                                  unsigned char* to)
{
    for (;;) {
        const byte* cr = find_byte(p, end, '\r');
        size_t run = cr - p;
        // In place, the text before the first CR stays where it is.
        to = to == p ? to + run : copy_run(to, p, run);
        if (cr == end)
            return to;
        p = cr + 1;
    }
}

const unsigned char* find_tag_byte(const unsigned char* p, const unsigned char* end)
{
    // Names are short, and most tags never get here: the one-step path
    // settles them.
    while (p < end && *p != '{' && *p != '%' && *p != '}')
        ++p;
    return p;
}

const char* bytes_level()
{
    return "i386";
}
