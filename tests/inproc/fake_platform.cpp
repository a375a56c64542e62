#include "fake_platform.h"

#include <algorithm>

#include "platform.h"

struct pf_stream {
    fake_run* run;
    size_t offset;
    int reads;
    std::vector<unsigned char> block;  // the one pf_read handed out last
};

bool PF_TEXT_MODE = true;

namespace {

std::vector<std::string> environment;
bool names_ignore_case;

unsigned char folded(unsigned char c)
{
    return names_ignore_case && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

}  // namespace

void fake_set_environment(const std::vector<std::string>& entries, bool ignore_case)
{
    environment = entries;
    names_ignore_case = ignore_case;
}

expand_result fake_expand(fake_run& run)
{
    pf_stream in{&run, 0, 0, {}};
    pf_stream out{&run, 0, 0, {}};
    run.output.clear();
    run.writes = 0;
    run.empty_writes = 0;
    expand_result started = start_input(&in);
    return started != EXPAND_OK ? started : expand_stream(&in, &out);
}

pf_size pf_input_size(const pf_stream* s)
{
    return s->run->input_size;
}

// Each block in a buffer of its own, exactly as large as the contract
// asks, so that the address sanitizer sees any read past its padding.
long pf_read(pf_stream* s, unsigned char** block)
{
    const fake_run& run = *s->run;
    size_t limit = run.read_sizes.empty() ? run.read_size
                                          : run.read_sizes[s->reads % run.read_sizes.size()];
    if (s->reads++ == run.fail_read)
        return -1;
    size_t n = std::min({size_t(PF_CHUNK_SIZE), limit, run.input.size() - s->offset});
    if (n == 0 && s->offset < run.input.size())
        n = 1;  // a read of 0 would mean the end
    s->block.assign(PF_BLOCK_HEADROOM + n + PF_BLOCK_PADDING, 0xEE);
    std::copy_n(s->run->input.data() + s->offset, n, s->block.data() + PF_BLOCK_HEADROOM);
    s->offset += n;
    *block = s->block.data() + PF_BLOCK_HEADROOM;
    return static_cast<long>(n);
}

bool pf_write(pf_stream* s, const unsigned char* p, size_t n)
{
    if (n == 0)
        ++s->run->empty_writes;  // never wanted: on DOS it truncates the file
    if (s->run->writes++ == s->run->fail_write)
        return false;
    s->run->output.append(reinterpret_cast<const char*>(p), n);
    return true;
}

const char* pf_env_entry(size_t index)
{
    return index < environment.size() ? environment[index].c_str() : nullptr;
}

// The character at p (at most `left` bytes) as it compares, and its size.
// Without regard to case, U+0131 (dotless i, C4 B1) is taken for 'I', as
// a host whose rule folds letters beyond ASCII may take such a letter for
// an ASCII one of another length.
unsigned char compared(const unsigned char* p, size_t left, size_t& size)
{
    size = 1;
    if (names_ignore_case && left >= 2 && p[0] == 0xC4 && p[1] == 0xB1) {
        size = 2;
        return 'I';
    }
    return folded(p[0]);
}

const char* pf_env_value(const char* entry, const unsigned char* name, size_t n)
{
    const unsigned char* e = reinterpret_cast<const unsigned char*>(entry);
    size_t i = 0, k = 0;  // in the name, in the entry
    while (i < n) {
        size_t a, b;
        if (e[k] == 0 || compared(name + i, n - i, a) != compared(e + k, 2, b))
            return nullptr;
        i += a;
        k += b;
    }
    return e[k] == '=' ? entry + k + 1 : nullptr;
}
