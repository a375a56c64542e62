// Block sizes of the Linux build: large blocks keep the system calls and
// the per-block work out of the profile.
#ifndef ENVPATCH_PLATFORM_LIMITS_H
#define ENVPATCH_PLATFORM_LIMITS_H

#include <stdint.h>

// The marks of a 64-byte window, one bit per byte (see pf_find_marks).
typedef uint32_t pf_mark_word;

enum {
    PF_CHUNK_SIZE = 128 * 1024,  // input bytes scanned per block
    PF_OUT_SIZE = 128 * 1024,    // output gathered before it is written
    PF_NAME_CACHE_SLOTS = 256,  // variable lookups remembered
    PF_TEXT_SLACK = 16,         // pf_copy_text stores whole SSE2 vectors
    PF_MARK_BITS = 32,
};

#endif
