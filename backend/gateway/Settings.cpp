#include "Settings.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace gateway {

namespace {

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty())
            out.push_back(item);
    }
    return out;
}

void apply(Settings& s, const std::string& key, const std::string& value)
{
    if (key == "listen") s.listen = value;
    else if (key == "port") s.port = std::stoi(value);
    else if (key == "rest_conninfo") s.restConnInfo = value;
    else if (key == "admin_conninfo") s.adminConnInfo = value;
    else if (key == "publishable_key") s.publishableKey = value;
    else if (key == "redirect_prefixes") s.redirectPrefixes = splitList(value);
    else if (key == "outbox") s.outbox = value;
    else if (key == "storage") s.storage = value;
    else if (key == "jwt_secret_file") s.jwtSecretFile = value;
    else if (key == "port_file") s.portFile = value;
    else if (key == "threads") s.threads = std::stoi(value);
    else if (key == "replace") s.replaces = std::stoi(value);
    // Unknown keys belong to the script (e.g. cluster_base).
}

void loadFile(Settings& s, const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read settings file " + path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        apply(s, line.substr(0, eq), line.substr(eq + 1));
    }
}

} // namespace

Settings Settings::load(int argc, char** argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0 || i + 1 >= argc)
            throw std::runtime_error("usage: telmora-backend --config FILE [--port N] [--port-file FILE] [--replace PID]");
        std::string value = argv[++i];
        std::string key = arg.substr(2);
        for (auto& c : key)
            if (c == '-') c = '_';
        if (key == "config") loadFile(s, value);
        else apply(s, key, value);
    }
    if (s.restConnInfo.empty() || s.adminConnInfo.empty() || s.publishableKey.empty()
        || s.outbox.empty() || s.storage.empty() || s.jwtSecretFile.empty())
        throw std::runtime_error("incomplete settings: rest_conninfo, admin_conninfo, publishable_key, "
                                 "outbox, storage and jwt_secret_file are needed");
    return s;
}

} // namespace gateway
