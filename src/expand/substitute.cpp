#include "substitute.h"

#include <stdint.h>

#include "platform.h"

namespace {

// The placeholder of an overlong name: "[%", its first VAR_NAME_MAX bytes, "%]"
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

const char* search_environment(const var_name_buffer& name)
{
    const char* entry;
    for (size_t i = 0; (entry = pf_env_entry(i)) != nullptr; ++i)
        if (entry_matches(entry, name.bytes, name.length))
            return entry + name.length + 1;
    return nullptr;
}

void make_placeholder(unsigned char* to, const var_name_buffer& name)
{
    to[0] = '[';
    to[1] = '%';
    __builtin_memcpy(to + 2, name.bytes, name.length);
    to[name.length + 2] = '%';
    to[name.length + 3] = ']';
}

// Lookups are remembered: the environment cannot change during a run,
// and a template names the same few variables over and over, so most
// tags cost a hash instead of a walk through every entry. A slot keeps
// the name inside its placeholder and the text that replaces the tag.
struct remembered_lookup {
    bool used;
    size_t name_length;
    unsigned char placeholder[VAR_NAME_MAX + 4];
    text_view text;
};

remembered_lookup lookups[PF_NAME_CACHE_SLOTS];

bool same_name(const remembered_lookup& slot, const var_name_buffer& name)
{
    if (!slot.used || slot.name_length != name.length)
        return false;
    for (size_t k = 0; k < name.length; ++k)
        if (slot.placeholder[k + 2] != name.bytes[k])
            return false;
    return true;
}

// The length and the bytes at both ends tell the names of one template
// apart well enough; a clash costs a walk through the environment.
size_t slot_of(const var_name_buffer& name)
{
    size_t n = name.length;
    if (n == 0)
        return 0;
    uint32_t key = static_cast<uint32_t>(n) | name.bytes[0] << 8 | name.bytes[n - 1] << 16 |
                   name.bytes[n / 2] << 24;
    return ((key * 2654435761u) >> 16) % PF_NAME_CACHE_SLOTS;
}

void look_up(remembered_lookup& slot, const var_name_buffer& name)
{
    slot.used = true;
    slot.name_length = name.length;
    make_placeholder(slot.placeholder, name);
    const char* found = name.length != 0 ? search_environment(name) : nullptr;
    size_t n = 0;
    while (found != nullptr && found[n] != '\0')
        ++n;
    if (n != 0) {
        slot.text.data = reinterpret_cast<const unsigned char*>(found);
        slot.text.size = n;
    } else {
        slot.text.data = slot.placeholder;
        slot.text.size = name.length + 4;
    }
}

}  // namespace

void forget_lookups()
{
    for (remembered_lookup& slot : lookups)
        slot.used = false;
}

void expand_variable(const var_name_buffer& name, text_view& value)
{
    if (name.overlong) {  // matches nothing
        make_placeholder(placeholder, name);
        value.data = placeholder;
        value.size = name.length + 4;
        return;
    }
    remembered_lookup& slot = lookups[slot_of(name)];
    if (!same_name(slot, name))
        look_up(slot, name);
    value = slot.text;
}
