#include "cli.h"
#include "platform.h"
#include "scanner.h"

namespace {

const char standard_output_name[] = "standard output";

}  // namespace

int main(int argc, char** argv)
{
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
    const char* in_name = argv[1];
    pf_stream* in_stream = pf_open_read(in_name);
    if (in_stream == nullptr)
        fail("Couldn't open %s (read mode)\n", in_name);
    // The start of the input is looked at before the output is opened,
    // so that a template that cannot be expanded leaves no file behind.
    expand_result started = start_input(in_stream);
    if (started == EXPAND_UTF16)
        fail("Couldn't read %s: it is UTF-16 text; save it as UTF-8 or ANSI\n", in_name);
    if (started != EXPAND_OK)
        fail("Couldn't read %s\n", in_name);

    const char* out_name = argc == 3 ? argv[2] : standard_output_name;
    pf_stream* out_stream = nullptr;
    pf_open_status opened = argc == 3 ? pf_open_write(out_name, in_stream, &out_stream)
                                      : pf_open_standard_output(in_stream, &out_stream);
    // The shell's > has already emptied the file: say so, so that the
    // refusal does not read as if the template had been spared.
    if (opened == PF_OPEN_SAME_EMPTY)
        fail("Couldn't open %s (write mode): it is the file to patch, now empty "
             "(the shell's > empties it before envpatch starts)\n", out_name);
    if (opened == PF_OPEN_SAME_FILE)
        fail("Couldn't open %s (write mode): it is the file to patch\n", out_name);
    if (opened != PF_OPEN_OK)
        fail("Couldn't open %s (write mode)\n", out_name);

    switch (expand_stream(in_stream, out_stream)) {
    case EXPAND_OK:
        break;
    case EXPAND_READ_ERROR:
        fail("Couldn't read %s\n", in_name);
    default:
        fail("Couldn't write %s\n", out_name);
    }

    pf_close(in_stream);  // nothing read can be lost by a failed close
    if (!pf_close(out_stream))
        fail("Couldn't write %s\n", out_name);

    print_error("\n");
    return EXIT_DONE;
}
