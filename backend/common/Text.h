#pragma once
// The text both programs read (backend.conf, /proc's tables, lock files, e-mail addresses)
// taken apart the same way everywhere, and what they and the application write of outside text
// into a sentence.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The words of a line, split at blanks and tabs (as /proc's tables separate their columns).
inline std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        const size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            ++at;
        if (at > start)
            out.push_back(line.substr(start, at - start));
    }
    return out;
}

// A number in decimal or hex digits (base 10 or 16), nothing else; false when it is not one.
inline bool readNumber(std::string_view s, unsigned base, unsigned long& value)
{
    value = 0;
    if (s.empty())
        return false;
    for (char c : s) {
        const int d = c >= '0' && c <= '9' ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (d < 0)
            return false;
        value = value * base + unsigned(d);
    }
    return true;
}

// Text from outside (a name from the file system, a program's or a user's name) as a sentence
// may hold it: each character that would end the line, move the cursor or turn the direction of
// what follows is written as an escape: \n, \r and \t, \xHH for another control byte or a byte
// that is no UTF-8, \uHHHH for a C1 control, a line or paragraph separator, a direction mark,
// embedding, override or isolate, and a character that shows as nothing where it stands (a
// zero-width space, a byte order mark, a soft hyphen), which would make a name read as another.
// Everything else stays as it is, a backslash too, so that text made visible once reads the same
// made visible again.
std::string visible(std::string_view text);

// A word as a shell reads it back unchanged: in single quotes unless it is plain (letters,
// digits, bytes beyond ASCII and @%+=:,./_-), a quote in it as '\''; a word holding what
// visible() escapes as bash's $'...', each such byte as \xHH (\n, \r, \t), so that neither the
// sentence nor a terminal it is pasted into sees the character itself.
std::string shellWord(std::string_view word);
// A command line for a sentence, that works when pasted: each word as shellWord gives it. Every
// command a sentence of either program names is written by this.
std::string commandLine(const std::vector<std::string>& words);

// A byte that a connection string, a list setting of PostgreSQL's or pg_ctl's shell reads as
// more than a letter of the path; bytes beyond ASCII are plain letters to all of them.
bool pathNeedsQuoting(std::string_view path);
// A value as a libpq connection string reads it back: as it is where it is plain, else in single
// quotes with each quote and backslash after a backslash.
std::string conninfoValue(std::string_view value);

// The one form of an e-mail address that signs in, used for look-ups and limits: ASCII lower
// case, one @ with something either side, no blanks or control characters. Other characters are
// refused, since case rules beyond ASCII (the Kelvin sign folding to "k") would let two spellings
// name one account.
inline std::optional<std::string> normalEmail(std::string_view e)
{
    const size_t at = e.find('@');
    if (e.size() < 3 || e.size() > 254 || at == std::string_view::npos || at == 0 || at + 1 >= e.size()
        || e.find('@', at + 1) != std::string_view::npos)
        return std::nullopt;
    if (std::any_of(e.begin(), e.end(), [](unsigned char c) { return c <= 0x20 || c >= 0x7f || c == '<' || c == '>'; }))
        return std::nullopt;
    std::string out(e);
    for (char& c : out)
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return out;
}

} // namespace common
