#pragma once
// backend.conf: one setting a line (key=value), read and written byte for byte: no value is
// read as a pattern or an escape (a folder named Bok\nya is a backslash and an n). Lines
// starting with # are comments. telmora-instance writes it, the gateway reads it, both here.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

// The value of the key's last line (empty when absent).
std::string confGet(std::string_view text, std::string_view key);
// The text with the key's first line replaced (later ones dropped), or the line added.
std::string confSet(std::string_view text, std::string_view key, std::string_view value);
// Every setting in the order of its lines (comments and lines without = left out).
std::vector<std::pair<std::string, std::string>> confEntries(std::string_view text);

} // namespace common
