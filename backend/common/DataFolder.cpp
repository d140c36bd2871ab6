#include "common/DataFolder.h"

#include "common/FolderFiles.h"
#include "common/Tls.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace common {

std::string defaultDataFolder(const std::string& xdg, const std::string& home, const std::string& account)
{
    // A relative value would name a folder under wherever the program happens to run.
    auto absolute = [](const std::string& path) { return !path.empty() && path[0] == '/'; };
    if (absolute(xdg))
        return xdg + "/telmora/backend";
    const std::string h = absolute(home) ? home : account;
    return h.empty() ? std::string() : h + "/.local/share/telmora/backend";
}

std::string defaultDataFolder()
{
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    // Without HOME (env -i) the account's own home, never a folder under /.
    const passwd* pw = ::getpwuid(::geteuid());
    return defaultDataFolder(variable("XDG_DATA_HOME"), variable("HOME"), pw && pw->pw_dir ? pw->pw_dir : "");
}

std::string certificateIn(const std::string& folder)
{
    return folder + "/" + file::tls + "/" + tlsFile::certificate;
}

} // namespace common
