// Turning a gathered variable name into the text that replaces its tag,
// through the one table of the lookups of the pass.
#ifndef ENVPATCH_SUBSTITUTE_H
#define ENVPATCH_SUBSTITUTE_H

#include <stddef.h>
#include <stdint.h>

#include "output.h"
#include "platform.h"

// A name keeps at most this many bytes; one more makes it overlong.
enum { VAR_NAME_MAX = 127 };

// Names are read as whole words: where a name is handed over in place, the
// NAME_READ_SIZE bytes from its start are readable whatever its length.
enum { NAME_READ_SIZE = 16 };

// The name being gathered. Names may hold any byte but '%' (which ends
// one), NUL included, so the length is explicit. `overlong` is part of
// the content: it is cleared exactly when the name is emptied. The bytes
// past the name are room for reading it as whole words.
struct var_name_buffer {
    unsigned char bytes[VAR_NAME_MAX + NAME_READ_SIZE];
    size_t length;
    bool overlong;
};

// Sets `value` to the text that replaces the tag for `name`: the value of
// the first environment entry "name=...", or the placeholder "[%name%]"
// when there is none or it is empty. An overlong name matches nothing.
// Valid until the next lookup.
void expand_variable(const var_name_buffer& name, replacement_text& value);

// The key of a lookup, two words of the name's bytes. A name of up to
// TAG_KEY_MAX bytes is keyed by its tag, "{%" name "%}" and zeros after
// it: as a name holds no '%', those bytes tell its length too, and a
// complete tag in the text is its own key, before a byte of it has been
// checked. A longer name is keyed by its first NAME_READ_SIZE bytes (no
// "{%" can start them), with its length and a hash of its ends for the
// slot; the bytes past the words are compared one by one.
enum { TAG_KEY_MAX = NAME_READ_SIZE - 4 };

struct name_words {
    uint64_t low, high;
};

inline constexpr unsigned char name_mask_bytes[2 * NAME_READ_SIZE] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

// The first `kept` bytes at p (at most NAME_READ_SIZE), zeros after them.
inline name_words masked_words(const unsigned char* p, size_t kept)
{
    if (sizeof(size_t) < 8) {
        // A 32-bit CPU would mask four words: copying the bytes is shorter.
        name_words w = {0, 0};
        __builtin_memcpy(&w, p, kept);
        return w;
    }
    const unsigned char* mask = name_mask_bytes + NAME_READ_SIZE - kept;
    uint64_t low, high, low_mask, high_mask;
    __builtin_memcpy(&low, p, 8);
    __builtin_memcpy(&high, p + 8, 8);
    __builtin_memcpy(&low_mask, mask, 8);
    __builtin_memcpy(&high_mask, mask + 8, 8);
    return {low & low_mask, high & high_mask};
}

inline bool same_words(const name_words& a, const name_words& b)
{
    // A 32-bit CPU has four words to compare: a call to memcmp is shorter.
    if (sizeof(size_t) < 8)
        return __builtin_memcmp(&a, &b, sizeof a) == 0;
    return ((a.low ^ b.low) | (a.high ^ b.high)) == 0;
}

// The key of the tag at `tag` whose name of n bytes (at most TAG_KEY_MAX)
// the caller has found to end at the first '%' after the "{%" (readable
// for NAME_READ_SIZE bytes).
inline name_words tag_key(const unsigned char* tag, size_t n)
{
    return masked_words(tag, n + 4);
}

constexpr unsigned bits_for(unsigned slots)
{
    return slots <= 1 ? 0 : 1 + bits_for(slots / 2);
}

// A slot of a table of `slots` (a power of two) for the key's words, and
// `extra` for what the words leave out; the product's top bits mix all of
// them.
template <unsigned slots>
inline size_t slot_for(const name_words& w, uint64_t extra)
{
    static_assert((slots & (slots - 1)) == 0, "the slot is taken from the top bits of the hash");
    const unsigned bits = bits_for(slots);
    uint32_t top;
    if (sizeof(size_t) < 8) {
        // A 32-bit CPU: the words folded into one and a 32-bit product,
        // where a 64-bit one costs dozens of instructions (the 386).
        uint32_t key = uint32_t(w.low) + (uint32_t(w.low >> 32) << 3) +
                       (uint32_t(w.high) << 5) + (uint32_t(w.high >> 32) << 7);
        top = (key ^ uint32_t(extra)) * 0x9E3779B9u;
    } else {
        const uint64_t multiplier = 0x9E3779B97F4A7C15u;
        uint64_t key = (w.low + (w.high << 3)) ^ extra;
        key *= multiplier;
        top = static_cast<uint32_t>(key >> 32);
    }
    // (The % only keeps the shift in range where one slot needs none.)
    return bits == 0 ? 0 : top >> (32 - bits) % 32;
}

// One name's lookup, remembered for the pass. `block_size` is the text's
// size where the output can copy it as one block (in text mode and at
// most REPLACEMENT_PADDING bytes), and more than any output block holds
// where it cannot; no text is empty, and 0 marks an unused slot.
struct slot_text;

struct lookup_slot {
    name_words key;  // zeros while unused, which no tag's key is
    ptrdiff_t block_size;
    replacement_text text;
    slot_text* kept;  // the name and the text in text mode
};

extern lookup_slot lookup_slots[PF_NAME_CACHE_SLOTS];

// The slot where the lookup of a short name's tag is kept, if it is; the
// slot holds it when its key is the tag's.
inline const lookup_slot& tag_slot(const name_words& key)
{
    return lookup_slots[slot_for<PF_NAME_CACHE_SLOTS>(key, 0)];
}

// The lookup of a name of n bytes, at most VAR_NAME_MAX and without '%',
// given in place (readable for NAME_READ_SIZE bytes from its start
// whatever n is): found in the table or made and kept there. Valid until
// the next lookup.
const lookup_slot& look_up_name(const unsigned char* name, size_t n);

// The same for a short name whose tag's key the caller has made already.
const lookup_slot& look_up_tag(const name_words& key, const unsigned char* name, size_t n);

// Where a run replaces only some names (--only): `lists` holds `count`
// texts, each of names separated by commas, and a tag whose name is not
// among them is written as it stands, "{%" NAME "%}", with no lookup.
// Names compare as the host compares the environment's (without regard to
// case on Windows). Count 0: every name is looked up, as without the
// option. The texts stay the caller's and must live as long as the run.
void replace_only(const char* const* lists, size_t count);

// Lookups are remembered for the pass; each pass starts with none, so that
// it sees the environment as it is then. Each pass has a number of its
// own, for what a one-step path keeps from its lookups.
void forget_lookups();
extern uint32_t lookup_pass;

#endif
