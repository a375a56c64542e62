// Block sizes for the in-process tests. The small set is the least the
// scanner accepts, so that every tag and every value crosses a boundary.
// The tests use the Linux build's SSE2 helpers, hence their slack.
#ifndef ENVPATCH_PLATFORM_LIMITS_H
#define ENVPATCH_PLATFORM_LIMITS_H

#include <stdint.h>

#if defined(ENVPATCH_TEST_SMALL_BLOCKS)
// Blocks too small for a window of marks: every tag goes through the
// scanner's states, as in the DOS build.
typedef uint8_t pf_mark_word;
enum { PF_CHUNK_SIZE = 2, PF_OUT_SIZE = 18, PF_NAME_CACHE_SLOTS = 1, PF_TEXT_SLACK = 16,
       PF_MARK_BITS = 8 };
#elif defined(ENVPATCH_TEST_FUZZ_BLOCKS)
// A word as wide as unsigned int, so that no shift of it is promoted.
typedef uint32_t pf_mark_word;
enum { PF_CHUNK_SIZE = 64, PF_OUT_SIZE = 40, PF_NAME_CACHE_SLOTS = 2, PF_TEXT_SLACK = 16,
       PF_MARK_BITS = 32 };
#else
typedef uint64_t pf_mark_word;
enum { PF_CHUNK_SIZE = 64 * 1024, PF_OUT_SIZE = 64 * 1024, PF_NAME_CACHE_SLOTS = 256, PF_TEXT_SLACK = 16,
       PF_MARK_BITS = 64 };
#endif

#endif
