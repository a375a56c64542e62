// The one-step path for tags: complete tags whose name has no tag byte
// are settled without the scanner's states. Each build links one
// implementation: quick_tags.cpp (vector marks, Linux and Windows) or
// quick_tags_dos.cpp (short, for the 386).
#ifndef ENVPATCH_QUICK_TAGS_H
#define ENVPATCH_QUICK_TAGS_H

#include "output.h"

// Called by the scanner in Text, with an empty name, at a '{' at q in a
// block that ends at `end`. Settles the tags from there on, with the text
// between them, and stops at the block's end or at the first '{' it does
// not settle, for the states to take. The output goes on from `out`.
pass_point expand_tags(out_cursor out, const unsigned char* q, const unsigned char* end);

#endif
