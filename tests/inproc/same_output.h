// Comparing outputs of any length. GoogleTest's EXPECT_EQ on two strings
// of many lines prints their diff, whose cost grows with the product of
// their line counts: for outputs of tens of KB a single failure takes
// minutes and gigabytes. This reports what a reader needs instead: both
// lengths, the offset of the first difference and the bytes of each side
// around it.
//
//     EXPECT_PRED_FORMAT2(same_output, actual, expected) << context;
#ifndef ENVPATCH_SAME_OUTPUT_H
#define ENVPATCH_SAME_OUTPUT_H

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

// Bytes [from, from + n) of s, printable ASCII as it stands and every
// other byte as an escape, with "..." where s goes on.
inline std::string shown_bytes(const std::string& s, size_t from, size_t n)
{
    std::string r = from > 0 ? "..." : "";
    r += '"';
    for (size_t k = from; k < s.size() && k < from + n; ++k) {
        unsigned char c = static_cast<unsigned char>(s[k]);
        char escape[8];
        if (c == '\n')
            r += "\\n";
        else if (c == '\r')
            r += "\\r";
        else if (c == '"' || c == '\\')
            (r += '\\') += char(c);
        else if (c >= 0x20 && c < 0x7F)
            r += char(c);
        else {
            snprintf(escape, sizeof escape, "\\x%02X", c);
            r += escape;
        }
    }
    r += '"';
    if (from + n < s.size())
        r += "...";
    return r;
}

inline ::testing::AssertionResult same_output(const char* actual_text, const char* expected_text,
                                              const std::string& actual, const std::string& expected)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    // About 40 bytes of each side: 16 before the difference, 24 from it.
    const size_t before = 16, shown = 40;
    size_t from = at > before ? at - before : 0;
    return ::testing::AssertionFailure()
           << actual_text << " differs from " << expected_text << " first at offset " << at << "\n"
           << "    actual: " << actual.size() << " bytes, from offset " << from << ": "
           << shown_bytes(actual, from, shown) << "\n"
           << "  expected: " << expected.size() << " bytes, from offset " << from << ": "
           << shown_bytes(expected, from, shown);
}

#endif
