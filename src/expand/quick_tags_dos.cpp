// The one-step path for tags in the DOS build, small and without the
// vector marks of quick_tags.cpp: a complete tag "{%name%}" whose name
// holds no tag byte and ends within the block is settled at once, then
// the text after it up to the next '{'; the scanner's states take
// anything else. On the 386 the states' steps cost more per tag than
// the text between tags costs per byte.
#include "quick_tags.h"

#include "bytes.h"
#include "output.h"
#include "substitute.h"

const unsigned char* expand_tags(const unsigned char* q, const unsigned char* end)
{
    for (;;) {
        // "{%%}" is the shortest tag; the byte after the closing '%' must
        // be in the block to be seen.
        if (end - q < 4 || q[1] != '%')
            return q;
        const unsigned char* name = q + 2;
        const unsigned char* close = find_tag_byte(name, end - 1);
        size_t n = close - name;
        if (close == end - 1 || close[0] != '%' || close[1] != '}' || n > VAR_NAME_MAX)
            return q;
        emit_replacement(look_up_name(name, n));  // the block's padding covers the name's words
        q = emit_text_to_brace(close + 2, end);
        if (q == end)
            return q;
    }
}

void forget_tags()
{
}
