// The one-step path left out (the DOS build, where size counts): every tag
// goes through the scanner's states.
#include "quick_tags.h"

const unsigned char* expand_tags(const unsigned char* q, const unsigned char*)
{
    return q;
}

void forget_tags()
{
}
