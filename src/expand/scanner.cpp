#include "scanner.h"

#include "bytes.h"
#include "input.h"
#include "output.h"
#include "platform.h"
#include "quick_tags.h"
#include "substitute.h"

static_assert(PF_CHUNK_SIZE >= 2, "a chunk must hold a carried byte and one more");
static_assert(PF_BLOCK_HEADROOM >= 1, "a carried byte goes in front of the next block");
static_assert(size_t(PF_BLOCK_PADDING) >= size_t(NAME_READ_SIZE),
              "a name at a block's end is read as whole words");

namespace {

typedef unsigned char byte;

// The carried byte alone, at the end of the input; padded as a block is.
byte last_byte[1 + PF_BLOCK_PADDING];

// Where the scanner is, kept across blocks, as the README names it:
// outside a tag, in a name, or in a tag whose name a '%' has paused (or
// that has only opened: "{%" is read as '{' and then a '%' that starts
// the name). var_name keeps what a tag that ended without a lookup
// gathered.
enum scan_state { IN_TEXT, IN_NAME, PAUSED };
scan_state state;
var_name_buffer var_name;
replacement_text var_value;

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

// A complete tag: its replacement goes out and the name starts afresh.
out_cursor expand_gathered_tag(out_cursor out)
{
    expand_variable(var_name, var_value);
    out = emit_replacement(out, var_value);
    clear_name();
    return out;
}

// Scans buf[0, len). A '{' or a '%' whose meaning depends on the byte after
// it may end the block before that byte has arrived: the scan then stops
// in front of it and returns its offset, so that the caller carries it into
// the next block. At the end of the input nothing follows such a byte and
// it is taken as it stands. Returns how many bytes were consumed; the
// output goes on from `out`, which is moved on.
size_t scan(const byte* buf, size_t len, bool at_end, out_cursor& out)
{
    const byte* p = buf;
    const byte* end = buf + len;
    while (p < end) {
        if (state == IN_TEXT) {
            pass_point at = emit_text_to_brace(out, p, end);
            // Where the build has the one-step path, complete tags from
            // here on go through it, and it hands back the first '{' it
            // leaves to the states. Not while a name is kept from an
            // abandoned tag: the next name is added to that one.
            if (at.in != end && var_name.length == 0)
                at = expand_tags(at.out, at.in, end);
            const byte* q = at.in;
            out = at.out;
            if (q == end)
                break;
            if (q + 1 == end) {
                if (!at_end)
                    return q - buf;
            } else if (q[1] == '%') {
                state = PAUSED;  // the '%' is scanned next, and starts the name
                p = q + 1;
                continue;
            }
            out = emit_text(out, q, 1);
            p = q + 1;
            continue;
        }

        const bool in_name = state == IN_NAME;
        const byte* q = find_tag_byte(p, end);
        if (in_name)
            gather(p, q - p);
        else
            out = emit_text(out, p, q - p);
        if (q == end)
            break;
        bool has_next = q + 1 < end;
        if ((*q == '{' || (*q == '%' && in_name)) && !has_next && !at_end)
            return q - buf;
        p = q + 1;
        switch (*q) {
        case '{':
            if (has_next && q[1] == '%')
                break;  // "{%" in a tag counts as '%', which comes next
            if (in_name)
                gather(q, 1);
            else
                out = emit_text(out, q, 1);
            break;
        case '%':
            if (!in_name) {
                state = IN_NAME;  // the name starts, or goes on
            } else if (has_next && q[1] == '}') {
                // A complete tag; the '}' then ends it.
                state = PAUSED;
                out = expand_gathered_tag(out);
            } else {
                state = PAUSED;  // the '%' is dropped, the name kept
            }
            break;
        default:  // '}'
            state = IN_TEXT;
            break;
        }
    }
    return len;
}

}  // namespace

expand_result expand_stream(pf_stream* in_stream, pf_stream* out_stream)
{
    out_cursor out = start_output(out_stream);
    state = IN_TEXT;
    clear_name();
    forget_lookups();

    // Where the pass stands between blocks: the block read last, and a
    // byte that the scan of the block before left for this one, which goes
    // in front of it (in its headroom).
    byte* block;
    long got = read_input(in_stream, &block);
    size_t carry = 0;
    byte carried = 0;
    for (;;) {
        if (got < 0)
            return EXPAND_READ_ERROR;
        bool at_end = got == 0;
        if (at_end)
            block = last_byte + 1;
        block -= carry;
        if (carry != 0)
            block[0] = carried;
        size_t len = carry + static_cast<size_t>(got);
        size_t used = scan(block, len, at_end, out);
        out = flush_output(out);
        if (!output_written())
            return EXPAND_WRITE_ERROR;
        if (at_end)
            return EXPAND_OK;
        carry = len - used;
        if (carry != 0)
            carried = block[used];
        got = read_input(in_stream, &block);
    }
}
