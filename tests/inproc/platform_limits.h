// Block sizes for the in-process tests. The small set is the least the
// scanner accepts, so that every tag and every value crosses a boundary.
#ifndef ENVPATCH_PLATFORM_LIMITS_H
#define ENVPATCH_PLATFORM_LIMITS_H

#if defined(ENVPATCH_TEST_SMALL_BLOCKS)
// Blocks too small for a tag to be settled in one step, one slot for the
// lookups, so that every lookup but a repeat refills it, and the least
// index of the environment, so that most entries are walked through.
enum { PF_CHUNK_SIZE = 2, PF_OUT_SIZE = 18, PF_NAME_CACHE_SLOTS = 1,
       PF_ENV_INDEX_SLOTS = 16, PF_NAMES_MET_SIZE = 1024 };
#elif defined(ENVPATCH_TEST_FUZZ_BLOCKS)
// A block holds a whole fuzzed input unless the reads cut it (the one-step
// path needs tags well inside a block); the output block fills often, and
// two slots are reused all the time; the least index of the environment.
enum { PF_CHUNK_SIZE = 4096, PF_OUT_SIZE = 200, PF_NAME_CACHE_SLOTS = 2,
       PF_ENV_INDEX_SLOTS = 16, PF_NAMES_MET_SIZE = 1024 };
#elif defined(ENVPATCH_TEST_FEW_SLOTS)
// The host's blocks with two slots: names take turns in them; the least
// index of the environment.
enum { PF_CHUNK_SIZE = 64 * 1024, PF_OUT_SIZE = 64 * 1024, PF_NAME_CACHE_SLOTS = 2,
       PF_ENV_INDEX_SLOTS = 16, PF_NAMES_MET_SIZE = 64 * 1024 };
#else
enum { PF_CHUNK_SIZE = 64 * 1024, PF_OUT_SIZE = 64 * 1024, PF_NAME_CACHE_SLOTS = 256,
       PF_ENV_INDEX_SLOTS = 1 << 15, PF_NAMES_MET_SIZE = 64 * 1024 };
#endif

typedef unsigned long long pf_size;
enum : pf_size { PF_SIZE_UNKNOWN = ~pf_size(0) };

// The run's options, as Linux has them.
enum { PF_OPTIONS = 1 };

// Whether the pass reads and writes MS-DOS text mode (CRs dropped, a
// Ctrl-Z ending the input, every LF written as CR LF), which a system
// fixes: the tests run the pass both ways, and set it before each pass
// (true unless set).
extern bool PF_TEXT_MODE;

#endif
