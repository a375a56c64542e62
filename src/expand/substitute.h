// Turning a gathered variable name into the text that replaces its tag.
#ifndef ENVPATCH_SUBSTITUTE_H
#define ENVPATCH_SUBSTITUTE_H

#include <stddef.h>

// A name keeps at most this many bytes; one more makes it overlong.
enum { VAR_NAME_MAX = 127 };

// The name being gathered. Names may hold any byte, NUL included, so the
// length is explicit. `overlong` is part of the content: it is cleared
// exactly when the name is emptied.
struct var_name_buffer {
    unsigned char bytes[VAR_NAME_MAX + 1];
    size_t length;
    bool overlong;
};

// A run of bytes that is not owned by its holder.
struct text_view {
    const unsigned char* data;
    size_t size;
};

// Sets `value` to the text that replaces the tag for `name`: the value of
// the first environment entry "name=...", or the placeholder "[%name%]"
// when there is none or it is empty. An overlong name matches nothing.
// The view stays valid until the next call.
void expand_variable(const var_name_buffer& name, text_view& value);

// Lookups are remembered for the pass; each pass starts with none, so
// that it sees the environment as it is then.
void forget_lookups();

#endif
