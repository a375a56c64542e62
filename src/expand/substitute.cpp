#include "substitute.h"

#include "bytes.h"
#include "check.h"
#include "names_met.h"
#include "output.h"
#include "platform.h"

lookup_slot lookup_slots[PF_NAME_CACHE_SLOTS];
uint32_t lookup_pass;

namespace {

typedef unsigned char byte;

// The environment, indexed by name the first time a lookup needs it:
// each entry in the slot of the hash of its name (the bytes before its
// first '='), the first entry for a name first along the run of slots
// that it starts, so that a lookup costs one hash and a short run however
// many entries there are. The table is sized from the entry count, at
// most two thirds full; entries past what it holds are walked through.
//
// Whether an entry is a name's is the host's to say (pf_env_value;
// Windows ignores case), so names that a host may take for one must
// share a hash. Between ASCII names that is the case of their letters,
// which the hash folds. Beyond ASCII a host may fold letters by tables of
// its own, to ASCII letters too and to other lengths: entries whose name
// holds such a byte share one run, which every lookup checks as well,
// and a name that holds one is looked up by a walk through the entries.
//
// A slot is two words, the entry reached through its place (an array's
// index on the systems that index), so that the table for the largest
// environment Linux passes (6 MB of entries, hundreds of thousands) is
// within reach, while a small environment touches a few pages of it.
struct env_slot {
    uint32_t hash;
    uint32_t order;  // its place among the entries, from 1; 0 while unused
};

enum { BEYOND_ASCII = 0 };  // the hash of a name with a byte beyond ASCII

static_assert((PF_ENV_INDEX_SLOTS & (PF_ENV_INDEX_SLOTS - 1)) == 0 &&
                  (PF_ENV_INDEX_SLOTS == 0 || PF_ENV_INDEX_SLOTS >= 16),
              "the table in use is a power of two of at least 16 slots");
env_slot env_slots[PF_ENV_INDEX_SLOTS > 0 ? PF_ENV_INDEX_SLOTS : 1];
bool env_indexed;
unsigned env_bits;     // the table in use is 1 << env_bits slots (none: 0)
size_t env_walk_from;  // the first entry that the table does not hold
bool env_beyond_ascii;  // some entry is in BEYOND_ASCII's run

// The hash of a name of n bytes; BEYOND_ASCII when a byte is beyond ASCII.
// Clearing bit 5 of every byte folds the case of the ASCII letters, and
// joins a few other pairs of bytes too, which only makes more names share
// a hash: the host's compare tells them apart. A word at a time, the last
// one ending at the name's end, so that no byte past it is read.
uint32_t name_hash(const byte* p, size_t n)
{
    const uint64_t FOLD = ~uint64_t(0x2020202020202020u), MULTIPLIER = 0x9E3779B97F4A7C15u;
    uint64_t h = n, seen = 0;
    if (n < 8) {
        uint64_t w = 0;
        for (size_t k = 0; k < n; ++k)
            w = w << 8 | p[k];
        seen = w;
        h = (h ^ (w & FOLD)) * MULTIPLIER;
    } else {
        for (size_t k = 0;; k += 8) {
            uint64_t w;
            __builtin_memcpy(&w, p + (k + 8 < n ? k : n - 8), 8);
            seen |= w;
            h = (h ^ (w & FOLD)) * MULTIPLIER;
            if (k + 8 >= n)
                break;
        }
    }
    if ((seen & 0x8080808080808080u) != 0)
        return BEYOND_ASCII;
    return uint32_t(h >> 32) | 1;
}

size_t home_of(uint32_t hash)
{
    return (hash * 0x9E3779B9u) >> (32 - env_bits);
}

__attribute__((cold)) void index_environment()
{
    env_indexed = true;
    env_bits = 0;
    env_walk_from = 0;
    env_beyond_ascii = false;
    size_t count = 0;
    while (pf_env_entry(count) != nullptr)
        ++count;
    if (count == 0)
        return;
    size_t slots = 16;
    env_bits = 4;
    while (slots < count + count / 2 && slots < size_t(PF_ENV_INDEX_SLOTS)) {
        slots *= 2;
        ++env_bits;
    }
    size_t kept = count < slots / 3 * 2 ? count : slots / 3 * 2;
    for (size_t k = 0; k < slots; ++k)
        env_slots[k].order = 0;
    for (size_t i = 0; i < kept; ++i) {
        const char* entry = pf_env_entry(i);
        size_t length = 0;
        while (entry[length] != '=' && entry[length] != '\0')
            ++length;
        uint32_t hash = name_hash(reinterpret_cast<const byte*>(entry), length);
        env_beyond_ascii |= hash == BEYOND_ASCII;
        size_t k = home_of(hash);
        while (env_slots[k].order != 0)
            k = (k + 1) & (slots - 1);
        env_slots[k] = {hash, uint32_t(i + 1)};
    }
    env_walk_from = kept;
}

// The value of the first entry in `hash`'s run, before the entry `before`,
// that is the name's; null when there is none.
const char* probe(uint32_t hash, const byte* name, size_t n, uint32_t& before)
{
    size_t mask = (size_t(1) << env_bits) - 1;
    for (size_t k = home_of(hash); env_slots[k].order != 0; k = (k + 1) & mask) {
        const env_slot& slot = env_slots[k];
        if (slot.hash != hash || slot.order >= before)
            continue;
        const char* value = pf_env_value(pf_env_entry(slot.order - 1), name, n);
        if (value != nullptr) {
            before = slot.order;
            return value;
        }
    }
    return nullptr;
}

// The value of the first entry for the name; null when there is none.
const char* search_environment(const byte* name, size_t n)
{
    // (Indexed on every pass's first lookup, which forget_lookups sees.)
    if (PF_ENV_INDEX_SLOTS != 0 && !env_indexed)
        index_environment();
    if (n == 0)
        return nullptr;
    size_t from = 0;
    if (PF_ENV_INDEX_SLOTS != 0 && env_bits != 0) {
        // An entry is the name's when its own name is the name's bytes
        // up to their first '=', or all of them.
        size_t length = 0;
        while (length < n && name[length] != '=')
            ++length;
        uint32_t hash = name_hash(name, length);
        if (hash != BEYOND_ASCII) {
            uint32_t before = UINT32_MAX;
            const char* value = probe(hash, name, n, before);
            if (env_beyond_ascii) {
                const char* earlier = probe(BEYOND_ASCII, name, n, before);
                if (earlier != nullptr)
                    value = earlier;
            }
            if (value != nullptr)
                return value;
            from = env_walk_from;
        }
    }
    const char* entry;
    for (size_t i = from; (entry = pf_env_entry(i)) != nullptr; ++i) {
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

const char* const* only_lists;
size_t only_count;

// Whether the n bytes at name are one of the names of --only. An item of
// the list becomes "ITEM=" so that the host's compare of an entry's name
// with a tag's decides, as it does for the environment.
bool listed(const byte* name, size_t n)
{
    if (only_count == 0)
        return true;
    char item[VAR_NAME_MAX + 2];
    for (size_t i = 0; i < only_count; ++i) {
        for (const char* p = only_lists[i];; ++p) {
            size_t k = 0;
            while (p[k] != ',' && p[k] != '\0')
                ++k;
            if (k <= VAR_NAME_MAX && k != 0) {
                __builtin_memcpy(item, p, k);
                item[k] = '=';
                item[k + 1] = '\0';
                if (n != 0 && pf_env_value(item, name, n) == item + k + 1)
                    return true;
            }
            p += k;
            if (*p == '\0')
                break;
        }
    }
    return false;
}

// "{%" name "%}": a tag of a name not listed, as it stands.
size_t make_tag(byte* to, const byte* name, size_t n)
{
    to[0] = '{';
    to[1] = '%';
    __builtin_memcpy(to + 2, name, n);
    to[n + 2] = '%';
    to[n + 3] = '}';
    return n + 4;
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
    env_indexed = false;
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
