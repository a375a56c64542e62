// The byte helpers for the 386 in real mode (ENVPATCH.COM): REPNE SCASB
// finds a byte and REP MOVSD copies a run, each counting as one step a
// byte (or a word) however long the run. Every pointer is near and below
// 64 KB, so the 16-bit DI, SI and CX that the string instructions use hold
// the whole of it; DS = ES and DF is clear throughout.
#include "bytes.h"

namespace {

typedef unsigned char byte;

// The first c in [p, end), or end.
inline const byte* find(const byte* p, const byte* end, byte c)
{
    unsigned n = end - p;
    bool found;
    // With CX = 0 SCASB compares nothing and leaves ZF as it was: the TEST
    // clears it first (no pointer here is 0).
    asm("testl %%edi, %%edi\n\trepne scasb"
        : "+D"(p), "+c"(n), "=@ccz"(found)
        : "a"(c)
        : "memory");
    return found ? p - 1 : end;
}

// Copies n bytes as whole double words: up to 3 bytes past `to + n` are
// stored, and as many past `from + n` read (the callers' blocks have that
// room and padding).
inline byte* copy_run(byte* to, const byte* from, unsigned n)
{
    byte* start = to;
    unsigned words = (n + 3) / 4;
    asm volatile("rep movsl" : "+D"(to), "+S"(from), "+c"(words) : : "memory");
    return start + n;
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

const unsigned char* find_tag_byte(const unsigned char* p, const unsigned char* end)
{
    // Names are short, and most tags never get here: the one-step path
    // settles them.
    while (p < end && *p != '{' && *p != '%' && *p != '}')
        ++p;
    return p;
}
