#include "output.h"

unsigned char out_line[PF_OUT_SIZE + REPLACEMENT_PADDING];

namespace {

typedef unsigned char byte;

pf_stream* out;
bool write_failed;

// No stream: the pass's text goes nowhere (a run that lists names).
void write_out(const byte* p, size_t n)
{
    if (n != 0 && out != nullptr && !write_failed && !pf_write(out, p, n))
        write_failed = true;
}

// Makes room for text at c (flushing the block when not even one input
// byte fits) and says how many of `wanted` input bytes fit there.
size_t make_room(out_cursor& c, size_t wanted)
{
    if (text_room(c) == 0)
        c = flush_output(c);
    size_t fits = text_room(c);
    return wanted < fits ? wanted : fits;
}

// Appends bytes that are in output text mode already.
out_cursor emit_converted(out_cursor c, const byte* p, size_t n)
{
    if (room(c) < n) {
        c = flush_output(c);
        if (n > room(c)) {
            write_out(p, n);
            return c;
        }
    }
    if (n <= REPLACEMENT_PADDING)
        copy_block(c.at, p);
    else
        __builtin_memcpy(c.at, p, n);
    return {c.at + n};
}

}  // namespace

out_cursor start_output(pf_stream* stream)
{
    out = stream;
    write_failed = false;
    return {out_line};
}

out_cursor flush_output(out_cursor c)
{
    write_out(out_line, PF_OUT_SIZE - room(c));
    return {out_line};
}

bool output_written()
{
    return !write_failed;
}

out_cursor emit_text(out_cursor c, const byte* p, size_t n)
{
    while (n != 0) {
        size_t piece = make_room(c, n);
        c.at = copy_out(p, p + piece, c.at);
        p += piece;
        n -= piece;
    }
    return c;
}

pass_point emit_text_to_brace(out_cursor c, const byte* p, const byte* end)
{
    for (;;) {
        const byte* limit = p + make_room(c, size_t(end - p));
        const byte* q = copy_out_to_brace(p, limit, &c.at);
        if (q != limit || limit == end)
            return {q, c};
        p = q;
    }
}

out_cursor emit_replacement(out_cursor c, const replacement_text& text)
{
    if (text.in_text_mode)
        return emit_converted(c, text.data, text.size);
    return emit_text(c, text.data, text.size);
}
