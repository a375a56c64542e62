#include "scanner.h"

#include "platform.h"
#include "substitute.h"

static_assert(PF_CHUNK_SIZE >= 2, "a chunk must hold a carried byte and one more");
static_assert(PF_OUT_SIZE >= 2 + PF_TEXT_SLACK, "the output buffer must hold an LF as CR LF");

namespace {

typedef unsigned char byte;

// Padded: a name at its end is still readable as look_up_name reads it.
byte line_chunk[PF_CHUNK_SIZE + NAME_READ_SIZE];
// The extra bytes take the overhang of copy_ready's fixed-size copies.
byte out_line[PF_OUT_SIZE + REPLACEMENT_PADDING];
size_t out_length;
pf_stream* out;
bool write_failed;

// Scanner state, kept across chunks: Text (!in_tag), Open (in_tag only),
// Name (both). var_name keeps what an abandoned tag gathered.
bool in_tag;
bool in_name;
var_name_buffer var_name;
replacement_text var_value;

void flush_out_line()
{
    if (out_length != 0 && !write_failed && !pf_write(out, out_line, out_length))
        write_failed = true;
    out_length = 0;
}

// Room in out_line for the text mode copy of n input bytes.
size_t room_for(size_t n)
{
    return 2 * n + PF_TEXT_SLACK;
}

// How many input bytes fit in out_line now, flushing it first when not
// even one does: a long run goes out in pieces, never cut.
size_t make_room(size_t wanted)
{
    if (PF_OUT_SIZE - out_length < room_for(1))
        flush_out_line();
    size_t fits = (PF_OUT_SIZE - out_length - PF_TEXT_SLACK) / 2;
    return wanted < fits ? wanted : fits;
}

// Appends text to the output.
void emit(const byte* p, size_t n)
{
    while (n != 0) {
        size_t piece = make_room(n);
        out_length = pf_copy_text(p, p + piece, out_line + out_length) - out_line;
        p += piece;
        n -= piece;
    }
}

// Appends the text of [p, end) up to its first '{' and returns where that
// is (end when there is none).
const byte* emit_to_brace(const byte* p, const byte* end)
{
    for (;;) {
        const byte* limit = p + make_room(end - p);
        byte* to = out_line + out_length;
        const byte* q = pf_copy_text_to_brace(p, limit, &to);
        out_length = to - out_line;
        if (q != limit || limit == end)
            return q;
        p = q;
    }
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

// Copies a replacement, most often a few bytes: a short one as one
// fixed-size block (its source is padded for that, out_line too), so
// that the length costs no branch.
void copy_ready(byte* to, const byte* from, size_t n)
{
    if (n <= REPLACEMENT_PADDING) {
        for (size_t k = 0; k < REPLACEMENT_PADDING; k += 16)
            __builtin_memcpy(to + k, from + k, 16);
    } else {
        __builtin_memcpy(to, from, n);
    }
}

// Appends text that is in output text mode already.
void emit_ready(const byte* p, size_t n)
{
    if (PF_OUT_SIZE - out_length < n) {
        flush_out_line();
        if (n > PF_OUT_SIZE) {
            if (!write_failed && !pf_write(out, p, n))
                write_failed = true;
            return;
        }
    }
    copy_ready(out_line + out_length, p, n);
    out_length += n;
}

void emit_replacement()
{
    if (var_value.in_text_mode)
        emit_ready(var_value.data, var_value.size);
    else
        emit(var_value.data, var_value.size);
}

// A complete tag: its text goes out and the name starts afresh.
void expand()
{
    expand_variable(var_name, var_value);
    emit_replacement();
    clear_name();
}

// Window walking: bit operations on the marks of PF_MARK_BITS bytes.
typedef pf_mark_word marks_t;

// The bits of m from `from` on, moved down to bit 0; from < PF_MARK_BITS.
// (In two steps, so that no shift reaches the width of the word.)
marks_t bits_after(marks_t m, size_t from)
{
    return static_cast<marks_t>(static_cast<marks_t>(m >> from) >> 1);
}

// Or'ed in, it keeps lowest_offset defined when no mark is set.
const marks_t top_mark = static_cast<marks_t>(marks_t(1) << (PF_MARK_BITS != 0 ? PF_MARK_BITS - 1 : 0));

size_t lowest_offset(marks_t m)
{
    return sizeof(marks_t) <= sizeof(unsigned) ? __builtin_ctz(m) : __builtin_ctzll(m);
}

// Text between tags up to this long is copied as one fixed-size block
// when it has no line end (the block's source and out_line are padded).
const size_t SHORT_TEXT = 16;

static_assert(SHORT_TEXT <= size_t(NAME_READ_SIZE) && SHORT_TEXT <= size_t(REPLACEMENT_PADDING),
              "a short text is read and stored within the paddings");

// From the '{' at q, with the marks of PF_MARK_BITS bytes at a time:
// settles each complete tag "{%name%}" and the short text up to the next
// '{', moving the window on to the '{' at hand when a tag does not end
// within it, and stops at a tag it cannot settle, at text that is long or
// has a line end, or where fewer than PF_MARK_BITS bytes are left. Where
// tags are dense this replaces a search per tag by a few bit operations.
// Returns where the scan goes on: q when it settled nothing.
const byte* expand_window(const byte* q, const byte* end)
{
    const byte* base = q;
    pf_marks marks;
    pf_find_marks(base, &marks);
    size_t at = 0;  // the '{' at hand
    size_t length = out_length;
    for (;;) {
        // "{%", then a name without tag bytes, then "%}", all in the window
        // (a '{' at its last byte has nothing of its tag in it).
        marks_t rest = at + 1 < PF_MARK_BITS ? bits_after(marks.tag, at + 1) : 0;  // bit 0: after "{%"
        size_t name_length = lowest_offset(static_cast<marks_t>(rest | top_mark));
        size_t close = at + 2 + name_length;
        if (rest == 0 || (bits_after(rest, name_length) & 1) == 0) {
            if (at == 0 || end - (base + at) < PF_MARK_BITS)
                break;
            base += at;  // the tag may end within a window that starts at it
            at = 0;
            pf_find_marks(base, &marks);
            continue;
        }
        if (base[at + 1] != '%' || base[close] != '%' || base[close + 1] != '}')
            break;
        const replacement_text& value = look_up_name(base + at + 2, name_length);
        if (value.in_text_mode && value.size <= PF_OUT_SIZE - length) {
            copy_ready(out_line + length, value.data, value.size);
            length += value.size;
        } else {
            out_length = length;
            var_value = value;
            emit_replacement();
            length = out_length;
        }
        at = close + 2;
        // The text up to the next '{', when it is short and has no line end;
        // other text goes by the vector copy.
        marks_t opens = bits_after(marks.open, close + 1);  // bit 0: the byte at `at`
        if (opens == 0) {
            if (bits_after(marks.lf, close + 1) != 0 || end - (base + at) < PF_MARK_BITS)
                break;
            base += at;  // the next '{' may be just past the window
            at = 0;
            pf_find_marks(base, &marks);
            opens = marks.open;
            if (opens == 0)
                break;
        }
        size_t n = lowest_offset(opens);
        if (n > SHORT_TEXT || (marks.lf >> at & ((1u << n) - 1)) != 0 || n > PF_OUT_SIZE - length)
            break;
        __builtin_memcpy(out_line + length, base + at, SHORT_TEXT);
        length += n;
        at += n;
    }
    out_length = length;
    return base + at;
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
            const byte* q = emit_to_brace(p, end);
            if (q == end)
                break;
            if (PF_MARK_BITS != 0 && end - q >= PF_MARK_BITS && var_name.length == 0) {
                const byte* r = expand_window(q, end);
                if (r != q) {
                    p = r;
                    continue;
                }
            }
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
                expand();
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
    forget_lookups();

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
