// The byte helpers for x86-64, at one of four levels, chosen once at start
// by what the processor and the system have (choose_level, the one place):
//   sse2    the x86-64 baseline: 16 bytes a step;
//   ssse3   the text copy's vectors with more than one LF spread by a byte
//           shuffle;
//   avx2    32 bytes a step in the text copy past its inlined first part,
//           64 in the read side's searches;
//   avx512  the whole text copy with AVX-512 VBMI2's byte expansion.
// The searches and the text copy with one LF a vector are generic.h's,
// instantiated below for each width under its compiler target; the byte
// shuffle and the byte expansion are this CPU's own. ENVPATCH_NARROW_ONLY
// leaves the AVX2 and AVX-512 code out (envpatch.exe, which stays small).
// In checked builds (and where ENVPATCH_LEVEL_FROM_ENVIRONMENT is defined,
// for bench/levels) ENVPATCH_BYTES_LEVEL picks a lower level than the
// processor's, so that the tests run every level on one machine.
#include <cpuid.h>
#include <emmintrin.h>
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <tmmintrin.h>

#include "bytes.h"
#include "matches.h"
#include "text_plain.h"

#if defined(ENVPATCH_CHECKED) || defined(ENVPATCH_LEVEL_FROM_ENVIRONMENT)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#endif

static_assert(TEXT_SLACK >= 16, "whole vectors are stored past the end");

// The code between BEGIN_TARGET(t) and END_TARGET is compiled for the
// instructions t, templates included (as GCC's and clang's pragmas spell
// it); the rest for the x86-64 baseline.
#define PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define BEGIN_TARGET(t) PRAGMA(clang attribute push(__attribute__((target(t))), apply_to = function))
#define END_TARGET PRAGMA(clang attribute pop)
#else
#define BEGIN_TARGET(t) PRAGMA(GCC push_options) PRAGMA(GCC target(t))
#define END_TARGET PRAGMA(GCC pop_options)
#endif

namespace {

typedef unsigned char byte;

enum level { SSE2, SSSE3, AVX2, AVX512 };

// What the processor has: CPUID leaf 1 for SSSE3 and AVX, XGETBV for
// whether the system saves the YMM registers (and the AVX-512 ones), leaf
// 7 for AVX2 and AVX-512. (Three CPUIDs at most: a virtual machine traps
// every one, several microseconds each here, and libgcc's own check asks
// a dozen.)
level cpu_level()
{
    unsigned a, b, c, d;
    __cpuid(1, a, b, c, d);
    if ((c & bit_SSSE3) == 0)
        return SSE2;
#if defined(ENVPATCH_NARROW_ONLY)
    return SSSE3;
#else
    const unsigned avx_and_xsave = bit_AVX | bit_OSXSAVE;
    if ((c & avx_and_xsave) != avx_and_xsave)
        return SSSE3;
    unsigned low, high;
    asm("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6 || __get_cpuid_max(0, nullptr) < 7)  // XMM and YMM state
        return SSSE3;
    __cpuid_count(7, 0, a, b, c, d);
    if ((b & bit_AVX2) == 0)
        return SSSE3;
    // The opmask and all 32 ZMM registers saved as well (XCR0 bits 5 to
    // 7); the byte expansion with the 32-byte forms of AVX-512BW and VL,
    // and BMI2's bit deposit and extract.
    const unsigned avx512 = bit_AVX512F | bit_AVX512BW | bit_AVX512VL | bit_BMI2;
    if ((low & 0xE0) == 0xE0 && (b & avx512) == avx512 && (c & bit_AVX512VBMI2) != 0)
        return AVX512;
    return AVX2;
#endif
}

level choose_level()
{
    level has = cpu_level();
#if defined(ENVPATCH_CHECKED) || defined(ENVPATCH_LEVEL_FROM_ENVIRONMENT)
    if (const char* asked = getenv("ENVPATCH_BYTES_LEVEL")) {
        const char* const names[] = {"sse2", "ssse3", "avx2", "avx512"};
        for (int l = SSE2; l <= AVX512; ++l) {
            if (strcmp(asked, names[l]) != 0)
                continue;
            if (l > has) {
                // 77: what CTest takes for a test skipped.
                fprintf(stderr, "ENVPATCH_BYTES_LEVEL=%s: not on this processor (or build)\n",
                        asked);
                exit(77);
            }
            return level(l);
        }
        fprintf(stderr, "ENVPATCH_BYTES_LEVEL=%s: not sse2, ssse3, avx2 or avx512\n", asked);
        exit(2);
    }
#endif
    return has;
}

const level chosen = choose_level();

// Sixteen bytes of SSE2, as generic.h wants a vector.
struct v128 {
    typedef __m128i vec;
    typedef unsigned mask;
    static const size_t size = 16, ahead = 16;
    static const mask NO_LF = 1u << 16;
    static vec load(const byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(byte* to, vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v); }
    static vec splat(byte c) { return _mm_set1_epi8(char(c)); }
    static vec eq(vec a, vec b) { return _mm_cmpeq_epi8(a, b); }
    static vec either(vec a, vec b) { return _mm_or_si128(a, b); }
    static mask bits(vec v) { return unsigned(_mm_movemask_epi8(v)); }
    static bool any(vec v) { return bits(v) != 0; }
    static size_t first(mask m) { return unsigned(__builtin_ctz(m)); }
    static vec from(const byte* p, vec, size_t k) { return load(p + k); }
    static mask before(mask m) { return m - 1; }
    // (Arithmetic: the compiler may make `m != 0` a branch, which the data
    // would mislead.)
    static size_t one_if_any(mask m) { return (m + 0xFFFF) >> 16; }
    static size_t shift(mask) { return 1; }
};

namespace sse2 {
#include "generic.h"

// The read side's searches: two vectors a step over a long range (a block
// read), one test for both, then one, then bytes.
struct tail {
    template <class Match>
    static const byte* find(const byte* p, const byte* end, const Match& match)
    {
        return find_first<v128, Match, find_each_byte>(p, end, match);
    }
};

template <class Match>
const byte* find_long(const byte* p, const byte* end, const Match& match)
{
    return find_first<pair_of<v128>, Match, tail>(p, end, match);
}

// Text mode without SSSE3: a vector with several LFs an LF at a time.
template <bool stop_at_brace>
const byte* copy_text(const byte* p, const byte* end, byte** to_io)
{
    return copy_text_by<v128, stop_at_brace, each_lf<v128>>(p, end, to_io);
}
}  // namespace sse2

BEGIN_TARGET("ssse3")
namespace ssse3 {
#include "generic.h"

// LF to CR LF without a branch per line: each half of a vector is spread
// by a byte shuffle chosen by its LF mask, CRs coming from the upper lanes.
struct spread_table {
    byte shuffle[256][16];
    byte length[256];
};

constexpr spread_table make_spread_table()
{
    spread_table t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned n = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if (mask & (1u << i))
                t.shuffle[mask][n++] = 8;  // a lane that holds '\r'
            t.shuffle[mask][n++] = static_cast<byte>(i);
        }
        t.length[mask] = static_cast<byte>(n);
        while (n < 16)
            t.shuffle[mask][n++] = 0x80;  // zero, overwritten later
    }
    return t;
}

alignas(16) constexpr spread_table spread = make_spread_table();

inline __m128i load_shuffle(unsigned mask)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(spread.shuffle[mask]));
}

// One vector of input at p, already stored at *to as it is: makes its
// bytes before the first brace (all sixteen when there is none) correct at
// *to, and moves p and *to past them. True when a brace ended it.
template <bool stop_at_brace>
__attribute__((always_inline)) inline bool spread_block(__m128i v, unsigned lfs, unsigned stops,
                                                        const byte*& p, byte*& to)
{
    unsigned n = stops ? __builtin_ctz(stops) : 16;  // bytes before the brace
    lfs &= (1u << n) - 1;
    unsigned low_n = n < 8 ? n : 8, high_n = n - low_n;
    unsigned low = lfs & 0xFF;
    unsigned high = lfs >> 8;
    const __m128i cr = _mm_set1_epi8('\r');
    // Lanes past n are stored too, as garbage that the next store or the
    // slack takes; only n bytes and their CRs count.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_shuffle_epi8(_mm_unpacklo_epi64(v, cr), load_shuffle(low)));
    to += spread.length[low] - 8 + low_n;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_shuffle_epi8(_mm_unpackhi_epi64(v, cr), load_shuffle(high)));
    to += spread.length[high] - 8 + high_n;
    p += n;
    return stop_at_brace && stops != 0;
}

template <bool stop_at_brace>
struct spread_dense {
    static dense_step take(__m128i v, unsigned lfs, unsigned stops, const byte*& p, byte*& to)
    {
        return spread_block<stop_at_brace>(v, lfs, stops, p, to) ? DENSE_AT_BRACE : DENSE_TAKEN;
    }
};

// (The last bytes, fewer than copy_sparse_text's two vectors, one at a
// time: they come once at the end of a block.)
template <bool stop_at_brace>
const byte* copy_text(const byte* p, const byte* end, byte** to_io)
{
    return copy_text_by<v128, stop_at_brace, spread_dense<stop_at_brace>>(p, end, to_io);
}
}  // namespace ssse3
END_TARGET

#if !defined(ENVPATCH_NARROW_ONLY)
BEGIN_TARGET("avx2")
namespace avx2 {
#include "generic.h"

struct v256 {
    typedef __m256i vec;
    typedef uint64_t mask;
    static const size_t size = 32, ahead = 32;
    static const mask NO_LF = mask(1) << 32;
    static vec load(const byte* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(byte* to, vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v); }
    static vec splat(byte c) { return _mm256_set1_epi8(char(c)); }
    static vec eq(vec a, vec b) { return _mm256_cmpeq_epi8(a, b); }
    static vec either(vec a, vec b) { return _mm256_or_si256(a, b); }
    static mask bits(vec v) { return unsigned(_mm256_movemask_epi8(v)); }
    static bool any(vec v) { return !_mm256_testz_si256(v, v); }
    static size_t first(mask m) { return __builtin_ctzll(m); }
    static vec from(const byte* p, vec, size_t k) { return load(p + k); }
    static mask before(mask m) { return m - 1; }
    // (Here the compiler makes a carry of `m != 0`: the output position
    // waits one operation on the marks.)
    static size_t one_if_any(mask m) { return m != 0; }
    static size_t shift(mask) { return 1; }
};

// The searches 64 bytes a step; the last bytes as at SSE2.
template <class Match>
const byte* find_long(const byte* p, const byte* end, const Match& match)
{
    return find_first<pair_of<v256>, Match, sse2::tail>(p, end, match);
}

// A step with more LFs is spread as two vectors of SSSE3; a brace with
// more LFs in front of it is left to SSSE3's copy, as are the last bytes.
struct spread_dense {
    static dense_step take(__m256i v, uint64_t lfs, uint64_t stops, const byte*& p, byte*& to)
    {
        if (stops != 0)
            return DENSE_LEFT;
        ssse3::spread_block<false>(_mm256_castsi256_si128(v), unsigned(lfs) & 0xFFFF, 0, p, to);
        ssse3::spread_block<false>(_mm256_extracti128_si256(v, 1), unsigned(lfs) >> 16, 0, p, to);
        return DENSE_TAKEN;
    }
};

// (What goes past the bytes kept stays within the room of 2 * (end - p) +
// TEXT_SLACK, as 64 bytes of input are still to come.)
template <bool stop_at_brace>
const byte* copy_text(const byte* p, const byte* end, byte** to_io)
{
    byte* to = *to_io;
    if (copy_sparse_text<v256, stop_at_brace, spread_dense>(p, end, to)) {
        *to_io = to;
        return p;
    }
    *to_io = to;
    return ssse3::copy_text<stop_at_brace>(p, end, to_io);
}
}  // namespace avx2
END_TARGET

BEGIN_TARGET("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2,popcnt")
namespace vbmi2 {
#include "generic.h"

// The marks of a byte among 64 as the window of tag starts takes them:
// one compare, its mask register the marks.
struct marks_512 {
    static uint64_t of(const byte* p, byte c)
    {
        return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8(char(c)));
    }
};


// Where the 32 bytes of a step go among 64 bytes of output, one bit each:
// every byte takes one place, and an LF takes two, of which its CR has the
// first. Each bit of the step is spread to two (a deposit), the second of
// which counts for an LF only, and the places that count are gathered (an
// extract). (Processors with AVX-512 all do both in a few cycles; the
// older ones that take hundreds have no AVX-512.)
inline uint64_t landing_places(uint32_t lfs)
{
    const uint64_t firsts = 0x5555555555555555u;
    uint64_t lf_seconds = _pdep_u64(lfs, ~firsts);
    return _pext_u64(_pdep_u64(~lfs, firsts) | lf_seconds, firsts | lf_seconds);
}

// The step's bytes at their places among CRs, stored as 64 bytes at `to`.
inline void store_spread(byte* to, __m256i v, uint32_t lfs, __m512i crs)
{
    _mm512_storeu_si512(to, _mm512_mask_expand_epi8(crs, landing_places(lfs),
                                                    _mm512_castsi256_si512(v)));
}

// 32 bytes a step while 32 can be read, whatever their LFs: the bytes are
// expanded to their places among CRs (only the places of the LFs' CRs
// keep one) and stored as 64 bytes, of which those past the step's output
// are garbage that the next store or the slack takes. At a brace the
// bytes before it count, and the copy stops there. No branch depends on
// where the LFs are. (What goes past the bytes kept stays within the
// room of 2 * (end - p) + TEXT_SLACK, as 32 bytes of input are still to
// come.)
template <bool stop_at_brace>
const byte* copy_text(const byte* p, const byte* end, byte** to_io)
{
    byte* to = *to_io;
    const __m256i lf = _mm256_set1_epi8('\n'), brace = _mm256_set1_epi8('{');
    const __m512i crs = _mm512_set1_epi8('\r');
    while (end - p >= 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        uint32_t lfs = _mm256_cmpeq_epi8_mask(v, lf);
        uint32_t stops = stop_at_brace ? _mm256_cmpeq_epi8_mask(v, brace) : 0;
        if (stop_at_brace && stops != 0) {
            uint32_t before = (stops - 1) & ~stops;  // the bytes before the brace
            lfs &= before;
            store_spread(to, v, lfs, crs);
            *to_io = to + _mm_popcnt_u32(before) + _mm_popcnt_u32(lfs);
            return p + _mm_popcnt_u32(before);
        }
        store_spread(to, v, lfs, crs);
        to += 32 + _mm_popcnt_u32(lfs);
        p += 32;
    }
    *to_io = to;
    return ssse3::copy_text<stop_at_brace>(p, end, to_io);
}
}  // namespace vbmi2
END_TARGET
#endif

// Where a copy stopped in the input and in the output.
struct copied {
    const byte* p;
    byte* to;
};

// (Out of line: the scan loop inlines the sparse text copy and calls this
// for the rest. Both positions come back by value, so that the caller's
// output position is never in memory.)
template <bool stop_at_brace>
__attribute__((noinline)) copied copy_text_best(const byte* p, const byte* end, byte* to)
{
#if !defined(ENVPATCH_NARROW_ONLY)
    if (chosen == AVX512) {
        p = vbmi2::copy_text<stop_at_brace>(p, end, &to);
        return {p, to};
    }
    if (chosen == AVX2) {
        p = avx2::copy_text<stop_at_brace>(p, end, &to);
        return {p, to};
    }
#endif
    if (chosen == SSSE3) {
        p = ssse3::copy_text<stop_at_brace>(p, end, &to);
        return {p, to};
    }
    p = sse2::copy_text<stop_at_brace>(p, end, &to);
    return {p, to};
}

// The read side's searches, long ranges at AVX2 where there is AVX2.
template <class Match>
inline const byte* find_long(const byte* p, const byte* end, const Match& match)
{
#if !defined(ENVPATCH_NARROW_ONLY)
    if (chosen >= AVX2 && end - p >= 64)
        return avx2::find_long(p, end, match);
#endif
    return sse2::find_long(p, end, match);
}

}  // namespace

unsigned char* copy_text(const unsigned char* p, const unsigned char* end, unsigned char* to)
{
    return copy_text_best<false>(p, end, to).to;
}

// (Inlined where the pass calls it, in a build that optimises across
// files: its steps copy most of the text between tags, and the compiler's
// estimate of a body written over a vector type would leave them out of
// line. GCC warns that a function not declared inline might not be
// inlinable: without that optimisation it is called, as any other.)
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif
__attribute__((always_inline)) const unsigned char* copy_text_to_brace(
    const unsigned char* p, const unsigned char* end, unsigned char** to_io);

const unsigned char* copy_text_to_brace(const unsigned char* p, const unsigned char* end,
                                        unsigned char** to_io)
{
    byte* to = *to_io;
    // The byte expansion takes every step, the first ones too: a call per
    // run of text costs less than the inlined steps' branch on the LFs.
    if (chosen == AVX512 ||
        !sse2::copy_sparse_text<v128, true, sse2::leave_dense>(p, end, to)) {
        copied done = copy_text_best<true>(p, end, to);
        *to_io = done.to;
        return done.p;
    }
    *to_io = to;
    return p;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

unsigned char* copy_16_one_lf(const unsigned char* p, unsigned char* to, unsigned lf)
{
    v128::vec v = v128::load(p);
    v128::store(to, v);
    if (lf == 0)  // most text between tags; all of it where LFs go out as they are
        return to;
    sse2::store_one_lf<v128>(p, v, to, lf);
    return to + v128::one_if_any(lf);
}

const unsigned char* find_tag_byte(const unsigned char* p, const unsigned char* end)
{
    return sse2::find_first<v128, match_tag_byte, sse2::find_each_byte>(p, end, match_tag_byte());
}

tag_marks mark_32(const unsigned char* p)
{
    v128::vec low = v128::load(p), high = v128::load(p + 16);
    const v128::vec brace = v128::splat('{'), percent = v128::splat('%');
    return {v128::bits(v128::eq(low, brace)) | v128::bits(v128::eq(high, brace)) << 16,
            v128::bits(v128::eq(low, percent)) | v128::bits(v128::eq(high, percent)) << 16};
}

unsigned find_lfs_16(const unsigned char* p)
{
    return v128::bits(v128::eq(v128::load(p), v128::splat('\n')));
}

const unsigned char* find_byte(const unsigned char* p, const unsigned char* end, unsigned char c)
{
    return find_long(p, end, match_one{c});
}

unsigned char* drop_crs(const unsigned char* p, const unsigned char* end, unsigned char* to)
{
    return drop_crs_by_runs(p, end, to);
}

size_t find_tag_starts(const unsigned char* p, size_t n, uint16_t* starts)
{
#if !defined(ENVPATCH_NARROW_ONLY)
    if (chosen == AVX512)
        return vbmi2::find_tag_starts_by<vbmi2::marks_512, vbmi2::two_then_each>(p, n, starts);
    if (chosen == AVX2)
        return avx2::find_tag_starts_by<avx2::marks_of_vectors<avx2::v256>,
                                        avx2::two_then_each>(p, n, starts);
#endif
    return sse2::find_tag_starts_by<sse2::marks_of_vectors<v128>, sse2::two_then_each>(p, n,
                                                                                       starts);
}

// (Measured: at SSE2 and SSSE3 the marks of a window cost more than the
// branches they spare.)
bool tag_walk_pays()
{
    return chosen >= AVX2;
}

const char* bytes_level()
{
    static const char* const names[] = {"sse2", "ssse3", "avx2", "avx512"};
    return names[chosen];
}
