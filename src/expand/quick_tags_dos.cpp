// The one-step path for tags in the DOS build, small and without the
// vector marks of quick_tags.cpp: a complete tag "{%name%}" whose name
// holds no tag byte and ends within the block is settled at once, then
// the text after it up to the next '{'; the scanner's states take
// anything else. On the 386 each step of the states costs more per tag
// than the text between tags costs per byte, so a tag seen before is
// known by one search and one compare, and its replacement is kept here:
// a slot of the table of lookups keeps a name of up to 127 bytes and a
// text of up to 262 (512 bytes a slot), and the segment has room for a
// few more of them beside the 32 KB kept for the environment, where a
// memo of a short tag and a short text takes 47. It keys a tag as that
// table does, by the tag's own bytes "{%" name "%}" for a name of up to
// TAG_KEY_MAX bytes (compared from the name on, "{%" being every tag's,
// and hashed in 32 bits).
#include "quick_tags.h"

#include <stdint.h>

#include "bytes.h"
#include "output.h"
#include "substitute.h"

namespace {

typedef unsigned char byte;

// A remembered tag, from its name (no tag byte in it) to its "%}", and
// its replacement in output text mode (no longer than an output block
// holds).
enum {
    MEMO_TEXT_MAX = PF_OUT_SIZE - TEXT_SLACK < 28 ? PF_OUT_SIZE - TEXT_SLACK : 28,
    MEMO_BITS = 4,
    MEMO_SLOTS = 1 << MEMO_BITS,
};

struct tag_memo {
    byte key[NAME_READ_SIZE - 2];
    byte key_size;  // 0 while unused
    byte text_size;
    byte text[MEMO_TEXT_MAX + 3];  // and room for copying whole double words
};

tag_memo memos[MEMO_SLOTS];
uint32_t memo_pass;  // the pass of the lookups that the memos keep

// The first of the two slots where a name of 1 to TAG_KEY_MAX bytes may
// be kept (this one and the next): from its length, its first byte and
// the four bytes that end in its "%}", mixed by a 32-bit product.
inline size_t memo_slot(const byte* name, size_t n)
{
    uint32_t last;
    __builtin_memcpy(&last, name + n - 2, 4);
    uint32_t key = (last ^ name[0] << 3) + n;
    return key * 0x9E3779B1u >> (32 - MEMO_BITS);
}

inline bool same_bytes(const byte* a, const byte* b, size_t n)
{
    bool same;
    asm("repe cmpsb" : "+S"(a), "+D"(b), "+c"(n), "=@ccz"(same) : : "memory");
    return same;
}

// Appends text in output text mode: whole double words (the output
// block's padding takes what goes past).
out_cursor append_ready(out_cursor out, const byte* text, size_t size)
{
    if (room(out) < size)
        out = flush_output(out);
    byte* to = out.at;
    size_t words = (size + 3) / 4;
    asm volatile("rep movsl" : "+D"(to), "+S"(text), "+c"(words) : : "memory");
    return {out.at + size};
}

// Settles the tag at q (a '{' and a '%', with at least two bytes after
// them) when it is complete and its name has no tag byte; returns where
// it ends then, else null. The output goes on from `out`.
const byte* settle_tag(const byte* q, const byte* end, out_cursor& out)
{
    const byte* name = q + 2;
    const byte* after = name;
    size_t left = end - name;
    // Past the first '%' after the "{%", or the end when there is none.
    asm("repne scasb" : "+D"(after), "+c"(left) : "a"('%') : "memory");
    if (after >= end || *after != '}')
        return nullptr;
    const byte* close = after - 1;
    size_t n = close - name;
    tag_memo* memo = nullptr;
    if (n - 1 < size_t(TAG_KEY_MAX)) {
        size_t slot = memo_slot(name, n);
        for (size_t k = 0; k < 2; ++k) {
            tag_memo& m = memos[(slot + k) % MEMO_SLOTS];
            if (m.key_size == n + 2 && same_bytes(name, m.key, n + 2)) {
                out = append_ready(out, m.text, m.text_size);
                return after + 1;
            }
            if (memo == nullptr || memo->key_size != 0)
                memo = &m;  // an unused one of the two, else the second
        }
    }
    if (n > VAR_NAME_MAX || find_tag_byte(name, close) != close)
        return nullptr;
    const replacement_text& text = look_up_name(name, n).text;
    out = emit_replacement(out, text);
    if (memo != nullptr && text.in_text_mode && text.size <= MEMO_TEXT_MAX) {
        __builtin_memcpy(memo->key, name, n + 2);
        memo->key_size = n + 2;
        __builtin_memcpy(memo->text, text.data, text.size);
        memo->text_size = text.size;
    }
    return after + 1;
}

}  // namespace

pass_point expand_tags(out_cursor out, const unsigned char* q, const unsigned char* end)
{
    // A new pass forgets what the one before kept.
    if (memo_pass != lookup_pass) {
        __builtin_memset(memos, 0, sizeof memos);
        memo_pass = lookup_pass;
    }
    for (;;) {
        // "{%%}" is the shortest tag.
        const byte* p;
        if (end - q < 4 || q[1] != '%' || (p = settle_tag(q, end, out)) == nullptr)
            return {q, out};
        // Tags side by side, or with one byte between them (a space, a
        // line end, a colon), take no search.
        q = p;
        if (end - q > 1) {
            if (*q == '{')
                continue;
            if (q[1] == '{' && room(out) >= 2) {
                if (PF_TEXT_MODE && *q == '\n')
                    *out.at++ = '\r';
                *out.at++ = *q++;
                continue;
            }
        }
        // The text up to the next '{', in one step as far as it surely fits.
        size_t fits = text_room(out);
        const byte* limit = size_t(end - q) < fits ? end : q + fits;
        q = copy_out_to_brace(q, limit, &out.at);
        // (At the end of the block the loop's first test returns.)
        if (q == limit && q != end) {
            pass_point at = emit_text_to_brace(out, q, end);
            q = at.in;
            out = at.out;
        }
    }
}
