// Environment names compared byte for byte, as DOS and Linux do: upper
// and lower case are different names (on DOS, SET has already stored them
// in upper case).
#include "platform.h"

// An entry cannot hold NUL, so neither can a name that matches; the loop
// stops at the entry's end before reading past it.
const char* pf_env_value(const char* entry, const unsigned char* name, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        unsigned char b = static_cast<unsigned char>(entry[k]);
        if (b == 0 || b != name[k])
            return nullptr;
    }
    return entry[n] == '=' ? entry + n + 1 : nullptr;
}
