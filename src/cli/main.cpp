#include "cli.h"
#include "names_met.h"
#include "platform.h"
#include "scanner.h"
#include "substitute.h"

// The options, as --help (Linux) and /? (Windows) list them.
#define OPTION_LINES                                                                       \
    "  -u, --fail-unset  report each name whose tag got the placeholder (\"Not set:\n"      \
    "                    NAME\") and exit with status 255 after the pass; a named\n"        \
    "                    output that is replaced is then left as it was, but one\n"         \
    "                    written in place, and standard output, have the text\n"            \
    "  -l, --list        write each name that the tags look up, once, in the order\n"       \
    "                    first met, one a line, to standard output, and nothing\n"          \
    "                    else; no output file is opened\n"                                  \
    "  -0, --null        with --list, end each name with a NUL, not a line end\n"           \
    "      --only=NAMES  replace only the tags of these names (separated by\n"              \
    "                    commas; the option may be repeated); every other tag is\n"         \
    "                    written as it stands, {%NAME%}\n"                                  \
    "  -q, --quiet       no banner and no empty lines; failures are still reported\n"

namespace {

const char standard_output_name[] = "standard output";
const char standard_input_name[] = "standard input";

// "-" names a standard stream where the system reads it so ("./-" is a file).
bool is_dash(const char* name)
{
    return PF_DASH_STREAMS && name[0] == '-' && name[1] == '\0';
}

bool equal(const char* a, const char* b)
{
    while (*a == *b && *a != '\0')
        ++a, ++b;
    return *a == *b;
}

// The answers to "--help" and "--version": on standard output, whose
// writes and close are checked like the expanded text's.
[[noreturn]] void answer(const char* const* parts)
{
    pf_stream* out = nullptr;
    if (pf_open_standard_output(nullptr, &out) != PF_OPEN_OK)
        fail_call("Couldn't open %s (write mode)", standard_output_name);
    for (; *parts != nullptr; ++parts)
        if (!pf_write(out, reinterpret_cast<const unsigned char*>(*parts), text_length(*parts)))
            fail_call("Couldn't write %s", standard_output_name);
    if (!pf_close(out))
        fail_call("Couldn't write %s", standard_output_name);
    pf_exit(EXIT_DONE);
}

bool is_end_of_options(const char* arg)
{
    return PF_OPTIONS && equal(arg, "--");
}

// "--help" or "--version" anywhere on the command line before a "--", as
// Linux programs take them (the first of the two answers): the answer and
// status 0, without the banner, so that standard error stays quiet, as a
// script that asks for the version expects. Returns when neither is there.
void answer_long_options(int argc, char** argv)
{
    for (int i = 1; i < argc && !is_end_of_options(argv[i]); ++i) {
        if (equal(argv[i], "--help")) {
            const char* const help[] = {
                "Usage: ", argv[0], " [OPTION]... <File to Patch> [<Patched File>]\n"
                "Copy <File to Patch> to <Patched File>, or to standard output, with every\n"
                "{%NAME%} replaced by the value of the environment variable NAME, or by\n"
                "[%NAME%] where NAME is unset or empty.\n"
                "\"-\" as a name is standard input or standard output; ./- is a file of that\n"
                "name, as ./--help and ./--version are.\n"
                "\n"
                OPTION_LINES
                "      --help        display this help and exit\n"
                "      --version     output version information and exit\n"
                "  --                every later argument is a name\n"
                "\n"
                "Exit status: 0 after a complete run, 255 after any failure.\n"
                "Full documentation: " PF_DOCUMENTATION "\n",
                nullptr};
            answer(help);
        }
        if (equal(argv[i], "--version")) {
            const char* const version[] = {
                "envpatch " ENVPATCH_VERSION "\n"
                "Copyright 2026 the envpatch developers.\n"
                "License MIT (Expat): free to use, copy, change and pass on, with the\n"
                "copyright notice and the licence kept with it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n",
                nullptr};
            answer(version);
        }
    }
}

// What the command line asks for. The lists of --only stay in argv, moved
// to its front (argv[1] on), over arguments already read.
struct run_request {
    const char* names[2];
    int name_count;  // how many names were given (more than two: usage)
    bool fail_unset, list, null_ends, quiet;
    const char* const* only;
    size_t only_count;
    const char* bad;         // an unknown option, or one without its value
    bool missing_value;
};

bool starts_with(const char* s, const char* prefix)
{
    while (*prefix != '\0')
        if (*s++ != *prefix++)
            return false;
    return true;
}

// One short option's letter; false for a letter that is none.
bool take_letter(char c, run_request& r)
{
    switch (c) {
    case 'u': r.fail_unset = true; return true;
    case 'l': r.list = true; return true;
    case '0': r.null_ends = true; return true;
    case 'q': r.quiet = true; return true;
    default: return false;
    }
}

run_request read_command_line(int argc, char** argv)
{
    run_request r = {};
    r.only = argv + 1;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (options && equal(arg, "--")) {
            options = false;
            continue;
        }
        if (!options || arg[0] != '-' || arg[1] == '\0') {  // a name ("-" too)
            if (r.name_count < 2)
                r.names[r.name_count] = arg;
            ++r.name_count;
            continue;
        }
        if (r.bad != nullptr)
            continue;
        if (arg[1] == '-') {
            if (equal(arg, "--fail-unset"))
                r.fail_unset = true;
            else if (equal(arg, "--list"))
                r.list = true;
            else if (equal(arg, "--null"))
                r.null_ends = true;
            else if (equal(arg, "--quiet"))
                r.quiet = true;
            else if (starts_with(arg, "--only=") || equal(arg, "--only")) {
                const char* list = arg[6] == '=' ? arg + 7 : (i + 1 < argc ? argv[++i] : nullptr);
                if (list == nullptr) {
                    r.bad = arg;
                    r.missing_value = true;
                } else {
                    argv[1 + r.only_count++] = const_cast<char*>(list);
                }
            } else {
                r.bad = arg;
            }
            continue;
        }
        for (const char* c = arg + 1; *c != '\0'; ++c)
            if (!take_letter(*c, r))
                r.bad = arg;
    }
    return r;
}

// The usage error of an option, with the banner before it as for any
// usage error (unless the run is to be quiet).
[[noreturn]] void fail_option(char** argv, const run_request& r)
{
    print_error(r.missing_value ? "Option %s needs a list of names\n" : "Unknown option: %s\n", r.bad);
    print_usage(argv);
}

void write_to(pf_stream* out, const void* p, size_t n)
{
    if (!pf_write(out, static_cast<const unsigned char*>(p), n))
        fail_call("Couldn't write %s", standard_output_name);
}

// --list's answer: the names the pass met, each ended as asked.
void list_names(pf_stream* out, bool null_ends)
{
    size_t at = 0;
    name_met_entry name;
    while (next_name_met(at, name)) {
        write_to(out, name.bytes, name.length);
        if (null_ends)
            write_to(out, "", 1);
        else if (PF_TEXT_MODE)
            write_to(out, "\r\n", 2);
        else
            write_to(out, "\n", 1);
    }
}

// --fail-unset's report: every name whose tag got the placeholder. True
// when there was one.
bool report_unset()
{
    size_t at = 0;
    name_met_entry name;
    bool any = false;
    while (next_name_met(at, name)) {
        if (!name.placeholder)
            continue;
        any = true;
        pf_error_write("Not set: ", 9);
        pf_error_write(reinterpret_cast<const char*>(name.bytes), name.length);
        pf_error_write("\n", 1);
    }
    if (names_met_overflowed()) {
        any = true;
        print_error("Not set: perhaps more names: the template has more than envpatch keeps\n");
    }
    return any;
}

}  // namespace

int main(int argc, char** argv)
{
    if (PF_LONG_OPTIONS)
        answer_long_options(argc, argv);
    run_request r = {};
    if (PF_OPTIONS) {
        r = read_command_line(argc, argv);
    } else {  // every argument a name
        r.names[0] = argv[1];
        r.names[1] = argv[argc > 2 ? 2 : 0];
        r.name_count = argc - 1;
    }
    if (!(PF_OPTIONS && r.quiet))
        print_banner();
    // Where the system has it (DOS, Windows), "/?" anywhere asks for help:
    // the banner and the usage line, and a run that did what was asked.
    // Where the options are read but --help has no answer of its own
    // (Windows), --help and --version ask for the same, and the options
    // are listed after the usage line.
    for (int i = 1; PF_HELP_SWITCH && i < argc && !is_end_of_options(argv[i]); ++i) {
        const char* arg = argv[i];
        bool asks = (arg[0] == '/' && arg[1] == '?' && arg[2] == '\0') ||
                    (PF_OPTIONS && !PF_LONG_OPTIONS && (equal(arg, "--help") || equal(arg, "--version")));
        if (!asks)
            continue;
        if (!PF_OPTIONS)
            print_usage(argv, EXIT_DONE);
        print_error("usage: %s [OPTION]... <File to Patch> [<Patched File>]\n" OPTION_LINES
                    "  --                every later argument is a name\n", argv[0]);
        pf_exit(EXIT_DONE);
    }
    if (PF_OPTIONS && r.bad != nullptr)
        fail_option(argv, r);
    if (r.name_count != 1 && (r.name_count != 2 || r.list))
        print_usage(argv);
    if (PF_OPTIONS) {
        replace_only(r.only, r.only_count);
        keep_names_met(r.fail_unset || r.list);
    }

    // The input is opened first, so that a missing input leaves an
    // existing output file as it was.
    const bool in_standard = is_dash(r.names[0]);
    const char* in_name = in_standard ? standard_input_name : r.names[0];
    pf_stream* in_stream = in_standard ? pf_open_standard_input() : pf_open_read(in_name);
    if (in_stream == nullptr)
        fail_call("Couldn't open %s (read mode)", in_name);
    // The start of the input is looked at before the output is opened,
    // so that a template that cannot be expanded leaves no file behind.
    expand_result started = start_input(in_stream);
    if (started == EXPAND_UTF16)
        fail("Couldn't read %s: it is UTF-16 text; save it as UTF-8\n", in_name);
    if (started != EXPAND_OK)
        fail_call("Couldn't read %s", in_name);

    const bool out_standard = r.name_count == 1 || is_dash(r.names[1]);
    const char* out_name = out_standard ? standard_output_name : r.names[1];
    pf_stream* out_stream = nullptr;
    pf_open_status opened = out_standard ? pf_open_standard_output(in_stream, &out_stream)
                                         : pf_open_write(out_name, in_stream, &out_stream);
    // The shell's > has already emptied the file: say so, so that the
    // refusal does not read as if the template had been spared.
    if (opened == PF_OPEN_SAME_EMPTY)
        fail("Couldn't open %s (write mode): it is the file to patch, now empty "
             "(the shell's > empties it before envpatch starts)\n", out_name);
    if (opened == PF_OPEN_SAME_FILE)
        fail("Couldn't open %s (write mode): it is the file to patch\n", out_name);
    if (opened != PF_OPEN_OK)
        fail_call("Couldn't open %s (write mode)", out_name);

    // With --list the text goes nowhere: the names are the answer.
    switch (expand_stream(in_stream, PF_OPTIONS && r.list ? nullptr : out_stream)) {
    case EXPAND_OK:
        break;
    case EXPAND_READ_ERROR:
        fail_call("Couldn't read %s", in_name);
    default:
        fail_call("Couldn't write %s", out_name);
    }

    pf_close(in_stream);  // nothing read can be lost by a failed close
    if (PF_OPTIONS && r.list)
        list_names(out_stream, r.null_ends);
    // A run that failed on a name leaves a named output as it was: the
    // exit removes the new file, which is never put in its place.
    if (PF_OPTIONS && r.fail_unset && report_unset())
        pf_exit(EXIT_FAILED);
    if (!pf_close(out_stream))
        fail_call("Couldn't write %s", out_name);

    if (!(PF_OPTIONS && r.quiet))
        print_error("\n");
    return EXIT_DONE;
}
