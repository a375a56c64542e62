// The expansion pass: copies the input to the output, replacing every
// {%NAME%} tag with the text expand_variable gives for NAME.
#ifndef ENVPATCH_SCANNER_H
#define ENVPATCH_SCANNER_H

#include "input.h"  // start_input, and the results of the pass

// Runs the pass, from where start_input left the input, until the input
// is exhausted or a read or write fails (a null `out_stream`: the text
// goes nowhere). The output is a function of the
// input bytes alone: how the input arrives in blocks and how the output
// leaves in blocks cannot be seen in it.
expand_result expand_stream(pf_stream* in_stream, pf_stream* out_stream);

#endif
