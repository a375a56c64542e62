#include "environment_index.h"

#include <stdint.h>

#include "bytes.h"
#include "platform.h"
#include "substitute.h"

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


static_assert((PF_ENV_INDEX_SLOTS & (PF_ENV_INDEX_SLOTS - 1)) == 0 &&
                  (PF_ENV_INDEX_SLOTS == 0 || PF_ENV_INDEX_SLOTS >= 16),
              "the table in use is a power of two of at least 16 slots");
env_slot env_slots[PF_ENV_INDEX_SLOTS > 0 ? PF_ENV_INDEX_SLOTS : 1];
bool env_indexed;
unsigned env_bits;     // the table in use is 1 << env_bits slots (none: 0)
size_t env_walk_from;  // the first entry that the table does not hold
bool env_beyond_ascii;  // some entry is in BEYOND_ASCII's run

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

}  // namespace

// The hash of a name of n bytes; BEYOND_ASCII when a byte is beyond ASCII.
// Clearing bit 5 of every byte folds the case of the ASCII letters, and
// joins a few other pairs of bytes too, which only makes more names share
// a hash: the host's compare tells them apart. A word at a time, the last
// one ending at the name's end, so that no byte past it is read.
uint32_t name_hash(const unsigned char* p, size_t n)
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

bool same_names(const unsigned char* a, size_t an, const unsigned char* b, size_t bn)
{
    if (an == bn && __builtin_memcmp(a, b, an) == 0)
        return true;
    // An entry holds no NUL, and "" is no entry's name: such names are
    // the same only byte for byte.
    if (an == 0 || bn == 0 || an > VAR_NAME_MAX || find_byte(a, a + an, 0) != a + an)
        return false;
    char entry[VAR_NAME_MAX + 2];
    __builtin_memcpy(entry, a, an);
    entry[an] = '=';
    entry[an + 1] = '\0';
    return pf_env_value(entry, b, bn) == entry + an + 1;
}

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


void forget_environment_index()
{
    env_indexed = false;
}
