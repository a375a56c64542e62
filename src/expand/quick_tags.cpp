// The one-step path for tags. A complete tag "{%name%}" whose name holds
// no tag byte and which ends within the block is settled in one step: its
// replacement goes out, then the text after it up to the next '{', and so
// on from there. Where tags are dense or short, this spares them the
// states' search per tag byte. What this takes gives the same bytes as the
// states would: what it cannot settle, it leaves to them. It finds tags
// and copies; the lookups and what they keep are substitute.cpp's.
//
// Where the level's vectors pay for it and bytes go out as they stand,
// the tags of a window of text are first found all at once, then walked:
// where each tag starts and how much text comes before it are then known
// before the copies, so that they take no branch that the data decides
// (the search for the next '{' and the length of the copy, each new at
// every tag, otherwise set the pace).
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

// The lookup of the tag at q (a '{'), when it is "{%" and a name without a
// tag byte, closed by "%}" within the block: its slot, found or made, with
// `close` at its closing '%'. Null for any other '{', which the states
// take. (The layout follows the common case: a short name in a tag seen
// before.)
__attribute__((always_inline)) inline const lookup_slot* settle_tag(const byte* q, const byte* end,
                                                                   const byte*& close)
{
    const byte* name = q + 2;
    // The first tag byte, where a name that is not overlong ends; the byte
    // after it must be in the block too.
    close = find_tag_byte(name, name + NAME_READ_SIZE);
    size_t n = close - name;
    name_words key;
    if (n <= TAG_KEY_MAX && *close == '%') {
        key = tag_key(q, n);
        const lookup_slot& slot = tag_slot(key);
        if (__builtin_expect(same_words(slot.key, key), 1))
            return &slot;
    }
    if (q[1] != '%')
        return nullptr;
    if (close == name + NAME_READ_SIZE) {  // a longer name
        const byte* limit = end - name > VAR_NAME_MAX + 1 ? name + VAR_NAME_MAX + 1 : end - 1;
        close = find_tag_byte(close, limit);
        if (close == limit)
            return nullptr;
    }
    if (close[0] != '%' || close[1] != '}')
        return nullptr;
    n = close - name;
    return n <= TAG_KEY_MAX ? &look_up_tag(key, name, n) : &look_up_name(name, n);
}

// Copies [p, p + n) and what follows it up to a multiple of 64 bytes,
// 64 bytes at a time.
inline void copy_64s(byte* to, const byte* p, size_t n)
{
    for (size_t k = 0; k < n; k += 64)
        __builtin_memcpy(to + k, p + k, 64);
}

// The walk. The most vectors of text a tag it copies: at most what an
// output block holds beside a block copy (the tests' small blocks take one
// or two). Each window is followed by a margin that its reads may reach:
// the second load of its marks, the fixed-size copies of its text, a
// tag's name and "%}".
const size_t WALK_VECTORS_MAX = size_t(PF_OUT_SIZE) >= 64 * 4 + REPLACEMENT_PADDING ? 4
                               : size_t(PF_OUT_SIZE) < 64 + REPLACEMENT_PADDING
                                       ? 0
                                       : (size_t(PF_OUT_SIZE) - REPLACEMENT_PADDING) / 64;
const ptrdiff_t WALK_MARGIN = 64 * WALK_VECTORS_MAX + TAG_LOOKAHEAD;

uint16_t starts[TAG_STARTS_ROOM];

// The walk starts after a tag whose text up to the next '{' is shorter
// than WALK_GAP (and longer than the close tags' vector), and goes on
// while its windows' tags are on average as far apart as that, and not
// closer than the close tags: elsewhere the marks of a window cost more
// than the branches they spare. After a window where they are not, the
// one-step path takes the next WALK_PAUSE tags where the walk could
// start.
const ptrdiff_t WALK_GAP = 1024;
const unsigned WALK_PAUSE = 64;
unsigned walk_pause;

// Where the walk left a tag to the states last, and the end of that
// window: no walk starts again before it, so that text where every tag
// is one the walk leaves is not searched window after window. (Only a
// matter of speed: in the next block, which has the same address, it
// holds the walk back for a window at most.)
const byte* walk_again_at;
uint32_t walk_pass;  // the pass that the two belong to

// The text before each tag of a window is copied as this many vectors of
// 64 bytes (a longer piece the long way): one where the starts are on
// average less than 64 bytes apart, else enough for twice that average,
// so that most pieces take the same copy and its loop is the same at
// every tag. (Measured against 1.5 and 1 times the average: a little
// faster on typical text, the same elsewhere.)
size_t vectors_for(size_t average)
{
    if (average < 64)
        return 1;
    size_t vectors = (2 * average + 63) / 64;
    return vectors < WALK_VECTORS_MAX ? vectors : WALK_VECTORS_MAX;
}

// Walks the tags of windows from q (a '{') while a window and its margin
// fit in the block, the output going on at `to`. Returns where it
// stopped: at a '{' that it leaves to the states, or in text where the
// windows end.
const byte* walk_windows(const byte* q, const byte* end, byte*& to)
{
    while (end - q >= WALK_MARGIN + 64) {
        size_t n = size_t(end - q - WALK_MARGIN);
        if (n > TAG_WINDOW)
            n = TAG_WINDOW;
        const byte* const window_end = q + n;
        const size_t count = find_tag_starts(q, n, starts);
        const size_t average = n / (count + 1);  // how far apart the starts are
        const size_t copied = 64 * vectors_for(average);
        // Room for the fixed-size copies of a piece of text and a block.
        const size_t room_for_tag = copied + REPLACEMENT_PADDING;
        const byte* p = q;  // the text not yet copied
        for (size_t i = 0; i < count; ++i) {
            const byte* t = q + starts[i];
            // (A tag taken holds no '{' past its first byte.)
            ENVPATCH_ASSERT(t >= p);
            const byte* close;
            const lookup_slot* slot = settle_tag(t, end, close);
            if (__builtin_expect(slot == nullptr, 0)) {
                to = emit_text({to}, p, size_t(t - p)).at;
                walk_again_at = window_end;
                return t;
            }
            if (__builtin_expect(room({to}) < room_for_tag, 0))
                to = flush_output({to}).at;
            size_t piece = size_t(t - p);
            copy_64s(to, p, copied);
            if (__builtin_expect(piece <= copied, 1)) {
                to += piece;
            } else if (piece + REPLACEMENT_PADDING <= room({to})) {
                // A longer piece: the rest 64 bytes at a time (they reach
                // no further than the tag).
                copy_64s(to + copied, p + copied, piece - copied);
                to += piece;
            } else {
                to = emit_text({to}, p, piece).at;
            }
            if (__builtin_expect(slot->block_size <= ptrdiff_t(room({to})), 1)) {
                copy_block(to, slot->text.data);
                to += slot->block_size;
            } else {
                to = emit_replacement({to}, slot->text).at;
            }
            p = close + 2;
        }
        if (p < window_end) {
            to = emit_text({to}, p, size_t(window_end - p)).at;
            p = window_end;
        }
        q = p;
        if (average < size_t(TEXT_VECTOR) || average >= size_t(WALK_GAP)) {
            walk_pause = WALK_PAUSE;
            break;
        }
    }
    return q;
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
    const bool walk = !PF_TEXT_MODE && WALK_VECTORS_MAX != 0 && tag_walk_pays();
    if (walk_pass != lookup_pass) {
        walk_again_at = nullptr;
        walk_pause = 0;
        walk_pass = lookup_pass;
    }
    while (q <= last) {
        const byte* close;
        const lookup_slot* slot = settle_tag(q, end, close);
        if (__builtin_expect(slot == nullptr, 0))
            break;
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
            if (q - p < TEXT_VECTOR) {  // tags close together, perhaps more
                q = expand_close_tags(q, end, to);
            } else if (walk && q - p < WALK_GAP && walk_pause != 0) {
                --walk_pause;
            } else if (walk && q - p < WALK_GAP && q >= walk_again_at &&
                       end - q >= WALK_MARGIN + 64) {
                q = walk_windows(q, end, to);
                if (*q != '{') {  // where the windows ended, in text
                    pass_point at = emit_text_to_brace({to}, q, end);
                    q = at.in;
                    to = at.out.at;
                }
            }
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
