// The pass's output: bytes are gathered in out_line, already in output
// text mode, and written a block at a time.
#ifndef ENVPATCH_OUTPUT_H
#define ENVPATCH_OUTPUT_H

#include <stddef.h>

#include "bytes.h"
#include "check.h"
#include "platform.h"

// The text that replaces one tag. Short texts come already in output text
// mode (what copy_out makes of them), and can then be read for
// REPLACEMENT_PADDING bytes past their start whatever their size, so that
// the output can copy them as one block; long values come as they stand
// in the environment.
enum { REPLACEMENT_PADDING = 64 };

struct replacement_text {
    const unsigned char* data;
    size_t size;
    bool in_text_mode;
};

static_assert(PF_OUT_SIZE >= 2 + TEXT_SLACK, "the output block must hold an LF as CR LF");
static_assert(size_t(REPLACEMENT_PADDING) >= size_t(TEXT_SLACK),
              "out_line's padding takes the slack of a text copy");

// The block. Its padding takes the overhang of fixed-size copies of
// short replacements and of text copies.
extern unsigned char out_line[PF_OUT_SIZE + REPLACEMENT_PADDING];

// Where the pass's next output byte goes in out_line: the one position of
// the output. Each writer is handed it and hands it back moved on, so
// that it lives in a register through the pass, and none keeps a copy of
// its own. Its end is the block's, which is fixed.
struct out_cursor {
    unsigned char* at;
};

__attribute__((always_inline)) inline unsigned char* out_end()
{
    return out_line + PF_OUT_SIZE;
}

// The room rule, the one for every writer: at c, up to room(c) bytes of
// output count, and a fixed-size copy may store up to
// REPLACEMENT_PADDING bytes past what counts (so past the end too, into
// the padding). A text copy of n input bytes counts up to 2n bytes and
// stores TEXT_SLACK past them: text_room(c) input bytes of text fit.
__attribute__((always_inline)) inline size_t room(out_cursor c)
{
    // Whatever fills out_line stops at its end: the padding past it only
    // takes the overhang of fixed-size copies.
    ENVPATCH_ASSERT(c.at >= out_line && c.at <= out_end());
    return size_t(out_end() - c.at);
}

__attribute__((always_inline)) inline size_t text_room(out_cursor c)
{
    return room(c) / 2;
}

// Starts the output of a pass to `out` (null: to nowhere).
out_cursor start_output(pf_stream* out);

// Writes what out_line holds up to c, and hands back its start.
out_cursor flush_output(out_cursor c);

// False once any write of the pass has failed (nothing more is written
// then).
bool output_written();

// Appends input text, every LF as CR LF; a long run goes out in pieces,
// never cut.
out_cursor emit_text(out_cursor c, const unsigned char* p, size_t n);

// Where a writer that reads the input stopped, in the input and in the
// output (handed back together, in registers).
struct pass_point {
    const unsigned char* in;
    out_cursor out;
};

// Appends the text of [p, end) up to its first '{' and stops there (at
// end when there is none).
pass_point emit_text_to_brace(out_cursor c, const unsigned char* p, const unsigned char* end);

// Appends a tag's replacement.
out_cursor emit_replacement(out_cursor c, const replacement_text& text);

// Copies [p, end) to `to` as it stands and returns the end of what it
// wrote, reading and writing nothing outside the two ranges. The pass's
// pieces of text are mostly short: they are copied here in fixed-size
// moves that overlap at the end, not by a call to the C library, whose
// memcpy for a short piece is a call and a byte loop in some (musl's,
// which the static binaries have).
__attribute__((always_inline)) inline unsigned char* copy_bytes(const unsigned char* p,
                                                                const unsigned char* end,
                                                                unsigned char* to)
{
    size_t n = size_t(end - p);
    if (n > 4096) {  // long enough for the C library's bulk copy to pay
        __builtin_memcpy(to, p, n);
    } else if (n > 64) {
        for (size_t k = 0; k + 64 < n; k += 64)
            __builtin_memcpy(to + k, p + k, 64);
        __builtin_memcpy(to + n - 64, p + n - 64, 64);
    } else if (n > 32) {
        __builtin_memcpy(to, p, 32);
        __builtin_memcpy(to + n - 32, p + n - 32, 32);
    } else if (n >= 16) {
        __builtin_memcpy(to, p, 16);
        __builtin_memcpy(to + n - 16, p + n - 16, 16);
    } else if (n >= 8) {
        __builtin_memcpy(to, p, 8);
        __builtin_memcpy(to + n - 8, p + n - 8, 8);
    } else if (n >= 4) {
        __builtin_memcpy(to, p, 4);
        __builtin_memcpy(to + n - 4, p + n - 4, 4);
    } else if (n != 0) {
        to[0] = p[0];
        to[n / 2] = p[n / 2];
        to[n - 1] = p[n - 1];
    }
    return to + n;
}

// Line ends on the way out are the system's: where PF_TEXT_MODE is set
// (DOS, Windows) every LF goes out as CR LF, elsewhere the bytes go out as
// they stand. Everything the pass writes goes through these.
__attribute__((always_inline)) inline unsigned char* copy_out(const unsigned char* p,
                                                              const unsigned char* end,
                                                              unsigned char* to)
{
    if (PF_TEXT_MODE)
        return copy_text(p, end, to);
    return copy_bytes(p, end, to);
}

// copy_out up to the first '{' of [p, end); as copy_text_to_brace.
__attribute__((always_inline)) inline const unsigned char* copy_out_to_brace(
    const unsigned char* p, const unsigned char* end, unsigned char** to)
{
    if (PF_TEXT_MODE)
        return copy_text_to_brace(p, end, to);
    const unsigned char* brace = find_byte(p, end, '{');
    *to = copy_out(p, brace, *to);
    return brace;
}

// The LFs among the 16 bytes at p that copy_out turns into two bytes.
inline unsigned lfs_out_16(const unsigned char* p)
{
    return PF_TEXT_MODE ? find_lfs_16(p) : 0;
}

// Copies a short text in text mode as one fixed-size block (its source is
// padded for that, and out_line too), so that its length costs no branch.
inline void copy_block(unsigned char* to, const unsigned char* from)
{
    for (size_t k = 0; k < REPLACEMENT_PADDING; k += 16)
        __builtin_memcpy(to + k, from + k, 16);
}

#endif
