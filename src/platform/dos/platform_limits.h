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
    PF_ENV_INDEX_SLOTS = 0,   // no index: lookups walk the entries (below)
    PF_NAMES_MET_SIZE = 0,  // no options: no names kept
};

// Lookups walk the environment instead of indexing it: an index for the
// most entries DOS gives (32 KB of them, thousands) would not fit in the
// 2 KB or so that the segment has left beside their copy, the blocks and
// the stack, nor its code in what the image has left of its budget.

// File sizes and offsets: DOS's are 32 bits.
typedef unsigned long pf_size;
enum : pf_size { PF_SIZE_UNKNOWN = ~pf_size(0) };

// Text mode, as MS-DOS has it: CRs dropped and a Ctrl-Z ending the input
// on reading, every LF written as CR LF.
enum { PF_TEXT_MODE = 1 };

// The banner's pointer to the manual, which ships beside the program.
#define PF_DOCUMENTATION "README.TXT"
// "/?" asks for help: no file can be called that, '?' being a wildcard.
enum { PF_HELP_SWITCH = 1 };
// Every other name is a file, "--help" and "-" too.
enum { PF_LONG_OPTIONS = 0, PF_DASH_STREAMS = 0 };
// No options: every name but the help switch is a file.
enum { PF_OPTIONS = 0 };

#endif
