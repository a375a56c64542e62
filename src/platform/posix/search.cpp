// The hot-loop searches: glibc's memchr for one byte, SSE2 (the x86-64
// baseline) for the three tag bytes, a plain loop elsewhere.
#include <string.h>

#include "platform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A miss, an empty range included, comes back as `end` rather than memchr's null.
const unsigned char* pf_find_brace(const unsigned char* p, const unsigned char* end)
{
    const void* hit = memchr(p, '{', end - p);
    return hit ? static_cast<const unsigned char*>(hit) : end;
}

const unsigned char* pf_find_tag_byte(const unsigned char* p, const unsigned char* end)
{
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('{');
    const __m128i percent = _mm_set1_epi8('%');
    const __m128i close = _mm_set1_epi8('}');
    // Loads only while 16 whole bytes remain, so nothing at or past `end` is read; the load needs
    // no alignment.
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open),
                                                _mm_cmpeq_epi8(v, percent)),
                                   _mm_cmpeq_epi8(v, close));
        // Bit k stands for p[k]: a block starting "ab%c}" with no later tag byte gives 20 (bits 2
        // and 4), whose lowest set bit yields p + 2. Zero is tested first, as __builtin_ctz(0) is
        // undefined.
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return p + __builtin_ctz(mask);
    }
#endif
    // After the SSE2 loop at most 15 bytes are left; without SSE2 this walks the whole range.
    for (; p < end; ++p)
        if (*p == '{' || *p == '%' || *p == '}')
            return p;
    return end;
}
