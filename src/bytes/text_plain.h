// The text mode copy one byte at a time: the portable helpers, and the
// tail of the vector code.
#ifndef ENVPATCH_TEXT_PLAIN_H
#define ENVPATCH_TEXT_PLAIN_H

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

#endif
