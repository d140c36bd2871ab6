#include "Conf.h"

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

// scripts/backend start wrote the file before the lifecycle was a program of its own.
const char* const earlierConfHeader = "# Written by scripts/backend start; read by telmora-backend.";

bool isConfHeader(std::string_view line)
{
    return line == confHeader || line == earlierConfHeader;
}

std::string nthLine(size_t n)
{
    const size_t tens = n % 100, ones = n % 10;
    const char* suffix = tens >= 11 && tens <= 13 ? "th" : ones == 1 ? "st" : ones == 2 ? "nd" : ones == 3 ? "rd" : "th";
    return "the " + std::to_string(n) + suffix + " line";
}

std::vector<UnkeptLine> unkeptLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    eachLine(text, [&](std::string_view line) { lines.push_back(line); });
    std::vector<UnkeptLine> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        UnkeptLine u{i + 1, std::string(line), {}};
        const size_t eq = line.find('=');
        const std::string_view key = line.substr(0, eq);
        BackendConf unused;
        if (!line.empty() && line.back() == '\r') {
            u.crlf = true;
            u.text.pop_back();
            u.why = "ends in a carriage return (a CRLF line, as editors of Windows write)";
        } else if (line.empty() || (i == 0 && isConfHeader(line))) {
            continue;
        } else if (line[0] == '#') {
            u.why = "is a comment";
        } else if (eq == std::string_view::npos) {
            u.why = "is no key=value line";
        } else if (!setConf(unused, key, "")) {
            u.why = "is no setting of backend.conf's";
        } else {
            size_t again = 0;
            for (size_t j = i + 1; j < lines.size() && !again; ++j)
                if (lines[j].size() > key.size() && lines[j].substr(0, key.size()) == key && lines[j][key.size()] == '=')
                    again = j + 1;
            if (!again)
                continue;
            u.why = "is set again by " + nthLine(again);
        }
        out.push_back(std::move(u));
    }
    return out;
}


} // namespace common
