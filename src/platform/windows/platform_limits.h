// Block sizes of the Windows build: the same as on Linux, for the same
// reason (the system calls and the per-block work stay out of the profile).
#ifndef ENVPATCH_PLATFORM_LIMITS_H
#define ENVPATCH_PLATFORM_LIMITS_H

enum {
    PF_CHUNK_SIZE = 64 * 1024,   // input bytes scanned per block
    PF_OUT_SIZE = 128 * 1024,    // output gathered before it is written
    PF_NAME_CACHE_SLOTS = 256,  // variable lookups remembered
};

#endif
