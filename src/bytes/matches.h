// The bytes that the searches of generic.h look for, each set once for
// every width: generic.h's hits() compares a vector with them, take() a
// byte of the last few.
#ifndef ENVPATCH_MATCHES_H
#define ENVPATCH_MATCHES_H

struct match_one {
    unsigned char c;
    bool take(unsigned char b) const { return b == c; }
};

struct match_tag_byte {
    bool take(unsigned char b) const { return b == '{' || b == '%' || b == '}'; }
};

#endif
