// Block sizes of the DOS build: everything shares one 64 KB segment.
#ifndef ENVPATCH_PLATFORM_LIMITS_H
#define ENVPATCH_PLATFORM_LIMITS_H

enum {
    PF_CHUNK_SIZE = 2048,  // input bytes scanned per block
    PF_OUT_SIZE = 4096,    // output gathered before it is written
    PF_NAME_CACHE_SLOTS = 4,  // variable lookups remembered
};

#endif
