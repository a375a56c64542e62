// Block sizes for the in-process tests. The small set is the least the
// scanner accepts, so that every tag and every value crosses a boundary.
#ifndef ENVPATCH_PLATFORM_LIMITS_H
#define ENVPATCH_PLATFORM_LIMITS_H

#if defined(ENVPATCH_TEST_SMALL_BLOCKS)
enum { PF_CHUNK_SIZE = 2, PF_OUT_SIZE = 3 };
#elif defined(ENVPATCH_TEST_FUZZ_BLOCKS)
enum { PF_CHUNK_SIZE = 64, PF_OUT_SIZE = 16 };
#else
enum { PF_CHUNK_SIZE = 64 * 1024, PF_OUT_SIZE = 64 * 1024 };
#endif

#endif
