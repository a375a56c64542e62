#include "substitute.h"

#include <stdint.h>

#include "platform.h"

namespace {

typedef unsigned char byte;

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

// For an overlong name, which is never remembered.
byte overlong_placeholder[PLACEHOLDER_MAX];

}  // namespace

remembered_lookup remembered_lookups[PF_NAME_CACHE_SLOTS];
remembered_text remembered_texts[PF_NAME_CACHE_SLOTS];

namespace {

void remember_lookup(remembered_lookup& slot, name_words w, const unsigned char* name, size_t n)
{
    slot.name_length = n;
    slot.words = w;
    remembered_text& kept = remembered_texts[&slot - remembered_lookups];
    size_t placeholder_size = make_placeholder(kept.placeholder, name, n);
    const char* found = search_environment(name, n);
    size_t size = 0;
    while (found != nullptr && found[size] != '\0')
        ++size;
    const byte* text = reinterpret_cast<const byte*>(found);
    if (size == 0) {
        text = kept.placeholder;
        size = placeholder_size;
    }
    if (size <= PLACEHOLDER_MAX) {
        slot.text.data = kept.ready;
        slot.text.size = pf_copy_text(text, text + size, kept.ready) - kept.ready;
        slot.text.in_text_mode = true;
    } else {
        slot.text.data = text;
        slot.text.size = size;
        slot.text.in_text_mode = false;
    }
    slot.quick_size = slot.text.in_text_mode && slot.text.size <= REPLACEMENT_PADDING
                          ? ptrdiff_t(slot.text.size)
                          : PTRDIFF_MAX;
}

}  // namespace

// Open addressing: a name whose first slot another name holds lives in the
// next free one, so that two names used in turn do not keep evicting each
// other. When every slot is taken the first one is reused.
remembered_lookup& find_lookup(remembered_lookup& first, name_words w,
                               const unsigned char* name, size_t n)
{
    if (first.name_length > VAR_NAME_MAX) {
        remember_lookup(first, w, name, n);
        return first;
    }
    size_t start = &first - remembered_lookups;
    for (size_t k = 1; k < PF_NAME_CACHE_SLOTS; ++k) {
        remembered_lookup& slot = remembered_lookups[(start + k) % PF_NAME_CACHE_SLOTS];
        if (same_name(slot, w, name, n))
            return slot;
        if (slot.name_length > VAR_NAME_MAX) {
            remember_lookup(slot, w, name, n);
            return slot;
        }
    }
    remember_lookup(first, w, name, n);
    return first;
}

void forget_lookups()
{
    for (remembered_lookup& slot : remembered_lookups) {
        slot.name_length = VAR_NAME_MAX + 1;
        slot.words = {0, 0};
    }
}

void expand_variable(const var_name_buffer& name, replacement_text& value)
{
    if (!name.overlong) {
        value = look_up_name(name.bytes, name.length).text;
        return;
    }
    value.data = overlong_placeholder;
    value.size = make_placeholder(overlong_placeholder, name.bytes, name.length);
    value.in_text_mode = false;
}
