#include "names_met.h"

#include <stdint.h>

#include "check.h"
#include "environment_index.h"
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
bool beyond_ascii;  // some name kept has a byte beyond ASCII

}  // namespace

void keep_names_met(bool on)
{
    names_met_kept = on;
    used = 0;
    indexed = 0;
    overflowed = false;
    beyond_ascii = false;
    for (size_t k = 0; k < INDEX_SLOTS; ++k)
        index[k] = 0;
}

namespace {

// The index's slot for a hash (name_hash's lowest bit is always set).
size_t home_of(uint32_t hash)
{
    return (hash >> 1) & (INDEX_SLOTS - 1);
}

// The name kept that the host takes for this one, from slot k on along
// its run; null when there is none.
byte* kept_along(size_t k, const byte* name, size_t n)
{
    for (; index[k] != 0; k = (k + 1) & (INDEX_SLOTS - 1)) {
        byte* kept = names + index[k] - 1;
        if (same_names(kept + 2, kept[0], name, n))
            return kept;
    }
    return nullptr;
}

// The name kept that the host takes for this one, wherever it is: a name
// with a byte beyond ASCII may be another spelling of any name, and is
// looked for among all of them (a few a run, where a host folds such
// letters at all).
byte* kept_like(const byte* name, size_t n, uint32_t hash)
{
    if (hash == BEYOND_ASCII) {
        for (size_t at = 0; at < used; at += names[at] + 2)
            if (same_names(names + at + 2, names[at], name, n))
                return names + at;
        return nullptr;
    }
    byte* kept = kept_along(home_of(hash), name, n);
    return kept != nullptr || !beyond_ascii ? kept : kept_along(home_of(BEYOND_ASCII), name, n);
}

}  // namespace

void note_name_met(const byte* name, size_t n, bool placeholder)
{
    ENVPATCH_ASSERT(n <= VAR_NAME_MAX);
    uint32_t hash = name_hash(name, n);
    if (byte* kept = kept_like(name, n, hash)) {
        kept[1] |= placeholder;
        return;
    }
    size_t k = home_of(hash);
    while (index[k] != 0)
        k = (k + 1) & (INDEX_SLOTS - 1);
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
    beyond_ascii |= hash == BEYOND_ASCII;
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
