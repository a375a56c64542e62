// Keys for the caches of lookups: the first NAME_READ_SIZE bytes of a name
// as two 64-bit words, the bytes past a shorter name masked off, so that a
// hit costs one hash and one compare of two words.
#ifndef ENVPATCH_NAME_KEY_H
#define ENVPATCH_NAME_KEY_H

#include <stddef.h>
#include <stdint.h>

// Names are read as whole words: where a name is handed over in place, the
// NAME_READ_SIZE bytes from its start are readable whatever its length.
enum { NAME_READ_SIZE = 16 };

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

#endif
