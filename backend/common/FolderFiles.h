#pragma once
// The names of a data folder's own files, for both backend programs, in one table: which of
// them an earlier build could leave beside the folder's lock without a backend.conf, and which
// a reset deletes (in the table's order: backend.conf last, so that a reset cut short leaves its
// mark). What tells a folder for Telmora's reads it, and so does what a reset removes.
#include <string_view>
#include <vector>

namespace common {

namespace file {
inline constexpr const char* conf = "backend.conf";
inline constexpr const char* lock = "backend.lock";          // held by the commands that change the folder
inline constexpr const char* gatewayLock = "gateway.lock";   // held by the folder's gateway
inline constexpr const char* gatewayPid = "gateway.pid";
inline constexpr const char* gatewayPort = "gateway.port";
inline constexpr const char* gatewayLog = "gateway.log";
inline constexpr const char* gatewayHandover = "gateway.handover"; // the socket a gateway hands its port over on
inline constexpr const char* outbox = "outbox";
inline constexpr const char* storage = "storage";
inline constexpr const char* jwtSecret = "jwt-secret";
inline constexpr const char* tls = "tls";                    // the gateway's certificate and key (common/Tls.h)
inline constexpr const char* demoUser = "demo-user";         // the demo user's e-mail, once made
inline constexpr const char* db = "db";                      // the cluster, where it lies in the folder
inline constexpr const char* making = "db.new";              // the cluster while it is made
inline constexpr const char* initdbLog = "db.initdb.log";    // why it could not be made
} // namespace file

struct FolderFile {
    const char* name;
    // An earlier build's start cut short before its backend.conf, or a reset, may leave it beside
    // the folder's lock (this build's start writes backend.conf first, so leaves none of them so).
    bool withoutConf;
    bool resetRemoves; // a reset deletes it, once the cluster is gone
};
// Every file and folder of a data folder's own; the cluster's folders (db/, db.new/) are told
// by what they hold.
extern const std::vector<FolderFile> folderFiles;
// What a folder's gateway leaves where it ran, whichever build's: the first of them found names
// it so.
extern const std::vector<const char*> gatewaysFiles;

// What storage/ holds: each document under its object's id, and one being received under a
// name of this prefix until it takes its id.
inline constexpr const char* uploadPrefix = ".upload-";
bool isStorageName(std::string_view name);
// What outbox/ holds: each e-mail as the gateway names it (its UTC time, its type and 16 hex
// digits: 20261224T101500Z-magiclink-0123456789abcdef.eml), and with .tmp while it is written.
bool isOutboxName(std::string_view name);
// What a start writes in jwt-secret (one line of the secret, no blank in it) and in demo-user
// (one e-mail address), or nothing: what a reset deletes there without a word.
bool holdsWhatTheBackendWrote(std::string_view name, std::string_view bytes);

} // namespace common
