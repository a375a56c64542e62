// An in-memory platform for running the expansion pass inside a test:
// the input is a string handed out in reads of a chosen size, the output
// is gathered into a string, and the environment is a list of entries.
#ifndef ENVPATCH_FAKE_PLATFORM_H
#define ENVPATCH_FAKE_PLATFORM_H

#include <string>
#include <vector>

#include "platform.h"  // PF_TEXT_MODE, which a test sets before a pass
#include "scanner.h"

struct fake_run {
    std::string input;
    size_t read_size = 1 << 20;  // at most this many bytes per read
    std::vector<size_t> read_sizes;  // when set: read i asks for at most [i % size]
    int fail_read = -1;          // this read (0-based) reports an error
    int fail_write = -1;         // this write (0-based) reports an error
    pf_size input_size = PF_SIZE_UNKNOWN;  // what pf_input_size reports: the
                                           // input's size at its open
    std::string output;
    int writes = 0;
    int empty_writes = 0;
};

// The entries, and whether names match without regard to case (ASCII
// letters, and U+0131 taken for 'I'), as on Windows, or byte for byte, as
// on DOS and Linux.
void fake_set_environment(const std::vector<std::string>& entries, bool ignore_case = false);

// Runs start_input and expand_stream over run.input, as the entry does;
// fills run.output and run.writes.
expand_result fake_expand(fake_run& run);

#endif
