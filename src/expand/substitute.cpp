#include "substitute.h"

#include "bytes.h"
#include "check.h"
#include "output.h"
#include "platform.h"

namespace {

typedef unsigned char byte;

// The value of the first entry for the name; null when there is none.
// Whether an entry is the name's is the host's to say (Windows ignores
// case): the caches below keep what each spelling of a name found, so
// spellings that the host takes for one variable find the same value, and
// each keeps its own placeholder.
const char* search_environment(const byte* name, size_t n)
{
    if (n == 0)
        return nullptr;
    const char* entry;
    for (size_t i = 0; (entry = pf_env_entry(i)) != nullptr; ++i) {
        const char* value = pf_env_value(entry, name, n);
        if (value != nullptr)
            return value;
    }
    return nullptr;
}

enum {
    PLACEHOLDER_MAX = VAR_NAME_MAX + 4,  // "[%" name "%]"
    READY_MAX = 2 * PLACEHOLDER_MAX,     // a short text in text mode
};

size_t make_placeholder(byte* to, const byte* name, size_t n)
{
    to[0] = '[';
    to[1] = '%';
    __builtin_memcpy(to + 2, name, n);
    to[n + 2] = '%';
    to[n + 3] = ']';
    return n + 4;
}

// Lookups are remembered: the environment cannot change during a run, and
// a template names the same few variables over and over, so most tags cost
// a hash and a compare instead of a walk through every entry. A slot is
// keyed by the name's first words and its length; a longer name is hashed
// by its ends as well and compared byte for byte past the words. The slot
// keeps the name inside its placeholder, and a short replacement in text
// mode.
struct lookup_slot {
    name_words words;
    size_t name_length;  // more than VAR_NAME_MAX while the slot is unused
    replacement_text text;
};

struct slot_text {
    byte placeholder[PLACEHOLDER_MAX];  // holds the name too
    byte ready[READY_MAX + TEXT_SLACK + REPLACEMENT_PADDING];
};

lookup_slot slots[PF_NAME_CACHE_SLOTS];
slot_text slot_texts[PF_NAME_CACHE_SLOTS];

// For an overlong name, which is never remembered.
byte overlong_placeholder[PLACEHOLDER_MAX];

bool same_name(const lookup_slot& slot, const name_words& w, const byte* name, size_t n)
{
    if (slot.name_length != n || !same_words(slot.words, w))
        return false;
    const byte* kept = slot_texts[&slot - slots].placeholder + 2;
    for (size_t k = NAME_READ_SIZE; k < n; ++k)
        if (kept[k] != name[k])
            return false;
    return true;
}

void remember_lookup(lookup_slot& slot, const name_words& w, const byte* name, size_t n)
{
    slot.name_length = n;
    slot.words = w;
    slot_text& kept = slot_texts[&slot - slots];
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
        // Every byte may be an LF, and the copy stores its slack too.
        ENVPATCH_ASSERT(2 * size + TEXT_SLACK <= sizeof kept.ready);
        slot.text.data = kept.ready;
        slot.text.size = copy_out(text, text + size, kept.ready) - kept.ready;
        slot.text.in_text_mode = true;
    } else {
        slot.text.data = text;
        slot.text.size = size;
        slot.text.in_text_mode = false;
    }
}

// Open addressing: a name whose first slot another name holds lives in the
// next free one, so that two names used in turn do not keep evicting each
// other. When every slot is taken the first one is reused.
lookup_slot& find_or_fill(lookup_slot& first, const name_words& w, const byte* name, size_t n)
{
    size_t start = &first - slots;
    for (size_t k = 0; k < PF_NAME_CACHE_SLOTS; ++k) {
        lookup_slot& slot = slots[(start + k) % PF_NAME_CACHE_SLOTS];
        if (slot.name_length > VAR_NAME_MAX) {
            remember_lookup(slot, w, name, n);
            return slot;
        }
        if (same_name(slot, w, name, n))
            return slot;
    }
    remember_lookup(first, w, name, n);
    return first;
}

}  // namespace

const replacement_text& look_up_name(const unsigned char* name, size_t n)
{
    ENVPATCH_ASSERT(n <= VAR_NAME_MAX);
    name_words w = masked_words(name, n < size_t(NAME_READ_SIZE) ? n : size_t(NAME_READ_SIZE));
    // (In a word of the CPU's: n is at most 127, and a 32-bit CPU hashes
    // 32 bits of it.)
    size_t ends = n > NAME_READ_SIZE ? n << 16 | size_t(name[n - 1]) << 8 | name[n / 2] : 0;
    lookup_slot& first = slots[slot_for<PF_NAME_CACHE_SLOTS>(w, ends)];
    if (__builtin_expect(same_name(first, w, name, n), 1))
        return first.text;
    return find_or_fill(first, w, name, n).text;
}

void forget_lookups()
{
    for (lookup_slot& slot : slots)
        slot.name_length = VAR_NAME_MAX + 1;
}

void expand_variable(const var_name_buffer& name, replacement_text& value)
{
    if (!name.overlong) {
        value = look_up_name(name.bytes, name.length);
        return;
    }
    value.data = overlong_placeholder;
    value.size = make_placeholder(overlong_placeholder, name.bytes, name.length);
    value.in_text_mode = false;
}
