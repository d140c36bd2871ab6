/*
 * Turns the text of backend.conf into a FolderConf and back, both ways walking one table of keys
 * and member pointers.
 */
#include "Conf.h"

namespace instance {

namespace {
// Each key with its field, in the order the file holds them.
struct Key {
    const char* name;
    std::string FolderConf::*field;
};
// Reading and writing both go by this table alone: a field without a row here keeps its default in
// parseConf and is left out by formatConf.
const Key keys[] = {
    {"cluster_base", &FolderConf::clusterBase},
    {"cluster_id", &FolderConf::clusterId},
    {"listen", &FolderConf::listen},
    {"port", &FolderConf::port},
    {"rest_conninfo", &FolderConf::restConninfo},
    {"admin_conninfo", &FolderConf::adminConninfo},
    {"publishable_key", &FolderConf::publishableKey},
    {"redirect_prefixes", &FolderConf::redirectPrefixes},
    {"outbox", &FolderConf::outbox},
    {"storage", &FolderConf::storage},
    {"jwt_secret_file", &FolderConf::jwtSecretFile},
};
} // namespace

FolderConf parseConf(std::string_view text)
{
    FolderConf conf;
    for (const Key& k : keys)
        conf.*k.field = confGet(text, k.name);
    return conf;
}

std::string formatConf(const FolderConf& conf)
{
    std::string text = "# Written by scripts/backend; read by telmora-backend.\n";
    // An empty field gets no line at all; a port of 8080 gives "port=8080".
    for (const Key& k : keys)
        if (!(conf.*k.field).empty())
            text.append(k.name).append("=").append(conf.*k.field).push_back('\n');
    return text;
}

} // namespace instance
