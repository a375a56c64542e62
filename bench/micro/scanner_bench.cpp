// Microbenchmark of the expansion pass in-process (Google Benchmark), for
// tuning the scanner without process start-up, files or the kernel:
//     cmake --build build --target scanner_bench && build/bench/scanner_bench
// The whole-process comparison that counts is bench/run.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "fake_platform.h"

namespace {

const std::vector<std::string> environment = {"HOST=example.org", "PORT=8080", "USER=bob",
                                              "HOME_DIR=/home/bob", "A=1", "B=22"};
const char* const names[] = {"HOST", "PORT", "USER", "HOME_DIR", "A", "B", "NOT_SET"};

std::string make_input(int tag_every_words, size_t size)
{
    std::mt19937 rng(1);
    const char* const words[] = {"alpha", "beta", "gamma", "server", "port", "config"};
    std::string s;
    for (size_t w = 0; s.size() < size; ++w) {
        if (tag_every_words && w % tag_every_words == 0)
            s += std::string("{%") + names[rng() % 7] + "%}";
        s += words[rng() % 6];
        s += rng() % 6 == 0 ? '\n' : ' ';
    }
    return s;
}

// Out of line, so that a profiler can count the pass alone.
__attribute__((noinline)) void measured_pass(fake_run& r)
{
    fake_expand(r);
}

void run(benchmark::State& state, int tag_every_words)
{
    fake_set_environment(environment);
    fake_run r;
    r.input = make_input(tag_every_words, 4 << 20);
    r.read_size = 64 * 1024;
    for (auto _ : state) {
        measured_pass(r);
        benchmark::DoNotOptimize(r.output.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.input.size()));
}

void typical(benchmark::State& state) { run(state, 12); }
void dense(benchmark::State& state) { run(state, 1); }
void plain(benchmark::State& state) { run(state, 0); }

BENCHMARK(typical);
BENCHMARK(dense);
BENCHMARK(plain);

}  // namespace

BENCHMARK_MAIN();
