#include "FolderFiles.h"

namespace common {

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

bool isStorageName(std::string_view name)
{
    auto hex = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    };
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
