#include "Conf.h"

#include "Port.h"
#include "Text.h"

namespace common {

namespace {
bool isKeyLine(std::string_view line, std::string_view key)
{
    return line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=';
}
bool isEmptyKeyLine(std::string_view line, std::string_view key)
{
    return line.size() == key.size() + 1 && line.substr(0, key.size()) == key && line.back() == '=';
}
} // namespace

std::string confGet(std::string_view text, std::string_view key)
{
    std::string value;
    eachLine(text, [&](std::string_view line) {
        if (isKeyLine(line, key) || isEmptyKeyLine(line, key))
            value = std::string(line.substr(key.size() + 1));
    });
    return value;
}

std::string confSet(std::string_view text, std::string_view key, std::string_view value)
{
    std::string out;
    bool set = false;
    eachLine(text, [&](std::string_view line) {
        if (!isKeyLine(line, key) && !isEmptyKeyLine(line, key)) {
            out.append(line).push_back('\n');
        } else if (!set) {
            out.append(key).append("=").append(value).push_back('\n');
            set = true;
        }
    });
    if (!set)
        out.append(key).append("=").append(value).push_back('\n');
    return out;
}

std::vector<std::pair<std::string, std::string>> confEntries(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> out;
    eachLine(text, [&](std::string_view line) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string_view::npos)
            return;
        out.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    });
    return out;
}

const std::vector<ConfKey> confKeys = {
    {"cluster_base", &BackendConf::clusterBase},
    {"cluster_id", &BackendConf::clusterId},
    {"listen", &BackendConf::listen},
    {"port", &BackendConf::port},
    {"rest_conninfo", &BackendConf::restConninfo},
    {"admin_conninfo", &BackendConf::adminConninfo},
    {"publishable_key", &BackendConf::publishableKey},
    {"redirect_prefixes", &BackendConf::redirectPrefixes},
    {"outbox", &BackendConf::outbox},
    {"storage", &BackendConf::storage},
    {"jwt_secret_file", &BackendConf::jwtSecretFile},
};

const char* const confHeader = "# Written by scripts/backend; read by telmora-backend.";

BackendConf parseConf(std::string_view text)
{
    BackendConf conf;
    for (const ConfKey& k : confKeys)
        conf.*k.field = confGet(text, k.name);
    return conf;
}

std::string formatConf(const BackendConf& conf)
{
    std::string text = std::string(confHeader) + "\n";
    for (const ConfKey& k : confKeys)
        if (!(conf.*k.field).empty())
            text.append(k.name).append("=").append(conf.*k.field).push_back('\n');
    return text;
}

bool setConf(BackendConf& conf, std::string_view key, std::string_view value)
{
    for (const ConfKey& k : confKeys)
        if (key == k.name) {
            conf.*k.field = std::string(value);
            return true;
        }
    return false;
}

namespace {
// The headers every build's writer put first: scripts/backend start wrote the file before the
// lifecycle was a program of its own.
bool isHeader(std::string_view line)
{
    return line == confHeader || line == "# Written by scripts/backend start; read by telmora-backend.";
}
bool isHex(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}
// A setting as the lifecycle of any build writes it, where no header says who wrote the file
// (an earlier build set the cluster's place and stamp before it wrote the file whole, and a
// folder's port may be set so before its first start): paths absolute, the stamp hex, the port
// a number or auto, the gateway on the loopback address, its connections to the database telmora.
bool isAsWeWriteIt(std::string_view key, std::string_view value)
{
    if (key == "cluster_base" || key == "outbox" || key == "storage" || key == "jwt_secret_file")
        return !value.empty() && value[0] == '/';
    if (key == "cluster_id")
        return isHex(value);
    if (key == "port")
        return value == autoPort || portNumber(value).has_value();
    if (key == "listen")
        return value == "127.0.0.1";
    if (key == "rest_conninfo" || key == "admin_conninfo")
        return value.substr(0, 5) == "host=" && value.find(" dbname=telmora ") != std::string_view::npos;
    return !value.empty() && value.find(' ') == std::string_view::npos; // the key, the prefixes
}
} // namespace

bool isOurConf(std::string_view text)
{
    bool first = true, headed = false, ours = true, any = false;
    eachLine(text, [&](std::string_view line) {
        if (first && isHeader(line)) {
            headed = true;
        } else if (!line.empty() && !(headed && line[0] == '#')) {
            const size_t eq = line.find('=');
            const std::string_view key = line.substr(0, eq), value = eq == std::string_view::npos ? "" : line.substr(eq + 1);
            BackendConf unused;
            any = true;
            if (eq == std::string_view::npos || !setConf(unused, key, value) || (!headed && !isAsWeWriteIt(key, value)))
                ours = false;
        }
        first = false;
    });
    return ours && (headed || any);
}

} // namespace common
