// The system under bench/dos_count: the pass of ENVPATCH.COM, compiled as
// the COM's is but for 32-bit Linux, so that valgrind can count what it
// executes. (gcc's -m16 code is its -m32 code behind operand-size
// prefixes: the same instructions, one for one.) Where DOS does the work
// outside the emulated CPU (reads, writes, the environment's copy), so
// does this: the template is read into memory whole before the count that
// matters starts, blocks are handed out from there, and output goes out
// in one system call a block. No C library: the 386 build has none.
#include <stdint.h>

#include "bytes.h"
#include "platform.h"
#include "scanner.h"

struct pf_stream {
    int fd;
};

namespace {

typedef unsigned char byte;

long sys(long number, long a, long b, long c)
{
    long r;
    asm volatile("int $0x80" : "=a"(r) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
    return r;
}

enum { SYS_EXIT = 1, SYS_READ = 3, SYS_WRITE = 4, TEMPLATE_MAX = 8 << 20 };

// The template, with room in front of it for a block's headroom and a
// block's padding behind it.
byte input[64 + TEMPLATE_MAX + 64];
size_t input_size, input_at;
pf_stream in = {0}, out = {1};

const char* const environment[] = {"USER=bob", "HOST=example.org", "PORT=8080",
                                   "HOME=C:\\HOME\\BOB", nullptr};

}  // namespace

// As DOS gives it for the template, a file.
#if !defined(NO_INPUT_SIZE)
pf_size pf_input_size(const pf_stream*)
{
    return input_size;
}
#endif

long pf_read(pf_stream*, unsigned char** block)
{
    byte* b = input + 64 + input_at;
    *block = b;
    size_t n = input_size - input_at;
    if (n > PF_CHUNK_SIZE)
        n = PF_CHUNK_SIZE;
    input_at += n;
#if defined(COOK_IN_SYSTEM)
    // Before the core took text mode over, the system's read did it.
    static bool ended;
    if (ended)
        return 0;
    byte* end = b + n;
    byte* text_end = const_cast<byte*>(find_byte(b, end, 0x1A));
    if (text_end != end || n == 0)
        ended = true;
    n = drop_crs(b, text_end, b) - b;
    if (n == 0 && !ended)
        return pf_read(nullptr, block);
#endif
    return long(n);
}

bool pf_write(pf_stream* s, const unsigned char* p, size_t n)
{
    return sys(SYS_WRITE, s->fd, long(p), long(n)) == long(n);
}

bool pf_close(pf_stream*)
{
    return true;
}

void pf_error_write(const char* p, size_t n)
{
    sys(SYS_WRITE, 2, long(p), long(n));
}

const char* pf_env_entry(size_t index)
{
    return index < sizeof environment / sizeof environment[0] ? environment[index] : nullptr;
}

const char* pf_error_text()
{
    return nullptr;
}

void pf_exit(int status)
{
    sys(SYS_EXIT, status, 0, 0);
    __builtin_unreachable();
}

// The template comes on standard input, the output goes to standard
// output; the status is the pass's result.
extern "C" [[noreturn]] void _start()
{
    for (;;) {
        long got = sys(SYS_READ, 0, long(input + 64 + input_size), TEMPLATE_MAX - input_size);
        if (got <= 0)
            break;
        input_size += size_t(got);
    }
    expand_result r = start_input(&in);
    if (r == EXPAND_OK)
        r = expand_stream(&in, &out);
    pf_exit(int(r));
}
