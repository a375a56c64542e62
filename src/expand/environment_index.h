// The environment by name: the value of the first entry for a name, at
// one hash and a short run of slots however many entries there are (where
// the system has room for the index; DOS walks the entries).
#ifndef ENVPATCH_ENVIRONMENT_INDEX_H
#define ENVPATCH_ENVIRONMENT_INDEX_H

#include <stddef.h>

// The value of the first entry for the n bytes at `name` (n may be 0,
// which finds nothing), by the host's compare of names; null when there is
// none. The index is made at the first search after it was forgotten.
const char* search_environment(const unsigned char* name, size_t n);

// Each pass sees the environment as it is at its start: the next search
// indexes it again.
void forget_environment_index();

#endif
