#include "substitute.h"

#include "platform.h"

namespace {

// "[%" + at most VAR_NAME_MAX bytes + "%]"
unsigned char placeholder[VAR_NAME_MAX + 4];

// Anchored match: the entry starts with exactly the name's bytes and an
// '=' follows at once. An entry cannot hold NUL, so neither can a name that
// matches; the loop stops at the entry's end before reading past it.
bool entry_matches(const char* entry, const unsigned char* name, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        unsigned char b = static_cast<unsigned char>(entry[k]);
        if (b == 0 || b != name[k])
            return false;
    }
    return entry[n] == '=';
}

const char* find_value(const var_name_buffer& name)
{
    if (name.length == 0 || name.overlong)
        return nullptr;
    const char* entry;
    for (size_t i = 0; (entry = pf_env_entry(i)) != nullptr; ++i)
        if (entry_matches(entry, name.bytes, name.length))
            return entry + name.length + 1;
    return nullptr;
}

}  // namespace

void expand_variable(const var_name_buffer& name, text_view& value)
{
    const char* found = find_value(name);
    if (found != nullptr && *found != '\0') {
        size_t n = 0;
        while (found[n] != '\0')
            ++n;
        value.data = reinterpret_cast<const unsigned char*>(found);
        value.size = n;
        return;
    }
    placeholder[0] = '[';
    placeholder[1] = '%';
    __builtin_memcpy(placeholder + 2, name.bytes, name.length);
    placeholder[name.length + 2] = '%';
    placeholder[name.length + 3] = ']';
    value.data = placeholder;
    value.size = name.length + 4;
}
