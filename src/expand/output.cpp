#include "output.h"

#include "check.h"

unsigned char out_line[PF_OUT_SIZE + REPLACEMENT_PADDING];
size_t out_length;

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

// How many input bytes fit in out_line now as text (each may double, and
// the copy's slack comes on top), flushing it first when not even one
// does.
size_t make_room(size_t wanted)
{
    if (PF_OUT_SIZE - out_length < 2 + TEXT_SLACK)
        flush_output();
    size_t fits = (PF_OUT_SIZE - out_length - TEXT_SLACK) / 2;
    return wanted < fits ? wanted : fits;
}

// Appends bytes that are in output text mode already.
void emit_converted(const byte* p, size_t n)
{
    if (PF_OUT_SIZE - out_length < n) {
        flush_output();
        if (n > PF_OUT_SIZE) {
            write_out(p, n);
            return;
        }
    }
    if (n <= REPLACEMENT_PADDING)
        copy_block(out_line + out_length, p);
    else
        __builtin_memcpy(out_line + out_length, p, n);
    out_length += n;
}

}  // namespace

void start_output(pf_stream* stream)
{
    out = stream;
    out_length = 0;
    write_failed = false;
}

bool flush_output()
{
    // Whatever fills out_line stops at PF_OUT_SIZE: the padding past it
    // only takes the overhang of fixed-size copies.
    ENVPATCH_ASSERT(out_length <= PF_OUT_SIZE);
    write_out(out_line, out_length);
    out_length = 0;
    return !write_failed;
}

void emit_text(const byte* p, size_t n)
{
    while (n != 0) {
        size_t piece = make_room(n);
        ENVPATCH_ASSERT(piece <= PF_OUT_SIZE);
        out_length = copy_out(p, p + piece, out_line + out_length) - out_line;
        p += piece;
        n -= piece;
    }
}

const byte* emit_text_to_brace(const byte* p, const byte* end)
{
    for (;;) {
        const byte* limit = p + make_room(end - p);
        byte* to = out_line + out_length;
        const byte* q = copy_out_to_brace(p, limit, &to);
        out_length = to - out_line;
        if (q != limit || limit == end)
            return q;
        p = q;
    }
}

void emit_replacement(const replacement_text& text)
{
    if (text.in_text_mode)
        emit_converted(text.data, text.size);
    else
        emit_text(text.data, text.size);
}
