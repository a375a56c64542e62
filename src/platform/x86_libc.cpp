// The few library functions that GCC may call even in freestanding code
// (struct copies, zeroing, the core's explicit copies), for the builds
// that have no C library to take them from: DOS and Windows, both on x86.
// The string instructions are short (what the DOS image needs) and, with
// ERMSB on current processors, fast for the sizes the core copies. Both
// systems run them with DS = ES (or a flat address space) and DF clear.
#include <stddef.h>

extern "C" {

void* memcpy(void* to, const void* from, size_t n)
{
    void* result = to;
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
    return result;
}

void* memmove(void* to, const void* from, size_t n)
{
    if (to <= from || static_cast<const char*>(from) + n <= to)
        return memcpy(to, from, n);
    void* result = to;
    to = static_cast<char*>(to) + n - 1;
    from = static_cast<const char*>(from) + n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
    return result;
}

void* memset(void* to, int value, size_t n)
{
    void* result = to;
    asm volatile("rep stosb" : "+D"(to), "+c"(n) : "a"(value) : "memory");
    return result;
}

int memcmp(const void* a, const void* b, size_t n)
{
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (; n != 0; --n, ++x, ++y)
        if (*x != *y)
            return *x - *y;
    return 0;
}

}  // extern "C"
