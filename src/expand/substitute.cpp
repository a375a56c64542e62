#include "substitute.h"

#include "bytes.h"
#include "check.h"
#include "environment_index.h"
#include "names_met.h"
#include "output.h"
#include "platform.h"

lookup_slot lookup_slots[PF_NAME_CACHE_SLOTS];
uint32_t lookup_pass;

namespace {

typedef unsigned char byte;

enum {
    PLACEHOLDER_MAX = VAR_NAME_MAX + 4,  // "[%" name "%]"
    READY_MAX = 2 * PLACEHOLDER_MAX,     // a short text in text mode
};

// The name between two marks of two bytes: the placeholder "[%" name
// "%]", or the tag as it stands, "{%" name "%}".
size_t make_bracketed(byte* to, const char* marks, const byte* name, size_t n)
{
    to[0] = marks[0];
    to[1] = marks[1];
    __builtin_memcpy(to + 2, name, n);
    to[n + 2] = marks[2];
    to[n + 3] = marks[3];
    return n + 4;
}

size_t make_placeholder(byte* to, const byte* name, size_t n)
{
    return make_bracketed(to, "[%%]", name, n);
}

const char* const* only_lists;
size_t only_count;

// Whether the n bytes at name are one of the names of --only, as the
// host compares names.
bool listed(const byte* name, size_t n)
{
    if (only_count == 0)
        return true;
    for (size_t i = 0; i < only_count; ++i) {
        for (const char* p = only_lists[i];; ++p) {
            size_t k = 0;
            while (p[k] != ',' && p[k] != '\0')
                ++k;
            if (k != 0 && n != 0 && same_names(reinterpret_cast<const byte*>(p), k, name, n))
                return true;
            p += k;
            if (*p == '\0')
                break;
        }
    }
    return false;
}

// A tag of a name not listed, as it stands.
size_t make_tag(byte* to, const byte* name, size_t n)
{
    return make_bracketed(to, "{%%}", name, n);
}

}  // namespace

void replace_only(const char* const* lists, size_t count)
{
    only_lists = lists;
    only_count = count;
}

// Lookups are remembered: the environment cannot change during a run, and
// a template names the same few variables over and over, so most tags cost
// a hash and a compare. Each slot keeps the name inside its placeholder
// (a long name is compared byte for byte past its key's words), and a
// short replacement in text mode, in texts given out in the order the
// slots are first used, so that a few names touch a few pages.
struct slot_text {
    size_t name_length;
    byte placeholder[PLACEHOLDER_MAX];  // holds the name too
    byte ready[READY_MAX + TEXT_SLACK + REPLACEMENT_PADDING];
};

namespace {

slot_text slot_texts[PF_NAME_CACHE_SLOTS];
size_t texts_used;

// For an overlong name, which is never remembered.
byte overlong_placeholder[PLACEHOLDER_MAX];

bool holds(const lookup_slot& slot, const name_words& key, const byte* name, size_t n)
{
    if (!same_words(slot.key, key))
        return false;
    if (n <= TAG_KEY_MAX)
        return true;
    if (slot.block_size == 0)  // unused
        return false;
    const slot_text& kept = *slot.kept;
    return kept.name_length == n &&
           (n <= NAME_READ_SIZE || __builtin_memcmp(kept.placeholder + 2 + NAME_READ_SIZE,
                                                    name + NAME_READ_SIZE, n - NAME_READ_SIZE) == 0);
}

// (A miss, kept small and out of the way of the hits.)
__attribute__((noinline, cold)) void fill(lookup_slot& slot, const name_words& key,
                                          const byte* name, size_t n)
{
    slot.key = key;
    if (slot.block_size == 0) {
        ENVPATCH_ASSERT(texts_used < PF_NAME_CACHE_SLOTS);
        slot.kept = &slot_texts[texts_used++];
    }
    slot_text& kept = *slot.kept;
    kept.name_length = n;
    // (The tag as it stands, where the name is not replaced, takes the
    // placeholder's room: the two are of one size.)
    bool replaced = !PF_OPTIONS || listed(name, n);
    size_t placeholder_size = replaced ? make_placeholder(kept.placeholder, name, n)
                                       : make_tag(kept.placeholder, name, n);
    const char* found = replaced ? search_environment(name, n) : nullptr;
    size_t size = 0;
    while (found != nullptr && found[size] != '\0')
        ++size;
    const byte* text = reinterpret_cast<const byte*>(found);
    name_met(name, n, replaced && size == 0);
    if (size == 0) {
        text = kept.placeholder;
        size = placeholder_size;
    }
    replacement_text& ready = slot.text;
    if (size <= PLACEHOLDER_MAX) {
        // Every byte may be an LF, and the copy stores its slack too.
        ENVPATCH_ASSERT(2 * size + TEXT_SLACK <= sizeof kept.ready);
        ready.data = kept.ready;
        ready.size = copy_out(text, text + size, kept.ready) - kept.ready;
        ready.in_text_mode = true;
    } else {
        ready.data = text;
        ready.size = size;
        ready.in_text_mode = false;
    }
    bool block = ready.in_text_mode && ready.size <= REPLACEMENT_PADDING;
    slot.block_size = block ? ptrdiff_t(ready.size) : PTRDIFF_MAX;
}

// A name lives in one of the few slots from the one its key hashes to, the
// first free one when it comes; when none is free it takes the first.
enum { PROBES = PF_NAME_CACHE_SLOTS < 64 ? 1 : 4 };

lookup_slot& find_or_fill(const name_words& key, size_t extra, const byte* name, size_t n)
{
    ENVPATCH_ASSERT(n <= VAR_NAME_MAX && find_byte(name, name + n, '%') == name + n);
    size_t first = slot_for<PF_NAME_CACHE_SLOTS>(key, extra);
    for (size_t k = 0; k < PROBES; ++k) {
        lookup_slot& slot = lookup_slots[(first + k) % PF_NAME_CACHE_SLOTS];
        if (slot.block_size == 0) {  // unused
            fill(slot, key, name, n);
            return slot;
        }
        if (holds(slot, key, name, n))
            return slot;
    }
    fill(lookup_slots[first], key, name, n);
    return lookup_slots[first];
}

}  // namespace

const lookup_slot& look_up_tag(const name_words& key, const unsigned char* name, size_t n)
{
    ENVPATCH_ASSERT(n <= TAG_KEY_MAX);
    return find_or_fill(key, 0, name, n);
}

const lookup_slot& look_up_name(const unsigned char* name, size_t n)
{
    if (n <= TAG_KEY_MAX) {
        byte tag[NAME_READ_SIZE];  // (what follows the tag is masked off)
        tag[0] = '{';
        tag[1] = '%';
        __builtin_memcpy(tag + 2, name, n);
        tag[n + 2] = '%';
        tag[n + 3] = '}';
        return find_or_fill(tag_key(tag, n), 0, name, n);
    }
    name_words key = masked_words(name, NAME_READ_SIZE);
    // (In a word of the CPU's: n is at most 127, and a 32-bit CPU hashes
    // 32 bits of it.)
    size_t ends = n << 16 | size_t(name[n - 1]) << 8 | name[n / 2];
    return find_or_fill(key, ends, name, n);
}

void forget_lookups()
{
    // A pass without lookups leaves the table as it found it: the first
    // pass of a run, whose table starts out zero, writes none of its pages.
    if (PF_ENV_INDEX_SLOTS == 0 || texts_used != 0)
        __builtin_memset(lookup_slots, 0, sizeof lookup_slots);
    texts_used = 0;
    forget_environment_index();
    ++lookup_pass;
}

void expand_variable(const var_name_buffer& name, replacement_text& value)
{
    if (!name.overlong) {
        value = look_up_name(name.bytes, name.length).text;
        return;
    }
    // A cut name matches nothing, and is listed by none of --only's names.
    bool replaced = !PF_OPTIONS || only_count == 0;
    name_met(name.bytes, name.length, replaced);
    value.data = overlong_placeholder;
    value.size = replaced ? make_placeholder(overlong_placeholder, name.bytes, name.length)
                          : make_tag(overlong_placeholder, name.bytes, name.length);
    value.in_text_mode = false;
}
