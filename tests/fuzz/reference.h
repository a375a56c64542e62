// A second, deliberately plain implementation of the tag rules, for
// comparing with the real pass: one character at a time, every rule as it
// is stated, the whole input and the whole name in memory.
#ifndef ENVPATCH_REFERENCE_H
#define ENVPATCH_REFERENCE_H

#include <string>
#include <vector>

// Whether the name finds a value that is not empty.
inline bool reference_is_set(const std::string& name, const std::vector<std::string>& env)
{
    if (name.empty() || name.size() > 127)
        return false;
    for (const std::string& entry : env)
        if (entry.compare(0, name.size() + 1, name + "=") == 0)
            return entry.size() > name.size() + 1;
    return false;
}

inline std::string reference_lookup(const std::string& name, const std::vector<std::string>& env)
{
    const size_t kept = 127;
    if (name.size() > kept)
        return "[%" + name.substr(0, kept) + "%]";
    if (!name.empty())
        for (const std::string& entry : env)
            if (entry.compare(0, name.size() + 1, name + "=") == 0) {
                std::string value = entry.substr(name.size() + 1);
                if (!value.empty())
                    return value;
                break;
            }
    return "[%" + name + "%]";
}

// A name that a pass looked up, in the order first met, and whether its
// tag got the placeholder (a name of more than 127 bytes as its first 127).
struct reference_name {
    std::string name;
    bool placeholder;
    bool operator==(const reference_name& o) const { return name == o.name && placeholder == o.placeholder; }
};

// With `only` not empty, a tag whose name is not in it is written as it
// stands ("{%" name "%}", a long name cut to its first 127 bytes) and
// not looked up. Every name looked up or kept goes into `met` once.
inline std::string reference_expand(const std::string& in, const std::vector<std::string>& env,
                                    const std::vector<std::string>* only = nullptr,
                                    std::vector<reference_name>* met = nullptr)
{
    std::string out, name;
    bool in_tag = false, in_name = false;
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        int n = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : -1;
        if (c == '{' && n == '%') {
            in_tag = true;
        } else if (c == '%' && in_tag) {
            if (!in_name) {
                in_name = true;
            } else if (n == '}') {
                in_name = false;
                std::string kept = name.substr(0, 127);
                bool listed = only == nullptr || only->empty();
                for (size_t k = 0; !listed && k < only->size(); ++k)
                    listed = name.size() <= 127 && !name.empty() && (*only)[k] == name;
                std::string text = listed ? reference_lookup(name, env) : "{%" + kept + "%}";
                out += text;
                if (met != nullptr) {
                    bool placeholder = listed && !reference_is_set(name, env);
                    bool seen = false;
                    for (reference_name& m : *met)
                        if (m.name == kept) {
                            m.placeholder = m.placeholder || placeholder;
                            seen = true;
                        }
                    if (!seen)
                        met->push_back({kept, placeholder});
                }
                name.clear();
            } else {
                in_name = false;
            }
        } else if (c == '}' && in_tag) {
            in_name = in_tag = false;
        } else if (in_name) {
            name += c;
        } else {
            out += c;
        }
    }
    return out;
}

// The input as MS-DOS text mode reads it: up to the first Ctrl-Z, without
// its CRs.
inline std::string reference_read_text(const std::string& in)
{
    std::string r;
    for (char c : in.substr(0, in.find('\x1A')))
        if (c != '\r')
            r += c;
    return r;
}

// UTF-16 as the first bytes show it: a byte-order mark, or four printable
// ASCII characters each with a NUL after it (little-endian) or before it.
inline bool reference_utf16(const std::string& in)
{
    if (in.compare(0, 2, "\xFF\xFE") == 0 || in.compare(0, 2, "\xFE\xFF") == 0)
        return true;
    if (in.size() < 8)
        return false;
    bool little = true, big = true;
    for (size_t k = 0; k < 8; k += 2) {
        auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
        little = little && printable(in[k]) && in[k + 1] == 0;
        big = big && in[k] == 0 && printable(in[k + 1]);
    }
    return little || big;
}

// The output in text mode: every LF goes out as CR LF.
inline std::string reference_text_mode(const std::string& s)
{
    std::string r;
    for (char c : s) {
        if (c == '\n')
            r += '\r';
        r += c;
    }
    return r;
}

#endif
