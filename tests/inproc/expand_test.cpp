// The expansion pass in-process: each case runs with reads of many sizes,
// so that every tag, pair and value also falls across a block boundary.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "../fuzz/reference.h"
#include "bytes.h"
#include "fake_platform.h"
#include "names_met.h"
#include "same_output.h"
#include "substitute.h"

namespace {

using std::string;

const std::vector<string> default_environment = {
    "A=1", "B=2", "USER=Bob", "ABCD=9", "K=V=W", "EMPTY=", "SPACED= 50% off ",
    "TAG={%B%}", "lower=x", "LINES=a\nb\n\n{c\n",
    "NAME_OF_15_BYTE=15", "NAME_OF_16_BYTES=16", "NAME_OF_17_BYTES_=17",
    "TWELVE_BYTES=12", "THIRTEEN_BYTE=13",
    // A longer name first, so that a match must see the '=' right after.
    "X_=under", "X=plain",
    // Names of 16 to 18 bytes that differ in their last byte only.
    "SIXTEEN_BYTES__a=16a", "SIXTEEN_BYTES__b=16b",
    "SEVENTEEN_BYTES__a=17a", "SEVENTEEN_BYTES__b=17b",
    "EIGHTEEN_BYTES____a=18a", "EIGHTEEN_BYTES____b=18b",
};

struct expand_case {
    const char* what;
    string input;
    string expected;
};

string crlf(const string& s)
{
    string r;
    for (char c : s) {
        if (c == '\n')
            r += '\r';
        r += c;
    }
    return r;
}

// What the pass writes for a result with "\n" line ends: in text mode
// every line end as CR LF, else the bytes as they are.
string out(const string& s)
{
    return PF_TEXT_MODE ? crlf(s) : s;
}

// Sets the text mode for the passes of one scope, and back to the usual
// one (text mode, which most tests take) after it.
struct text_mode_as {
    explicit text_mode_as(bool on) { PF_TEXT_MODE = on; }
    ~text_mode_as() { PF_TEXT_MODE = true; }
};

string repeat(const string& s, size_t n)
{
    string r;
    for (size_t i = 0; i < n; ++i)
        r += s;
    return r;
}

// The read sizes of every table: bytes one at a time, sizes that split
// the pairs, the words of a name and the 8 bytes that the start gathers,
// a block of the DOS build's size, and all of it at once.
const std::vector<size_t> read_sizes = {1, 2, 3, 7, 2047, size_t(1) << 20};

// A row's words as a test's name: letters and digits, '_' for the rest.
string test_name(const char* what)
{
    string name;
    for (const char* p = what; *p != '\0'; ++p)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

const string name_127 = repeat("N", 127);
const string name_128 = repeat("N", 128);
const string long_value = repeat("v", 5000);
const string nul(1, '\0');

// Cases from above back to back, each leaving no name behind, so that tags
// that are settled, abandoned or broken share blocks.
const string dense_mix = "{x%}a{%}b{%A%}x{%B%}{{%A%}{%A%B%}{%B%}y\n{%%}{%{X%}{%AB}x{%CD%}{%TAG%}"
                         "50% off, a}b, %} and }% {x { %{{%LINES%}{%" + name_127 + "%}{%A%}\n";
const string dense_mix_out = "{x%}ab1x2{1B[%AB%]y\n[%%][%{X%]x9{%B%}"
                             "50% off, a}b, %} and }% {x { %{a\nb\n\n{c\n[%" + name_127 + "%]1\n";

// Tags at every spacing from none to more than a vector, so that the text
// between them is copied at every length and its '{' falls on every byte
// of a vector.
string tags_spaced(const string& tag, const string& text)
{
    string r;
    for (size_t k = 0; k <= 17; ++k)
        r += repeat(tag + repeat(text, k), 12);
    return r;
}

// Tags close together with one LF in the text after each, at every place
// the one-step copy of that text can hold it.
string one_lf_between(const string& tag)
{
    string r;
    for (size_t k = 0; k < 14; ++k)
        r += repeat(tag + repeat("t", k) + "\n" + repeat("u", 13 - k), 4);
    return r;
}

const std::vector<expand_case> cases = {
    {"plain tag", "Hello {%USER%} world\n", "Hello Bob world\n"},
    {"case matters", "{%user%}{%lower%}{%LOWER%}", "[%user%]x[%LOWER%]"},
    {"unset name", "{%UNSET%}", "[%UNSET%]"},
    {"empty name", "{%%}", "[%%]"},
    {"empty value", "{%EMPTY%}", "[%EMPTY%]"},
    {"value kept as it is", "<{%SPACED%}>", "< 50% off >"},
    {"lone specials", "50% off, a}b, %} and }% {x { %{", "50% off, a}b, %} and }% {x { %{"},
    {"two tags", "{%A%} {%B%}", "1 2"},
    {"brace after tag", "{%A%}}", "1}"},
    {"brace before tag", "{{%A%}", "{1"},
    {"abandoned by %: name kept", "{%A%B%}{%B%}", "B[%AB%]"},
    {"abandoned by % and text", "{%A%x%}{%B%}", "x[%AB%]"},
    {"abandoned by a new tag", "{%A{%B%}{%B%}", "B[%AB%]"},
    {"abandoned by }", "{%AB}x{%CD%}", "x9"},
    {"open state copies text", "{%A%xy}z", "xyz"},
    {"value not rescanned", "{%TAG%}", "{%B%}"},
    {"name over a line end", "x{%NA\nME%}y\n", "x[%NA\nME%]y\n"},
    {"no final line end", "abc{%A%}", "abc1"},
    {"empty input", "", ""},
    {"open tag at the end dropped", "ab{%A\n", "ab"},
    {"end right after {", "ab{", "ab{"},
    {"end right after {%", "ab{%", "ab"},
    {"end inside a tag after %", "ab{%A%", "ab"},
    {"brace inside a name", "{%{X%}", "[%{X%]"},
    {"equals in name", "{%K%}|{%K=V%}", "V=W|W"},
    {"NUL copied", "ab" + nul + "cd\nef", "ab" + nul + "cd\nef"},
    {"NUL in a name", "{%A" + nul + "B%}", "[%A" + nul + "B%]"},
    {"NUL name prefix finds nothing", "{%A" + nul + "%}", "[%A" + nul + "%]"},
    {"names around 16 bytes", "{%NAME_OF_15_BYTE%}{%NAME_OF_16_BYTES%}{%NAME_OF_17_BYTES_%}"
                              "{%NAME_OF_15_BYTES%}{%NAME_OF_16_BYTES_%}",
     "151617[%NAME_OF_15_BYTES%][%NAME_OF_16_BYTES_%]"},
    {"127-byte name", "{%" + name_127 + "%}", "[%" + name_127 + "%]"},
    {"128-byte name is overlong", "{%" + name_128 + "%}", "[%" + name_127 + "%]"},
    {"overlong mark cleared by expansion", "{%" + name_128 + "%}{%A%}", "[%" + name_127 + "%]1"},
    {"overlong mark kept by abandoning", "{%" + name_128 + "}{%A%}", "[%" + name_127 + "%]"},
    {"long line", repeat("x", 10000) + "{%A%}" + repeat("y", 10000),
     repeat("x", 10000) + "1" + repeat("y", 10000)},
    {"pair at 2047/2048", repeat("x", 2046) + "{%A%}\n", repeat("x", 2046) + "1\n"},
    {"line ends everywhere", repeat("ab\ncdefghijklmnopq\n\n{x", 40) + "{%A%}" + repeat("\n", 40),
     repeat("ab\ncdefghijklmnopq\n\n{x", 40) + "1" + repeat("\n", 40)},
    {"line ends in values", "{%LINES%}|{%LINES%}", "a\nb\n\n{c\n|a\nb\n\n{c\n"},
    {"many tags", repeat("{%A%}{%UNSET%}", 3000), repeat("1[%UNSET%]", 3000)},
    {"dense mix of tags", repeat(dense_mix, 40), repeat(dense_mix_out, 40)},
    {"tags at every spacing", tags_spaced("{%A%}", "t"), tags_spaced("1", "t")},
    {"line ends between tags", tags_spaced("{%B%}", "\nt"), tags_spaced("2", "\nt")},
    {"one LF at every place between tags", one_lf_between("{%A%}"), one_lf_between("1")},
    {"text like the key of a longer name", "{%{{{{" + repeat(nul, 12) + "%}.{{{{" + repeat("x", 40),
     "[%{{{{" + repeat(nul, 12) + "%].{{{{" + repeat("x", 40)},
    {"a name that a longer one starts with", "{%X%}{%X_%}{%X%}.{%X_%}{%X%}", "plainunderplain.underplain"},
    {"names of 16 to 18 bytes apart by their last byte",
     repeat("{%SIXTEEN_BYTES__a%}{%SIXTEEN_BYTES__b%}{%SIXTEEN_BYTES__c%}"
            "{%SEVENTEEN_BYTES__a%}{%SEVENTEEN_BYTES__b%}{%SEVENTEEN_BYTES__c%}."
            "{%EIGHTEEN_BYTES____a%}{%EIGHTEEN_BYTES____b%}{%EIGHTEEN_BYTES____c%}", 3),
     repeat("16a16b[%SIXTEEN_BYTES__c%]17a17b[%SEVENTEEN_BYTES__c%].18a18b[%EIGHTEEN_BYTES____c%]", 3)},
    // More names than the one- and two-slot caches hold, used in turn.
    {"names taking turns in few slots", repeat("{%A%}{%B%}{%USER%}{%K%}{%lower%}{%A%}{%UNSET%},", 20),
     repeat("12BobV=Wx1[%UNSET%],", 20)},
    {"names around 12 bytes, close together",
     repeat("{%TWELVE_BYTES%}.{%THIRTEEN_BYTE%}.{%TWELVE_BYTEZ%}.{%ELEVEN_BYTE%}", 8),
     repeat("12.13.[%TWELVE_BYTEZ%].[%ELEVEN_BYTE%]", 8)},
};

// Long values, with and without many LFs (131 LFs are 262 bytes of
// output, the most that is kept in text mode), where the output block is
// nearly full and where the input's block ends; with short tags close
// together after them.
TEST(Expand, LongValuesAtBlockEnds)
{
    const string lfs_131(131, '\n');
    const string lines_200 = repeat("a\n", 100);
    const string words_300 = repeat("ab\n", 100);
    const string v_100(100, 'v');
    const string v_132(132, 'w');
    fake_set_environment({"LF=" + lfs_131, "LINES=" + lines_200, "WORDS=" + words_300,
                          "V=" + v_100, "W=" + v_132, "A=1", "Q=" + string(64, 'q')});
    // The longest value that the one-step path copies as one block, in
    // runs of tags that come close together and less so.
    const string q_64(64, 'q');
    const string text_20(20, 't');
    const string tags = repeat("{%Q%}" + text_20, 8) + repeat("{%Q%}.", 20) +
                        "{%LF%}{%V%}{%A%}.{%LINES%}{%A%}{%W%}{%WORDS%}{%A%}{%A%}\n";
    const string values = repeat(q_64 + text_20, 8) + repeat(q_64 + ".", 20) +
                          lfs_131 + v_100 + "1." + lines_200 + "1" + v_132 + words_300 + "11\n";
    // The text before the tags fills the output block to `left` bytes
    // short of its end (64 KB in these builds): with a line of x's the
    // input's block ends there as well, with LFs (two bytes of output
    // each) the output fills while the tags are well inside the block.
    const size_t block = 64 * 1024;
    for (bool text_mode : {true, false})
    for (const string filler : {"x", "\n"}) {
        for (size_t left : {2000, 1500, 1000, 700, 300, 263, 140, 100, 70, 64, 40, 20, 6, 3, 0}) {
            text_mode_as mode(text_mode);
            size_t before = filler == "x" || !text_mode ? block - left : (block - left) / 2;
            for (size_t read_size : read_sizes) {
                fake_run run;
                run.input = repeat(filler, before) + repeat(tags, 3);
                run.read_size = read_size;
                ASSERT_EQ(fake_expand(run), EXPAND_OK);
                EXPECT_PRED_FORMAT2(same_output, run.output,
                                    out(repeat(filler, before) + repeat(values, 3)))
                        << before << " bytes of " << (filler == "x" ? "x" : "LF") << ", reads of "
                        << read_size << (text_mode ? "" : ", no text mode");
                EXPECT_EQ(run.empty_writes, 0);
            }
        }
    }
}

// An overlong name that matches a variable by its first 127 bytes must
// not take that variable's value.
TEST(Expand, OverlongNameMatchesNothing)
{
    fake_set_environment({name_127 + "=wrong"});
    fake_run run;
    run.input = "{%" + name_128 + "%}|{%" + name_127 + "%}";
    ASSERT_EQ(fake_expand(run), EXPAND_OK);
    EXPECT_EQ(run.output, "[%" + name_127 + "%]|wrong");
}

// Each pass looks its names up afresh: the environment may differ.
TEST(Expand, EachPassSeesItsOwnEnvironment)
{
    for (const char* value : {"1", "2", ""}) {
        fake_set_environment({string("A=") + value});
        fake_run run;
        run.input = repeat("{%A%}.", 30);
        ASSERT_EQ(fake_expand(run), EXPAND_OK);
        EXPECT_EQ(run.output, repeat(*value ? string(value) + "." : "[%A%].", 30)) << value;
    }
}

TEST(Expand, ValuesAndNamesOfAnyLength)
{
    fake_set_environment({"LONG=" + long_value});
    for (size_t read_size : read_sizes) {
        fake_run run;
        run.read_size = read_size;
        run.input = "<{%LONG%}>{%" + repeat("n", 100000) + "%}." + "{%" + repeat("o", 300000);
        ASSERT_EQ(fake_expand(run), EXPAND_OK);
        EXPECT_PRED_FORMAT2(same_output, run.output,
                            "<" + long_value + ">[%" + repeat("n", 127) + "%].");
        EXPECT_EQ(run.empty_writes, 0);
    }
}

// Rows that each show one way the lookups, their caches and the one-step
// paths can go wrong, with the smallest environment and template that
// shows it.
struct named_row {
    const char* id;  // the test's name
    std::vector<string> environment;
    string input;
    string expected;
    bool ignore_case = false;  // names compared as on Windows
};

// Names of 18 bytes that differ in byte 16 alone: their first words, their
// length and the bytes their hash takes from the end and the middle are
// the same, so they meet in one lookup slot and only the compare of the
// bytes past the words tells them apart.
const string name_18_a = "0123456789ABCDEF" "aZ";
const string name_18_b = "0123456789ABCDEF" "bZ";

// LFs that bring the output (64 KB in the host's builds) to within `left`
// bytes of its end after a first "{%A%}" with A=1.
string lfs_leaving(size_t left)
{
    return repeat("\n", (64 * 1024 - 1 - left) / 2);
}

// `count` entries "F<k>=f<k>", for an environment larger than a table.
std::vector<string> fillers(size_t count)
{
    std::vector<string> r;
    for (size_t k = 0; k < count; ++k)
        r.push_back("F" + std::to_string(k) + "=f" + std::to_string(k));
    return r;
}

std::vector<string> joined(std::initializer_list<std::vector<string>> parts)
{
    std::vector<string> r;
    for (const std::vector<string>& part : parts)
        r.insert(r.end(), part.begin(), part.end());
    return r;
}

// Short names whose tags' keys take the same slot of the table of
// lookups: more of them than the few slots a name may live in.
// (In the slot `wanted`, or where SIZE_MAX, in the first name's.)
std::vector<string> names_in_one_slot(size_t count, size_t wanted = SIZE_MAX)
{
    std::vector<string> names;
    size_t home = wanted;
    for (size_t k = 0; names.size() < count; ++k) {
        string name = "C" + std::to_string(k);
        string tag = "{%" + name + "%}" + string(NAME_READ_SIZE, '\0');
        size_t slot = slot_for<PF_NAME_CACHE_SLOTS>(
                tag_key(reinterpret_cast<const unsigned char*>(tag.data()), name.size()), 0);
        if (home == SIZE_MAX)
            home = slot;
        if (slot == home)
            names.push_back(name);
    }
    return names;
}

// The slots a name may live in run on past the table's last one to its
// first: names whose home is the last slot.
named_row colliding_names(const char* id = "NamesInOneSlotOfTheLookups", size_t slot = SIZE_MAX)
{
    named_row row{id, {}, "", ""};
    std::vector<string> names = names_in_one_slot(7, slot);
    for (size_t k = 0; k < names.size(); ++k)
        row.environment.push_back(names[k] + "=" + std::to_string(k));
    // Each in turn, back to back and apart, the last one unset.
    row.environment.pop_back();
    for (size_t round = 0; round < 3; ++round) {
        for (size_t k = 0; k < names.size(); ++k) {
            row.input += "{%" + names[k] + "%}" + (round == 1 ? "." : "");
            row.expected += (k + 1 < names.size() ? std::to_string(k) : "[%" + names[k] + "%]") +
                            (round == 1 ? "." : "");
        }
    }
    return row;
}

// Unset names of `from` to `to` bytes: placeholders four bytes longer.
named_row placeholders_of(size_t from, size_t to)
{
    named_row row{"PlaceholdersOf65To80Bytes", {"A=1"}, "", ""};
    for (size_t n = from; n <= to; ++n) {
        row.input += "{%" + repeat("P", n) + "%}{%A%}\n";
        row.expected += "[%" + repeat("P", n) + "%]1\n";
    }
    return row;
}

// More entries than the host's index holds (two thirds of its 32,768
// slots) and more names than the host's table of lookups keeps, among
// them names past the index and one set twice, once in it and once past.
named_row more_names_than_any_table()
{
    named_row row{"MoreNamesThanAnyTableHolds", joined({{"LATE=first"}, fillers(25000), {"LATE=second"}}),
                  "", ""};
    for (size_t k = 0; k < 25000; k += 251) {
        row.input += "{%F" + std::to_string(k) + "%}{%F" + std::to_string(24999 - k) + "%}.";
        row.expected += "f" + std::to_string(k) + "f" + std::to_string(24999 - k) + ".";
    }
    row.input = row.input + "{%LATE%}{%F25000%}" + row.input;
    row.expected = row.expected + "first[%F25000%]" + row.expected;
    return row;
}

// Templates for the walk over the tags of a window (where bytes go out as
// they stand, at the levels that walk). It starts at the second tag of a
// template, the text after the first being 16 to 1,023 bytes long, and
// takes the text from there in windows of 4,096 bytes: each region below
// is one window, its tags all inside it unless a row puts one across.
const std::vector<string> walk_environment = {
    "A=1", "B=22", "LONG=" + repeat("L", 100), "V60=" + repeat("v", 60),
    "NAME_OF_16_BYTES=16", "C=333"};

struct walk_template {
    string input, expected;
    void text(const string& s)
    {
        input += s;
        expected += s;
    }
    void tag(const string& name, const string& value)
    {
        input += "{%" + name + "%}";
        expected += value;
    }
    // Text of n bytes: words, line ends, and the bytes that are text
    // outside a tag ('%', '}', a '{' before anything but '%').
    void filler(size_t n)
    {
        static const string words =
                "alpha 50% beta}\ngamma delta%\nepsilon zeta eta theta {x} iota kappa\n";
        for (size_t k = 0; k < n; ++k)
            text(string(1, words[input.size() % words.size()]));
    }
    void filler_to(size_t at)
    {
        if (at < input.size())
            abort();  // a row that does not add up
        filler(at - input.size());
    }
};

// The tags of a region, in turn: seen before or not, short and long
// values, a long name, an unset name.
void next_tag(walk_template& w, size_t k)
{
    static const char* const names[] = {"A", "B", "LONG", "V60", "NAME_OF_16_BYTES", "UNSET", "C"};
    static const string values[] = {"1", "22", repeat("L", 100), repeat("v", 60), "16", "[%UNSET%]", "333"};
    w.tag(names[k % 7], values[k % 7]);
}

// A region of `size` bytes with `count` tags in groups of `together`
// (side by side), the groups spread evenly, the first at its start.
void region(walk_template& w, size_t size, size_t count, size_t together = 1)
{
    const size_t start = w.input.size();
    size_t groups = (count + together - 1) / together, k = 0;
    for (size_t g = 0; g < groups; ++g) {
        size_t at = start + g * size / groups;
        if (w.input.size() < at)
            w.filler(at - w.input.size());
        for (size_t j = 0; j < together && k < count; ++j)
            next_tag(w, k++);
    }
    if (w.input.size() < start + size)
        w.filler(start + size - w.input.size());
}

// The first tag, the text that starts the walk, the regions, and text
// after them that the walk does not reach (its margin), with a tag.
named_row walk_row(const char* id, std::initializer_list<std::pair<size_t, size_t>> regions)
{
    walk_template w;
    w.tag("A", "1");
    w.filler(40);
    for (const auto& r : regions)
        region(w, 4096, r.first, r.second);
    w.filler(700);
    w.tag("B", "22");
    w.filler(10);
    return {id, walk_environment, w.input, w.expected};
}

// A window that a tag crosses: its '{' the window's last byte, or its name
// in the next one; and one whose "{%" starts on the last two bytes.
named_row walk_across_windows()
{
    walk_template w;
    w.tag("A", "1");
    w.filler(40);
    // The second window starts past the tag at the first one's end.
    size_t start = w.input.size(), second = start + 4095 + 5;
    region(w, 4000, 10);
    w.filler_to(start + 4095);
    w.tag("C", "333");  // '{' at the window's last byte
    region(w, 4000, 9);
    w.filler_to(second + 4096 - 2);
    w.tag("B", "22");  // "{%" on its last two bytes
    region(w, 4000, 9);
    w.filler_to(second + 4099 + 4096 - 3);  // (the third starts past B)
    w.tag("NAME_OF_16_BYTES", "16");  // the name in the next window
    region(w, 4096, 9);
    w.filler(700);
    return {"WalkTagsAcrossWindows", walk_environment, w.input, w.expected};
}

// Tags the walk leaves to the states, in the middle of a window: broken,
// overlong, a '{' in the name; the walk takes the tags after them again
// (past that window).
named_row walk_leaves_tags()
{
    walk_template w;
    w.tag("A", "1");
    w.filler(40);
    region(w, 2000, 5);
    w.text("{%A{%B%}");
    region(w, 1000, 3);
    w.text("{%" + repeat("N", 130) + "%}");
    region(w, 1000, 3);
    w.text("{%A%B%}");
    region(w, 4096, 9);
    region(w, 4096, 9);
    w.filler(700);
    // (What the states make of those tags is the plain reference's.)
    return {"WalkLeavesTagsToTheStates", walk_environment, w.input,
            reference_expand(w.input, walk_environment)};
}

// Long enough that the output block fills during the walks, several times
// (at the host's 64 KB, and at every tag where it is small).
named_row walk_fills_the_output()
{
    walk_template w;
    w.tag("A", "1");
    w.filler(40);
    for (int k = 0; k < 60; ++k)
        region(w, 4096, 40 + k % 3);
    w.filler(700);
    return {"WalkFillsTheOutputBlock", walk_environment, w.input, w.expected};
}

const std::vector<named_row> named_rows = {
    // The walk: windows of 9, 8 and 0 starts, then of 1 (after which the
    // one-step path takes over for a while); 2 and 3 starts in one step
    // of 64 bytes, and more; starts on average under 64 bytes apart and
    // over it, pieces of text longer than the copy a tag (on both sides of
    // the window's choice).
    walk_row("WalkWindowsOf9And8And0Starts", {{9, 1}, {8, 1}, {0, 1}}),
    walk_row("WalkWindowOf1Start", {{1, 1}}),
    // After a window where it does not pay, the walk waits for a number of
    // tags, and then walks again.
    walk_row("WalkPausesAndWalksAgain", {{40, 1}, {1, 1}, {40, 1}, {40, 1}, {9, 1}, {9, 1}}),
    walk_row("WalkStepsOf2And3Starts", {{20, 2}, {30, 3}, {40, 2}, {12, 3}}),
    walk_row("WalkStartsCloseAndFarApart", {{70, 1}, {63, 1}, {65, 1}, {20, 1}, {3, 1}}),
    walk_row("WalkStartsTooCloseForIt", {{300, 1}, {9, 1}}),
    walk_across_windows(),
    walk_leaves_tags(),
    walk_fills_the_output(),
    {"FirstEntryForANameWins", {"A=1", "A=2"}, "{%A%}", "1"},
    // In the index of the environment (the two in one run of slots, or
    // the second past what the small tables hold).
    {"FirstOfTwoEntriesInALargeEnvironment",
     joined({fillers(3), {"DUP=1"}, fillers(30), {"DUP=2", "dup=3"}}), "{%DUP%}{%dup%}{%DUP%}", "13" "1"},
    {"EmptyEnvironment", {}, "{%A%}{%B%}.{%" + name_18_a + "%}", "[%A%][%B%].[%" + name_18_a + "%]"},
    colliding_names(),
    colliding_names("NamesInTheLastSlotOfTheLookups", PF_NAME_CACHE_SLOTS - 1),
    more_names_than_any_table(),
    // Placeholders of 65 to 80 bytes: longer than the output's block copy
    // of a short replacement, shorter than a long value.
    placeholders_of(61, 76),
    // Names of 13 to 16 bytes are keyed by all their bytes and their
    // length; longer ones apart past their first 16 bytes.
    {"NamesApartOnlyPastTheirKeys",
     joined({fillers(20), {"ABCDEFGHIJKLM=13", "ABCDEFGHIJKLMN=14", "ABCDEFGHIJKLMNOP=16",
                           "ABCDEFGHIJKLMNOPQ=17", "ABCDEFGHIJKLMNOPR=17R"}}),
     "{%ABCDEFGHIJKLM%}{%ABCDEFGHIJKLMN%}{%ABCDEFGHIJKLMNO%}{%ABCDEFGHIJKLMNOP%}"
     "{%ABCDEFGHIJKLMNOPQ%}{%ABCDEFGHIJKLMNOPR%}{%ABCDEFGHIJKLMNOPS%}",
     "1314[%ABCDEFGHIJKLMNO%]161717R[%ABCDEFGHIJKLMNOPS%]"},
    // Without regard to case (the fake as Windows): every spelling finds
    // the first entry, in the index and past it; a letter beyond ASCII
    // that the host takes for an ASCII one ("\xC4\xB1" for 'I') finds the
    // first entry either way, whichever name holds it.
    {"NamesWithoutRegardToCaseInALargeEnvironment",
     joined({fillers(5), {"Path=C:\\bin", "user=Bob"}, fillers(20), {"USER=second", "PATH=second"}}),
     "{%USER%}{%path%}{%User%}{%PATH%}", "BobC:\\binBobC:\\bin", true},
    // The same the other way round: the earlier entry, of ASCII, wins.
    {"EarlierASCIIEntryWinsOverALaterOneBeyondASCII",
     joined({fillers(3), {"ID=plain"}, fillers(15), {"\xC4\xB1" "D=dotless"}}),
     "{%ID%}{%\xC4\xB1" "D%}{%id%}{%\xC4\xB1" "d%}", "plainplainplainplain", true},
    // Names of 8 bytes and more are hashed a word at a time, each folded.
    {"LongNamesWithoutRegardToCase",
     joined({fillers(5), {"Eight_Bt=8", "Nine_Byte=9", "Fifteen_Bytes_N=15", "Sixteen_Bytes_Na=16",
                          "Twenty_Bytes_Of_Name=20"}, fillers(20)}),
     "{%EIGHT_BT%}{%nine_byte%}{%FIFTEEN_BYTES_n%}{%sixteen_bytes_NA%}{%TWENTY_BYTES_OF_NAME%}",
     "89151620", true},
    {"LetterBeyondASCIITakenForAnASCIIOne",
     joined({fillers(3), {"\xC4\xB1" "D=dotless"}, fillers(15), {"ID=plain", "id=lower", "\xC3\xA9=e"}}),
     "{%ID%}{%id%}{%\xC4\xB1" "D%}{%\xC4\xB1" "d%}{%\xC3\xA9%}{%\xC3\x89%}",
     "dotlessdotlessdotlessdotlesse[%\xC3\x89%]", true},
    // Its placeholder is put together from the name as gathered, whose LF
    // must still become CR LF.
    {"OverlongNamesPlaceholderInTextMode", {}, "{%\n" + repeat("N", 127) + "%}",
     "[%\n" + repeat("N", 126) + "%]"},
    {"NamesApartOnlyByByte16", {name_18_a + "=a", name_18_b + "=b"},
     "{%" + name_18_a + "%}{%" + name_18_b + "%}", "ab"},
    // The text after a tag seen before, taken in one step: each of its LFs
    // takes two bytes of the little room the output has left.
    {"LFsAfterARememberedTagWhereTheOutputIsNearlyFull", {"A=1"},
     "{%A%}" + lfs_leaving(100) + "{%A%}" + repeat("\n", 100) + "{%A%}",
     "1" + lfs_leaving(100) + "1" + repeat("\n", 100) + "1"},
    // A remembered replacement (in text mode already) where less room is
    // left than its block copy needs goes out the long way, as it is; the
    // text after it keeps the tag inside the one-step path's reach.
    {"RememberedReplacementWithAnLFWhereTheOutputIsNearlyFull", {"V=a\nb"},
     "{%V%}" + repeat("\n", 32760) + "{%V%}" + repeat(".", 24),
     "a\nb" + repeat("\n", 32760) + "a\nb" + repeat(".", 24)},
    // A is kept in the last of the DOS one-step path's memo slots, whose
    // second slot is the first (which the address sanitizer sees).
    {"TagInTheLastMemoSlotOfTheDOSOneStepPath", {"A=1"}, "{%A%}{%A%}", "11"},
    // 44 bytes of output a pair: the 1,490th A fills the 64 KB output
    // block to its last byte, just before a byte between two tags.
    {"TagsAByteApartFillTheOutputBlock", {"A=" + string(20, 'a'), "B=" + string(22, 'b')},
     repeat("{%A%}.{%B%}.", 3000), repeat(string(20, 'a') + "." + string(22, 'b') + ".", 3000)},
};

// One test for each row and read size, so that a row that traps is named
// by the test that was running.
class ExpandRows : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(ExpandRows, NamedRow)
{
    const named_row& row = named_rows[std::get<0>(GetParam())];
    fake_set_environment(row.environment, row.ignore_case);
    for (bool text_mode : {true, false}) {
        text_mode_as mode(text_mode);
        fake_run run;
        run.input = row.input;
        run.read_size = std::get<1>(GetParam());
        ASSERT_EQ(fake_expand(run), EXPAND_OK);
        EXPECT_PRED_FORMAT2(same_output, run.output, out(row.expected))
                << (text_mode ? "text mode" : "no text mode");
    }
}

INSTANTIATE_TEST_SUITE_P(
        Rows, ExpandRows,
        ::testing::Combine(::testing::Range(size_t(0), named_rows.size()),
                           ::testing::ValuesIn(read_sizes)),
        [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
            return string(named_rows[std::get<0>(info.param)].id) + "_ReadsOf" +
                   std::to_string(std::get<1>(info.param));
        });

// Each case with and without text mode (none of them holds a CR or a
// Ctrl-Z: what text mode does on the way in has a table of its own).
class ExpandTable : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(ExpandTable, EveryCase)
{
    fake_set_environment(default_environment);
    text_mode_as mode(std::get<1>(GetParam()));
    // Each case also after 8 bytes of text: the pass takes the first 8
    // bytes whole (they tell UTF-16), so that only then do small reads
    // split the case itself.
    for (const string prefix : {"", "8 bytes\n"})
    for (const expand_case& c : cases) {
        fake_run run;
        run.input = prefix + c.input;
        run.read_size = std::get<0>(GetParam());
        ASSERT_EQ(fake_expand(run), EXPAND_OK) << c.what;
        EXPECT_PRED_FORMAT2(same_output, run.output, out(prefix + c.expected)) << c.what << prefix;
        EXPECT_EQ(run.empty_writes, 0) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(ReadSizes, ExpandTable,
                         ::testing::Combine(::testing::ValuesIn(read_sizes),
                                            ::testing::Bool()));

// MS-DOS text mode on the way in: every CR dropped before the scan sees
// the text, the input ended at the first Ctrl-Z, whatever the reads; and
// without text mode both are bytes like any other. `text` is the result in
// text mode before its line ends go out as CR LF, `raw` the result without.
struct text_mode_row {
    const char* what;
    string input, text, raw;
};

void PrintTo(const text_mode_row& r, std::ostream* os)
{
    *os << r.what;
}

const string crs(20, '\r');
const std::vector<text_mode_row> text_mode_rows = {
        {"CR LF and LF", "a{%A%}\r\nb\nc\r\n", "a1\nb\nc\n", "a1\r\nb\nc\r\n"},
        {"bare CRs", "a\rb\r\r{%A%}\r", "ab1", "a\rb\r\r1\r"},
        {"a CR in a name", "x{%A\r%}y", "x1y", "x[%A\r%]y"},
        {"CRs inside the pairs", "{\r\r%A%\r}.", "1.", "{\r\r%A%\r}."},
        {"blocks of CRs alone", crs + "{%A%}" + crs + "{" + crs + "%A%}" + crs, "11",
         crs + "1" + crs + "{" + crs + "%A%}" + crs},
        {"a Ctrl-Z ends the input", "ab\ncd\x1A" "ef{%A%}\r\n", "ab\ncd", "ab\ncd\x1A" "ef1\r\n"},
        {"a Ctrl-Z in a tag", "x{%A\x1A%}y", "x", "x[%A\x1A%]y"},
        {"a Ctrl-Z first", "\x1A{%A%}", "", "\x1A" "1"},
        {"a Ctrl-Z after CRs", "a\r\r\x1A\r\nb", "a", "a\r\r\x1A\r\nb"},
        // A value is never read: its CR and Ctrl-Z go out as they are.
        {"a value's CR and Ctrl-Z", "{%V%}\n", "a\rb\x1A\n", "a\rb\x1A\n"},
        // The UTF-16 check sees the bytes before the CRs are dropped.
        {"CR then FF FE is text", "\r\xFF\xFE{%A%}", "\xFF\xFE" "1", "\r\xFF\xFE" "1"},
        {"FF CR FE is text", "\xFF\r\xFE{%A%}", "\xFF\xFE" "1", "\xFF\r\xFE" "1"},
};

class TextModeOnTheWayIn : public ::testing::TestWithParam<text_mode_row> {};

TEST_P(TextModeOnTheWayIn, AtAnyReadSize)
{
    fake_set_environment({"A=1", "V=a\rb\x1A"});
    const text_mode_row& row = GetParam();
    for (bool text_mode : {true, false}) {
        text_mode_as mode(text_mode);
        for (size_t read_size : read_sizes) {
            fake_run run;
            run.input = row.input;
            run.read_size = read_size;
            ASSERT_EQ(fake_expand(run), EXPAND_OK);
            EXPECT_PRED_FORMAT2(same_output, run.output, text_mode ? crlf(row.text) : row.raw)
                    << "reads of " << read_size << (text_mode ? "" : ", no text mode");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Expand, TextModeOnTheWayIn, ::testing::ValuesIn(text_mode_rows),
                         [](const ::testing::TestParamInfo<text_mode_row>& info) {
                             return test_name(info.param.what);
                         });

// Where the host matches names without regard to case (Windows), every
// spelling of a name finds the one variable, the first in the host's
// order, while each keeps its own spelling in its placeholder: the caches
// of lookups and of tags remember spellings, not variables. Spellings in
// turn, so that they share and evict the few slots of the small builds.
struct spelling_row {
    const char* what;
    string input;
    string expected;
};

void PrintTo(const spelling_row& r, std::ostream* os)
{
    *os << r.what;
}

const std::vector<spelling_row> spelling_rows = {
        {"every spelling finds the first entry", "{%USER%}|{%user%}|{%User%}|{%uSER%}",
         "Bob|Bob|Bob|Bob"},
        {"Windows' own spelling", "{%PATH%}{%path%}{%Path%}", "C:\\binC:\\binC:\\bin"},
        {"unset: each spelling its own placeholder", "{%nope%}{%NOPE%}{%Nope%}{%nope%}",
         "[%nope%][%NOPE%][%Nope%][%nope%]"},
        {"empty under any spelling", "{%empty%}{%Empty%}", "[%empty%][%Empty%]"},
        {"equals inside a name", "{%K=v%}|{%K%}", "W|V=W"},
        {"only letters fold", "{%USER_%}{%USE%}{%USERS%}", "[%USER_%][%USE%][%USERS%]"},
        {"spellings in turn", repeat("{%USER%}{%nope%}{%user%}{%NOPE%}{%path%}{%Path%},", 20),
         repeat("Bob[%nope%]Bob[%NOPE%]C:\\binC:\\bin,", 20)},
};

class NamesWithoutRegardToCase : public ::testing::TestWithParam<spelling_row> {};

TEST_P(NamesWithoutRegardToCase, AtAnyReadSize)
{
    fake_set_environment({"Path=C:\\bin", "user=Bob", "USER=second", "k=V=W", "EMPTY="}, true);
    const spelling_row& c = GetParam();
    for (size_t read_size : read_sizes) {
        fake_run run;
        run.input = c.input;
        run.read_size = read_size;
        ASSERT_EQ(fake_expand(run), EXPAND_OK);
        EXPECT_EQ(run.output, out(c.expected)) << "reads of " << read_size;
    }
}

INSTANTIATE_TEST_SUITE_P(Expand, NamesWithoutRegardToCase, ::testing::ValuesIn(spelling_rows),
                         [](const ::testing::TestParamInfo<spelling_row>& info) {
                             return test_name(info.param.what);
                         });

// UTF-16 is refused before any output: a text that starts with a
// byte-order mark, or, without one, with four printable ASCII characters
// each beside a NUL on the same side; the bytes that show it may come
// over several reads. Anything else with those bytes, a UTF-8 mark
// included, is text like any other, with or without text mode.
const string utf16_le = "\xFF\xFEh\0o\0s\0t\0=\0{\0%\0A\0%\0}\0\r\0\n\0";
const string utf16_be = "\xFE\xFF\0h\0=\0{\0%\0A\0%\0}\0\r\0\n";

struct mark_row {
    const char* what;
    string input;
    bool refused;
    string expected;
};

void PrintTo(const mark_row& r, std::ostream* os)
{
    *os << r.what;
}

const std::vector<mark_row> mark_rows = {
        {"UTF-16 LE", utf16_le, true, ""},
        {"UTF-16 BE", utf16_be, true, ""},
        {"the mark alone", "\xFF\xFE", true, ""},
        {"UTF-8 mark", "\xEF\xBB\xBF{%A%}\n", false, "\xEF\xBB\xBF" "1\n"},
        {"FF alone", "\xFF", false, "\xFF"},
        {"FF FF", "\xFF\xFF{%A%}", false, "\xFF\xFF" "1"},
        {"FE then a tag", "\xFE{%A%}", false, "\xFE" "1"},
        {"FE FE", "\xFE\xFE{%A%}", false, "\xFE\xFE" "1"},
        {"FF FF FE", "\xFF\xFF\xFE{%A%}", false, "\xFF\xFF\xFE" "1"},
        {"the mark later in the text", "x\xFF\xFE{%A%}", false, "x\xFF\xFE" "1"},
        {"LE without a mark", string("h\0o\0s\0t\0=\0", 10), true, ""},
        {"BE without a mark", string("\0h\0o\0s\0t\0=", 10), true, ""},
        {"the four characters alone", string("{\0%\0A\0%\0", 8), true, ""},
        {"three characters, then a line end", string("a\0b\0c\0\n\0", 8), false,
         string("a\0b\0c\0\n\0", 8)},
        {"a NUL out of step", string("a\0b\0\0c\0d", 8), false, string("a\0b\0\0c\0d", 8)},
        {"NULs after text", string("{%A%}\0\0\0\0", 9), false, string("1\0\0\0\0", 5)},
        {"NULs alone", string(8, '\0'), false, string(8, '\0')},
};

class Utf16MarkIsRefused : public ::testing::TestWithParam<mark_row> {};

TEST_P(Utf16MarkIsRefused, AtAnyReadSize)
{
    fake_set_environment(default_environment);
    const mark_row& m = GetParam();
    for (bool text_mode : {true, false}) {
        text_mode_as mode(text_mode);
        for (size_t read_size : read_sizes) {
            fake_run run;
            run.input = m.input;
            run.read_size = read_size;
            EXPECT_EQ(fake_expand(run), m.refused ? EXPAND_UTF16 : EXPAND_OK) << "reads of " << read_size;
            EXPECT_EQ(run.output, out(m.expected)) << "reads of " << read_size;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Expand, Utf16MarkIsRefused, ::testing::ValuesIn(mark_rows),
                         [](const ::testing::TestParamInfo<mark_row>& info) {
                             return test_name(info.param.what);
                         });

TEST(Expand, ReadErrorStopsThePass)
{
    fake_set_environment(default_environment);
    fake_run run;
    // Reads of 2: the first four are the start that decides on UTF-16.
    run.input = "ab{%A%}cdefgh";
    run.read_size = 2;
    run.fail_read = 5;
    EXPECT_EQ(fake_expand(run), EXPAND_READ_ERROR);
    EXPECT_EQ(run.output, "ab1cde");  // what came before stays written
    // A failure while the start is read fails the start, before any output.
    fake_run early;
    early.input = run.input;
    early.read_size = 2;
    early.fail_read = 3;
    EXPECT_EQ(fake_expand(early), EXPAND_READ_ERROR);
    EXPECT_EQ(early.output, "");
}

TEST(Expand, EveryFailedWriteIsReported)
{
    fake_set_environment(default_environment);
    const string input = repeat("line {%A%} {%UNSET%}\n", 5);
    fake_run probe;
    probe.input = input;
    ASSERT_EQ(fake_expand(probe), EXPAND_OK);
    for (int n = 0; n < probe.writes; ++n) {
        fake_run run;
        run.input = input;
        run.fail_write = n;
        EXPECT_EQ(fake_expand(run), EXPAND_WRITE_ERROR) << "write " << n;
    }
}

}  // namespace

namespace {

// Output that reached the input's file after its open (this run's own,
// appended through a name no check saw as the template) is never read:
// the pass stops at the size the file had at its open, which counts the
// bytes as they stand, before text mode drops a CR.
struct size_case {
    const char* what;
    string input;
    pf_size size;
    string expected;
};

void PrintTo(const size_case& c, std::ostream* os)
{
    *os << c.what;
}

class ReadsNoFurtherThanTheSize : public ::testing::TestWithParam<size_case> {};

TEST_P(ReadsNoFurtherThanTheSize, AtAnyReadSize)
{
    fake_set_environment(default_environment);
    const size_case& c = GetParam();
    for (bool text_mode : {false, true}) {
        text_mode_as mode(text_mode);
        for (size_t read_size : read_sizes) {
            fake_run run;
            run.input = c.input;
            run.input_size = c.size;
            run.read_size = read_size;
            EXPECT_EQ(fake_expand(run), EXPAND_OK);
            string expected = c.expected;
            if (text_mode) {  // the CRs dropped, every line end written CR LF
                string kept;
                for (char ch : expected)
                    if (ch != '\r')
                        kept += ch;
                expected = crlf(kept);
            }
            EXPECT_EQ(run.output, expected) << "reads of " << read_size << ", text mode " << text_mode;
        }
    }
}

const string keep = "keep {%A%} safe\n";

INSTANTIATE_TEST_SUITE_P(
    Expand, ReadsNoFurtherThanTheSize,
    ::testing::Values(
        size_case{"its own output appended", keep + "keep 1 safe\n", keep.size(), "keep 1 safe\n"},
        size_case{"empty at its open", "keep 1 safe\n", 0, ""},
        size_case{"cut inside a tag, which is dropped", keep, 8, "keep "},
        size_case{"CR LF counted as two bytes", "a\r\nb{%B%}\r\nmore", 11, "a\r\nb2\r\n"},
        size_case{"no size known: read to the end", keep + keep, PF_SIZE_UNKNOWN,
                  "keep 1 safe\nkeep 1 safe\n"},
        size_case{"the size exactly", keep, keep.size(), "keep 1 safe\n"}),
    [](const ::testing::TestParamInfo<size_case>& info) { return test_name(info.param.what); });

}  // namespace

namespace {

// Text between tags of every length that the copy takes a different way
// (one to three bytes, overlapping words, vectors, the block loop and the
// C library's copy), in bytes that differ from their neighbours, so that
// a copy that misses or moves one shows.
TEST(Expand, TextOfEveryCopyLength)
{
    fake_set_environment(default_environment);
    for (size_t length : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129,
                          255, 256, 257, 4095, 4096, 4097, 9000}) {
        string text;
        for (size_t k = 0; k < length; ++k)
            text += k % 29 == 28 ? '\n' : char('a' + k % 26);
        const string input = "{%A%}" + text + "{%B%}" + text;
        const string expected = "1" + text + "2" + text;
        for (bool text_mode : {false, true}) {
            text_mode_as mode(text_mode);
            for (size_t read_size : read_sizes) {
                fake_run run;
                run.input = input;
                run.read_size = read_size;
                EXPECT_EQ(fake_expand(run), EXPAND_OK);
                EXPECT_EQ(run.output, out(expected))
                        << length << " bytes, text mode " << text_mode << ", reads of " << read_size;
            }
        }
    }
}

}  // namespace

namespace {

// The options that the pass serves: --only (the names replaced; every
// other tag as it stands) and the names met (--list, and those that got
// the placeholder for --fail-unset), on the tag rules that decide which
// name a tag looks up. `met` lists the names in first-met order, each
// followed by '*' where its tag got the placeholder, separated by '|'.
struct option_case {
    const char* what;
    string input;
    const char* only;  // null: every name replaced
    string expected;
    string met;
};

void PrintTo(const option_case& c, std::ostream* os)
{
    *os << c.what;
}

string names_met_text()
{
    string r;
    size_t at = 0;
    name_met_entry name;
    while (next_name_met(at, name)) {
        if (!r.empty())
            r += '|';
        r.append(reinterpret_cast<const char*>(name.bytes), name.length);
        if (name.placeholder)
            r += '*';
    }
    return r;
}

class Options : public ::testing::TestWithParam<option_case> {};

TEST_P(Options, AtAnyReadSize)
{
    fake_set_environment(default_environment);
    const option_case& c = GetParam();
    const char* lists[] = {c.only};
    replace_only(lists, c.only != nullptr ? 1 : 0);
    for (bool text_mode : {false, true}) {
        text_mode_as mode(text_mode);
        // An 8-byte start, so that the small reads split the case itself.
        for (size_t read_size : read_sizes) {
            keep_names_met(true);
            fake_run run;
            run.input = "start.\n\n" + c.input;
            run.read_size = read_size;
            EXPECT_EQ(fake_expand(run), EXPAND_OK);
            EXPECT_EQ(run.output, out("start.\n\n" + c.expected)) << "reads of " << read_size;
            EXPECT_EQ(names_met_text(), c.met) << "reads of " << read_size;
        }
    }
    keep_names_met(false);
    replace_only(nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Expand, Options,
    ::testing::Values(
        option_case{"every name met once in order", "{%B%}{%A%}{%UNSET%}{%B%}{%EMPTY%}{%UNSET%}", nullptr,
                    "21[%UNSET%]2[%EMPTY%][%UNSET%]", "B|A|UNSET*|EMPTY*"},
        option_case{"only some names", "{%A%} {%B%} {%UNSET%} {% if x %}{%A%}", "A,UNSET",
                    "1 {%B%} [%UNSET%] {% if x %}1", "A|B|UNSET*| if x "},
        option_case{"only: a kept name is the name looked up", "{%AB}x{%CD%}", "AB",
                    "x{%ABCD%}", "ABCD"},
        option_case{"only: the kept name listed", "{%AB}x{%CD%}", "ABCD", "x9", "ABCD"},
        option_case{"only: a paused name, kept for the next tag", "{%A%x%}{%B%}", "B", "x{%AB%}", "AB"},
        option_case{"only: a name over a line end", "{%NA\nME%}", "A", "{%NA\nME%}", "NA\nME"},
        option_case{"only: the empty name is never listed", "{%%}", "A", "{%%}", ""},
        option_case{"only: names compare exactly, several lists in one", "{%a%}{%A%}{%B%}", "B,a,",
                    "[%a%]{%A%}2", "a*|A|B"},
        option_case{"a long name, and one past the limit", "{%" + name_127 + "%}{%" + name_128 + "%}", nullptr,
                    "[%" + name_127 + "%][%" + name_127 + "%]", name_127 + "*"},
        option_case{"only: a name past the limit is never listed", "{%" + name_128 + "%}", "N",
                    "{%" + name_127 + "%}", name_127},
        option_case{"a lookup in the one-step path and in the states",
                    "x {%A%} y {%A%} {%B%}z{%A%}{%B%}\n{%LINES%}", "A,LINES",
                    "x 1 y 1 {%B%}z1{%B%}\na\nb\n\n{c\n", "A|B|LINES"}),
    [](const ::testing::TestParamInfo<option_case>& info) { return test_name(info.param.what); });

}  // namespace

namespace {

// The tag of a name of two parts with a NUL between them.
string nul_name(const string& a, const string& b)
{
    return "{%" + a + nul + b + "%}";
}

// Where the host compares names without regard to case (Windows), the
// names met are told apart the same way: each once, as first spelled.
TEST(Expand, NamesMetAsTheHostComparesThem)
{
    fake_set_environment({"Path=C:\\bin", "user=Bob"}, true);
    keep_names_met(true);
    fake_run run;
    run.input = "{%Path%}{%PATH%}{%b%}{%USER%}{%B%}{%user%}{%\xC4\xB1" "D%}{%ID%}" +
                nul_name("a", "b") + nul_name("A", "B") + nul_name("a", "b");
    EXPECT_EQ(fake_expand(run), EXPAND_OK);
    EXPECT_EQ(names_met_text(), "Path|b*|USER|\xC4\xB1" "D*|a" + nul + "b*|A" + nul + "B*");
    keep_names_met(false);
}

// The level of the byte helpers that this CPU has at most, told apart
// from how the helpers tell it (the compiler's own check of the CPU and
// the system), so that a level wrongly refused shows.
string best_level()
{
#if defined(ENVPATCH_TEST_BYTES_X86_64)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
        __builtin_cpu_supports("bmi2"))
        return "avx512";
    if (__builtin_cpu_supports("avx2"))
        return "avx2";
    return __builtin_cpu_supports("ssse3") ? "ssse3" : "sse2";
#else
    return ENVPATCH_TEST_BYTES;
#endif
}

// The level asked for (ENVPATCH_BYTES_LEVEL) is the one that runs, and
// without a level asked for, the processor's best.
TEST(ByteHelpers, TheLevelAskedForRuns)
{
    const char* asked = getenv("ENVPATCH_BYTES_LEVEL");
    EXPECT_EQ(string(bytes_level()), asked != nullptr ? string(asked) : best_level());
}

}  // namespace
