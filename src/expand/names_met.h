// The names a pass looked up, each once, in the order first met, and
// whether each got the placeholder: what a run lists (--list) or reports
// as not set (--fail-unset). Kept only where the run asks for them, and
// only where the system has room (PF_NAMES_MET_SIZE bytes; none on DOS).
#ifndef ENVPATCH_NAMES_MET_H
#define ENVPATCH_NAMES_MET_H

#include <stddef.h>

#include "platform.h"

// Whether the passes from now on keep the names they look up.
void keep_names_met(bool on);
extern bool names_met_kept;

// A name the pass has looked up (n bytes, at most VAR_NAME_MAX), and
// whether its tag got the placeholder; a name met before (as the host
// compares names: on Windows in any case, the first spelling kept) is not
// kept again, but a placeholder it gets later is noted.
void note_name_met(const unsigned char* name, size_t n, bool placeholder);

// Inline, so that a pass that keeps no names pays one test a lookup miss.
inline void name_met(const unsigned char* name, size_t n, bool placeholder)
{
    if (PF_NAMES_MET_SIZE != 0 && names_met_kept)
        note_name_met(name, n, placeholder);
}

struct name_met_entry {
    const unsigned char* bytes;
    size_t length;
    bool placeholder;
};

// The names from the first on: `at` starts at 0 and is moved on; false
// after the last.
bool next_name_met(size_t& at, name_met_entry& entry);

// Whether names were met past what the room holds (they are not kept).
bool names_met_overflowed();

#endif
