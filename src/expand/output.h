// The pass's output: bytes are gathered in out_line, already in output
// text mode, and written a block at a time.
#ifndef ENVPATCH_OUTPUT_H
#define ENVPATCH_OUTPUT_H

#include <stddef.h>

#include "bytes.h"
#include "platform.h"
#include "substitute.h"

static_assert(PF_OUT_SIZE >= 2 + TEXT_SLACK, "the output block must hold an LF as CR LF");
static_assert(size_t(REPLACEMENT_PADDING) >= size_t(TEXT_SLACK),
              "out_line's padding takes the slack of a text copy");

// The block and how much of it is filled. Its padding takes the overhang
// of the fixed-size copies of short replacements and of text copies.
extern unsigned char out_line[PF_OUT_SIZE + REPLACEMENT_PADDING];
extern size_t out_length;

// Starts the output of a pass to `out`.
void start_output(pf_stream* out);

// Writes what out_line holds. False once any write of the pass has failed
// (nothing more is written then).
bool flush_output();

// Appends input text, every LF as CR LF; a long run goes out in pieces,
// never cut.
void emit_text(const unsigned char* p, size_t n);

// Appends the text of [p, end) up to its first '{' and returns where that
// is (end when there is none).
const unsigned char* emit_text_to_brace(const unsigned char* p, const unsigned char* end);

// Appends a tag's replacement.
void emit_replacement(const replacement_text& text);

// Copies a short text in text mode as one fixed-size block (its source is
// padded for that, and out_line too), so that its length costs no branch.
inline void copy_block(unsigned char* to, const unsigned char* from)
{
    for (size_t k = 0; k < REPLACEMENT_PADDING; k += 16)
        __builtin_memcpy(to + k, from + k, 16);
}

#endif
