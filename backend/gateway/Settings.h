#pragma once
#include <string>
#include <vector>

namespace gateway {

// What the gateway reads from the data folder's settings file (key=value lines), with
// command-line flags taking precedence.
struct Settings {
    std::string listen = "127.0.0.1";
    int port = 54321;
    std::string restConnInfo;   // logs in as "authenticator", switches role per request
    std::string adminConnInfo;  // owner rights: auth and storage bookkeeping
    std::string publishableKey;
    std::vector<std::string> redirectPrefixes{"telmora-native://app/"};
    std::string outbox;
    std::string storage;
    std::string jwtSecretFile;
    std::string portFile;       // the bound port is written here once listening
    int threads = 64;

    static Settings load(int argc, char** argv); // throws std::runtime_error
};

} // namespace gateway
