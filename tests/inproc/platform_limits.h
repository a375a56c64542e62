// Block sizes for the in-process tests. The small set is the least the
// scanner accepts, so that every tag and every value crosses a boundary.
// The tests use the Linux build's SSE2 helpers, hence their slack.
#ifndef ENVPATCH_PLATFORM_LIMITS_H
#define ENVPATCH_PLATFORM_LIMITS_H

#if defined(ENVPATCH_TEST_SMALL_BLOCKS)
// Blocks too small for a tag to be settled in one step: every tag goes
// through the scanner's states, as in the DOS build.
enum { PF_CHUNK_SIZE = 2, PF_OUT_SIZE = 18, PF_NAME_CACHE_SLOTS = 1, PF_TEXT_SLACK = 16,
       PF_QUICK_TAGS = 1 };
#elif defined(ENVPATCH_TEST_FUZZ_BLOCKS)
// A block holds a whole fuzzed input unless the reads cut it (the quick
// paths need tags well inside a block); the output block fills often.
enum { PF_CHUNK_SIZE = 4096, PF_OUT_SIZE = 200, PF_NAME_CACHE_SLOTS = 2, PF_TEXT_SLACK = 16,
       PF_QUICK_TAGS = 1 };
#else
enum { PF_CHUNK_SIZE = 64 * 1024, PF_OUT_SIZE = 64 * 1024, PF_NAME_CACHE_SLOTS = 256, PF_TEXT_SLACK = 16,
       PF_QUICK_TAGS = 1 };
#endif

#endif
