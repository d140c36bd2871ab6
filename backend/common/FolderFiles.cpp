/*
 * Keeps the table of a data folder's own entries and judges names and contents against what the
 * backend makes. The two name checks work on the text alone, through hex and digits, and touch no
 * disk. The content check picks its rule by the file's name.
 */
#include "FolderFiles.h"

#include "Text.h"

#include <algorithm>

namespace common {

// backend.conf must stay below the other entries that a reset deletes; those after it all have
// resetRemoves false.
const std::vector<FolderFile> folderFiles = {
    {file::outbox, false, true},
    {file::storage, false, true},
    {file::jwtSecret, false, true},
    {file::tls, false, true},
    {file::gatewayLog, true, true},
    {file::demoUser, true, true},
    {file::conf, false, true},
    {file::lock, true, false},
    {file::gatewayLock, true, false},
    {file::gatewayPid, false, false}, // a stop removes them, also the one a reset begins with
    {file::gatewayPort, false, false},
    {file::gatewayHandover, true, false},
    {file::initdbLog, true, false},
};

// Not gateway.pid nor gateway.port: every stop removes them.
const std::vector<const char*> gatewaysFiles = {file::gatewayLog, file::jwtSecret, file::demoUser};

namespace {
// Lower case only, and empty is refused, so a bare uploadPrefix is no storage name.
bool hex(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos; }
bool digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }
} // namespace

bool isOutboxName(std::string_view name)
{
    if (endsWith(name, ".tmp"))
        name.remove_suffix(4);
    if (!endsWith(name, ".eml"))
        return false;
    name.remove_suffix(4);
    // 20261224T101500Z-TYPE-0123456789abcdef
    const size_t first = name.find('-'), last = name.rfind('-');
    // The timestamp fills positions 0 to 15, so the first dash must be at 16; a name without a
    // dash gives npos and fails here too. Passing this also keeps the fixed indexes below within
    // the name.
    if (first != 16 || last == first || name.size() - last - 1 != 16 || !hex(name.substr(last + 1)))
        return false;
    const std::string_view type = name.substr(first + 1, last - first - 1);
    return digits(name.substr(0, 8)) && name[8] == 'T' && digits(name.substr(9, 6)) && name[15] == 'Z'
        && type.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string_view::npos && !type.empty();
}

bool holdsWhatTheBackendWrote(std::string_view name, std::string_view bytes)
{
    if (endsWith(bytes, "\n"))
        bytes.remove_suffix(1);
    if (bytes.empty())
        return true; // a write cut short
    if (name == file::demoUser)
        return normalEmail(bytes).has_value();
    // A blank or an inner newline lies outside 0x21 to 0x7e, so a second line is refused.
    if (name == file::jwtSecret)
        return std::all_of(bytes.begin(), bytes.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
    return true;
}

bool isStorageName(std::string_view name)
{
    const std::string_view prefix = uploadPrefix;
    if (name.substr(0, prefix.size()) == prefix)
        return hex(name.substr(prefix.size()));
    // An object's id: a uuid as PostgreSQL writes it.
    if (name.size() != 36)
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if ((i == 8 || i == 13 || i == 18 || i == 23) ? name[i] != '-' : !hex(name.substr(i, 1)))
            return false;
    return true;
}

} // namespace common
