// Turning a gathered variable name into the text that replaces its tag.
#ifndef ENVPATCH_SUBSTITUTE_H
#define ENVPATCH_SUBSTITUTE_H

#include <stddef.h>

// A name keeps at most this many bytes; one more makes it overlong.
enum { VAR_NAME_MAX = 127 };

// expand_name reads a short name as whole words: the name passed to it
// must be readable for NAME_READ_SIZE bytes whatever its length.
enum { NAME_READ_SIZE = 16 };

// The name being gathered. Names may hold any byte, NUL included, so the
// length is explicit. `overlong` is part of the content: it is cleared
// exactly when the name is emptied.
struct var_name_buffer {
    unsigned char bytes[VAR_NAME_MAX + NAME_READ_SIZE];
    size_t length;
    bool overlong;
};

// The text that replaces one tag. Short texts come already in output text
// mode (each LF as CR LF, see pf_copy_text), and can then be read for
// REPLACEMENT_PADDING bytes past their start whatever their size; long
// values come as they stand in the environment. Valid until the next call.
enum { REPLACEMENT_PADDING = 32 };

struct replacement_text {
    const unsigned char* data;
    size_t size;
    bool in_text_mode;
};

// Sets `value` to the text that replaces the tag for `name`: the value of
// the first environment entry "name=...", or the placeholder "[%name%]"
// when there is none or it is empty. An overlong name matches nothing.
void expand_variable(const var_name_buffer& name, replacement_text& value);

// The same for a name of n bytes, at most VAR_NAME_MAX, given in place
// (readable for NAME_READ_SIZE bytes at least).
void expand_name(const unsigned char* name, size_t n, replacement_text& value);

// Lookups are remembered for the pass; each pass starts with none, so
// that it sees the environment as it is then.
void forget_lookups();

#endif
