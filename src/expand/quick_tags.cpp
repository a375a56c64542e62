// The one-step path for tags. A complete tag "{%name%}" whose name holds
// no tag byte and which ends within the block is settled in one step: its
// replacement goes out, then the text after it up to the next '{', and so
// on from there. Where tags are dense or short, this spares them the
// states' search per tag byte. What this takes gives the same bytes as the
// states would: what it cannot settle, it leaves to them. It finds tags
// and copies; the lookups and what they keep are substitute.cpp's.
#include "quick_tags.h"

#include "bytes.h"
#include "check.h"
#include "output.h"
#include "substitute.h"

namespace {

typedef unsigned char byte;

// "{%" and a name that one search finds, "%}" and a byte after it.
const ptrdiff_t TAG_LOOKAHEAD = 2 + NAME_READ_SIZE + 2;

// The text after a tag that expand_close_tags copies in one step.
const ptrdiff_t TEXT_VECTOR = 16;

// A slot's replacement as one block, then a vector of text (stored whole,
// at most 15 bytes and a CR counting).
inline bool block_and_vector_fit(const lookup_slot& slot, byte* to)
{
    return slot.block_size <= ptrdiff_t(room({to})) - TEXT_VECTOR;
}

// Where tags come close together (a tag looked up before, the text up to the
// next '{' within a vector and with at most one LF in it), they are taken
// from the marks of a window of 64 bytes at w, moved on 32 bytes at a
// time: the end of a name and the next '{' then come from bit operations
// on those marks, and where the next tag starts waits on nothing but the
// last. Starts and returns at a '{' (the first one it does not settle);
// `to` is the output's position.
const byte* expand_close_tags(const byte* q, const byte* end, byte*& to)
{
    const ptrdiff_t WINDOW = 64, STEP = 32;
    if (end - q < WINDOW + STEP)
        return q;
    const byte* const last_w = end - (WINDOW + STEP);
    const byte* w = q;
    tag_marks low = mark_32(w), high = mark_32(w + STEP);
    uint64_t braces = low.braces | uint64_t(high.braces) << STEP;
    uint64_t percents = low.percents | uint64_t(high.percents) << STEP;
    for (;;) {
        size_t at = q - w;
        ENVPATCH_ASSERT(at <= size_t(STEP));  // the tag and its text are in the window
        // The name ends at the first '%'.
        unsigned name_end = unsigned(percents >> (at + 2)) | 1u << (TAG_KEY_MAX + 1);
        size_t n = __builtin_ctz(name_end);
        if (n > TAG_KEY_MAX)
            return q;
        name_words key = tag_key(q, n);
        const lookup_slot& slot = tag_slot(key);
        if (!same_words(slot.key, key) || !block_and_vector_fit(slot, to))
            return q;
        // The next '{' is found from this one, not from the end of the
        // name: a name looked up holds none.
        unsigned later = unsigned(braces >> (at + 1)) | 1u << 31;
        size_t next = at + 1 + __builtin_ctz(later);
        const byte* p = q + n + 4;
        size_t text_length = next - (at + n + 4);
        if (text_length >= size_t(TEXT_VECTOR))
            return q;
        unsigned text = later >> (n + 3);  // from p, its brace the lowest bit
        unsigned lfs = lfs_out_16(p) & (text ^ (text - 1));  // up to the brace
        if ((lfs & (lfs - 1)) != 0)
            return q;
        copy_block(to, slot.text.data);
        to += slot.block_size;
        to = copy_16_one_lf(p, to, lfs) + text_length;
        q = w + next;
        if (q - w > STEP) {
            if (w > last_w)
                return q;
            w += STEP;
            tag_marks ahead = mark_32(w + STEP);
            braces = braces >> STEP | uint64_t(ahead.braces) << STEP;
            percents = percents >> STEP | uint64_t(ahead.percents) << STEP;
        }
    }
}

}  // namespace

pass_point expand_tags(out_cursor out, const unsigned char* q, const unsigned char* end)
{
    // (Close to the end of a block the states take the tags.)
    if (end - q < TAG_LOOKAHEAD)
        return {q, out};
    byte* to = out.at;
    const byte* const last = end - TAG_LOOKAHEAD;
    while (q <= last) {
        const byte* name = q + 2;
        // The first tag byte, where a name that is not overlong ends; the
        // byte after it must be in the block too. (The layout follows the
        // common case: a short name in a tag seen before, with a short
        // replacement that fits.)
        const byte* close = find_tag_byte(name, name + NAME_READ_SIZE);
        size_t n = close - name;
        name_words key;
        const lookup_slot* slot = nullptr;
        if (n <= TAG_KEY_MAX && *close == '%') {
            key = tag_key(q, n);
            slot = &tag_slot(key);
            if (!same_words(slot->key, key))
                slot = nullptr;
        }
        if (__builtin_expect(slot == nullptr, 0)) {
            if (q[1] != '%')
                break;
            if (close == name + NAME_READ_SIZE) {  // a longer name
                const byte* limit = end - name > VAR_NAME_MAX + 1 ? name + VAR_NAME_MAX + 1 : end - 1;
                close = find_tag_byte(close, limit);
                if (close == limit)
                    break;
            }
            if (close[0] != '%' || close[1] != '}')
                break;
            n = close - name;
            slot = n <= TAG_KEY_MAX ? &look_up_tag(key, name, n) : &look_up_name(name, n);
        }
        if (__builtin_expect(block_and_vector_fit(*slot, to), 1)) {
            copy_block(to, slot->text.data);
            to += slot->block_size;
        } else {
            to = emit_replacement({to}, slot->text).at;
        }
        const byte* p = close + 2;
        // The text up to the next '{', as much of it as surely fits.
        size_t fits = text_room({to});
        const byte* stop = size_t(end - p) <= fits ? end : p + fits;
        q = copy_out_to_brace(p, stop, &to);
        if (__builtin_expect(q != stop, 1)) {
            if (q - p < TEXT_VECTOR)  // tags close together, perhaps more
                q = expand_close_tags(q, end, to);
            continue;
        }
        if (q == end)
            break;
        pass_point at = emit_text_to_brace({to}, q, end);
        q = at.in;
        to = at.out.at;
    }
    return {q, {to}};
}
