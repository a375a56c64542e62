// Block sizes of the DOS build: everything shares one 64 KB segment. DOS
// charges for every read and write call, so the blocks are as large as the
// segment allows once the environment's copy has room for the largest
// environment DOS gives (32 KB) and the stack its 4,096 bytes (the linker
// script checks both).
#ifndef ENVPATCH_PLATFORM_LIMITS_H
#define ENVPATCH_PLATFORM_LIMITS_H

enum {
    PF_CHUNK_SIZE = 8192,     // input bytes scanned per block
    PF_OUT_SIZE = 8192,       // output gathered before it is written
    PF_NAME_CACHE_SLOTS = 4,  // variable lookups remembered
};

#endif
