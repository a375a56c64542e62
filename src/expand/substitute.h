// Turning a gathered variable name into the text that replaces its tag.
#ifndef ENVPATCH_SUBSTITUTE_H
#define ENVPATCH_SUBSTITUTE_H

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

// A name keeps at most this many bytes; one more makes it overlong.
enum { VAR_NAME_MAX = 127 };

// look_up_name reads a short name as whole words: the name passed to it
// must be readable for NAME_READ_SIZE bytes whatever its length.
enum { NAME_READ_SIZE = 16 };

// The name being gathered. Names may hold any byte, NUL included, so the
// length is explicit. `overlong` is part of the content: it is cleared
// exactly when the name is emptied.
struct var_name_buffer {
    unsigned char bytes[VAR_NAME_MAX + NAME_READ_SIZE];
    size_t length;
    bool overlong;
};

// The text that replaces one tag. Short texts come already in output text
// mode (each LF as CR LF, see pf_copy_text), and can then be read for
// REPLACEMENT_PADDING bytes past their start whatever their size; long
// values come as they stand in the environment. Valid until the next call.
enum { REPLACEMENT_PADDING = 64 };

struct replacement_text {
    const unsigned char* data;
    size_t size;
    bool in_text_mode;
};

// Sets `value` to the text that replaces the tag for `name`: the value of
// the first environment entry "name=...", or the placeholder "[%name%]"
// when there is none or it is empty. An overlong name matches nothing.
void expand_variable(const var_name_buffer& name, replacement_text& value);

// Lookups are remembered for the pass; each pass starts with none, so
// that it sees the environment as it is then.
void forget_lookups();

// The remembered lookups. Their hit path is here, inline, for the scan
// loop; anything else is settled by find_lookup.
//
// A slot is keyed by two 64-bit words and the name's length. Where the
// scan loop settles tags (PF_QUICK_TAGS), a name of up to TAG_KEY_MAX
// bytes is keyed by its whole tag, "{%" name "%}" with zeros
// after it: the scan loop can then take a complete tag for the one it
// remembers with a compare, before it has checked a byte of it. A longer
// name is keyed by its first NAME_READ_SIZE bytes (the bytes past a
// shorter one masked off), hashed by its ends as well and compared byte
// for byte past the words.
enum { TAG_KEY_MAX = NAME_READ_SIZE - 4 };

enum {
    PLACEHOLDER_MAX = VAR_NAME_MAX + 4,  // "[%" name "%]"
    READY_MAX = 2 * PLACEHOLDER_MAX,     // what a slot keeps in text mode
};

struct name_words {
    uint64_t low, high;
};

// The part of a slot that a hit reads, kept apart from the texts so that
// the slots in use share few cache lines.
struct alignas(PF_QUICK_TAGS ? 64 : alignof(name_words)) remembered_lookup {
    name_words words;    // the key, as name_words_of gives it
    size_t name_length;  // more than VAR_NAME_MAX while the slot is unused
    replacement_text text;
    // text.size when the text is in text mode and at most
    // REPLACEMENT_PADDING bytes (copied as one block), else PTRDIFF_MAX:
    // one compare with the room left tells whether that copy may be taken.
    ptrdiff_t quick_size;
};

// The rest of a slot, at the same index.
struct remembered_text {
    unsigned char placeholder[PLACEHOLDER_MAX];  // holds the name too
    unsigned char ready[READY_MAX + PF_TEXT_SLACK + REPLACEMENT_PADDING];
};

extern remembered_lookup remembered_lookups[PF_NAME_CACHE_SLOTS];
extern remembered_text remembered_texts[PF_NAME_CACHE_SLOTS];

// The slot for a name that is not in its first slot: found further on,
// or filled with a fresh lookup.
remembered_lookup& find_lookup(remembered_lookup& first, name_words w,
                               const unsigned char* name, size_t n);

inline constexpr unsigned char name_mask_bytes[2 * NAME_READ_SIZE] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

// `kept` is min(n, NAME_READ_SIZE).
inline name_words masked_words(const unsigned char* name, size_t kept)
{
    const unsigned char* mask = name_mask_bytes + NAME_READ_SIZE - kept;
    uint64_t low, high, low_mask, high_mask;
    __builtin_memcpy(&low, name, 8);
    __builtin_memcpy(&high, name + 8, 8);
    __builtin_memcpy(&low_mask, mask, 8);
    __builtin_memcpy(&high_mask, mask + 8, 8);
    return {low & low_mask, high & high_mask};
}

// The key of a tag "{%" name "%}" of n bytes (at most TAG_KEY_MAX) at
// `tag`, which is readable for NAME_READ_SIZE bytes.
inline name_words tag_words(const unsigned char* tag, size_t n)
{
    return masked_words(tag, n + 4);
}

inline name_words name_words_of(const unsigned char* name, size_t n)
{
    if (PF_QUICK_TAGS && n <= TAG_KEY_MAX) {
        unsigned char tag[NAME_READ_SIZE] = {'{', '%'};
        __builtin_memcpy(tag + 2, name, n);
        tag[n + 2] = '%';
        tag[n + 3] = '}';
        return masked_words(tag, NAME_READ_SIZE);
    }
    return masked_words(name, n < size_t(NAME_READ_SIZE) ? n : size_t(NAME_READ_SIZE));
}

constexpr unsigned bits_for(unsigned slots)
{
    return slots <= 1 ? 0 : 1 + bits_for(slots / 2);
}

static_assert((PF_NAME_CACHE_SLOTS & (PF_NAME_CACHE_SLOTS - 1)) == 0,
              "the slot is taken from the top bits of the hash");

inline remembered_lookup& lookup_slot(const name_words& w, const unsigned char* name, size_t n)
{
    const uint64_t multiplier = 0x9E3779B97F4A7C15u;  // the product's top bits mix all of it
    uint64_t key = w.low + (w.high << 3);
    if (n > NAME_READ_SIZE)
        key ^= static_cast<uint64_t>(n) << 16 | static_cast<uint64_t>(name[n - 1]) << 8 | name[n / 2];
    key *= multiplier;
    const unsigned bits = bits_for(PF_NAME_CACHE_SLOTS);
    uint32_t top = static_cast<uint32_t>(key >> 32);
    // (The % only keeps the shift in range where one slot needs none.)
    return remembered_lookups[bits == 0 ? 0 : top >> (32 - bits) % 32];
}

inline bool same_tail(const unsigned char* a, const unsigned char* b, size_t n)
{
    for (size_t k = NAME_READ_SIZE; k < n; ++k)
        if (a[k] != b[k])
            return false;
    return true;
}

// Zero when the slot's key is w.
inline uint64_t key_difference(const remembered_lookup& slot, const name_words& w)
{
    return (slot.words.low ^ w.low) | (slot.words.high ^ w.high);
}

// The slot's name has the words and the length given: for a name of up to
// NAME_READ_SIZE bytes, the whole of it.
inline bool same_words(const remembered_lookup& slot, const name_words& w, size_t n)
{
    return (key_difference(slot, w) | (slot.name_length ^ n)) == 0;
}

inline bool same_name(const remembered_lookup& slot, const name_words& w, const unsigned char* name,
                      size_t n)
{
    return same_words(slot, w, n) && (n <= NAME_READ_SIZE ||
            same_tail(remembered_texts[&slot - remembered_lookups].placeholder + 2, name, n));
}

// The slot that holds the replacement for a name of n bytes, at most
// VAR_NAME_MAX, given in place (readable for NAME_READ_SIZE bytes at
// least). Valid until the next lookup.
inline const remembered_lookup& look_up_name(const unsigned char* name, size_t n)
{
    name_words w = name_words_of(name, n);
    remembered_lookup& slot = lookup_slot(w, name, n);
    if (__builtin_expect(same_name(slot, w, name, n), 1))
        return slot;
    return find_lookup(slot, w, name, n);
}

// The same for a name shorter than NAME_READ_SIZE, the most common case,
// given in place in its tag (the "{%" in front of it, the "%}" after it).
inline const remembered_lookup& look_up_short_name(const unsigned char* name, size_t n)
{
    if (n >= NAME_READ_SIZE)
        __builtin_unreachable();
    name_words w = PF_QUICK_TAGS && n <= TAG_KEY_MAX ? tag_words(name - 2, n) : masked_words(name, n);
    remembered_lookup& slot = lookup_slot(w, name, n);
    if (__builtin_expect(same_words(slot, w, n), 1))
        return slot;
    return find_lookup(slot, w, name, n);
}

// The slot of a remembered tag: when the NAME_READ_SIZE bytes at `tag`
// start with "{%", n bytes of name and "%}" as a slot keeps them (n at
// most TAG_KEY_MAX), that slot; else null, and nothing more is known of
// them. The caller has found the first '%' after the "{%" at tag[n + 2]:
// then no other slot's key can equal those bytes (a longer name's key is
// its first bytes, and a name holds no '%'), and the words are the whole
// compare. The caller also makes sure that the name holds no '{' (the
// states may remember "A{", but "{%A{%}" is the tag of "A").
inline const remembered_lookup* find_remembered_tag(const unsigned char* tag, size_t n)
{
    if (n > TAG_KEY_MAX)
        __builtin_unreachable();
    // (Slots not in use have words of zeros, which no tag's bytes equal.)
    name_words w = tag_words(tag, n);
    const remembered_lookup& slot = lookup_slot(w, tag + 2, n);
    return key_difference(slot, w) == 0 ? &slot : nullptr;
}

#endif
