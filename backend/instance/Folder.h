#pragma once
// The data folder as a command resolves it once: its physical path and every file of it by its
// name, so that no command puts a path of the folder together itself.
#include "common/DataFolder.h"
#include "common/FolderFiles.h"
#include "common/Tls.h"

#include <string>
#include <vector>

namespace instance {

struct Folder {
    std::string path;        // physical: no links, no dots
    std::string conf;        // backend.conf
    std::string lock;        // backend.lock: held by the commands that change the folder
    std::string gatewayLock; // gateway.lock: held by the folder's gateway
    std::string gatewayPid, gatewayPort, gatewayLog;
    std::string outbox, storage, jwtSecret;
    std::string demoUser;    // the demo user's e-mail, once made
    std::string db;          // where the cluster lies when it lies in the folder
    std::string tls, tlsKey, tlsCertificate; // the gateway's identity (common/Tls.h)
    bool readOnly = false;   // its disk is mounted read-only: it can be stopped and looked at, not changed
};

inline Folder folderAt(const std::string& path)
{
    using namespace common::file;
    auto at = [&path](const char* name) { return path + "/" + name; };
    return {path,           at(conf),   at(lock),    at(gatewayLock), at(gatewayPid), at(gatewayPort),
            at(gatewayLog), at(outbox), at(storage), at(jwtSecret),   at(demoUser),   at(db),
            at(tls),        at(tls) + "/" + common::tlsFile::key,     common::certificateIn(path)};
}

// A cluster's base that is a data folder's own db/, as backend.conf records it there.
inline bool isFoldersDb(const std::string& base)
{
    const std::string tail = std::string("/") + common::file::db;
    return base.size() >= tail.size() && base.compare(base.size() - tail.size(), tail.size(), tail) == 0;
}

// A cluster's folder (its base, in the data folder's db/ or outside it) and every file of it by
// its name, for the cluster a command resolved or one it makes or looks at.
struct ClusterPlace {
    std::string base;
    std::string pgdata;         // PostgreSQL's data directory
    std::string sockdir;        // where PostgreSQL's socket is (socketDirFor); empty: under /tmp, by socketName, at start
    std::string socketName;     // socket-name: what names the cluster's socket folder under /tmp, known to no one else
    std::string ownSock;        // base/sock
    std::string stamp;          // cluster-id: the id backend.conf records for it
    std::string record;         // folder: the data folder an outside cluster belongs to
    std::string recordIdentity; // folder-identity: that folder's device:inode
    std::string lock;           // cluster.lock: held by commands on an outside cluster
    std::string log;            // postgresql.log
    std::string making;         // base.new: the cluster while it is made
    std::string initdbLog;      // base.initdb.log: why it could not be made
    std::string pgVersion, postmasterPid, postgresqlConf;
};

ClusterPlace placeAt(const std::string& base);

// The names in a cluster's folder, as placeAt gives them their paths (and initdb.log, where an
// earlier build wrote why initdb failed): what the lifecycle of any build puts there.
namespace clusterFile {
inline constexpr const char* pgdata = "pgdata";
inline constexpr const char* sock = "sock";
inline constexpr const char* socketName = "socket-name";
inline constexpr const char* stamp = "cluster-id";
inline constexpr const char* record = "folder";
inline constexpr const char* recordIdentity = "folder-identity";
inline constexpr const char* lock = "cluster.lock";
inline constexpr const char* log = "postgresql.log";
inline constexpr const char* earlierInitdbLog = "initdb.log";
} // namespace clusterFile
inline const std::vector<const char*> clusterFiles{clusterFile::pgdata, clusterFile::sock,           clusterFile::socketName,
                                                   clusterFile::stamp,  clusterFile::record,         clusterFile::recordIdentity,
                                                   clusterFile::lock,   clusterFile::log,            clusterFile::earlierInitdbLog};

} // namespace instance
