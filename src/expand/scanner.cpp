#include "scanner.h"

#include "platform.h"
#include "substitute.h"

static_assert(PF_CHUNK_SIZE >= 2, "a chunk must hold a carried byte and one more");
static_assert(PF_OUT_SIZE >= 2 + PF_TEXT_SLACK, "the output buffer must hold an LF as CR LF");

namespace {

typedef unsigned char byte;

static_assert(size_t(PF_BLOCK_PADDING) >= size_t(NAME_READ_SIZE),
              "a name at a block's end is read as whole words");

// The carried byte alone, at the end of the input; padded as a block is.
byte last_byte[1 + PF_BLOCK_PADDING];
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

// A short replacement, copied as one fixed-size block (its source is
// padded for that, out_line too), so that the length costs no branch.
void copy_block(byte* to, const byte* from)
{
    for (size_t k = 0; k < REPLACEMENT_PADDING; k += 16)
        __builtin_memcpy(to + k, from + k, 16);
}

// Copies a replacement, most often a few bytes.
void copy_ready(byte* to, const byte* from, size_t n)
{
    if (n <= REPLACEMENT_PADDING)
        copy_block(to, from);
    else
        __builtin_memcpy(to, from, n);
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

// "{%" and a name that one search finds, "%}" and a byte after it.
const ptrdiff_t QUICK_TAG_LOOKAHEAD = 2 + NAME_READ_SIZE + 2;

// The text after a tag that expand_close_tags copies in one step.
const ptrdiff_t TEXT_VECTOR = 16;

static_assert(size_t(REPLACEMENT_PADDING) >= size_t(PF_TEXT_SLACK), "out_line's padding takes the slack");

// Where tags come close together (a tag seen before with a short name, a
// short replacement, at most one LF in the text up to the next '{', and
// that within a vector), they are taken from the marks of a window of 64
// bytes at w, moved on 32 bytes at a time: the end of a name and the next
// '{' then come from bit operations on those marks, and where the next
// tag starts waits on nothing but the last. Starts and returns at a '{'
// (the first one it does not settle); `to` is the output position, with
// room for a replacement of quick_size up to quick_end and then a vector.
const byte* expand_close_tags(const byte* q, const byte* end, byte*& to, byte* quick_end)
{
    const ptrdiff_t WINDOW = 64, STEP = 32;
    if (end - q < WINDOW + STEP)
        return q;
    const byte* const last_w = end - (WINDOW + STEP);
    const byte* w = q;
    pf_marks low = pf_mark_32(w), high = pf_mark_32(w + STEP);
    uint64_t braces = low.braces | uint64_t(high.braces) << STEP;
    uint64_t percents = low.percents | uint64_t(high.percents) << STEP;
    for (;;) {
        size_t at = q - w;  // at most STEP: the tag and its text are in the window
        // The name ends at the first '%' (a '{' in it is caught below).
        unsigned name_end = unsigned(percents >> (at + 2)) | 1u << (TAG_KEY_MAX + 1);
        size_t n = __builtin_ctz(name_end);
        if (n > TAG_KEY_MAX)
            return q;
        const remembered_lookup* found = find_remembered_tag(q, n);
        if (found == nullptr || found->quick_size > quick_end - to)
            return q;
        // The next '{' is found from this one, not from the end of the
        // name: the name of a complete tag holds none, so it is the end of
        // the text after the tag (and a '{' in the name leaves `taken` out
        // of range: "{%A{%}" is not the tag of "A{").
        unsigned later = unsigned(braces >> (at + 1)) | 1u << 31;
        size_t next = at + 1 + __builtin_ctz(later);
        const byte* p = q + n + 4;
        size_t taken = next - (at + n + 4);
        if (taken >= size_t(TEXT_VECTOR))
            return q;
        unsigned text = later >> (n + 3);  // from p, its brace the lowest bit
        unsigned lfs = pf_find_lfs_16(p) & (text ^ (text - 1));  // up to the brace
        if ((lfs & (lfs - 1)) != 0)
            return q;
        copy_block(to, found->text.data);
        to += found->quick_size;
        __builtin_memcpy(to, p, TEXT_VECTOR);
        if (lfs != 0) {
            // Its one LF as CR LF: the bytes from it on go one further.
            size_t k = __builtin_ctz(lfs);
            to[k] = '\r';
            __builtin_memcpy(to + k + 1, p + k, TEXT_VECTOR);
            ++to;
        }
        to += taken;
        q = w + next;
        if (q - w > STEP) {
            if (w > last_w)
                return q;
            w += STEP;
            pf_marks ahead = pf_mark_32(w + STEP);
            braces = braces >> STEP | uint64_t(ahead.braces) << STEP;
            percents = percents >> STEP | uint64_t(ahead.percents) << STEP;
        }
    }
}

// A complete tag "{%name%}" at the '{' at q, whose name has no tag byte
// and which ends within the block, is settled here in one step: its
// replacement goes out, then the text after it up to the next '{'; and
// so on from there. Returns the end of the block, or the first '{' that
// this does not settle (the scanner's states take it). Where tags are
// dense or short, this spares them the states' search per tag byte.
//
// The output position stays in `to` here; out_length is brought up to
// date around anything else that writes output.
const byte* expand_tags(const byte* q, const byte* end)
{
    byte* to = out_line + out_length;
    byte* const out_end = out_line + PF_OUT_SIZE;
    // Room for a one-block replacement and then a vector of text (stored
    // whole, at most 15 bytes and a CR kept).
    byte* const quick_end = out_end - TEXT_VECTOR;
    // (Close to the end of a block the states take the tags.)
    if (end - q < QUICK_TAG_LOOKAHEAD)
        return q;
    const byte* const last = end - QUICK_TAG_LOOKAHEAD;
    while (q <= last) {
        const byte* name = q + 2;
        // The first tag byte, where a name that is not overlong ends; the
        // byte after it must be in the block too. (The layout follows the
        // common case: a short name in a tag seen before, with a short
        // replacement that fits.)
        const byte* close = pf_find_tag_byte(name, name + NAME_READ_SIZE);
        size_t n = close - name;
        const remembered_lookup* found =
                n <= TAG_KEY_MAX && *close == '%' ? find_remembered_tag(q, n) : nullptr;
        if (__builtin_expect(found == nullptr, 0)) {
            if (q[1] != '%')
                break;
            if (close != name + NAME_READ_SIZE) {
                if (close[0] != '%' || close[1] != '}')
                    break;
                found = &look_up_short_name(name, n);
            } else {
                const byte* limit = end - name > VAR_NAME_MAX + 1 ? name + VAR_NAME_MAX + 1 : end - 1;
                close = pf_find_tag_byte(close, limit);
                if (close == limit || close[0] != '%' || close[1] != '}')
                    break;
                found = &look_up_name(name, close - name);
            }
        }
        const byte* p = close + 2;
        if (__builtin_expect(found->quick_size <= quick_end - to, 1)) {
            copy_block(to, found->text.data);
            to += found->quick_size;
        } else {
            out_length = to - out_line;
            var_value = found->text;
            emit_replacement();
            to = out_line + out_length;
        }
        // The text up to the next '{', as much of it as surely fits (the
        // slack of the copy goes into the padding of out_line).
        size_t fits = size_t(out_end - to) / 2;
        const byte* stop = size_t(end - p) <= fits ? end : p + fits;
        q = pf_copy_text_to_brace(p, stop, &to);
        if (__builtin_expect(q != stop, 1)) {
            if (q - p < TEXT_VECTOR)  // tags close together, perhaps more
                q = expand_close_tags(q, end, to, quick_end);
            continue;
        }
        if (q == end)
            break;
        out_length = to - out_line;
        q = emit_to_brace(q, end);
        to = out_line + out_length;
    }
    out_length = to - out_line;
    return q;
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
            if (PF_QUICK_TAGS && q != end && var_name.length == 0)
                q = expand_tags(q, end);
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

    // A byte the scan of a block left for the next one goes in front of it.
    size_t carry = 0;
    byte carried = 0;
    for (;;) {
        byte* block;
        long got = pf_read(in_stream, &block);
        if (got < 0)
            return EXPAND_READ_ERROR;
        bool at_end = got == 0;
        if (at_end)
            block = last_byte + 1;
        block -= carry;
        if (carry != 0)
            block[0] = carried;
        size_t len = carry + static_cast<size_t>(got);
        size_t used = scan(block, len, at_end);
        flush_out_line();
        if (write_failed)
            return EXPAND_WRITE_ERROR;
        if (at_end)
            return EXPAND_OK;
        carry = len - used;
        if (carry != 0)
            carried = block[used];
    }
}
