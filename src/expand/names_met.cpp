#include "names_met.h"

#include <stdint.h>

#include "check.h"
#include "substitute.h"

bool names_met_kept;

namespace {

typedef unsigned char byte;

// Each name as a length byte, a placeholder byte and its bytes, one after
// the other in first-met order; found again through an index of their
// offsets (from 1; 0 is a free slot) by a hash of their bytes.
enum {
    ROOM = PF_NAMES_MET_SIZE != 0 ? PF_NAMES_MET_SIZE : 1,
    INDEX_SLOTS = PF_NAMES_MET_SIZE >= 1024 ? PF_NAMES_MET_SIZE / 32 : 1,
};
static_assert((INDEX_SLOTS & (INDEX_SLOTS - 1)) == 0, "the index is a power of two");
static_assert(VAR_NAME_MAX <= 255, "a name's length is one byte");

byte names[ROOM];
size_t used;
uint32_t index[INDEX_SLOTS];
size_t indexed;
bool overflowed;

uint32_t hash_of(const byte* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t k = 0; k < n; ++k)
        h = (h ^ p[k]) * 16777619u;
    return h ^ uint32_t(n);
}

}  // namespace

void keep_names_met(bool on)
{
    names_met_kept = on;
    used = 0;
    indexed = 0;
    overflowed = false;
    for (size_t k = 0; k < INDEX_SLOTS; ++k)
        index[k] = 0;
}

void note_name_met(const byte* name, size_t n, bool placeholder)
{
    ENVPATCH_ASSERT(n <= VAR_NAME_MAX);
    size_t k = hash_of(name, n) & (INDEX_SLOTS - 1);
    for (; index[k] != 0; k = (k + 1) & (INDEX_SLOTS - 1)) {
        byte* kept = names + index[k] - 1;
        if (kept[0] == n && __builtin_memcmp(kept + 2, name, n) == 0) {
            kept[1] |= placeholder;
            return;
        }
    }
    // The index at most three quarters full, so that a search ends soon;
    // once a name did not fit, none after it is kept, so that those kept
    // are the first met.
    if (overflowed || ROOM - used < n + 2 || indexed + 1 > INDEX_SLOTS / 4 * 3) {
        overflowed = true;
        return;
    }
    byte* to = names + used;
    to[0] = byte(n);
    to[1] = placeholder;
    __builtin_memcpy(to + 2, name, n);
    index[k] = uint32_t(used + 1);
    ++indexed;
    used += n + 2;
}

bool next_name_met(size_t& at, name_met_entry& entry)
{
    if (at >= used)
        return false;
    entry.length = names[at];
    entry.placeholder = names[at + 1] != 0;
    entry.bytes = names + at + 2;
    at += entry.length + 2;
    return true;
}

bool names_met_overflowed()
{
    return overflowed;
}
