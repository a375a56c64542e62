// The byte helpers for x86-64: sixteen bytes at a time with SSSE3 where
// the processor has it, SSE2 (the x86-64 baseline) where not, and a plain
// loop for the last bytes of a range; in the out-of-line part of the text
// copy (past what the inlined first part takes) and in the read side's
// searches, 32 bytes at a time with AVX2 where the processor and the
// system have it; the whole text copy with AVX-512 VBMI2's byte expansion
// where they have that. What the processor has is checked once at start.
// ENVPATCH_NO_AVX512 leaves the AVX-512 path out, ENVPATCH_NO_AVX2 the
// AVX2 ones as well, ENVPATCH_SSE2_ONLY the SSSE3 ones too, so that the
// tests can run each on a processor that has more.
#include <emmintrin.h>
#include <stdint.h>

#include "bytes.h"
#include "text_plain.h"

#if !defined(ENVPATCH_SSE2_ONLY)
#include <cpuid.h>
#include <tmmintrin.h>
#define HAVE_SSSE3_PATH 1
#if !defined(ENVPATCH_NO_AVX2)
#include <immintrin.h>
#define HAVE_AVX2_PATH 1
#if !defined(ENVPATCH_NO_AVX512)
#define HAVE_AVX512_PATH 1
#endif
#endif
#endif

static_assert(TEXT_SLACK >= 16, "whole vectors are stored past the end");

namespace {

typedef unsigned char byte;

// The bytes of v that are c, one bit each.
inline unsigned mask_of(__m128i v, char c)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
}

// The sixteen bytes at p, stored at `to` as they are; `lfs` and `stops`
// get the masks of their LFs and (when asked) braces.
template <bool stop_at_brace>
inline __m128i copy_vector(const byte* p, byte* to, unsigned& lfs, unsigned& stops)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
    lfs = mask_of(v, '\n');
    stops = stop_at_brace ? mask_of(v, '{') : 0;
    return v;
}

// After copy_vector: makes the one LF at k (16: none) CR LF by storing the
// bytes from it on once more, one further on. Reads and writes a vector
// past the block.
inline void insert_cr(const byte* p, byte* to, size_t k)
{
    to[k] = '\r';
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k + 1),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
}

// The index of the lowest bit set in a mask that has one, as an offset.
inline size_t lowest_bit(unsigned mask)
{
    return static_cast<unsigned>(__builtin_ctz(mask));
}

// 1 when a vector's mask has a bit set, else 0, as arithmetic: the
// compiler may make `mask != 0` a branch, which the data would mislead.
inline unsigned one_if_any(unsigned mask)
{
    return (mask + 0xFFFF) >> 16;
}

// After copy_vector, for a vector with a brace: makes its bytes before
// the brace correct when they hold one LF at most, and moves p and `to` on
// (true); false, having moved nothing, when they hold more.
inline bool copy_to_brace(const byte*& p, byte*& to, unsigned lfs, unsigned stops)
{
    size_t taken = lowest_bit(stops);              // the bytes before the brace
    unsigned before = lfs & (stops - 1) & ~stops;  // their LFs
    if ((before & (before - 1)) != 0)
        return false;
    insert_cr(p, to, lowest_bit(before | 0x10000));
    to += taken + one_if_any(before);
    p += taken;
    return true;
}

// Text with at most one LF in each vector (before the brace, when there is
// one), which is most text: taken while a vector past this one can be
// read, without a branch on the data. True when it stopped at a brace;
// false in front of a vector with more LFs or of the last 32 bytes.
template <bool stop_at_brace>
inline bool copy_sparse_text(const byte*& p, const byte* end, byte*& to)
{
    while (end - p >= 32) {
        unsigned lfs, stops;
        copy_vector<stop_at_brace>(p, to, lfs, stops);
        if (stop_at_brace && stops != 0)
            return copy_to_brace(p, to, lfs, stops);
        // (A step of 16 whatever the data: the next load does not wait for
        // this one's masks.)
        if ((lfs & (lfs - 1)) != 0)
            return false;
        insert_cr(p, to, lowest_bit(lfs | 0x10000));
        to += 16 + one_if_any(lfs);
        p += 16;
    }
    return false;
}

template <bool stop_at_brace>
const byte* copy_text_sse2(const byte* p, const byte* end, byte** to_io)
{
    byte* to = *to_io;
    while (end - p >= 16) {
        unsigned lfs, stops;
        copy_vector<stop_at_brace>(p, to, lfs, stops);
        if ((lfs | stops) == 0) {
            p += 16;
            to += 16;
            continue;
        }
        unsigned stop = stops ? __builtin_ctz(stops) : 16;
        lfs &= (1u << stop) - 1;
        // Each LF turns into CR LF; the bytes after it are stored again one
        // further on, from memory while a whole vector can be read there.
        unsigned done = 0;
        while (lfs != 0) {
            unsigned k = __builtin_ctz(lfs);
            lfs &= lfs - 1;
            to += k - done;
            to[0] = '\r';
            to[1] = '\n';
            to += 2;
            done = k + 1;
            if (end - p >= static_cast<long>(done) + 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + done)));
            else
                for (unsigned i = done; i < stop; ++i)
                    to[i - done] = p[i];
        }
        to += stop - done;
        p += stop;
        if (stops != 0) {
            *to_io = to;
            return p;
        }
    }
    *to_io = to;
    return copy_text_plain<stop_at_brace>(p, end, to_io);
}

#if HAVE_SSSE3_PATH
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

__attribute__((target("ssse3"))) inline __m128i load_shuffle(unsigned mask)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(spread.shuffle[mask]));
}

// One vector of input at p, already stored at *to as it is: makes its
// bytes before the first brace (all sixteen when there is none) correct at
// *to, and moves p and *to past them. True when a brace ended it.
template <bool stop_at_brace>
__attribute__((target("ssse3"), always_inline)) inline bool spread_block(
    __m128i v, unsigned lfs, unsigned stops, const byte*& p, byte*& to)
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
__attribute__((target("ssse3"))) const byte* copy_text_ssse3(const byte* p, const byte* end,
                                                             byte** to_io)
{
    byte* to = *to_io;
    for (;;) {
        if (copy_sparse_text<stop_at_brace>(p, end, to)) {
            *to_io = to;
            return p;
        }
        if (end - p < 32)
            break;
        unsigned lfs, stops;
        __m128i v = copy_vector<stop_at_brace>(p, to, lfs, stops);
        if (spread_block<stop_at_brace>(v, lfs, stops, p, to)) {
            *to_io = to;
            return p;
        }
    }
    while (end - p >= 16) {
        unsigned lfs, stops;
        __m128i v = copy_vector<stop_at_brace>(p, to, lfs, stops);
        if (spread_block<stop_at_brace>(v, lfs, stops, p, to)) {
            *to_io = to;
            return p;
        }
    }
    *to_io = to;
    return copy_text_plain<stop_at_brace>(p, end, to_io);
}

// What the processor has, asked once at start: CPUID leaf 1 for SSSE3
// and AVX, XGETBV for whether the system saves the YMM registers (and the
// AVX-512 ones), leaf 7 for AVX2 and AVX-512. (Three CPUIDs at most: a
// virtual machine traps every one, several microseconds each here, and
// libgcc's own check asks a dozen.)
struct cpu_features {
    bool ssse3, avx2;
#if HAVE_AVX512_PATH
    bool vbmi2;
#endif
};

cpu_features ask_cpu()
{
    unsigned a, b, c, d;
    __cpuid(1, a, b, c, d);
    cpu_features f = {};
    f.ssse3 = (c & bit_SSSE3) != 0;
    const unsigned avx_and_xsave = bit_AVX | bit_OSXSAVE;
    if ((c & avx_and_xsave) == avx_and_xsave) {
        unsigned low, high;
        asm("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        if ((low & 6) == 6 && __get_cpuid_max(0, nullptr) >= 7) {  // XMM and YMM state
            __cpuid_count(7, 0, a, b, c, d);
            f.avx2 = (b & bit_AVX2) != 0;
#if HAVE_AVX512_PATH
            // The opmask and all 32 ZMM registers saved as well (XCR0 bits
            // 5 to 7); the byte expansion with the 32-byte forms of
            // AVX-512BW and VL, and BMI2's bit deposit and extract.
            const unsigned avx512 = bit_AVX512F | bit_AVX512BW | bit_AVX512VL | bit_BMI2;
            f.vbmi2 = (low & 0xE0) == 0xE0 && (b & avx512) == avx512 && (c & bit_AVX512VBMI2) != 0;
#endif
        }
    }
    return f;
}

const cpu_features cpu = ask_cpu();
const bool have_ssse3 = cpu.ssse3;
#endif

#if HAVE_AVX2_PATH
const bool have_avx2 = cpu.avx2;
#endif
#if HAVE_AVX512_PATH
const bool have_vbmi2 = cpu.vbmi2;
#endif
#if HAVE_AVX2_PATH

#define AVX2 __attribute__((target("avx2")))

AVX2 inline __m256i load_32(const byte* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

AVX2 inline void store_32(byte* to, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v);
}

AVX2 inline unsigned mask_of_32(__m256i v, char c)
{
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)));
}

// 32 bytes a step while 64 can be read: most steps of text hold one LF at
// most (before the brace, when there is one) and are taken as the 16-byte
// steps of copy_sparse_text are, the bytes from the LF on (from the next
// step on, when there is none) stored once more one further on; a step
// with more LFs is spread as two vectors of SSSE3. The last bytes, and a
// brace with more LFs in front of it, are left to copy_text_ssse3. (What
// goes past the bytes kept stays within the room of 2 * (end - p) +
// TEXT_SLACK, as 64 bytes of input are still to come.)
template <bool stop_at_brace>
AVX2 const byte* copy_text_avx2(const byte* p, const byte* end, byte** to_io)
{
    byte* to = *to_io;
    while (end - p >= 64) {
        __m256i v = load_32(p);
        store_32(to, v);
        unsigned lfs = mask_of_32(v, '\n');
        unsigned stops = stop_at_brace ? mask_of_32(v, '{') : 0;
        if (stop_at_brace && stops != 0) {
            unsigned before = lfs & (stops - 1);
            if ((before & (before - 1)) != 0)
                break;
            size_t k = __builtin_ctzll(before | uint64_t(1) << 32);
            to[k] = '\r';
            store_32(to + k + 1, load_32(p + k));
            size_t taken = __builtin_ctz(stops);
            *to_io = to + taken + (before != 0);
            return p + taken;
        }
        if ((lfs & (lfs - 1)) != 0) {
            spread_block<false>(_mm256_castsi256_si128(v), lfs & 0xFFFF, 0, p, to);
            spread_block<false>(_mm256_extracti128_si256(v, 1), lfs >> 16, 0, p, to);
            continue;
        }
        size_t k = __builtin_ctzll(lfs | uint64_t(1) << 32);
        to[k] = '\r';
        store_32(to + k + 1, load_32(p + k));
        to += 32 + (lfs != 0);
        p += 32;
    }
    *to_io = to;
    return copy_text_ssse3<stop_at_brace>(p, end, to_io);
}
#endif

#if HAVE_AVX512_PATH
#define VBMI2 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2,popcnt")))

// Where the 32 bytes of a step go among 64 bytes of output, one bit each:
// every byte takes one place, and an LF takes two, of which its CR has the
// first. Each bit of the step is spread to two (a deposit), the second of
// which counts for an LF only, and the places that count are gathered (an
// extract). (Processors with AVX-512 all do both in a few cycles; the
// older ones that take hundreds have no AVX-512.)
VBMI2 inline uint64_t landing_places(uint32_t lfs)
{
    const uint64_t firsts = 0x5555555555555555u;
    uint64_t lf_seconds = _pdep_u64(lfs, ~firsts);
    return _pext_u64(_pdep_u64(~lfs, firsts) | lf_seconds, firsts | lf_seconds);
}

// 32 bytes a step while 32 can be read, whatever their LFs: the bytes are
// expanded to their places among CRs (only the places of the LFs' CRs
// keep one) and stored as 64 bytes, of which those past the step's output
// are garbage that the next store or the slack takes. At a brace the
// bytes before it count, and the copy stops there. No branch depends on
// where the LFs are. (What goes past the bytes kept stays within the
// room of 2 * (end - p) + TEXT_SLACK, as 32 bytes of input are still to
// come.)
// The step's bytes at their places among CRs, stored as 64 bytes at `to`.
VBMI2 inline void store_spread(byte* to, __m256i v, uint32_t lfs, __m512i crs)
{
    _mm512_storeu_si512(to, _mm512_mask_expand_epi8(crs, landing_places(lfs),
                                                    _mm512_castsi256_si512(v)));
}

template <bool stop_at_brace>
VBMI2 const byte* copy_text_vbmi2(const byte* p, const byte* end, byte** to_io)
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
    return copy_text_ssse3<stop_at_brace>(p, end, to_io);
}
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
#if HAVE_AVX512_PATH
    if (have_vbmi2) {
        p = copy_text_vbmi2<stop_at_brace>(p, end, &to);
        return {p, to};
    }
#endif
#if HAVE_AVX2_PATH
    if (have_avx2) {
        p = copy_text_avx2<stop_at_brace>(p, end, &to);
        return {p, to};
    }
#endif
#if HAVE_SSSE3_PATH
    if (have_ssse3) {
        p = copy_text_ssse3<stop_at_brace>(p, end, &to);
        return {p, to};
    }
#endif
    p = copy_text_sse2<stop_at_brace>(p, end, &to);
    return {p, to};
}

}  // namespace

unsigned char* copy_text(const unsigned char* p, const unsigned char* end, unsigned char* to)
{
    return copy_text_best<false>(p, end, to).to;
}

const unsigned char* copy_text_to_brace(const unsigned char* p, const unsigned char* end,
                                        unsigned char** to_io)
{
    byte* to = *to_io;
#if HAVE_AVX512_PATH
    // The byte expansion takes every step, the first ones too: a call per
    // run of text costs less than the inlined steps' branch on the LFs.
    if (have_vbmi2) {
        copied done = copy_text_best<true>(p, end, to);
        *to_io = done.to;
        return done.p;
    }
#endif
    // (Where the CPU has AVX2, it takes over in copy_text_best; this first
    // part stays as short as it is, to be inlined where the pass calls it.)
    if (copy_sparse_text<true>(p, end, to)) {
        *to_io = to;
        return p;
    }
    copied done = copy_text_best<true>(p, end, to);
    *to_io = done.to;
    return done.p;
}

namespace {

// The tag bytes among the 16 at p, one bit each.
inline unsigned tag_bytes(const byte* p)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('{')),
                                            _mm_cmpeq_epi8(v, _mm_set1_epi8('%'))),
                               _mm_cmpeq_epi8(v, _mm_set1_epi8('}')));
    return _mm_movemask_epi8(hit);
}

}  // namespace

const unsigned char* find_tag_byte(const unsigned char* p, const unsigned char* end)
{
    for (; end - p >= 16; p += 16) {
        unsigned mask = tag_bytes(p);
        if (mask != 0)
            return p + lowest_bit(mask);
    }
    for (; p < end; ++p)
        if (*p == '{' || *p == '%' || *p == '}')
            return p;
    return end;
}

tag_marks mark_32(const unsigned char* p)
{
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    return {mask_of(low, '{') | mask_of(high, '{') << 16,
            mask_of(low, '%') | mask_of(high, '%') << 16};
}

unsigned find_lfs_16(const unsigned char* p)
{
    return mask_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), '\n');
}

namespace {

inline __m128i load_vector(const byte* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

#if HAVE_AVX2_PATH
AVX2 const byte* find_byte_avx2(const byte* p, const byte* end, byte c)
{
    const __m256i sought = _mm256_set1_epi8(static_cast<char>(c));
    for (; end - p >= 64; p += 64) {
        __m256i a = _mm256_cmpeq_epi8(load_32(p), sought);
        __m256i b = _mm256_cmpeq_epi8(load_32(p + 32), sought);
        if (_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_or_si256(a, b)))
            continue;
        uint64_t hits = uint64_t(unsigned(_mm256_movemask_epi8(a))) |
                        uint64_t(unsigned(_mm256_movemask_epi8(b))) << 32;
        return p + __builtin_ctzll(hits);
    }
    return find_byte(p, end, c);  // the last bytes
}

AVX2 const byte* find_cr_or_ctrl_z_avx2(const byte* p, const byte* end)
{
    const __m256i cr = _mm256_set1_epi8('\r'), ctrl_z = _mm256_set1_epi8(0x1A);
    for (; end - p >= 64; p += 64) {
        __m256i a = load_32(p), b = load_32(p + 32);
        __m256i hit_a = _mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(a, ctrl_z));
        __m256i hit_b = _mm256_or_si256(_mm256_cmpeq_epi8(b, cr), _mm256_cmpeq_epi8(b, ctrl_z));
        __m256i any = _mm256_or_si256(hit_a, hit_b);
        if (_mm256_testz_si256(any, any))
            continue;
        uint64_t hits = uint64_t(unsigned(_mm256_movemask_epi8(hit_a))) |
                        uint64_t(unsigned(_mm256_movemask_epi8(hit_b))) << 32;
        return p + __builtin_ctzll(hits);
    }
    return find_cr_or_ctrl_z(p, end);  // the last bytes
}
#endif

// The CRs and Ctrl-Zs among the 16 bytes at p, one bit each.
inline unsigned read_side_bytes(const byte* p)
{
    __m128i v = load_vector(p);
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A))));
}

}  // namespace

const unsigned char* find_cr_or_ctrl_z(const unsigned char* p, const unsigned char* end)
{
#if HAVE_AVX2_PATH
    if (have_avx2 && end - p >= 64)
        return find_cr_or_ctrl_z_avx2(p, end);
#endif
    for (; end - p >= 32; p += 32) {
        unsigned hits = read_side_bytes(p) | read_side_bytes(p + 16) << 16;
        if (hits != 0)
            return p + lowest_bit(hits);
    }
    for (; end - p >= 16; p += 16) {
        unsigned hits = read_side_bytes(p);
        if (hits != 0)
            return p + lowest_bit(hits);
    }
    while (p < end && *p != '\r' && *p != 0x1A)
        ++p;
    return p;
}

const unsigned char* find_byte(const unsigned char* p, const unsigned char* end, unsigned char c)
{
#if HAVE_AVX2_PATH
    if (have_avx2 && end - p >= 64)
        return find_byte_avx2(p, end, c);
#endif
    const __m128i sought = _mm_set1_epi8(static_cast<char>(c));
    // Two vectors a step over a long range (a block read), one test for
    // both.
    for (; end - p >= 32; p += 32) {
        __m128i a = _mm_cmpeq_epi8(load_vector(p), sought);
        __m128i b = _mm_cmpeq_epi8(load_vector(p + 16), sought);
        if (_mm_movemask_epi8(_mm_or_si128(a, b)) == 0)
            continue;
        unsigned hits = unsigned(_mm_movemask_epi8(a)) | unsigned(_mm_movemask_epi8(b)) << 16;
        return p + lowest_bit(hits);
    }
    for (; end - p >= 16; p += 16) {
        unsigned hits = _mm_movemask_epi8(_mm_cmpeq_epi8(load_vector(p), sought));
        if (hits != 0)
            return p + lowest_bit(hits);
    }
    while (p < end && *p != c)
        ++p;
    return p;
}

unsigned char* drop_crs(const unsigned char* p, const unsigned char* end, unsigned char* to)
{
    return drop_crs_by_runs(p, end, to);
}
