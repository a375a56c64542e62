// The byte helpers for any CPU: a machine word at a time, with the classic
// test for a zero byte in a word applied to the word XOR the byte sought.
// Loads and stores go through memcpy, so a word may start anywhere and
// nothing is read through a pointer of another type; no word is read past
// the end of the range given, only stored past what was written (within
// TEXT_SLACK). The first byte in memory is the word's lowest on a
// little-endian CPU and its highest on a big-endian one; only where a byte
// is found, and in the bit masks, does that order count.
#include <stdint.h>

#include "bytes.h"
#include "matches.h"
#include "text_plain.h"

namespace {

typedef unsigned char byte;

// The CPU's word: size_t, 64 bits where the registers are, 32 on a 32-bit
// CPU. ENVPATCH_TEST_WORD32 gives 32-bit words on any CPU, so that the
// tests run the code for those where no such CPU is at hand.
#if defined(ENVPATCH_TEST_WORD32)
typedef uint32_t word;
#else
typedef size_t word;
#endif
const size_t WORD = sizeof(word);
static_assert(WORD == 4 || WORD == 8, "a word holds four or eight bytes");

const bool big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

template <typename T>
constexpr T ones()
{
    return T(~T(0)) / 0xFF;  // 0x0101...01
}

template <typename T>
constexpr T highs()
{
    return T(ones<T>() << 7);  // 0x8080...80
}

template <typename T>
inline T load(const byte* p)
{
    T w;
    __builtin_memcpy(&w, p, sizeof w);
    return w;
}

inline void store(byte* to, word w)
{
    __builtin_memcpy(to, &w, sizeof w);
}

// Every byte of the word c.
template <typename T>
constexpr T every(byte c)
{
    return T(ones<T>() * c);
}

// Nonzero when a byte of x is zero. The least significant zero byte is
// marked (its high bit) exactly; bytes more significant than it may be
// marked falsely, by the borrow out of it.
template <typename T>
inline T any_zero(T x)
{
    return (x - ones<T>()) & ~x & highs<T>();
}

// The high bit of every byte of x that is zero, and of no other byte: the
// low seven bits of each byte are added without a carry leaving the byte.
template <typename T>
inline T zero_bytes(T x)
{
    const T lows = T(~highs<T>());
    return T(~(((x & lows) + lows) | x | lows));
}

// Marks of x's zero bytes whose first in memory is exact: on a
// little-endian CPU that is the least significant, as any_zero has it.
inline word first_exact(word x)
{
    return big_endian ? zero_bytes(x) : any_zero(x);
}

// Bit counts of the word's own width (a wider one may be a library call).
inline unsigned trailing_zeros(unsigned m) { return __builtin_ctz(m); }
inline unsigned trailing_zeros(unsigned long m) { return __builtin_ctzl(m); }
inline unsigned trailing_zeros(unsigned long long m) { return __builtin_ctzll(m); }
inline unsigned leading_zeros(unsigned m) { return __builtin_clz(m); }
inline unsigned leading_zeros(unsigned long m) { return __builtin_clzl(m); }
inline unsigned leading_zeros(unsigned long long m) { return __builtin_clzll(m); }

// The offset in memory of the first byte marked in m (high bits only, at
// least one set).
inline size_t first_marked(word m)
{
    return (big_endian ? leading_zeros(m) : trailing_zeros(m)) / 8;
}

// The marks of a word's bytes (high bits, as zero_bytes gives them) as one
// bit each, bit k for the k-th byte in memory. The multiply moves the high
// bit of byte i to bit 56 + i; no two products meet, so nothing carries.
inline unsigned gather_8(uint64_t m)
{
    if (big_endian)
        m = __builtin_bswap64(m);
    return unsigned(((m >> 7) * 0x0102040810204080u) >> 56);
}

// The bytes c among the 8 at p, one bit each.
inline unsigned mark_8(const byte* p, byte c)
{
    return gather_8(zero_bytes(load<uint64_t>(p) ^ every<uint64_t>(c)));
}

// The mark of a word's last byte in memory: first_marked of it is the
// offset of that byte, so that a word without a mark can be given one.
const word last_byte_mark = big_endian ? word(1) : word(1) << (8 * WORD - 1);

// A word as generic.h's vector. Its marks are the quick test's, whose
// first in memory is exact (first_exact). A word that holds a single
// mark of the quick test holds exactly one zero byte: a false mark needs
// a true one beside it. No word is read past the range: the bytes from an
// LF on come from the word itself, shifted; a word without an LF puts its
// CR on its last byte, which that store puts back.
struct vword {
    typedef word vec;
    typedef word mask;
    static const size_t size = WORD, ahead = 0;
    static const word NO_LF = last_byte_mark;
    static vec load(const byte* p) { return ::load<word>(p); }
    static void store(byte* to, vec v) { ::store(to, v); }
    static vec splat(byte c) { return every<word>(c); }
    static vec eq(vec a, vec b) { return first_exact(a ^ b); }
    static vec either(vec a, vec b) { return a | b; }
    static mask bits(vec v) { return v; }
    static bool any(vec v) { return v != 0; }
    static size_t first(mask m) { return first_marked(m); }
    static vec from(const byte*, vec v, size_t k) { return big_endian ? v << 8 * k : v >> 8 * k; }
    // The first in memory is the most significant on a big-endian CPU.
    static mask before(mask m)
    {
        if (!big_endian)
            return m - 1;
        word top = word(1) << (8 * WORD - 1 - leading_zeros(m));
        return ~(top | (top - 1));
    }
    static size_t one_if_any(mask m) { return m != 0; }
    static size_t shift(mask m) { return one_if_any(m); }
};

// Sixteen bytes moved as one, for copy_16_one_lf: its LF mask is one bit
// a byte, as find_lfs_16 gives it.
struct chunk16 {
    struct vec {
        byte b[16];
    };
    typedef unsigned mask;
    static const mask NO_LF = 1u << 16;
    static vec load(const byte* p)
    {
        vec v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    static void store(byte* to, vec v) { __builtin_memcpy(to, &v, sizeof v); }
    static size_t first(mask m) { return trailing_zeros(m); }
    static vec from(const byte* p, vec, size_t k) { return load(p + k); }
    static size_t one_if_any(mask m) { return (m + 0xFFFF) >> 16; }
    static size_t shift(mask) { return 1; }
};

#include "generic.h"

// A word with more LFs or a brace (after its plain store): up to its
// first, and past it.
template <bool stop_at_brace>
struct word_dense {
    static dense_step take(word, word lfs, word stops, const byte*& p, byte*& to)
    {
        size_t k = first_marked(lfs | stops);
        p += k;
        to += k;
        if (stop_at_brace && *p == '{')
            return DENSE_AT_BRACE;
        to[0] = '\r';
        to[1] = '\n';
        to += 2;
        ++p;
        return DENSE_TAKEN;
    }
};

// Copies [p, end) in text mode, stopping in front of the first '{' when
// asked: generic.h's copy a word a step, the last bytes one at a time.
template <bool stop_at_brace>
const byte* copy_words(const byte* p, const byte* end, byte** to_io)
{
    return copy_text_by<vword, stop_at_brace, word_dense<stop_at_brace>>(p, end, to_io);
}

}  // namespace

unsigned char* copy_text(const unsigned char* p, const unsigned char* end, unsigned char* to)
{
    copy_words<false>(p, end, &to);
    return to;
}

const unsigned char* copy_text_to_brace(const unsigned char* p, const unsigned char* end,
                                        unsigned char** to)
{
    return copy_words<true>(p, end, to);
}

const unsigned char* find_tag_byte(const unsigned char* p, const unsigned char* end)
{
    return find_first<vword, match_tag_byte, find_each_byte>(p, end, match_tag_byte());
}

tag_marks mark_32(const unsigned char* p)
{
    tag_marks m = {0, 0};
    for (unsigned k = 0; k < 32; k += 8) {
        m.braces |= mark_8(p + k, '{') << k;
        m.percents |= mark_8(p + k, '%') << k;
    }
    return m;
}

// The marks of 64 bytes as the window of tag starts takes them, a word
// at a time.
struct marks_of_words {
    static uint64_t of(const byte* p, byte c)
    {
        uint64_t m = 0;
        for (unsigned k = 0; k < 64; k += 8)
            m |= uint64_t(mark_8(p + k, c)) << k;
        return m;
    }
};

size_t find_tag_starts(const unsigned char* p, size_t n, uint16_t* starts)
{
    return find_tag_starts_by<marks_of_words, two_then_each>(p, n, starts);
}

// (The one-step path takes the tags here: the walk was measured to pay
// with vectors of 32 and 64 bytes, not with words.)
bool tag_walk_pays()
{
    return false;
}

unsigned find_lfs_16(const unsigned char* p)
{
    return mark_8(p, '\n') | mark_8(p + 8, '\n') << 8;
}

unsigned char* copy_16_one_lf(const unsigned char* p, unsigned char* to, unsigned lf)
{
    chunk16::vec v = chunk16::load(p);
    chunk16::store(to, v);
    if (lf == 0)  // most text between tags; all of it where LFs go out as they are
        return to;
    store_one_lf<chunk16>(p, v, to, lf);
    return to + chunk16::one_if_any(lf);
}

const unsigned char* find_byte(const unsigned char* p, const unsigned char* end, unsigned char c)
{
    return find_first<vword, match_one, find_each_byte>(p, end, match_one{c});
}

unsigned char* drop_crs(const unsigned char* p, const unsigned char* end, unsigned char* to)
{
    return drop_crs_by_runs(p, end, to);
}

const char* bytes_level()
{
    return WORD == 4 ? "portable32" : "portable";
}
