// Block sizes of the Linux build: large blocks keep the system calls and
// the per-block work out of the profile; memory is plentiful.
#ifndef ENVPATCH_PLATFORM_LIMITS_H
#define ENVPATCH_PLATFORM_LIMITS_H

enum {
    PF_CHUNK_SIZE = 64 * 1024,   // input bytes scanned per block
    PF_OUT_SIZE = 128 * 1024,    // output gathered before it is written
    PF_NAME_CACHE_SLOTS = 4096,  // variable lookups remembered: a template's
                                 // thousands of names, each slot's text given
                                 // out in the order first used
    PF_ENV_INDEX_SLOTS = 1 << 20,  // the environment's index by name: its most slots, for
                                   // the most entries the system passes (8 MB,
                                   // touched only as far as an environment needs)
    PF_NAMES_MET_SIZE = 256 * 1024,  // the names a run lists or reports, kept as met
};

// File sizes and offsets.
typedef unsigned long long pf_size;
enum : pf_size { PF_SIZE_UNKNOWN = ~pf_size(0) };

// No text mode: files are read and written as they stand, as the C
// library does here, so a template's own line ends are kept.
enum { PF_TEXT_MODE = 0 };

// The banner's pointer to the manual.
#define PF_DOCUMENTATION "man envpatch"
// "/?" is a name like any other: '?' may be in a file's name.
enum { PF_HELP_SWITCH = 0 };
// "--help" and "--version" answer on standard output, as Linux programs
// do, and "-" is standard input or standard output, as POSIX utilities
// read it; a file of such a name is reached as "./--help" or "./-".
enum { PF_LONG_OPTIONS = 1, PF_DASH_STREAMS = 1 };
// The run's options (-u, -l, -0, -q, --only, and -- to end them), as
// GNU tools spell them.
enum { PF_OPTIONS = 1 };

#endif
