// Differential fuzzing of the expansion pass: random templates, random
// environments and random read sizes; the output must equal the plain
// reference's, and be the same whatever the read sizes; with MS-DOS text
// mode on the way in and out, as DOS and Windows have it, and without, as
// Linux.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fake_platform.h"
#include "names_met.h"
#include "reference.h"
#include "substitute.h"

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

    // Some runs replace only some names (--only), all keep the names met
    // (--list, --fail-unset).
    std::vector<std::string> only;
    if (data.ConsumeBool()) {
        for (size_t n = data.ConsumeIntegralInRange<size_t>(1, 4); n > 0; --n) {
            std::string name = data.ConsumeBool()
                                       ? common_names[data.ConsumeIntegralInRange<size_t>(0, common_count - 1)]
                                       : data.ConsumeRandomLengthString(6);
            if (!name.empty() && name.find(',') == std::string::npos && name.find('\0') == std::string::npos)
                only.push_back(name);
        }
    }
    std::string lists;
    for (const std::string& name : only)
        lists += (lists.empty() ? "" : ",") + name;
    const char* list = lists.c_str();
    replace_only(&list, only.empty() ? 0 : 1);

    PF_TEXT_MODE = data.ConsumeBool();
    // Some templates several times over, so that their tags fill windows
    // of kilobytes for the walk (bytes as they stand, at AVX2 and
    // AVX-512), with the block and output sizes of the fuzzer's build.
    size_t copies = data.ConsumeBool() ? data.ConsumeIntegralInRange<size_t>(2, 24) : 1;
    fake_run run;
    const std::string once = data.ConsumeRemainingBytesAsString();
    for (size_t k = 0; k < copies; ++k)
        run.input += once;
    run.read_sizes = sizes;
    fake_set_environment(env);
    std::vector<reference_name> met;
    const std::string expected =
            PF_TEXT_MODE ? reference_text_mode(reference_expand(reference_read_text(run.input), env, &only, &met))
                         : reference_expand(run.input, env, &only, &met);
    keep_names_met(true);

    // UTF-16 is refused, whatever follows.
    expand_result result = fake_expand(run);
    if (reference_utf16(run.input)) {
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
    // The names met, in order; where more were met than the room holds,
    // those it holds are the first.
    std::vector<reference_name> got;
    size_t at = 0;
    name_met_entry entry;
    while (next_name_met(at, entry))
        got.push_back({std::string(reinterpret_cast<const char*>(entry.bytes), entry.length), entry.placeholder});
    bool cut = names_met_overflowed();
    if (cut ? got.size() > met.size() || !std::equal(got.begin(), got.end(), met.begin()) : got != met) {
        std::fprintf(stderr, "%zu names kept%s, %zu expected\n", got.size(), cut ? " (cut)" : "", met.size());
        for (size_t k = 0; k < got.size() && k < met.size(); ++k)
            if (!(got[k] == met[k]))
                std::fprintf(stderr, "name %zu differs: %zu bytes (%d), expected %zu bytes (%d)\n", k,
                             got[k].name.size(), got[k].placeholder, met[k].name.size(), met[k].placeholder);
        fail("names met differ from the reference", run.input, "", "");
    }

    keep_names_met(false);
    fake_run whole;
    whole.input = run.input;
    if (fake_expand(whole) != EXPAND_OK || whole.output != run.output)
        fail("output depends on the read sizes", run.input, whole.output, run.output);
    return 0;
}
