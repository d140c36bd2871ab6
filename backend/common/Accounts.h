#pragma once
// The local users as the backend's sentences and the application's words name them.
#include <string>

#include <sys/types.h>

namespace common {

// The user's name, or its number where the account has none (a uid another system made).
std::string userName(uid_t uid);

} // namespace common
