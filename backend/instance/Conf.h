#pragma once
// backend.conf: one setting a line (key=value), read and written byte for byte: no value is
// read as a pattern or an escape (a folder named Bok\nya is a backslash and an n).
#include <optional>
#include <string>
#include <string_view>

namespace instance {

// The value of the key's last line (empty when absent).
std::string confGet(std::string_view text, std::string_view key);
// The text with the key's first line replaced (later ones dropped), or the line added.
std::string confSet(std::string_view text, std::string_view key, std::string_view value);

// Writes the file as a new path.tmp, flushed to disk, then renamed over path (a link at path is
// replaced, never written through). Empty on success, else why it failed; path.tmp is gone
// either way and path is as it was.
std::string writeAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0600);

// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

} // namespace instance
