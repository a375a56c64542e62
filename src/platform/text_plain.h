// The text mode copy one byte at a time: all of it in the DOS build, the
// tail and the fallback of the vector code in the Linux build.
#ifndef ENVPATCH_TEXT_PLAIN_H
#define ENVPATCH_TEXT_PLAIN_H

#include "platform.h"

// Copies [p, end) to *to_io, every LF as CR LF, stopping in front of the
// first '{' when asked; returns where it stopped and moves *to_io on.
template <bool stop_at_brace>
inline const unsigned char* copy_text_plain(const unsigned char* p, const unsigned char* end,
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

// The marks of PF_MARK_BITS bytes, one byte at a time.
inline void find_marks_plain(const unsigned char* p, pf_marks* marks)
{
    pf_mark_word open = 0, tag = 0, lf = 0;
    for (unsigned i = PF_MARK_BITS; i-- != 0;) {
        unsigned char c = p[i];
        open = static_cast<pf_mark_word>(open << 1 | (c == '{'));
        tag = static_cast<pf_mark_word>(tag << 1 | (c == '{' || c == '%' || c == '}'));
        lf = static_cast<pf_mark_word>(lf << 1 | (c == '\n'));
    }
    marks->open = open;
    marks->tag = tag;
    marks->lf = lf;
}

#endif
