// The environment by name: the value of the first entry for a name, at
// one hash and a short run of slots however many entries there are (where
// the system has room for the index; DOS walks the entries).
#ifndef ENVPATCH_ENVIRONMENT_INDEX_H
#define ENVPATCH_ENVIRONMENT_INDEX_H

#include <stddef.h>
#include <stdint.h>

// The value of the first entry for the n bytes at `name` (n may be 0,
// which finds nothing), by the host's compare of names; null when there is
// none. The index is made at the first search after it was forgotten.
const char* search_environment(const unsigned char* name, size_t n);

// Each pass sees the environment as it is at its start: the next search
// indexes it again.
void forget_environment_index();

// The hash of a name of n bytes, which names that the host may take for
// one share (ASCII letters folded); BEYOND_ASCII for every name with a
// byte beyond ASCII, which a host may fold by tables of its own.
enum : uint32_t { BEYOND_ASCII = 0 };
uint32_t name_hash(const unsigned char* p, size_t n);

// Whether the host takes the two names for one, as it compares an entry's
// name with a tag's (on Windows without regard to case).
bool same_names(const unsigned char* a, size_t an, const unsigned char* b, size_t bn);

#endif
