// Turning a gathered variable name into the text that replaces its tag.
#ifndef ENVPATCH_SUBSTITUTE_H
#define ENVPATCH_SUBSTITUTE_H

#include <stddef.h>

#include "name_key.h"

// A name keeps at most this many bytes; one more makes it overlong.
enum { VAR_NAME_MAX = 127 };

// The name being gathered. Names may hold any byte, NUL included, so the
// length is explicit. `overlong` is part of the content: it is cleared
// exactly when the name is emptied. The bytes past the name are room for
// reading it as whole words.
struct var_name_buffer {
    unsigned char bytes[VAR_NAME_MAX + NAME_READ_SIZE];
    size_t length;
    bool overlong;
};

// The text that replaces one tag. Short texts come already in output text
// mode (each LF as CR LF), and can then be read for REPLACEMENT_PADDING
// bytes past their start whatever their size, so that the output can copy
// them as one block; long values come as they stand in the environment.
enum { REPLACEMENT_PADDING = 64 };

struct replacement_text {
    const unsigned char* data;
    size_t size;
    bool in_text_mode;
};

// Sets `value` to the text that replaces the tag for `name`: the value of
// the first environment entry "name=...", or the placeholder "[%name%]"
// when there is none or it is empty. An overlong name matches nothing.
// Valid until the next lookup.
void expand_variable(const var_name_buffer& name, replacement_text& value);

// The same for a name of n bytes, at most VAR_NAME_MAX, given in place
// (readable for NAME_READ_SIZE bytes from its start whatever n is).
const replacement_text& look_up_name(const unsigned char* name, size_t n);

// Lookups are remembered for the pass; each pass starts with none, so that
// it sees the environment as it is then.
void forget_lookups();

#endif
