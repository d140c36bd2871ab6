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
    std::string configFile;     // the settings file given with --config
    // A gateway of the same folder that gives way to this one: asked to stop once this one is
    // ready to serve, and its port taken as soon as it no longer listens (0: none).
    int replaces = 0;
    int threads = 64;
    // The data folder's owner (the settings file's folder), set by enterFolder; -1 when unknown.
    long folderOwner = -1;

    static Settings load(int argc, char** argv); // throws std::runtime_error

    // Makes the folder of the settings file the working directory and holds a shared lock on
    // its gateway.lock for the process's life: whoever holds it is that folder's gateway, under
    // whatever path the folder has by now. Paths inside the folder (files, and a socket folder
    // of the connection strings) are then used through the working directory, so that they go
    // on working when the folder is moved while the gateway runs. Throws std::runtime_error.
    void enterFolder();
};

} // namespace gateway
