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

// Copies [p, end) in text mode, stopping in front of the first '{' when
// asked. Most words of text hold one LF at most and no brace: those are
// taken without a branch on where the LF is. The word is stored as it
// is; then a CR goes where its LF was (on the last byte when it has none),
// and the word's bytes from the LF on are stored once more, one further on
// (where there is no LF, that store only puts the last byte back; the
// bytes it stores past the word, the next word's store overwrites). A word
// that holds a single mark of the quick test holds exactly one zero byte:
// a false mark needs a true one beside it.
template <bool stop_at_brace>
const byte* copy_words(const byte* p, const byte* end, byte** to_io)
{
    byte* to = *to_io;
    for (;;) {
        // (The whole words left, counted once: p moves a word a step here.)
        const byte* const words_end = p + (size_t(end - p) & ~(WORD - 1));
        while (p != words_end) {
            word w = load<word>(p);
            store(to, w);
            word lfs = any_zero(w ^ every<word>('\n'));
            word braces = stop_at_brace ? any_zero(w ^ every<word>('{')) : 0;
            if (((lfs & (lfs - 1)) | braces) != 0)
                break;
            word has_lf = lfs != 0;
            size_t k = first_marked(lfs | last_byte_mark);
            to[k] = '\r';
            store(to + k + has_lf, big_endian ? w << 8 * k : w >> 8 * k);
            to += WORD + has_lf;
            p += WORD;
        }
        if (size_t(end - p) < WORD)
            break;
        // A word with more LFs or a brace: up to its first, and past it.
        word w = load<word>(p);
        store(to, w);
        word stops = first_exact(w ^ every<word>('\n'));
        if (stop_at_brace)
            stops |= first_exact(w ^ every<word>('{'));
        if (stops == 0) {
            p += WORD;
            to += WORD;
            continue;
        }
        size_t k = first_marked(stops);
        p += k;
        to += k;
        if (stop_at_brace && *p == '{') {
            *to_io = to;
            return p;
        }
        to[0] = '\r';
        to[1] = '\n';
        to += 2;
        ++p;
    }
    *to_io = to;
    return copy_text_plain<stop_at_brace>(p, end, to_io);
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
    for (; size_t(end - p) >= WORD; p += WORD) {
        word w = load<word>(p);
        word hits = any_zero(w ^ every<word>('{')) | any_zero(w ^ every<word>('%')) |
                    any_zero(w ^ every<word>('}'));
        if (hits == 0)
            continue;
        if (big_endian)
            hits = zero_bytes(w ^ every<word>('{')) | zero_bytes(w ^ every<word>('%')) |
                   zero_bytes(w ^ every<word>('}'));
        return p + first_marked(hits);
    }
    while (p < end && *p != '{' && *p != '%' && *p != '}')
        ++p;
    return p;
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

unsigned find_lfs_16(const unsigned char* p)
{
    return mark_8(p, '\n') | mark_8(p + 8, '\n') << 8;
}

const unsigned char* find_byte(const unsigned char* p, const unsigned char* end, unsigned char c)
{
    for (; size_t(end - p) >= WORD; p += WORD) {
        word x = load<word>(p) ^ every<word>(c);
        if (any_zero(x) != 0)
            return p + first_marked(first_exact(x));
    }
    while (p < end && *p != c)
        ++p;
    return p;
}

const unsigned char* find_cr_or_ctrl_z(const unsigned char* p, const unsigned char* end)
{
    for (; size_t(end - p) >= WORD; p += WORD) {
        word x = load<word>(p);
        word crs = x ^ every<word>('\r'), ctrl_zs = x ^ every<word>(0x1A);
        if ((any_zero(crs) | any_zero(ctrl_zs)) != 0)
            return p + first_marked(first_exact(crs) | first_exact(ctrl_zs));
    }
    while (p < end && *p != '\r' && *p != 0x1A)
        ++p;
    return p;
}

unsigned char* drop_crs(const unsigned char* p, const unsigned char* end, unsigned char* to)
{
    return drop_crs_by_runs(p, end, to);
}
