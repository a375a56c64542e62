// What the portable helpers and the vector code share: the text mode copy
// one byte at a time (the portable helpers, and the tail of the vector
// code), and the dropping of CRs run by run with the CPU's own find_byte.
#ifndef ENVPATCH_TEXT_PLAIN_H
#define ENVPATCH_TEXT_PLAIN_H

#include "bytes.h"

// Copies [p, end) to *to_io, every LF as CR LF, stopping in front of the
// first '{' when asked; returns where it stopped and moves *to_io on.
// (Static, a copy in each file: where copy_text_to_brace is inlined across
// files, mingw-w64's linker would otherwise miss the shared section of a
// copy inlined everywhere, and say so.)
template <bool stop_at_brace>
static inline const unsigned char* copy_text_plain(const unsigned char* p, const unsigned char* end,
                                            unsigned char** to_io)
{
    unsigned char* to = *to_io;
    for (; p < end; ++p) {
        unsigned char c = *p;
        if (stop_at_brace && c == '{')
            break;
        if (c == '\n')
            *to++ = '\r';
        *to++ = c;
    }
    *to_io = to;
    return p;
}

// drop_crs of bytes.h: each run up to the next CR found by find_byte,
// moved down over the CRs dropped before it.
inline unsigned char* drop_crs_by_runs(const unsigned char* p, const unsigned char* end,
                                       unsigned char* to)
{
    for (;;) {
        const unsigned char* cr = find_byte(p, end, '\r');
        size_t run = cr - p;
        // In place, the text before the first CR stays where it is.
        if (to != p)
            __builtin_memmove(to, p, run);
        to += run;
        if (cr == end)
            return to;
        p = cr + 1;
    }
}

#endif
