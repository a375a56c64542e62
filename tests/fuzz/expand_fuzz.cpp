// Differential fuzzing of the expansion pass: random templates, random
// environments and random read sizes; the output must equal the plain
// reference's, and be the same whatever the read sizes. The read side's
// byte helpers, which the in-memory platform does not call, are checked on
// the same bytes against plain loops.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bytes.h"
#include "fake_platform.h"
#include "reference.h"

namespace {

const char* const common_names[] = {"A", "B", "AB", "ABC", "K", "K=V", "{X", "A%B", "X", "X_",
                                    "TWELVE_BYTES", "THIRTEEN_BYTE", "SIXTEEN_BYTES__a",
                                    "SIXTEEN_BYTES__b", "SEVENTEEN_BYTES__a", "SEVENTEEN_BYTES__b",
                                    "EIGHTEEN_BYTES____a", "EIGHTEEN_BYTES____b"};
const size_t common_count = sizeof common_names / sizeof common_names[0];

std::string env_name(FuzzedDataProvider& data)
{
    if (data.ConsumeBool())
        return common_names[data.ConsumeIntegralInRange<size_t>(0, common_count - 1)];
    if (data.ConsumeBool())
        return std::string(data.ConsumeIntegralInRange<size_t>(120, 140), 'N');
    return data.ConsumeRandomLengthString(data.ConsumeBool() ? 8 : 140);
}

void fail(const char* what, const std::string& input, const std::string& got,
          const std::string& expected)
{
    std::fprintf(stderr, "%s: input %zu bytes, got %zu bytes, expected %zu bytes\n", what,
                 input.size(), got.size(), expected.size());
    std::abort();
}

// The input's text mode as a system's read path makes it: cut at the
// first Ctrl-Z, its CRs dropped in place.
void check_read_side(const std::string& in)
{
    if (in.empty())
        return;
    std::vector<unsigned char> buf(in.begin(), in.end());
    unsigned char* p = buf.data();
    size_t text = std::min(in.find('\x1A'), in.size());
    if (find_byte(p, p + buf.size(), 0x1A) != p + text)
        fail("Ctrl-Z search differs", in, "", "");
    size_t either = std::min(in.find_first_of(std::string("\r\x1A", 2)), in.size());
    if (find_cr_or_ctrl_z(p, p + buf.size()) != p + either)
        fail("CR or Ctrl-Z search differs", in, "", "");
    std::string kept;
    for (size_t k = 0; k < text; ++k)
        if (in[k] != '\r')
            kept += in[k];
    unsigned char* kept_end = drop_crs(p, p + text, p);
    if (std::string(p, kept_end) != kept)
        fail("CRs dropped differently", in, std::string(p, kept_end), kept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    std::vector<std::string> env;
    for (size_t n = data.ConsumeIntegralInRange<size_t>(0, 6); n > 0; --n) {
        // Values up to about 300 bytes: those of at most 131 are kept in
        // text mode (up to 262 bytes with their LFs), longer ones are not.
        std::string value = data.ConsumeBool() ? data.ConsumeRandomLengthString(12)
                                               : data.ConsumeRandomLengthString(300);
        if (data.ConsumeBool())  // lines of a few bytes, or LFs alone
            for (size_t k = 0; k < value.size(); k += 1 + data.ConsumeIntegralInRange<size_t>(0, 3))
                value[k] = '\n';
        std::string entry = env_name(data) + "=" + value;
        entry.erase(std::remove(entry.begin(), entry.end(), '\0'), entry.end());
        env.push_back(entry);
    }
    std::vector<size_t> sizes;
    for (size_t n = data.ConsumeIntegralInRange<size_t>(1, 4); n > 0; --n)
        sizes.push_back(data.ConsumeBool() ? data.ConsumeIntegralInRange<size_t>(1, 80)
                                           : data.ConsumeIntegralInRange<size_t>(81, 4096));

    fake_run run;
    run.input = data.ConsumeRemainingBytesAsString();
    run.read_sizes = sizes;
    fake_set_environment(env);
    check_read_side(run.input);
    const std::string expected = reference_text_mode(reference_expand(run.input, env));

    // A text that starts with a UTF-16 mark is refused, whatever follows.
    const std::string& in = run.input;
    bool utf16 = in.size() >= 2 && ((in[0] == '\xFF' && in[1] == '\xFE') ||
                                    (in[0] == '\xFE' && in[1] == '\xFF'));
    expand_result result = fake_expand(run);
    if (utf16) {
        if (result != EXPAND_UTF16 || !run.output.empty())
            fail("UTF-16 text not refused", run.input, run.output, "");
        return 0;
    }
    if (result != EXPAND_OK)
        fail("pass failed", run.input, run.output, expected);
    if (run.output != expected)
        fail("output differs from the reference", run.input, run.output, expected);
    if (run.empty_writes != 0)
        fail("empty write", run.input, run.output, expected);

    fake_run whole;
    whole.input = run.input;
    if (fake_expand(whole) != EXPAND_OK || whole.output != run.output)
        fail("output depends on the read sizes", run.input, whole.output, run.output);
    return 0;
}
