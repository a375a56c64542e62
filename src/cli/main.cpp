#include "cli.h"
#include "platform.h"
#include "scanner.h"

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

// "--help" or "--version" anywhere on the command line, as Linux programs
// take them (the first of the two answers): the answer and status 0,
// without the banner, so that standard error stays quiet, as a script that
// asks for the version expects. Returns when neither is there.
void answer_long_options(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (equal(argv[i], "--help")) {
            const char* const help[] = {
                "Usage: ", argv[0], " <File to Patch> [<Patched File>]\n"
                "Copy <File to Patch> to <Patched File>, or to standard output, with every\n"
                "{%NAME%} replaced by the value of the environment variable NAME, or by\n"
                "[%NAME%] where NAME is unset or empty.\n"
                "\"-\" as a name is standard input or standard output; ./- is a file of that\n"
                "name, as ./--help and ./--version are.\n"
                "\n"
                "      --help     display this help and exit\n"
                "      --version  output version information and exit\n"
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

}  // namespace

int main(int argc, char** argv)
{
    if (PF_LONG_OPTIONS)
        answer_long_options(argc, argv);
    print_banner();
    // Where the system has it (DOS, Windows), "/?" anywhere asks for help:
    // the banner and the usage line, and a run that did what was asked.
    for (int i = 1; PF_HELP_SWITCH && i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '/' && arg[1] == '?' && arg[2] == '\0')
            print_usage(argv, EXIT_DONE);
    }
    if (argc != 2 && argc != 3)
        print_usage(argv);

    // The input is opened first, so that a missing input leaves an
    // existing output file as it was.
    const bool in_standard = is_dash(argv[1]);
    const char* in_name = in_standard ? standard_input_name : argv[1];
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

    const bool out_standard = argc == 2 || is_dash(argv[2]);
    const char* out_name = out_standard ? standard_output_name : argv[2];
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

    switch (expand_stream(in_stream, out_stream)) {
    case EXPAND_OK:
        break;
    case EXPAND_READ_ERROR:
        fail_call("Couldn't read %s", in_name);
    default:
        fail_call("Couldn't write %s", out_name);
    }

    pf_close(in_stream);  // nothing read can be lost by a failed close
    if (!pf_close(out_stream))
        fail_call("Couldn't write %s", out_name);

    print_error("\n");
    return EXIT_DONE;
}
