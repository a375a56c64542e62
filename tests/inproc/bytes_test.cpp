// The byte helpers against plain loops, on every start and length within
// words and vectors and over several of the longest steps (64 bytes),
// over bytes chosen to trip the word tests: the bytes sought, each one's
// neighbour one below (0x0B, 'z', '$', '|': a borrow from a zero byte
// turns them into false marks) and bytes with the high bit set. Each input
// is a heap block of just its size, so that the sanitizer build sees a
// read past it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bytes.h"

namespace {

typedef std::vector<unsigned char> bytes;

const unsigned char alphabet[] = {'\n', '{', '%', '}', 0x0B, 'z', '$', '|',
                                  'a', 0x00, 0x01, 0x80, 0xFF, 0x8A, 0xFB};

// Where an input is empty: a range that starts at a real address, as
// every range the pass hands over does (the 386's helpers rely on it).
const unsigned char no_bytes[1] = {0};

const unsigned char* start_of(const bytes& b)
{
    return b.empty() ? no_bytes : b.data();
}

bytes random_bytes(std::mt19937& rng, size_t n)
{
    bytes b(n);
    for (unsigned char& c : b)
        c = alphabet[rng() % sizeof alphabet];
    return b;
}

std::string plain_text(const unsigned char* p, const unsigned char* end)
{
    std::string r;
    for (; p < end; ++p) {
        if (*p == '\n')
            r += '\r';
        r += char(*p);
    }
    return r;
}

bool is_tag_byte(unsigned char c)
{
    return c == '{' || c == '%' || c == '}';
}

// Text whose LFs and braces come one byte in `one_in`, as in long lines
// and sparse templates, among the other bytes of the alphabet: the steps
// with one LF at most and those with more both come up.
bytes sparse_bytes(std::mt19937& rng, size_t n, unsigned one_in)
{
    bytes b(n);
    for (unsigned char& c : b)
        c = rng() % one_in == 0 ? (rng() % 3 ? '\n' : '{')
                                : alphabet[4 + rng() % (sizeof alphabet - 4)];
    return b;
}

void check_copies(const bytes& in)
{
    const unsigned char* p = start_of(in);
    const unsigned char* end = p + in.size();
    bytes out(2 * in.size() + TEXT_SLACK);

    unsigned char* to_end = copy_text(p, end, out.data());
    ASSERT_EQ(std::string(out.data(), to_end), plain_text(p, end));

    const unsigned char* brace = p;
    while (brace < end && *brace != '{')
        ++brace;
    unsigned char* to = out.data();
    ASSERT_EQ(copy_text_to_brace(p, end, &to), brace);
    ASSERT_EQ(std::string(out.data(), to), plain_text(p, brace));

    const unsigned char* tag = p;
    while (tag < end && !is_tag_byte(*tag))
        ++tag;
    ASSERT_EQ(find_tag_byte(p, end), tag);
}

TEST(Bytes, CopiesAndSearchesMatchPlainLoops)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 4000; ++round) {
        check_copies(random_bytes(rng, rng() % 48));
        if (HasFatalFailure())
            return;
    }
    const unsigned densities[] = {4, 20, 40, 100};
    for (size_t n = 0; n <= 200; ++n)
        for (unsigned one_in : densities)
            for (int round = 0; round < 10; ++round) {
                check_copies(sparse_bytes(rng, n, one_in));
                if (HasFatalFailure())
                    return;
            }
}

// (The one-step path's marks: the 386's helpers, whose one-step path
// finds tags otherwise, have none.)
#if !defined(ENVPATCH_TEST_BYTES_WITHOUT_MARKS)
TEST(Bytes, MarksMatchPlainLoops)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 4000; ++round) {
        bytes in = random_bytes(rng, 32);
        tag_marks m = mark_32(in.data());
        unsigned braces = 0, percents = 0, lfs = 0;
        for (unsigned k = 0; k < 32; ++k) {
            braces |= unsigned(in[k] == '{') << k;
            percents |= unsigned(in[k] == '%') << k;
            if (k < 16)
                lfs |= unsigned(in[k] == '\n') << k;
        }
        ASSERT_EQ(m.braces, braces);
        ASSERT_EQ(m.percents, percents);
        ASSERT_EQ(find_lfs_16(in.data()), lfs);
    }
}

// The starts of tags in a window: windows of every length up to a few
// steps and of the largest, from none to every other byte a start (so
// that a step holds 0 to 32 of them), "{%" across steps and on the
// window's last byte, "{{%" and "%{%". Each offset is checked, and that
// the stores stay within the room the walk keeps.
TEST(Bytes, TagStartsMatchPlainLoops)
{
    std::mt19937 rng(13);
    const unsigned char alphabet[] = {'{', '%', '}', 'a', '\n'};
    static uint16_t starts[TAG_STARTS_ROOM + 1];
    for (int round = 0; round < 3000; ++round) {
        size_t n = round % 10 == 0 ? TAG_WINDOW : 1 + rng() % 300;
        unsigned spread = 1 + rng() % 5;  // how many of the alphabet's bytes
        bytes in(n + 128);
        for (unsigned char& c : in)
            c = alphabet[rng() % spread];
        if (round % 7 == 0)
            for (size_t k = 0; k + 1 < in.size(); k += 2)
                in[k] = '{', in[k + 1] = '%';
        std::vector<uint16_t> expected;
        for (size_t k = 0; k < n; ++k)
            if (in[k] == '{' && in[k + 1] == '%')
                expected.push_back(uint16_t(k));
        starts[TAG_STARTS_ROOM] = 0xABCD;
        size_t count = find_tag_starts(in.data(), n, starts);
        ASSERT_EQ(std::vector<uint16_t>(starts, starts + count), expected) << "window of " << n;
        ASSERT_EQ(starts[TAG_STARTS_ROOM], 0xABCD);
    }
}
#endif

// The read side's bytes: the CR and the Ctrl-Z sought, one byte in
// `one_in` (dense to sparse, so that a hit falls in every vector of a
// step), among their neighbours one below and their high-bit twins.
bytes read_side_bytes(std::mt19937& rng, size_t n, unsigned one_in)
{
    const unsigned char others[] = {0x0C, 0x19, '\n', 'a', 0x00, 0x8D, 0x9A, 0xFF};
    bytes b(n);
    for (unsigned char& c : b)
        c = rng() % one_in == 0 ? (rng() % 2 ? '\r' : 0x1A) : others[rng() % sizeof others];
    return b;
}

TEST(Bytes, ReadSideMatchesPlainLoops)
{
    std::mt19937 rng(13);
    const unsigned densities[] = {1, 3, 16, 200};
    for (size_t n = 0; n <= 160; ++n) {
        for (unsigned one_in : densities) {
            for (int round = 0; round < 20; ++round) {
                const bytes in = read_side_bytes(rng, n, one_in);
                const unsigned char* p = start_of(in);
                const unsigned char* end = p + n;
                for (unsigned char c : {'\r', '\x1A', '\x0C'}) {
                    const unsigned char* first = p;
                    while (first < end && *first != c)
                        ++first;
                    ASSERT_EQ(find_byte(p, end, c), first) << "n " << n;
                }

                std::string kept;
                for (unsigned char c : in)
                    if (c != '\r')
                        kept += char(c);
                // Into a buffer of its own: nothing written past what is kept.
                bytes out(n, 0xEE);
                out.reserve(1);  // a real address, where it is empty
                unsigned char* out_end = drop_crs(p, end, out.data());
                ASSERT_EQ(std::string(out.data(), out_end), kept) << "n " << n;
                ASSERT_EQ(std::string(out_end, out.data() + n),
                          std::string(n - kept.size(), '\xEE'));
                // In place, and onto the bytes just in front of the range.
                for (size_t back : {0, 1, 5}) {
                    bytes buf(back, 0xEE);
                    buf.insert(buf.end(), in.begin(), in.end());
                    buf.reserve(1);  // a real address, where it is empty
                    const bytes before = buf;
                    unsigned char* from = buf.data() + back;
                    unsigned char* kept_end = drop_crs(from, from + n, buf.data());
                    ASSERT_EQ(std::string(buf.data(), kept_end), kept) << "n " << n;
                    ASSERT_EQ(bytes(kept_end, buf.data() + buf.size()),
                              bytes(before.begin() + kept.size(), before.end()));
                }
            }
        }
    }
}

}  // namespace
