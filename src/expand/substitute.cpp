#include "substitute.h"

#include <stdint.h>

#include "platform.h"

namespace {

typedef unsigned char byte;

enum {
    PLACEHOLDER_MAX = VAR_NAME_MAX + 4,  // "[%" name "%]"
    READY_MAX = 2 * PLACEHOLDER_MAX,     // what a slot keeps in text mode
};

// Anchored match: the entry starts with exactly the name's bytes and an
// '=' follows at once. An entry cannot hold NUL, so neither can a name that
// matches; the loop stops at the entry's end before reading past it.
bool entry_matches(const char* entry, const byte* name, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        byte b = static_cast<byte>(entry[k]);
        if (b == 0 || b != name[k])
            return false;
    }
    return entry[n] == '=';
}

// The value of the first entry for the name; null when there is none.
const char* search_environment(const byte* name, size_t n)
{
    if (n == 0)
        return nullptr;
    const char* entry;
    for (size_t i = 0; (entry = pf_env_entry(i)) != nullptr; ++i)
        if (entry_matches(entry, name, n))
            return entry + n + 1;
    return nullptr;
}

size_t make_placeholder(byte* to, const byte* name, size_t n)
{
    to[0] = '[';
    to[1] = '%';
    __builtin_memcpy(to + 2, name, n);
    to[n + 2] = '%';
    to[n + 3] = ']';
    return n + 4;
}

// Lookups are remembered: the environment cannot change during a run,
// and a template names the same few variables over and over, so most
// tags cost a hash and a compare instead of a walk through every entry.
// A slot keeps the name inside its placeholder, and the replacement in
// text mode when it is short.
struct name_words {
    uint64_t low, high;
};

struct remembered_lookup {
    bool used;
    size_t name_length;
    name_words words;  // the name's first bytes, as words_of gives them
    byte placeholder[PLACEHOLDER_MAX];
    byte ready[READY_MAX + PF_TEXT_SLACK + REPLACEMENT_PADDING];
    replacement_text text;
};

remembered_lookup lookups[PF_NAME_CACHE_SLOTS];

// For an overlong name, which is never remembered.
byte overlong_placeholder[PLACEHOLDER_MAX];

// A name of up to NAME_READ_SIZE bytes is seen as two words with the bytes
// past its end masked off; that makes both its hash and its comparison a
// few instructions. Longer names are hashed by their ends and compared
// byte for byte.

const byte mask_bytes[2 * NAME_READ_SIZE] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

name_words words_of(const byte* name, size_t n)
{
    name_words w, mask;
    __builtin_memcpy(&w, name, sizeof w);
    __builtin_memcpy(&mask, mask_bytes + NAME_READ_SIZE - (n < size_t(NAME_READ_SIZE) ? n : size_t(NAME_READ_SIZE)),
                     sizeof mask);
    w.low &= mask.low;
    w.high &= mask.high;
    return w;
}

size_t slot_of(const name_words& w, const byte* name, size_t n)
{
    uint64_t key = w.low ^ (w.high * 31) ^ n;
    if (n > NAME_READ_SIZE)
        key ^= static_cast<uint64_t>(name[n - 1]) << 8 | name[n / 2];
    return static_cast<uint32_t>((key ^ (key >> 29)) * 2654435761u >> 16) % PF_NAME_CACHE_SLOTS;
}

bool same_bytes(const byte* a, const byte* b, size_t n)
{
    for (; n != 0; --n)
        if (*a++ != *b++)
            return false;
    return true;
}

bool same_name(const remembered_lookup& slot, const name_words& w, const byte* name, size_t n)
{
    return slot.used && slot.name_length == n && slot.words.low == w.low &&
           slot.words.high == w.high &&
           (n <= NAME_READ_SIZE || same_bytes(slot.placeholder + 2, name, n));
}

// Out of line: the hit path of expand_name stays small.
__attribute__((noinline)) void look_up(remembered_lookup& slot, const name_words& w, const byte* name, size_t n)
{
    slot.used = true;
    slot.name_length = n;
    slot.words = w;
    size_t placeholder_size = make_placeholder(slot.placeholder, name, n);
    const char* found = search_environment(name, n);
    size_t size = 0;
    while (found != nullptr && found[size] != '\0')
        ++size;
    const byte* text = reinterpret_cast<const byte*>(found);
    if (size == 0) {
        text = slot.placeholder;
        size = placeholder_size;
    }
    if (size <= PLACEHOLDER_MAX) {
        slot.text.data = slot.ready;
        slot.text.size = pf_copy_text(text, text + size, slot.ready) - slot.ready;
        slot.text.in_text_mode = true;
    } else {
        slot.text.data = text;
        slot.text.size = size;
        slot.text.in_text_mode = false;
    }
}

}  // namespace

void forget_lookups()
{
    for (remembered_lookup& slot : lookups)
        slot.used = false;
}

void expand_name(const unsigned char* name, size_t n, replacement_text& value)
{
    name_words w = words_of(name, n);
    remembered_lookup& slot = lookups[slot_of(w, name, n)];
    if (!same_name(slot, w, name, n))
        look_up(slot, w, name, n);
    value = slot.text;
}

void expand_variable(const var_name_buffer& name, replacement_text& value)
{
    if (!name.overlong) {
        expand_name(name.bytes, name.length, value);
        return;
    }
    value.data = overlong_placeholder;
    value.size = make_placeholder(overlong_placeholder, name.bytes, name.length);
    value.in_text_mode = false;
}
