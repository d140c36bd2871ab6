/*
 * Looks at the owner first and then at the group and other write bits, and returns the first
 * reason found as text, or an empty string.
 */
#include "OwnFile.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>

namespace gateway {

std::string notOwn(const struct stat& st)
{
    if (st.st_uid != ::geteuid()) {
        const passwd* pw = ::getpwuid(st.st_uid);
        return "is " + (pw ? std::string(pw->pw_name) : std::to_string(st.st_uid)) + "'s, not this user's";
    }
    if (st.st_mode & 022) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return std::string("may be written by other users (mode ") + mode + ")";
    }
    return {};
}

} // namespace gateway
