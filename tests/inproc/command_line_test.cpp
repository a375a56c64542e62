// The command-line splitters of the DOS and Windows start-ups, on one
// table: each tail is split by the DOS rule (the tail alone) and by the
// Windows rule (behind the program's name, in each of the forms a name can
// take). Where the two rules agree a row has one answer.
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
    vector<string> dos;
    vector<string> windows;  // when Windows splits it otherwise
};

split_case both(const char* what, const string& tail, const vector<string>& args)
{
    return {what, tail, args, args};
}

const vector<split_case> tails = {
    both("nothing", "", {}),
    both("blanks only", " \t  \t", {}),
    both("one name", " T.TXT", {"T.TXT"}),
    both("runs of blanks and tabs", "  T.TXT \t  O.TXT \t ", {"T.TXT", "O.TXT"}),
    both("quoted name keeps its blank", " \"NO FILE.TXT\"", {"NO FILE.TXT"}),
    both("quote to the end of the line", " \"A \t B", {"A \t B"}),
    both("backslash makes a quote ordinary", " \\\"Q.TXT", {"\"Q.TXT"}),
    both("escaped quote inside a section", " \"a \\\" b\"", {"a \" b"}),
    both("backslash elsewhere is ordinary", " SUB\\T.TXT C:\\", {"SUB\\T.TXT", "C:\\"}),
    both("backslash at the end", " a\\", {"a\\"}),
    both("no wildcards", " *.TXT ?", {"*.TXT", "?"}),
    both("NUL and bytes above 127 are ordinary", string(" a\0b \xC3\xA9", 7),
         {string("a\0b", 3), "\xC3\xA9"}),
    both("one-letter names in a full DOS tail", string(" a a a a a a a a a a a a a a a a a a a a a"
                                                       " a a a a a a a a a a a a a a a a a a a a a"
                                                       " a a a a a a a a a a a a a a a a a a a a a"),
         vector<string>(63, "a")),
    // Where the rules part.
    {"quote ends the name before it (DOS), joins (Windows)", " NOPE\"T.TXT\"", {"NOPE", "T.TXT"},
     {"NOPET.TXT"}},
    {"doubled backslash before a quote", " a\\\\\"b c\"", {"a\\\"b", "c"}, {"a\\b c"}},
    {"empty arguments", " \"\" T.TXT \"\"", {"T.TXT"}, {"", "T.TXT", ""}},
    {"an empty argument alone", " \"\"", {}, {""}},
    {"a lone quote at the end", " a \"", {"a"}, {"a", ""}},
    {"quoted sections in one name", " a\"b c\"d", {"a", "b c", "d"}, {"ab cd"}},
    {"quotes back to back", " \"a\"\"b\"", {"a", "b"}, {"a\"b"}},
    // What a Windows user types in a batch file.
    {"a quoted folder and the rest of the path", " \"My Dir\"\\t.txt o.txt",
     {"My Dir", "\\t.txt", "o.txt"}, {"My Dir\\t.txt", "o.txt"}},
    {"a quoted folder ending in a backslash", " \"My Dir\\\\\" t", {"My Dir\\\" t"},
     {"My Dir\\", "t"}},
    // The examples of the C runtime's documentation ("Parsing C
    // command-line arguments", learn.microsoft.com; its last row as
    // corrected after MicrosoftDocs/cpp-docs issue 3291, which checked it
    // against CommandLineToArgvW), each with what DOS makes of it.
    {"documented: quoted argument", " \"a b c\" d e", {"a b c", "d", "e"}, {"a b c", "d", "e"}},
    {"documented: escaped quote, escaped backslash", " \"ab\\\"c\" \"\\\\\" d",
     {"ab\"c", "\\\" d"}, {"ab\"c", "\\", "d"}},
    {"documented: backslashes not before a quote", " a\\\\\\b d\"e f\"g h",
     {"a\\\\\\b", "d", "e f", "g", "h"}, {"a\\\\\\b", "de fg", "h"}},
    {"documented: three backslashes and a quote", " a\\\\\\\"b c d", {"a\\\\\"b", "c", "d"},
     {"a\\\"b", "c", "d"}},
    {"documented: four backslashes and a quote", " a\\\\\\\\\"b c\" d e",
     {"a\\\\\\\"b", "c", " d e"}, {"a\\\\b c", "d", "e"}},
    {"documented: a pair of quotes inside a section", " a\"b\"\" c d", {"a", "b", " c d"},
     {"ab\"", "c", "d"}},
};

// Runs the splitter over `line` from `from`, into buffers just as large as
// its contract asks, past which nothing may be written.
typedef int splitter(const char*, size_t, char*, char**, int);

vector<string> split(const string& line, size_t from, splitter* by = split_command_line)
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
    int argc = by(line.data() + from, n, &text[0], argv.data(), 1);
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
        EXPECT_EQ(split(c.tail, 0), c.dos) << c.what;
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
            EXPECT_EQ(split(line, skip_program_name(line.data(), line.size()),
                            split_windows_command_line),
                      c.windows)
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
    EXPECT_EQ(split(line, skip_program_name(line.data(), line.size()), split_windows_command_line),
              vector<string>{"t.txt"});
}

}  // namespace
