// The byte work of the pass and of the systems' read paths, behind one
// small interface so that each CPU can have its own: portable.cpp compiles
// anywhere, x86_64.cpp uses SSE2 and SSSE3, i386_dos.cpp the 386's string
// instructions. The build links one of them, chosen by the target CPU and
// never by the operating system; the core and every system folder call
// them, and neither holds CPU code of its own.
#ifndef ENVPATCH_BYTES_H
#define ENVPATCH_BYTES_H

#include <stddef.h>

// Every implementation may store up to this many bytes past the end of
// what it copied (whole vectors or words): the caller keeps that room.
enum { TEXT_SLACK = 16 };

// Copies [p, end) to `to` in output text mode, every LF as CR LF, and
// returns the end of what it wrote. `to` needs room for
// 2 * (end - p) + TEXT_SLACK bytes.
unsigned char* copy_text(const unsigned char* p, const unsigned char* end, unsigned char* to);

// The same, stopping in front of the first '{'; returns where it stopped
// (end when there is no '{') and moves *to on past what it wrote.
const unsigned char* copy_text_to_brace(const unsigned char* p, const unsigned char* end,
                                        unsigned char** to);

// The first byte in [p, end) that is '{', '%' or '}'; end when none is.
const unsigned char* find_tag_byte(const unsigned char* p, const unsigned char* end);

// For the one-step path for tags (quick_tags.cpp) only. The braces and
// the percent signs among the 32 bytes at p (all readable), one bit each,
// bit k for p[k].
struct tag_marks {
    unsigned braces, percents;
};

tag_marks mark_32(const unsigned char* p);

// The LFs among the 16 bytes at p (all readable), one bit each.
unsigned find_lfs_16(const unsigned char* p);

// The read side's text mode.

// The first c in [p, end); end when there is none.
const unsigned char* find_byte(const unsigned char* p, const unsigned char* end, unsigned char c);

// The first CR or Ctrl-Z in [p, end); end when there is neither. Most
// blocks hold neither, and then one search settles the block.
const unsigned char* find_cr_or_ctrl_z(const unsigned char* p, const unsigned char* end);

// Copies [p, end) to `to` without its CRs and returns the end of what it
// wrote. `to` is p (the CRs dropped in place) or any place before it, or a
// buffer of end - p bytes apart from the range: nothing is written past
// what is kept, and each byte is read before any write reaches it.
unsigned char* drop_crs(const unsigned char* p, const unsigned char* end, unsigned char* to);

#endif
