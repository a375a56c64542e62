// Block sizes of the Windows build: the same as on Linux, for the same
// reason (the system calls and the per-block work stay out of the profile).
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

// Text mode, as MS-DOS has it: CRs dropped and a Ctrl-Z ending the input
// on reading, every LF written as CR LF.
enum { PF_TEXT_MODE = 1 };

// The banner's pointer to the manual, which ships beside the program.
#define PF_DOCUMENTATION "README.TXT (in ENVPATCH-WIN64.ZIP)"
// "/?" asks for help: no file can be called that, '?' being a wildcard.
enum { PF_HELP_SWITCH = 1 };
// "--help" and "--version" ask what "/?" does, so that a Linux habit gets
// the help, not a missing file; "-" is a file, and so is "-x" when reached
// as ".\-x" or after "--".
enum { PF_LONG_OPTIONS = 0, PF_DASH_STREAMS = 0 };
// The run's options (-u, -l, -0, -q, --only, and -- to end them), as the
// Linux build spells them, so that one script's command line serves both.
enum { PF_OPTIONS = 1 };

#endif
