#include "Accounts.h"

#include <pwd.h>
#include <unistd.h>

namespace common {

std::string userName(uid_t uid)
{
    // getpwuid_r: a program may ask from more than one thread.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? size_t(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name && found->pw_name[0])
        return found->pw_name;
    return std::to_string(uid);
}

} // namespace common
