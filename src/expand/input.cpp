#include "input.h"

#include "bytes.h"
#include "platform.h"

static_assert(PF_BLOCK_HEADROOM >= UTF16_LOOKAHEAD - 1,
              "the first bytes of the input go in front of the block that follows them");

namespace {

typedef unsigned char byte;

bool ended;  // the end of the file or a Ctrl-Z: nothing more is read
pf_size left;  // what may still be read of the input's size at its open

// A block of n >= 0 bytes as read, cut where the input's size at its open
// ends: what lies beyond was written after the start, by this run itself
// where the output reaches the input's file by a way no check recognised.
long within_size(long n)
{
    if (pf_size(n) >= left) {
        n = long(left);
        ended = true;
    }
    left -= pf_size(n);
    return n;
}

// Text mode on a block in place: cut at the first Ctrl-Z, the CRs before
// it dropped. Returns how many bytes are kept.
size_t to_text(byte* p, size_t n)
{
    const byte* end = find_byte(p, p + n, 0x1A);
    if (end != p + n)
        ended = true;
    return size_t(drop_crs(p, end, p) - p);
}

// What a block of n bytes as read becomes; 0, the end, stays the end.
long cooked(byte* p, long n)
{
    if (n == 0)
        ended = true;
    if (n > 0 && PF_TEXT_MODE)
        n = long(to_text(p, size_t(n)));
    return n;
}

bool printable(byte c)
{
    return c >= 0x20 && c < 0x7F;
}

// The first block of the pass, which start_input has read.
byte* start_block;
long start_length;

}  // namespace

bool looks_like_utf16(const unsigned char* p, size_t n)
{
    if (n >= 2 && (p[0] & p[1]) == 0xFE && (p[0] ^ p[1]) == 1)
        return true;
    // The characters at the even places (little-endian) or the odd ones.
    for (size_t order = 0; order < 2 && n >= UTF16_LOOKAHEAD; ++order) {
        size_t k = 0;
        while (k < UTF16_LOOKAHEAD && ((k & 1) == order ? printable(p[k]) : p[k] == 0))
            ++k;
        if (k == UTF16_LOOKAHEAD)
            return true;
    }
    return false;
}

expand_result start_input(pf_stream* in_stream)
{
    byte first[UTF16_LOOKAHEAD];
    size_t have = 0;
    byte* b;
    long n;
    ended = false;
    left = pf_input_size(in_stream);
    for (;;) {
        n = pf_read(in_stream, &b);
        if (n < 0)
            return EXPAND_READ_ERROR;
        n = within_size(n);
        // A read may hand out fewer bytes than decide (a pipe): they go in
        // front of the next block, so that the first bytes are seen
        // together and the pass takes them as one block.
        __builtin_memcpy(b - have, first, have);
        ended = ended || n == 0;
        b -= have;
        n += long(have);
        if (ended || n >= long(UTF16_LOOKAHEAD))
            break;
        __builtin_memcpy(first, b, size_t(n));
        have = size_t(n);
    }
    if (looks_like_utf16(b, size_t(n)))
        return EXPAND_UTF16;
    start_block = b;
    start_length = cooked(b, n);
    return EXPAND_OK;
}

long read_input(pf_stream* in_stream, unsigned char** block)
{
    long n = start_length;
    *block = start_block;
    start_length = 0;
    // A block of CRs alone is not the end.
    while (n == 0 && !ended) {
        n = pf_read(in_stream, block);
        n = cooked(*block, n < 0 ? n : within_size(n));
    }
    return n;
}
