// The expansion pass: copies the input to the output, replacing every
// {%NAME%} tag with the text expand_variable gives for NAME.
#ifndef ENVPATCH_SCANNER_H
#define ENVPATCH_SCANNER_H

struct pf_stream;

enum expand_result {
    EXPAND_OK,
    EXPAND_READ_ERROR,
    EXPAND_WRITE_ERROR,
    EXPAND_UTF16,  // the text is UTF-16
};

// Reads the start of the input, before the output is opened: UTF-16 text
// (input.h says how it is told) would come out with every other byte a
// NUL and its line ends broken, so it is refused before anything is
// created or written. (A UTF-8 mark is text like any other and passes
// through.) What was read is kept for expand_stream.
expand_result start_input(pf_stream* in_stream);

// Runs the pass, from where start_input left the input, until the input
// is exhausted or a read or write fails (a null `out_stream`: the text
// goes nowhere). The output is a function of the
// input bytes alone: how the input arrives in blocks and how the output
// leaves in blocks cannot be seen in it.
expand_result expand_stream(pf_stream* in_stream, pf_stream* out_stream);

#endif
