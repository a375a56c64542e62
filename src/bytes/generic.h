// The byte algorithms, written once over a small vector type V and
// included once for each width, inside that width's namespace and its
// compiler target (so it has no include guard). V gives:
//   vec, mask     the vector, and its bytes' marks (one bit, or the high
//                 bit of a word's byte), the first in memory exact
//   size          its bytes
//   load, store, splat, eq, either (or), bits (the marks), any, first
//                 (the offset of the first byte marked in a mask that
//                 has one)
//   ahead         the bytes past a vector that from() reads
//   from(p, v, k) the bytes from p + k on, as a vector (v is the vector
//                 at p; the bytes past v may be anything)
//   before(m)     the marks of the bytes in front of the first mark of m
//   NO_LF         a mark whose first() is where a vector without an LF
//                 puts its CR: past it, or on its last byte
//   one_if_any(m) 1 when m has a mark, else 0, without a branch
//   shift(m)      how far the bytes from the LF on move: 1 where NO_LF is
//                 past the vector, one_if_any(m) where it is on its last
//                 byte (and the bytes from it on then go back in place)
// and byte is unsigned char, in the including namespace; matches.h the
// bytes sought, text_plain.h the byte loop.

// A vector's bytes that a search takes (matches.h), as a vector.
template <class W>
inline typename W::vec hits(const match_one& m, typename W::vec v)
{
    return W::eq(v, W::splat(m.c));
}

template <class W>
inline typename W::vec hits(const match_tag_byte&, typename W::vec v)
{
    return W::either(W::either(W::eq(v, W::splat('{')), W::eq(v, W::splat('%'))),
                     W::eq(v, W::splat('}')));
}

// The first byte of [p, end) that Match takes, V::size bytes a step; the
// last bytes are left to Tail, a narrower instance or the byte loop.
template <class V, class Match, class Tail>
inline const byte* find_first(const byte* p, const byte* end, const Match& match)
{
    for (; end - p >= ptrdiff_t(V::size); p += V::size) {
        typename V::vec found = hits<V>(match, V::load(p));
        if (V::any(found))
            return p + V::first(V::bits(found));
    }
    return Tail::find(p, end, match);
}

// The search's last bytes, one at a time.
struct find_each_byte {
    template <class Match>
    static const byte* find(const byte* p, const byte* end, const Match& match)
    {
        while (p < end && !match.take(*p))
            ++p;
        return p;
    }
};

template <class M>
inline bool one_at_most(M m)
{
    return (m & (m - 1)) == 0;
}

// The vector v of the bytes at p, already stored at `to`, with its one LF
// (or none) marked in lfs: a CR goes where the LF was, and the bytes from
// the LF on are stored once more, one further on. Without an LF that store
// puts back what it covers of v, or stores past it what the next store or
// the slack takes; so no branch depends on where the LF is.
template <class V>
inline void store_one_lf(const byte* p, typename V::vec v, byte* to, typename V::mask lfs)
{
    size_t k = V::first(lfs | V::NO_LF);
    to[k] = '\r';
    V::store(to + k + V::shift(lfs), V::from(p, v, k));
}

// The vector v of the bytes at p, already stored at `to`, with a brace
// (marked in stops): when the bytes in front of it hold one LF at most,
// makes them correct and moves p and `to` on to the brace (true); else
// moves nothing (false).
template <class V>
inline bool copy_to_brace(const byte*& p, typename V::vec v, byte*& to, typename V::mask lfs,
                          typename V::mask stops)
{
    typename V::mask before = lfs & V::before(stops);
    if (!one_at_most(before))
        return false;
    store_one_lf<V>(p, v, to, before);
    size_t taken = V::first(stops);
    to += taken + V::one_if_any(before);
    p += taken;
    return true;
}

// What a Dense policy did with a vector that copy_sparse_text leaves to it.
enum dense_step { DENSE_TAKEN, DENSE_AT_BRACE, DENSE_LEFT };

// Copies text in output text mode a vector a step while a vector and what
// from() reads past it can be read, stopping in front of the first '{'
// when asked. Most vectors of text hold one LF at most (before the brace,
// when there is one), and those are taken as store_one_lf takes them; a
// vector with more goes to Dense::take (after its plain store), which
// takes it (p and `to` moved on), stops at its brace, or leaves it. True
// when the copy stopped at a brace; false in front of the last bytes or
// of a vector left.
template <class V, bool stop_at_brace, class Dense>
inline bool copy_sparse_text(const byte*& p, const byte* end, byte*& to)
{
    if (end - p < ptrdiff_t(V::size + V::ahead))
        return false;
    // (The last start of a step, counted once: one compare a step.)
    const byte* const last = end - (V::size + V::ahead);
    const typename V::vec lf = V::splat('\n'), brace = V::splat('{');
    while (p <= last) {
        typename V::vec v = V::load(p);
        V::store(to, v);
        typename V::mask lfs = V::bits(V::eq(v, lf));
        typename V::mask stops = stop_at_brace ? V::bits(V::eq(v, brace)) : 0;
        // (One test for the common case: no brace, one LF at most.)
        if (__builtin_expect(((lfs & (lfs - 1)) | stops) != 0, 0)) {
            if (stop_at_brace && stops != 0 && copy_to_brace<V>(p, v, to, lfs, stops))
                return true;
            dense_step step = Dense::take(v, lfs, stops, p, to);
            if (step != DENSE_TAKEN)
                return step == DENSE_AT_BRACE;
            continue;
        }
        // (A step of a whole vector whatever the data: the next load does
        // not wait for this one's marks.)
        store_one_lf<V>(p, v, to, lfs);
        to += V::size + V::one_if_any(lfs);
        p += V::size;
    }
    return false;
}

// The Dense policy that takes a vector with several LFs as store_one_lf
// takes one, an LF at a time: each CR goes in where its LF was, and the
// bytes from that LF on are stored again one further on. (For a vector
// whose marks are all exact, not only the first.)
template <class V>
struct each_lf {
    static dense_step take(typename V::vec v, typename V::mask lfs, typename V::mask stops,
                           const byte*& p, byte*& to)
    {
        size_t n = V::size;
        if (stops != 0) {
            n = V::first(stops);
            lfs &= V::before(stops);
        }
        for (; lfs != 0; lfs &= lfs - 1) {
            size_t k = V::first(lfs);
            to[k] = '\r';
            V::store(to + k + 1, V::from(p, v, k));
            ++to;
        }
        to += n;
        p += n;
        return stops != 0 ? DENSE_AT_BRACE : DENSE_TAKEN;
    }
};

// Copies [p, end) in text mode, stopping in front of the first '{' when
// asked: copy_sparse_text with the Dense policy, then the last bytes one
// at a time (text_plain.h); moves *to_io on and returns where it stopped.
template <class V, bool stop_at_brace, class Dense>
inline const byte* copy_text_by(const byte* p, const byte* end, byte** to_io)
{
    byte* to = *to_io;
    bool at_brace = copy_sparse_text<V, stop_at_brace, Dense>(p, end, to);
    *to_io = to;
    return at_brace ? p : copy_text_plain<stop_at_brace>(p, end, to_io);
}

// The Dense policy that leaves every such vector to the caller.
struct leave_dense {
    template <class Vec, class Mask>
    static dense_step take(Vec, Mask, Mask, const byte*&, byte*&)
    {
        return DENSE_LEFT;
    }
};

// Two vectors of W as one, for long searches: one test for both.
template <class W>
struct pair_of {
    struct vec {
        typename W::vec a, b;
    };
    typedef uint64_t mask;
    static const size_t size = 2 * W::size;
    static vec load(const byte* p) { return {W::load(p), W::load(p + W::size)}; }
    static vec splat(byte c) { return {W::splat(c), W::splat(c)}; }
    static vec eq(vec x, vec y) { return {W::eq(x.a, y.a), W::eq(x.b, y.b)}; }
    static vec either(vec x, vec y) { return {W::either(x.a, y.a), W::either(x.b, y.b)}; }
    static bool any(vec v) { return W::any(W::either(v.a, v.b)); }
    static mask bits(vec v) { return mask(W::bits(v.a)) | mask(W::bits(v.b)) << W::size; }
    static size_t first(mask m) { return __builtin_ctzll(m); }
};

// The marks of byte c among the 64 bytes at p, one bit each, bit k for
// p[k]: V's exact marks, as many vectors as 64 bytes take.
template <class V>
struct marks_of_vectors {
    static uint64_t of(const byte* p, byte c)
    {
        const typename V::vec cv = V::splat(c);
        uint64_t m = 0;
        for (size_t k = 0; k < 64; k += V::size)
            m |= uint64_t(V::bits(V::eq(V::load(p + k), cv))) << k;
        return m;
    }
};

// Stores base plus the offset of each mark of m at `to`, in order, and
// returns `to` moved past them: two stores whatever the count (most steps
// of text hold two starts at most), so that the count costs no branch up
// to two, then one a mark. (Those past the count are garbage that the
// next step's stores overwrite, or that nobody reads. Measured at
// AVX-512, against eight stores, four, one, and the byte compression:
// this was the fastest on typical text and no slower on dense.)
struct two_then_each {
    static uint16_t* store(uint64_t m, unsigned base, uint16_t* to)
    {
        // (Bit 63 stands in where no mark is left, so that the count of
        // zeros is defined.)
        const uint64_t stand_in = uint64_t(1) << 63;
        uint64_t second = m & (m - 1);
        to[0] = uint16_t(base + __builtin_ctzll(m | stand_in));
        to[1] = uint16_t(base + __builtin_ctzll(second | stand_in));
        to += size_t(m != 0) + size_t(second != 0);
        for (m = second & (second - 1); m != 0; m &= m - 1)
            *to++ = uint16_t(base + __builtin_ctzll(m));
        return to;
    }
};

// The starts of tags ("{%") in a window, 64 bytes a step: the braces of
// each step, and the percent signs one byte further on (those of the
// step, and the first of the next one), both as marks; Offsets stores
// where they are.
template <class Marks, class Offsets>
inline size_t find_tag_starts_by(const byte* p, size_t n, uint16_t* starts)
{
    uint16_t* to = starts;
    uint64_t percents = Marks::of(p, '%');
    for (size_t k = 0; k < n; k += 64) {
        uint64_t next = Marks::of(p + k + 64, '%');
        uint64_t m = Marks::of(p + k, '{') & (percents >> 1 | next << 63);
        percents = next;
        if (n - k < 64)
            m &= (uint64_t(1) << (n - k)) - 1;
        to = Offsets::store(m, unsigned(k), to);
    }
    return size_t(to - starts);
}
