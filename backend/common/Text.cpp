/*
 * Rewrites outside text so that a sentence, a shell or a connection string can hold it. hiddenAt
 * decodes one character or stray byte, and its callers advance by the length it returns, which is
 * at least 1, so their loops end. visible escapes a hidden character as a whole, shellWord byte by
 * byte so that the shell restores it, and commandLine joins such words. conninfoValue has quoting
 * rules of its own, resting on pathNeedsQuoting.
 */
#include "Text.h"

#include <cstdio>

namespace common {

namespace {

// The character (or byte that is none) at `at`: its length in bytes, whether it must not reach a
// sentence as it is and, where it is a whole UTF-8 character, its code point; else the byte's
// own value.
struct Hidden {
    size_t length = 1;
    bool hidden = false;
    unsigned code = 0;
    bool character = false;
};

bool hiddenCharacter(unsigned c)
{
    return (c >= 0x80 && c <= 0x9f) || c == 0x00ad || c == 0x061c || c == 0x200b || c == 0x200e || c == 0x200f
        || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// `at` must lie within the text: its byte is read unchecked.
Hidden hiddenAt(std::string_view s, size_t at)
{
    const unsigned char b = static_cast<unsigned char>(s[at]);
    if (b < 0x80)
        return {1, b < 0x20 || b == 0x7f, b, false};
    // A UTF-8 sequence: its lead byte says its length; overlong forms, surrogates and code
    // points beyond U+10FFFF are no characters.
    const size_t length = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
    // A broken or cut sequence uses up one byte only, so decoding resumes at the very next one.
    if (length == 0 || at + length > s.size())
        return {1, true, b, false};
    // The mask keeps the lead byte's payload: E2 80 8B starts as 2, grows to 0x80, then to 0x200B,
    // which is hidden.
    unsigned code = b & (0xff >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(s[at + i]);
        if ((next & 0xc0) != 0x80)
            return {1, true, b, false};
        code = code << 6 | (next & 0x3f);
    }
    // Two-byte forms need no check here, since leads C0 and C1 were refused above.
    if ((length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) || (length == 4 && (code < 0x10000 || code > 0x10ffff)))
        return {1, true, b, false};
    return {length, hiddenCharacter(code), code, true};
}

std::string escapeOf(unsigned code, bool character)
{
    char text[12];
    if (code == '\n' || code == '\r' || code == '\t')
        return code == '\n' ? "\\n" : code == '\r' ? "\\r" : "\\t";
    std::snprintf(text, sizeof text, character ? "\\u%04X" : "\\x%02X", code);
    return text;
}

bool holdsHidden(std::string_view s)
{
    for (size_t at = 0; at < s.size(); at += hiddenAt(s, at).length)
        if (hiddenAt(s, at).hidden)
            return true;
    return false;
}

} // namespace

std::string visible(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const Hidden h = hiddenAt(text, at);
        out += h.hidden ? escapeOf(h.code, h.character) : std::string(text.substr(at, h.length));
        at += h.length;
    }
    return out;
}

std::string shellWord(std::string_view word)
{
    if (holdsHidden(word)) {
        std::string out = "$'";
        for (size_t at = 0; at < word.size();) {
            const Hidden h = hiddenAt(word, at);
            const char c = word[at];
            // Inside $'...' a backslash starts an escape and a quote ends the word, so both get a
            // backslash.
            if (!h.hidden)
                out += c == '\'' || c == '\\' ? std::string{'\\', c} : std::string(word.substr(at, h.length));
            else
                for (size_t i = 0; i < h.length; ++i)
                    out += escapeOf(static_cast<unsigned char>(word[at + i]), false);
            at += h.length;
        }
        return out + "'";
    }
    // An empty word is not plain: unquoted it would vanish from the command line, so it becomes
    // ''.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
        return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view("@%+=:,./_-").find(char(c)) != std::string_view::npos;
    });
    if (plain)
        return std::string(word);
    std::string out = "'";
    // No escape works within single quotes, so a quote closes them, stands escaped and reopens
    // them: it's becomes 'it'\''s'.
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string commandLine(const std::vector<std::string>& words)
{
    std::string line;
    // Even an empty first word adds its quotes, so an empty line means that no word came before.
    for (const std::string& w : words)
        line += (line.empty() ? "" : " ") + shellWord(w);
    return line;
}

bool pathNeedsQuoting(std::string_view path)
{
    for (unsigned char c : path) {
        const bool plain = c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '/' || c == '.' || c == '_' || c == '+' || c == '@' || c == '=';
        if (!plain)
            return true;
    }
    return false;
}

std::string conninfoValue(std::string_view value)
{
    // pathNeedsQuoting is false for an empty value, which needs its quotes all the same, hence the
    // separate test.
    if (!value.empty() && !pathNeedsQuoting(value))
        return std::string(value);
    std::string out = "'";
    for (char c : value) {
        if (c == '\\' || c == '\'')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

} // namespace common
