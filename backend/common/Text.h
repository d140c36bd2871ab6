#pragma once
// The text both programs read (backend.conf, /proc's tables, lock files) taken apart the same
// way everywhere.
#include <string_view>

namespace common {

// Each line of the text without its line break; a last line without one is a line too, a
// break at the very end adds none.
template <typename F> void eachLine(std::string_view text, F f)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        f(text.substr(at, end - at));
        at = end + 1;
    }
}

inline bool endsWith(std::string_view s, std::string_view end)
{
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

} // namespace common
