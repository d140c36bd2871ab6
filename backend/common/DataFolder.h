#pragma once
// Where a data folder is when none is given, for telmora-instance and the application alike:
// the application reads its backend's certificate from the folder the lifecycle made.
#include <string>

namespace common {

// Under XDG_DATA_HOME, else under HOME's .local/share, else under the account's own home (an
// empty or relative value is none, as the XDG rules say); empty when none of them names one.
std::string defaultDataFolder(const std::string& xdgDataHome, const std::string& home, const std::string& accountHome);
// The same from this process's environment, the account being the running user's.
std::string defaultDataFolder();

// The certificate the folder's gateway serves (tls/certificate.pem in it).
std::string certificateIn(const std::string& folder);

} // namespace common
