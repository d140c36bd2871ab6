#pragma once
// The lifecycle's decisions, each a pure function over facts observed beforehand, so that each
// is tested without a backend: which folder owns which database, which process is a folder's,
// when a reset may delete, what a half-made folder is, who holds a port.
#include "common/Port.h"
#include "common/ProcNet.h"
#include "common/Text.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace instance {

// A pid as a pid file or /proc names it (digits only, no leading zero); 0 otherwise.
pid_t parsePid(std::string_view text);
// The parent a process's /proc/P/status names (its PPid line); 0 when it names none.
pid_t parseParentPid(std::string_view status);

// /proc/net/tcp(6): the inodes of the sockets listening on the port.
using common::parseListeners;
// /proc/locks: the processes holding a FLOCK (not waiting for one) on the device and inode.
std::vector<pid_t> parseFlockHolders(std::string_view locks, dev_t device, ino_t inode);

// --- processes ---
enum class Postmaster { Ours, Stale, Unknown };
struct PostmasterFacts {
    pid_t pid = 0;           // as the lock file names it (0: not a pid)
    bool alive = false;
    bool lookable = false;   // its exe and cwd can be read
    std::string exe;         // its binary's path
    bool worksInPgdata = false; // its working directory is this folder's data directory
    bool lockIsItsOwn = false;  // the lock file that names it is its data directory's own, under another name
};
// "ours": a PostgreSQL server working in this folder's data directory (a server works in its
// own); "stale": no process has that pid or it is another one (the original's server, in a copy
// taken while it ran; a pid taken since a crash); "unknown": it cannot be looked into.
Postmaster postmasterOf(const PostmasterFacts& facts);
// A lock file a start may remove: it names no server of this folder's, nor is it the lock of the
// live server it names (a hard-linked copy's postmaster.pid is its running original's file).
bool staleLock(const PostmasterFacts& facts);

// Whether PostgreSQL's last shutdown was clean, as pg_controldata (under LC_ALL=C) tells its
// cluster's state: "shut down", or another state (a crash, a shutdown it could not write);
// nothing when its output names no state.
std::optional<bool> shutDownCleanly(std::string_view controldata);

// PostgreSQL writes its shutdown into its data directory by the absolute path it started with
// (postmaster.pid's second line); a folder moved while it ran took that path away, and its
// shutdown would panic there. The link that leads the path there again for the stop: at the
// first name of that path that is gone (its folder is there), to where that name is now. None
// where the path is there, or the rest of it is not the data directory's now.
struct Bridge {
    std::string at, to;
};
std::optional<Bridge> movedDataBridge(const std::string& ranIn, const std::string& now,
                                      const std::function<bool(const std::string& path)>& exists);

struct GatewayFacts {
    pid_t pid = 0;
    bool alive = false;
    bool anotherUser = false;          // it runs as another user than this command
    bool holdsFolderLock = false;      // a FLOCK on this folder's gateway.lock (this build's gateways)
    bool worksElsewhere = false;       // its working directory is known and is another folder than this one
    std::string exe;                   // its binary's path
    std::optional<std::string> config; // the backend.conf its command line names
    bool configIsThisFolders = false;  // ... and that is this folder's
};
// This folder's gateway, a process of this user's: one holding the FLOCK on its gateway.lock,
// under any name and wherever the folder was moved, unless it works in another folder; for
// earlier builds (no lock) a gateway binary started with this folder's backend.conf.
bool isGatewayOf(const GatewayFacts& facts);
// The backend.conf a gateway was started with, by its command line (none: not a gateway's).
std::optional<std::string> gatewayConfigArgument(const std::vector<std::string>& cmdline);

// A process of PostgreSQL's programs (its binary in bindir) working in the folder: its working
// directory is the folder or one in it, or a word of its command line names one (initdb -D
// DIR/pgdata). What a start cut short left making its cluster, as no live start runs while this
// command holds the folder's lock.
struct WorkerFacts {
    std::string exe; // its binary's path
    std::string cwd; // its working directory
    std::vector<std::string> cmdline;
};
bool worksIn(const WorkerFacts& facts, const std::string& dir, const std::string& bindir);

enum class Build { This, Rebuilt, Other };
struct BuildFacts {
    bool sameFile = false;     // the running binary is this build's file
    bool sameBytes = false;    // or has its bytes
    std::string runningExe;    // readlink of /proc/P/exe
    std::string thisBinary;    // this build's binary, its absolute path without links
};
// A running binary cannot be written in place, so a rebuild always leaves the running one
// "(deleted)" under this build's path.
Build gatewayBuild(const BuildFacts& facts);
// A running binary's path as /proc gives it, for a sentence: without the mark of one replaced
// since it started, which is said in words instead.
std::string shownBinary(const std::string& exe);

// --- paths ---
using common::pathNeedsQuoting;
// Where PostgreSQL's socket folder lies: the cluster's own sock/ where that path is short enough
// for the 107-byte socket path limit (bytes) and plain; else a folder of the cluster's in the
// user's private runtime folder, where only that user makes names (runtime: empty where there
// is none, and as root, whose PostgreSQL's user cannot enter root's); else empty: under /tmp by
// a name the cluster keeps to itself (made as PostgreSQL starts), as one known beforehand there
// may be another user's.
std::string socketDirFor(const std::string& base, const std::string& runtime = {});
using common::conninfoValue;
std::string pathHash(std::string_view path);
// The longest data folder path PostgreSQL can run in (its paths are at most 1024 bytes).
inline constexpr size_t maxDataPathBytes = 900;

// --- ports ---
// A process holding a socket that listens on the port.
struct PortHolder {
    pid_t pid = 0;
    std::string gatewayFolder; // the folder whose gateway.lock it holds, or whose backend.conf it was started with
    std::string name;          // its command name (empty: it ended meanwhile)
};
// Who listens on a port, as a sentence's end: a folder's backend before any other program
// (empty when no one does). listeners: one list of holders per listening socket; users: the
// name of the user each socket is of, empty where it is this user's own.
std::string describeHolders(const std::vector<std::vector<PortHolder>>& listeners,
                            const std::vector<std::string>& users = {});
// /proc/net/tcp(6): the client ends of the connections to a port.
using common::parseConnectionsTo;
// Who else holds connections to a port (a gateway that answers nothing in time is kept busy
// by them): those of other users than `own`, by user, most first, as a sentence's part ("520
// connections of bob and 2 of eve"); empty when there are none. userName names a uid.
std::string describeCrowd(const std::vector<common::TcpSocket>& connections, long own,
                          const std::function<std::string(long)>& userName);

// The port of this machine an application URL talks to, if it is one, and its host there
// (127.0.0.1, localhost or [::1]; empty where it is none).
std::optional<int> appPort(std::string_view url);
std::string appHost(std::string_view url);

// The port a folder's gateway gets when neither --port nor backend.conf names one.
inline constexpr const char* defaultPort = "54321";
// What a port is, and a port setting (--port, backend.conf's port): one rule for both programs.
using common::isPort;
using common::parsePort;
using common::parsePortSetting;

// --- what a start of a folder with a database would cost it ---
struct StartFacts {
    bool clusterThere = false;        // the folder's database is there already
    std::string portOption;           // --port as given (empty: none)
    std::string confPort, confClusterId; // backend.conf's port and cluster_id
    bool ephemeral = false;           // --ephemeral
    bool keptWithoutEphemeral = false; // its PostgreSQL was started without --ephemeral before
    bool gatewayRuns = false;         // the folder's gateway runs
    std::string keyOption, runningKey; // --key as given, and the key backend.conf records it runs with
};
enum class StartCost {
    None,
    LostPort,   // backend.conf records neither its port nor its cluster (emptied or lost): the default port
    Durability, // --ephemeral (fsync off) on books kept without it
    AnotherKey, // another key than the running gateway's, which the running gateway would go on with
};
StartCost startCost(const StartFacts& facts);

// --- where the cluster lives ---
// Where a cluster lies that PostgreSQL's user could not have in its folder (as root).
inline constexpr const char* outsideRoot = "/var/lib/telmora";
// What an outside cluster (one in outsideRoot) records of the folder it belongs to.
struct Record {
    std::string path;     // empty: unknown
    std::string identity; // device:inode of the folder; empty: an earlier build's record
    bool written = false; // the cluster holds a record file (else the path was inferred)
};
// What lies where backend.conf records the folder's cluster, which holds no PG_VERSION.
struct LeftAtBase {
    bool folder = false;              // a folder is there
    std::vector<std::string> entries; // the names in it
    std::string stampedId;            // its cluster-id ("" when none)
};
// A cluster's folder emptied by a reset: nothing in it but the lock of an outside cluster,
// which the next command to look made anew.
bool emptiedCluster(const std::vector<std::string>& entries);
// A reset deleted part of the cluster there and was cut short: it removes PG_VERSION first and
// the cluster's stamp last, so what is left is a folder holding the stamp backend.conf records
// (confId), or an emptied one. A start never puts a cluster in place without its PG_VERSION.
bool resetCutShort(const LeftAtBase& left, const std::string& confId);

struct ClusterFacts {
    std::string data;         // the folder's physical path
    std::string confId;       // backend.conf's cluster_id
    std::string identity;     // its device:inode
    std::string storedBase;   // backend.conf's cluster_base
    std::string outbox;       // backend.conf's outbox (an earlier build's record of its folder)
    std::string freshName;    // a new outside cluster's name
    std::function<bool(const std::string& base)> hasCluster;         // base/pgdata/PG_VERSION
    std::function<bool()> serviceReaches;                            // PostgreSQL's user reaches data
    std::function<Record(const std::string& base)> record;           // base/folder, base/folder-identity
    std::function<bool(const std::string& path)> isThisFolder;       // names data (test -ef)
    std::function<bool(const std::string& path)> pathExists;          // a file or folder is there
    std::function<std::string(const std::string& folder)> baseOf;   // that folder's cluster_base
    // An outside cluster whose record names this folder by path and identity (none: empty).
    std::function<std::string()> recordedOutside;
    // The user whose cluster at base this user may not look into (empty: none is closed).
    std::function<std::string(const std::string& base)> closedTo;
    std::string user; // the one running the command
    // Where the folder's db/ leads when it is a link out of the folder (moved to another disk):
    // that folder's physical path; empty when db/ is the folder's own.
    std::string dbLinkedTo;
    // That folder's db/ leads to the same cluster as this folder's.
    std::function<bool(const std::string& folder)> sharesDb;
    // What lies at base where it holds no cluster (resetCutShort tells what it is).
    std::function<LeftAtBase(const std::string& base)> leftAt;
};
enum class Adopt { None, Conf, Record };
struct Cluster {
    std::string base;
    std::string refusal;      // why this folder cannot run it (where its data is, the way out)
    bool missing = false;     // refused as there is no database where the folder records it
    std::string copyOf;       // the cluster is (or may be) another folder's
    std::string movedFrom;    // the record named this folder at another path
    Adopt adopt = Adopt::None; // what a start records: the new base in backend.conf, or this folder in the record
    bool fresh = false;       // no cluster yet: a start makes one at base
    std::string closedTo;     // the cluster is there but another user's, closed to this one (its name)
    std::string linkedTo;     // db/ is a link to this folder outside the data folder
    std::string confOf;       // backend.conf is a copy of this folder's, its database not this folder's own
    bool recordFolder = false; // a start records this folder in the cluster db/ links to, as in one outside
};
Cluster resolveCluster(const ClusterFacts& facts);
// How the folder at data is made its database's folder: the command that says so.
std::string adoptWay(const std::string& data);
// c refused as a copy of the folder at original, whose backend.conf records the same outside cluster.
void refuseAsCopyOf(const ClusterFacts& f, const std::string& original, Cluster& c);

// --- what a folder is ---
// What a command finds in the folder it is given, before it makes anything there.
struct FolderFacts {
    bool exists = false;
    std::vector<std::string> entries;       // the names in it
    std::vector<std::string> filled;        // those that are no empty plain file (a lock file holds nothing)
    std::vector<std::string> sockets;       // those that are sockets (a gateway's handover holds nothing)
    bool dbFolder = false;                  // its db/ is a folder (or a link to one)
    std::vector<std::string> dbEntries;     // in it
    bool makingFolder = false;              // its db.new/ is a folder
    std::vector<std::string> makingEntries; // in it
    bool recordedOutside = false;           // a cluster outside records this folder, by path and identity
    std::optional<std::string> conf;        // its backend.conf as this user reads it
    // Its backend.conf is there, but this user cannot tell by it (another user's, too large,
    // closed to this user): a mark all the same, as the command then names that file.
    bool confUntold = false;
    bool dbPgVersion = false;               // its db/pgdata/PG_VERSION is a file
    std::string path;                       // its physical path
    // What a file of it holds, by its path in it ("db/initdb.log"), read by the rule: none where
    // it is not there, is no plain file or cannot be read.
    std::function<std::optional<std::string>(const std::string& name)> text;
};
enum class FolderKind { Missing, Empty, Telmoras, Foreign };
// The end of the name a file of the folder's own is given where a refusal says to move it aside
// (another user's, or one others may write): so set aside, it is never looked at again.
inline constexpr const char* asideSuffix = ".aside";
// The one decision of whether a folder is a data folder of Telmora's, which every command asks
// before it makes, changes or deletes anything there. It is by a mark that a start writes and
// nothing else writes by chance: backend.conf beginning with our header (every start writes it
// first, in an empty folder), or its stamped cluster with Telmora's settings, or a record of a
// cluster outside that names this folder; or, without our header, by what an earlier build
// wrote, read: its headerless backend.conf, or what its start cut short before backend.conf (or
// its reset after it) left, where one of those files holds what only such a start wrote there
// (Telmora's settings in the cluster's postgresql.conf, initdb's log of making this folder's
// cluster). A file's name is no mark: any other folder that holds something is another
// program's or its owner's own, where no command makes or deletes anything. A file of ours set
// aside as a refusal said is neither a mark nor another's, and neither is a lock file (an empty
// one) nor a gateway's handover socket: they hold nothing, every command takes a lock first,
// and anyone who may write in the folder can make one.
FolderKind folderKind(const FolderFacts& facts);
// The line every build of Telmora's writes into a cluster's postgresql.conf with its settings,
// before the cluster is recorded anywhere or first starts.
inline constexpr const char* telmoraSettingsMark = "# telmora local backend";
bool holdsOurSettings(std::string_view postgresqlConf);
// initdb's log tells of its making the cluster in pgdata (the path as it was given to initdb):
// a step of its names that folder ("creating directory P ... ", or, made beforehand, "fixing
// permissions on existing directory P ... "), in whichever language it spoke.
bool initdbMade(std::string_view log, std::string_view pgdata);
// backend.conf's text is one a backend of Telmora's wrote: our header (today's or an earlier
// build's) first and keys of its own after it, or exactly what an earlier build wrote before
// its header (isEarlierBuildsConf). Another program's file of the name (port=8080) is not.
bool isOurConf(std::string_view text);
// A cluster's folder (db/, db.new/) that holds only what the lifecycle of any build puts there.
bool holdsOnlyClusterFiles(const std::vector<std::string>& entries);
// What storage/ holds that the gateway did not put there (empty: nothing).
std::vector<std::string> notStorageFiles(const std::vector<std::string>& entries);

// The folders a reset deletes whole, by what the backend makes in each: a cluster's folder (db/,
// db.new/), PostgreSQL's data directory in it (its top level, PostgreSQL's own layout), its
// socket folder, tls/, storage/ and outbox/.
enum class MadeIn { Cluster, Pgdata, Sock, Tls, Storage, Outbox };
// An entry as a reset finds it there, and what it is to the reset: the backend's (it goes), a
// name the backend never gives there (it is named, and nothing is deleted), or a folder where
// the backend makes a file (what it holds is named, as a folder in the place of one of the
// folder's own files is).
struct FoundEntry {
    std::string name;
    bool folder = false;
};
enum class Made { Backends, NotMadeThere, FolderForFile };
Made madeThere(MadeIn where, const FoundEntry& entry);

// adopt ("this folder is the one to keep"): what it does with the database backend.conf records.
struct AdoptFacts {
    bool recorded = false;    // backend.conf records a cluster_base
    bool hasCluster = false;  // a database is there
    bool inFolder = false;    // in the folder's db/: the folder's own by where it lies
    bool runs = false;        // its PostgreSQL runs
    bool claimedHere = false; // resolveCluster gives it to this folder already (no refusal)
};
enum class AdoptAnswer { NothingRecorded, Missing, InTheFolder, RunsForAnother, Record };
AdoptAnswer adoptAnswer(const AdoptFacts& facts);

struct ResetFacts {
    std::string data, base, confId; // backend.conf's cluster_id
    std::string stampedId;           // base/cluster-id ("" when none)
    bool baseExists = false, hasCluster = false;
    std::optional<Record> record;    // of an outside cluster
    std::function<bool(const std::string& path)> isThisFolder;
    std::string identity;
};
// The cluster at base is this folder's own, so a reset may delete it: it lies in the folder's
// own db/ (whatever is left of its stamp there, after a reset cut short); or it holds the
// identity backend.conf records; or, where backend.conf records none (an earlier build's), it
// lies outside with a record naming this folder. A record naming another folder or identity
// never lets it go.
bool ownCluster(const ResetFacts& facts);

// --- half-made folders ---
struct HalfMadeFacts {
    bool leftoverCreation = false;   // base.new (a creation cut short) is there
    std::string leftoverId;          // its cluster-id
    bool baseHasCluster = false;     // base/pgdata/PG_VERSION
    bool configured = false;         // base/pgdata/postgresql.conf holds Telmora's settings
    std::string confBase, confId;    // backend.conf's cluster_base and cluster_id
    std::string stampedId;           // base/cluster-id
    // base/initdb.log tells of initdb making base/pgdata (initdbMade), as an earlier build's start
    // wrote it before Telmora's settings.
    bool initdbLogged = false;
};
enum class Repair {
    None,
    NotOurs,             // a cluster no start of Telmora's made: given nothing, the start refused
    RemoveLeftover,      // a creation cut short before it was recorded: removed, made anew
    FinishLeftover,      // recorded but not yet renamed into place: renamed
    Configure,           // initdb ran but Telmora's settings never came
    RecordInConf,        // the cluster is there, backend.conf lacks cluster_base or cluster_id
};
std::vector<Repair> halfMadeRepairs(const HalfMadeFacts& facts);

} // namespace instance
