#include "scanner.h"

#include "platform.h"
#include "substitute.h"

static_assert(PF_CHUNK_SIZE >= 2, "a chunk must hold a carried byte and one more");
static_assert(PF_OUT_SIZE >= 1, "the output buffer must hold a byte");

namespace {

typedef unsigned char byte;

byte line_chunk[PF_CHUNK_SIZE];
byte out_line[PF_OUT_SIZE];
size_t out_length;
pf_stream* out;
bool write_failed;

// Scanner state, kept across chunks: Text (!in_tag), Open (in_tag only),
// Name (both). var_name keeps what an abandoned tag gathered.
bool in_tag;
bool in_name;
var_name_buffer var_name;
text_view var_value;

void flush_out_line()
{
    if (out_length != 0 && !write_failed && !pf_write(out, out_line, out_length))
        write_failed = true;
    out_length = 0;
}

// Appends to the output; a run that does not fit flushes what is there
// first, and one larger than the whole buffer goes out directly.
void emit(const byte* p, size_t n)
{
    if (n > PF_OUT_SIZE - out_length) {
        flush_out_line();
        if (n > PF_OUT_SIZE) {
            if (!write_failed && !pf_write(out, p, n))
                write_failed = true;
            return;
        }
    }
    __builtin_memcpy(out_line + out_length, p, n);
    out_length += n;
}

void clear_name()
{
    var_name.length = 0;
    var_name.overlong = false;
}

// Keeps the first VAR_NAME_MAX bytes; anything past them marks the name
// overlong, so that a cut name can never match another variable.
void gather(const byte* p, size_t n)
{
    size_t room = VAR_NAME_MAX - var_name.length;
    if (n > room) {
        n = room;
        var_name.overlong = true;
    }
    __builtin_memcpy(var_name.bytes + var_name.length, p, n);
    var_name.length += n;
}

// Scans buf[0, len). A '{' or a '%' whose meaning depends on the byte after
// it may end the block before that byte has arrived: the scan then stops
// in front of it and returns its offset, so that the caller carries it into
// the next block. At the end of the input nothing follows such a byte and
// it is taken as it stands. Returns how many bytes were consumed.
size_t scan(const byte* buf, size_t len, bool at_end)
{
    const byte* p = buf;
    const byte* end = buf + len;
    while (p < end) {
        if (!in_tag) {
            const byte* q = pf_find_brace(p, end);
            emit(p, q - p);
            if (q == end)
                break;
            if (q + 1 == end) {
                if (!at_end)
                    return q - buf;
            } else if (q[1] == '%') {
                in_tag = true;  // the '%' is scanned next, as the tag's start
                p = q + 1;
                continue;
            }
            emit(q, 1);
            p = q + 1;
            continue;
        }

        const byte* q = pf_find_tag_byte(p, end);
        if (in_name)
            gather(p, q - p);
        else
            emit(p, q - p);
        if (q == end)
            break;
        bool has_next = q + 1 < end;
        if ((*q == '{' || (*q == '%' && in_name)) && !has_next && !at_end)
            return q - buf;
        p = q + 1;
        switch (*q) {
        case '{':
            if (has_next && q[1] == '%')
                break;  // a further tag opens; in_tag is already set
            if (in_name)
                gather(q, 1);
            else
                emit(q, 1);
            break;
        case '%':
            if (!in_name) {
                in_name = true;
            } else if (has_next && q[1] == '}') {
                // Complete tag; the '}' then returns the scanner to Text.
                in_name = false;
                expand_variable(var_name, var_value);
                emit(var_value.data, var_value.size);
                clear_name();
            } else {
                in_name = false;  // the '%' is dropped, the name kept
            }
            break;
        default:  // '}'
            in_name = false;
            in_tag = false;
            break;
        }
    }
    return len;
}

}  // namespace

expand_result expand_stream(pf_stream* in_stream, pf_stream* out_stream)
{
    out = out_stream;
    out_length = 0;
    write_failed = false;
    in_tag = false;
    in_name = false;
    clear_name();

    size_t carry = 0;
    for (;;) {
        long got = pf_read(in_stream, line_chunk + carry, PF_CHUNK_SIZE - carry);
        if (got < 0)
            return EXPAND_READ_ERROR;
        bool at_end = got == 0;
        size_t len = carry + static_cast<size_t>(got);
        size_t used = scan(line_chunk, len, at_end);
        flush_out_line();
        if (write_failed)
            return EXPAND_WRITE_ERROR;
        if (at_end)
            return EXPAND_OK;
        carry = len - used;
        if (carry != 0)
            line_chunk[0] = line_chunk[used];
    }
}
