#pragma once
// backend.conf: one setting a line (key=value), read and written byte for byte: no value is
// read as a pattern or an escape (a folder named Bok\nya is a backslash and an n). Lines
// starting with # are comments. telmora-instance writes it, the gateway reads it: its keys and
// its format are described here alone, for both.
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

// backend.conf's settings. Where the folder's cluster lies and its stamp are the lifecycle's
// alone; the gateway takes the rest. The port is a number, or "auto" (a free port at each
// start); the port a start gives its gateway to bind goes on the gateway's command line.
struct BackendConf {
    std::string clusterBase, clusterId;
    std::string listen, port, restConninfo, adminConninfo, publishableKey, redirectPrefixes;
    std::string outbox, storage, jwtSecretFile;
};
// Each key with its setting, in the order the file holds them.
struct ConfKey {
    const char* name;
    std::string BackendConf::*field;
};
extern const std::vector<ConfKey> confKeys;
// The first line of every backend.conf written whole: the mark that a start writes first.
extern const char* const confHeader;
// The header earlier builds wrote; and whether a line is either header.
extern const char* const earlierConfHeader;
bool isConfHeader(std::string_view line);

// Each key's last line (an absent key: empty); keys of no setting are left out.
BackendConf parseConf(std::string_view text);
// The file whole: the header, then each setting that has a value, in the keys' order.
std::string formatConf(const BackendConf& conf);
// Sets the key's setting; false when the key is none of backend.conf's.
bool setConf(BackendConf& conf, std::string_view key, std::string_view value);

// A line of backend.conf that a start, which writes the file whole, does not keep as it is:
// its number (from 1), the line, and why, as a sentence's part.
struct UnkeptLine {
    size_t number = 0;
    std::string text;
    std::string why;
    bool crlf = false; // it ends in a carriage return (a CRLF line, as editors of Windows write)
};
// Each such line in the file's order: a CRLF line, one that is no key=value, a key of no setting
// (threads=4, a typo), a key set again later (the last line wins), a comment of one's own.
std::vector<UnkeptLine> unkeptLines(std::string_view text);
// A line by its number, as a sentence names it: "the 1st line", "the 12th line".
std::string nthLine(size_t number);

} // namespace common
