// The one-step path left out: every tag goes through the scanner's
// states (the small-block tests, which check the states alone).
#include "quick_tags.h"

const unsigned char* expand_tags(const unsigned char* q, const unsigned char*)
{
    return q;
}

void forget_tags()
{
}
