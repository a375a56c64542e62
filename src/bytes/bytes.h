// The byte work of the pass and of the systems' read paths, behind one
// small interface so that each CPU can have its own: portable.cpp compiles
// anywhere, x86_64.cpp chooses among SSE2, SSSE3, AVX2 and AVX-512 by what
// the processor has, i386_dos.cpp uses the 386's string instructions. The
// searches and the text copy are written once, over a vector type, in
// generic.h; the first two instantiate it. The build links one of them,
// chosen by the target CPU and never by the operating system; the core and
// every system folder call them, and neither holds CPU code of its own.
#ifndef ENVPATCH_BYTES_H
#define ENVPATCH_BYTES_H

#include <stddef.h>
#include <stdint.h>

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

// The text copy's step for a vector with one LF at most, for the one-step
// path: stores the 16 bytes at p at `to`, the LF at the one bit of `lf`
// (none when lf is 0) as CR LF, and returns `to` moved on by the CR (1 or
// 0). Reads the 32 bytes at p; stores up to 33 bytes at `to`, of which
// those past the 16 bytes and their CR are garbage.
unsigned char* copy_16_one_lf(const unsigned char* p, unsigned char* to, unsigned lf);

// For the walk over the tags of a window (quick_tags.cpp) only. The
// offset from p of every '{' in [p, p + n) that a '%' follows, in order,
// stored in `starts`; returns how many. n is at most TAG_WINDOW, and the
// bytes up to p + n + 128 are read (all readable). The offsets are stored
// several at a time whatever their count, so `starts` has room for
// TAG_STARTS_ROOM of them.
enum { TAG_WINDOW = 4096, TAG_STARTS_ROOM = TAG_WINDOW / 2 + 72 };

size_t find_tag_starts(const unsigned char* p, size_t n, uint16_t* starts);

// Whether the walk pays at the level that runs: where it does not, the
// one-step path takes each tag as it comes.
bool tag_walk_pays();

// The read side's text mode.

// The first c in [p, end); end when there is none.
const unsigned char* find_byte(const unsigned char* p, const unsigned char* end, unsigned char c);

// Copies [p, end) to `to` without its CRs and returns the end of what it
// wrote. `to` is p (the CRs dropped in place) or any place before it, or a
// buffer of end - p bytes apart from the range: nothing is written past
// what is kept, and each byte is read before any write reaches it.
unsigned char* drop_crs(const unsigned char* p, const unsigned char* end, unsigned char* to);

// Which of the build's byte helpers run: "portable" (or "portable32", its
// 32-bit words), "i386", or the x86-64 level, "sse2", "ssse3", "avx2" or
// "avx512", so that a test can tell that the level it asked for is the one
// that ran.
const char* bytes_level();

#endif
