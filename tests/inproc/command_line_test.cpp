// The command-line splitter of the DOS and Windows start-ups, on one table:
// each tail is split as DOS gives it (the tail alone) and as Windows does
// (behind the program's name, in each of the forms a name can take).
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

using std::string;
using std::vector;

struct split_case {
    const char* what;
    string tail;
    vector<string> args;
};

const vector<split_case> tails = {
    {"nothing", "", {}},
    {"blanks only", " \t  \t", {}},
    {"one name", " T.TXT", {"T.TXT"}},
    {"runs of blanks and tabs", "  T.TXT \t  O.TXT \t ", {"T.TXT", "O.TXT"}},
    {"quoted name keeps its blank", " \"NO FILE.TXT\"", {"NO FILE.TXT"}},
    {"quote ends the name before it", " NOPE\"T.TXT\"", {"NOPE", "T.TXT"}},
    {"quote to the end of the line", " \"A \t B", {"A \t B"}},
    {"backslash makes a quote ordinary", " \\\"Q.TXT", {"\"Q.TXT"}},
    {"escaped quote inside a section", " \"a \\\" b\"", {"a \" b"}},
    {"backslash elsewhere is ordinary", " SUB\\T.TXT C:\\", {"SUB\\T.TXT", "C:\\"}},
    {"backslash at the end", " a\\", {"a\\"}},
    {"doubled backslash before a quote", " a\\\\\"b c\"", {"a\\\"b", "c"}},
    {"no empty argument", " \"\" T.TXT \"\"", {"T.TXT"}},
    {"quoted sections make three names", " a\"b c\"d", {"a", "b c", "d"}},
    {"quotes back to back", " \"a\"\"b\"", {"a", "b"}},
    {"no wildcards", " *.TXT ?", {"*.TXT", "?"}},
    {"NUL and bytes above 127 are ordinary", string(" a\0b \xC3\xA9", 7),
     {string("a\0b", 3), "\xC3\xA9"}},
    {"one-letter names in a full DOS tail", string(" a a a a a a a a a a a a a a a a a a a a a"
                                                   " a a a a a a a a a a a a a a a a a a a a a"
                                                   " a a a a a a a a a a a a a a a a a a a a a"),
     vector<string>(63, "a")},
};

// Runs the splitter over `line` from `from`, into buffers just as large as
// its contract asks, past which nothing may be written.
vector<string> split(const string& line, size_t from)
{
    size_t n = line.size() - from;
    const char guard = '\x55';
    string text(n + 1 + 16, guard);
    vector<char*> argv(1 + (n + 1) / 2 + 1 + 4, nullptr);
    char program[] = "program";
    argv[0] = program;
    char sentinel = 0;
    for (size_t i = 1 + (n + 1) / 2 + 1; i < argv.size(); ++i)
        argv[i] = &sentinel;
    int argc = split_command_line(line.data() + from, n, &text[0], argv.data(), 1);
    EXPECT_EQ(argv[argc], nullptr);
    for (size_t i = n + 1; i < text.size(); ++i)
        EXPECT_EQ(text[i], guard) << "text written past its n + 1 bytes";
    for (size_t i = 1 + (n + 1) / 2 + 1; i < argv.size(); ++i)
        EXPECT_EQ(argv[i], &sentinel) << "argv written past its room";
    vector<string> args;
    // The arguments lie back to back, each ended by a NUL: one holding a
    // NUL (never the last in the table) runs up to the next one's start.
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i], i + 1 < argc ? argv[i + 1] - 1 : argv[i] + strlen(argv[i]));
    return args;
}

TEST(CommandLine, DosTail)
{
    for (const split_case& c : tails)
        EXPECT_EQ(split(c.tail, 0), c.args) << c.what;
}

TEST(CommandLine, WindowsLineAfterEachFormOfTheName)
{
    const vector<string> names = {
        "envpatch.exe", "C:\\TOOLS\\ENVPATCH.EXE", "\"C:\\Program Files\\envpatch.exe\"",
        "\"envpatch\"", "\"\"",
    };
    for (const string& name : names) {
        for (const split_case& c : tails) {
            string line = name + c.tail;
            EXPECT_EQ(split(line, skip_program_name(line.data(), line.size())), c.args)
                << c.what << ", after " << name;
        }
    }
}

TEST(CommandLine, WindowsProgramName)
{
    struct name_case {
        const char* what;
        string line;
        size_t rest;  // where the arguments start
    };
    const vector<name_case> cases = {
        {"empty line", "", 0},
        {"name alone", "envpatch.exe", 12},
        {"ends at a blank", "a.exe b", 5},
        {"ends at a tab", "a.exe\tb", 5},
        {"a quote inside a plain name belongs to it", "a\"b c\" d", 3},
        {"quoted name with blanks", "\"C:\\a b\\e.exe\" t", 14},
        {"text right after the closing quote is an argument", "\"e.exe\"t.txt", 7},
        {"quoted name without its closing quote", "\"C:\\a b", 7},
        {"leading blank: the name is empty", " e.exe t", 0},
        {"a backslash does not escape the name's quote", "\"a\\\" b", 4},
    };
    for (const name_case& c : cases)
        EXPECT_EQ(skip_program_name(c.line.data(), c.line.size()), c.rest) << c.what;
    string line = "\"e.exe\"t.txt";
    EXPECT_EQ(split(line, skip_program_name(line.data(), line.size())), vector<string>{"t.txt"});
}

}  // namespace
