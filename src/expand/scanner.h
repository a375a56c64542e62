// The expansion pass: copies the input to the output, replacing every
// {%NAME%} tag with the text expand_variable gives for NAME.
#ifndef ENVPATCH_SCANNER_H
#define ENVPATCH_SCANNER_H

struct pf_stream;

enum expand_result {
    EXPAND_OK,
    EXPAND_READ_ERROR,
    EXPAND_WRITE_ERROR,
};

// Runs the pass until the input is exhausted or a read or write fails.
// The output is a function of the input bytes alone: how the input arrives
// in blocks and how the output leaves in blocks cannot be seen in it.
expand_result expand_stream(pf_stream* in_stream, pf_stream* out_stream);

#endif
