// The input as the pass reads it. The system hands out the file's bytes
// as they stand; here they become text by the system's rule (where it has
// MS-DOS text mode: every CR dropped, the input ended at the first
// Ctrl-Z), block by block, so that every system and the tests run the
// same code for it.
#ifndef ENVPATCH_INPUT_H
#define ENVPATCH_INPUT_H

#include <stddef.h>

struct pf_stream;

// What the pass and its start end with.
enum expand_result {
    EXPAND_OK,
    EXPAND_READ_ERROR,
    EXPAND_WRITE_ERROR,
    EXPAND_UTF16,  // the text is UTF-16
};

// Reads the start of the input, before the output is opened: UTF-16 text
// (looks_like_utf16 below) would come out with every other byte a NUL and
// its line ends broken, so it is refused before anything is created or
// written. (A UTF-8 mark is text like any other and passes through.) What
// was read is kept for the pass (scanner.h), whose first read_input
// hands it out.
expand_result start_input(pf_stream* in_stream);

// Reads the next block of text (after start_input), as pf_read hands out
// blocks (the same headroom and padding around it): its length, 0 at the
// end of the input, -1 on a read error. Never 0 before the end: a block that held only CRs
// is followed by another read.
long read_input(pf_stream* in_stream, unsigned char** block);

// The first bytes of the input, as they stand, say whether it is UTF-16:
// a byte-order mark (FF FE or FE FF), or, as `cmd /u` writes it without
// one, printable ASCII characters each followed (little-endian) or each
// preceded (big-endian) by a NUL. That many bytes decide.
enum { UTF16_LOOKAHEAD = 8 };

bool looks_like_utf16(const unsigned char* p, size_t n);

#endif
