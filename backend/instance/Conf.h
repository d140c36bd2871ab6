#pragma once
// backend.conf and the folder's small files, as backend/common reads and writes them for both
// backend programs (the names the lifecycle uses for them).
#include "common/Conf.h"
#include "common/Files.h"
#include "common/Text.h"

namespace instance {

using common::confGet;
using common::confSet;
using common::eachLine;
using common::endsWith;
using common::openFailure;
using common::modeText;
using common::notOwn;
using common::openNoLinks;
using common::OwnFile;
using common::readFile;
using common::readOwnFile;
using common::writeAtomically;

// backend.conf as this program writes it: one format, every key in one order, the file written
// whole. Its one writer is the run's saveConf (Instance_p.h); the gateway reads the same keys.
struct FolderConf {
    std::string clusterBase, clusterId; // where the folder's cluster lies, and its stamp
    // The folder's port setting: a number, or "auto" (a free port at each start). The gateway
    // reads it so too; the port a start gives it to bind goes on its command line.
    std::string port;
    std::string listen, restConninfo, adminConninfo, publishableKey, redirectPrefixes;
    std::string outbox, storage, jwtSecretFile;
};
FolderConf parseConf(std::string_view text);
std::string formatConf(const FolderConf& conf);

} // namespace instance
