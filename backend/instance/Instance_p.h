#pragma once
// One command's run of telmora-instance over a data folder (private to backend/instance/): its
// state, and its steps one file per concern: the folder (Folder.cpp), its locks (Locks.cpp), its
// cluster (Cluster.cpp), PostgreSQL (Postgres.cpp), the gateway (Gateway.cpp), what earlier
// builds left (EarlierBuilds.cpp), the run (Run.cpp) and each command (Start, Stop, Reset, Users,
// Adopt).
#include "Commands.h"
#include "Conf.h"
#include "Decide.h"
#include "EarlierBuilds.h"
#include "Folder.h"
#include "Instance.h"
#include "System.h"

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace instance {

// A command that ends here: its sentence (stderr, "backend: ") and exit code.
struct Stop {
    std::string message;
    int code = 1;
    std::string keep{}; // the log the message points at: kept when a failed start removes what it made
};
[[noreturn]] inline void die(const std::string& message, int code = 1) { throw Stop{message, code}; }
[[noreturn]] inline void dieKeeping(const std::string& log, const std::string& message) { throw Stop{message, 1, log}; }
inline void note(const std::string& message) { std::fprintf(stderr, "backend: %s\n", message.c_str()); }

inline std::string trimNewlines(std::string s)
{
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}
// A small file written anew (a link there is replaced, never written through), for its owner alone.
inline bool writePlain(const std::string& path, const std::string& text) { return writeAtomically(path, text).empty(); }
// A user's id as auth.create_user gives it.
inline bool isUuid(const std::string& s)
{
    static const std::regex pattern("^[0-9a-f-]{36}$");
    return std::regex_match(s, pattern);
}
inline std::string lexicallyAbsolute(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::absolute(path, ec).lexically_normal().string();
}

// One command's run over a data folder: the folder and its cluster as resolved, and what this
// run began. The steps below are free functions over it, one file per concern.
struct Run {
    Run(const Options& o, const Paths& p) : opt(o), paths(p) {}
    Options opt;
    Paths paths;
    Folder folder; // resolved once, by prepareFolder
    // The folder as prepareFolder checked it, open: the files a command makes in it are made
    // from here, never through its path again.
    int folderFd = -1;
    std::string pgbin;
    FolderConf settings; // backend.conf as read, or as this run last wrote it
    ClusterPlace place;  // where the folder's cluster lies, as resolve() found it
    std::string serverAt, ownerConninfo, restConninfo;
    int pgPort = 5432;
    Cluster cluster;
    bool root = false;
    bool visiting = false; // root stops or looks at a folder of another user's, whose backend root ran
    int lockFd = -1;
    int clusterLockFd = -1;
    std::string lockedBase; // the outside cluster whose lock this command holds
    bool createdFolder = false;
    std::string createdTop; // the outermost folder this start made
    bool startedPostgres = false, madeCluster = false;
    bool madeSockdir = false;   // this start made (or took) PostgreSQL's socket folder outside the cluster's
    std::string listensIn;      // the socket folder the running PostgreSQL listens in, as its postmaster.pid says
    std::string listensPort;    // and its port there
    bool restartedPostgres = false; // this start restarted a PostgreSQL whose socket was gone
    // Where root ran the folder's backend with an earlier build, its database (PostgreSQL's
    // user's): found once the folder is resolved (recognizeEarlierBuilds); else empty.
    std::string rootsBase;
};

// --- the run (Run.cpp) ---
// The folder resolved and locked as the command's row of the table says, then the command.
int runInstance(Run& r);
// After a refused or failed start: what this start began is ended, and a folder it made is gone.
void undo(Run& r, const std::string& keep = {});

// --- backend.conf ---
// Never one another user put in the folder, or one others may write (refuseOthersFile).
void reloadConf(Run& r);
// The one writer of backend.conf: the whole file, in its one format.
inline void saveConf(Run& r, const FolderConf& next)
{
    // In the folder as it was checked: never its path again.
    const std::string why = r.folderFd >= 0 ? common::writeAtomicallyAt(r.folderFd, baseName(r.folder.conf), formatConf(next))
                                            : writeAtomically(r.folder.conf, formatConf(next));
    if (!why.empty())
        die("could not write " + r.folder.conf + " (" + why + "); it is as it was. Free some space or make the folder "
            "writable, then run the command again.");
    r.settings = next;
}
// Where the folder's cluster lies (and its stamp, where one is given).
inline void recordCluster(Run& r, const std::string& at, const std::string& id = {})
{
    FolderConf next = r.settings;
    next.clusterBase = at;
    if (!id.empty())
        next.clusterId = id;
    saveConf(r, next);
}
// The port asked for: --port, else backend.conf's, else the default.
inline std::string portSetting(const Run& r)
{
    const std::string p = r.opt.port.empty() ? r.settings.port : r.opt.port;
    return p.empty() ? defaultPort : p;
}

// --- the folder (Folder.cpp) ---
void prepareFolder(Run& r);
std::string makeDataFolder(Run& r, const std::string& path);
void refuseAnotherUsersFolder(Run& r);
// No folder on the way to the path is one that another user may change what is in
// (common::openParent): the owner's (or root's) alone, or sticky.
void refuseOpenParents(Run& r, const std::string& path, uid_t owner);
// The folder opened (again, where it was made anew) as r.folderFd.
void openFolder(Run& r);
void refuseNoDataFolder(Run& r);
[[noreturn]] void noDataFolder(Run& r, const std::string& why, bool holdsFiles);
void refuseFilesNotTheOwners(Run& r);
void closeFolder(Run& r);
void refuseOthersFiles(Run& r);
// A file of the folder this command does not read or use, and why (common::notOwn's words);
// moved aside (its name ending so), it is never looked at again.
inline constexpr const char* asideSuffix = ".aside";
[[noreturn]] void refuseOthersFile(Run& r, const std::string& path, const std::string& why);
// A file of the folder larger than any a backend writes there (common::readOwnFile's words).
[[noreturn]] void refuseTooLarge(Run& r, const std::string& path, const std::string& why);

// --- locks (Locks.cpp) ---
// A lock file by its name in an open folder (the data folder's: r.folderFd; AT_FDCWD and the
// path for an outside cluster's), and its path for what is said of it.
struct LockFile {
    int dir;
    std::string name, path;
};
bool privateLock(Run& r, const LockFile& lock);
bool waitForLock(Run& r, int fd, const LockFile& lock, const std::string& what);
int openLock(const LockFile& lock);
void takeLock(Run& r);
void lockCluster(Run& r);

// --- the cluster (Cluster.cpp) ---
void ensureServiceUser(Run& r);
bool serviceReaches(Run& r, const std::string& dir);
// PostgreSQL's program by its full path, as PostgreSQL's user; one that cannot be run at all
// is named, and the command ends there.
Outcome asPg(Run& r, std::vector<std::string> argv, const std::string& cwd = {}, Command::Out out = Command::Out::Null,
             int cwdFd = -1);
Record recordOf(Run& r, const std::string& b);
// A cluster outside whose record names this folder by path and identity, or by path alone as an
// earlier build's did, or whose name does (empty: none).
std::string recordedOutside(Run& r);
bool writeRecord(Run& r, const std::string& b);
void resolve(Run& r);
inline void connectAt(Run& r, const std::string& dir, int port)
{
    r.serverAt = "host=" + conninfoValue(dir) + " port=" + std::to_string(port);
    r.ownerConninfo = r.serverAt + " dbname=telmora user=postgres";
    r.restConninfo = r.serverAt + " dbname=telmora user=authenticator";
}
void claimCluster(Run& r);
void finishCutShortCreation(Run& r);
// What a start cut short left making the cluster in dir (initdb, and the PostgreSQL it runs,
// orphaned when the lifecycle program alone was killed) is ended, named by its pid, before dir
// is removed.
void endOrphanedMaking(Run& r, const std::string& dir);
void repairHalfMade(Run& r);
// dir: the cluster's data directory; at, where given, that folder open.
void configureCluster(Run& r, const std::string& dir, int at = -1);
// Its PostgreSQL was started without --ephemeral, as a start marks in its postgresql.conf.
bool keptWithoutEphemeral(Run& r);
void markKept(Run& r);
void removeOrphans(Run& r);
void initCluster(Run& r);

// --- PostgreSQL (Postgres.cpp) ---
PostmasterFacts postmasterFacts(Run& r, pid_t pid);
inline Postmaster postmasterOf(Run& r, pid_t pid) { return postmasterOf(postmasterFacts(r, pid)); }
bool pgRunning(Run& r);
// Why this folder's running PostgreSQL answers nothing, as the start of a sentence (empty
// when nothing shows it does not answer); asked when suspended alone, it asks nothing.
std::string pgSilence(Run& r, bool ask = true);
// The socket the running PostgreSQL listens on, where it is gone (empty: it is there, or cannot
// be looked at): its folder was removed under it, as a logout removes $XDG_RUNTIME_DIR.
std::string lostSocket(Run& r);
void clearStaleLocks(Run& r);
// The socket folder under /tmp the cluster's secret names (empty where it has none yet).
std::string namedSocketDir(const ClusterPlace& place);
// A folder (no link) of this user's, or as root of PostgreSQL's user: one PostgreSQL may listen in.
bool ownsSocketDir(Run& r, const std::string& dir);
void openSocketDir(Run& r);
void startPostgres(Run& r);
[[noreturn]] void cannotReach(Run& r, const std::string& failure);
// What a failure of PostgreSQL's for want of space says: the disk holding its cluster is full.
inline std::string fullDisk(const Run& r) { return "the disk holding " + r.place.base + " is full"; }
void makeDatabase(Run& r);
void applyMigrations(Run& r);

// --- what a folder an earlier build ran needs (EarlierBuilds.cpp) ---
// What an earlier build left that only root can give back, recognised once the folder is
// resolved and before anything in it is looked at: where root ran its backend (r.rootsBase).
void recognizeEarlierBuilds(Run& r);
// Before a start looks for its cluster, what an earlier build left that today's layout has
// no place for is brought to it: a db/ made before initdb, without a cluster, goes.
void bringToTodaysLayout(Run& r);
// Root's command on another user's folder whose backend.conf was lost, its database found by
// the record outside alone.
bool recordLostWhereRootRan(Run& r);
// The owner's command on a folder a gateway ran in, whose backend.conf was lost, where the
// record that may name it outside is closed to the owner: refused, naming whom to ask.
void refuseWhereRecordIsClosed(Run& r);
// A file of the folder that is root's, as root ran its backend: refused with the way back, so
// that nothing takes the folder for a new one and makes an empty database in place of its books.
[[noreturn]] void refuseRootsFile(Run& r, const std::string& path, bool unreadable);
// The end of the refusal of root's command on the owner's folder root ran: where its database
// lies, and the way back.
std::string rootRanDatabase(Run& r, const std::string& owner);
// The owner's stop of a folder root ran: a gateway running as root (pid other) or a database
// closed to the owner is said, never taken as stopped; where neither is, it returns.
void refuseStopWhereRootRan(Run& r, pid_t other, bool stoppedOwn);
// A lock file of this user's (of the mode given) that an earlier build left open to every user
// is closed to them (0600).
void closeEarlierBuildsLock(const LockFile& lock, unsigned mode);
// The outbox or storage folder, which an earlier build made open to other users, is its owner's
// alone (0700), through no link.
void closeEarlierBuildsFolder(const std::string& dir);
// The owner's status of a folder root ran: whose backend it is, and the way back.
std::string rootRanStatus(Run& r);
// A running cluster is reached where it listens (an earlier build's may listen elsewhere).
void followRunningCluster(Run& r);
pid_t earlierBuildsGateway(Run& r, pid_t named);

// --- the gateway (Gateway.cpp) ---
std::string publishableKey(Run& r);
std::string thisGateway(Run& r);
pid_t gatewayPid(Run& r);
pid_t othersGateway(Run& r);
Build buildOf(Run& r, pid_t pid);
inline std::string gatewayPort(Run& r) { return trimNewlines(readFile(r.folder.gatewayPort).value_or("")); }
std::string portHolder(Run& r, int port);
std::string portAdvice(Run& r, int port);
void refuseHeldPort(Run& r, int port);
// Why this folder's running gateway answers nothing, as the start of a sentence (empty when
// nothing shows it does not answer): suspended, or silent on its port.
std::string gatewaySilence(Run& r, pid_t pid);
void stopGateway(Run& r, pid_t pid);
void writeSettings(Run& r, const std::string& portSetting, const std::string& key);
void startGateway(Run& r, const std::string& portSetting, std::string port, const std::string& key);
void printInstance(Run& r);

// --- the commands, one file each (Start, Stop, Reset, Users, Adopt), run from the table ---
void cmdStart(Run& r, bool print = true);
void refuseAnotherFoldersBooks(Run& r);
void cmdEnsureRunning(Run& r);
// What it stopped, as a sentence's part (empty: nothing ran).
std::string cmdStop(Run& r);
int cmdStatus(Run& r);
void cmdReset(Run& r);
void removeCluster(Run& r);
void refuseFilesNotTheBackends(Run& r);
std::string readPassword(Run& r, const std::string& email);
std::string createUser(Run& r, const std::string& email, const std::string& password);
void cmdCreateUser(Run& r);
[[noreturn]] void cmdPsql(Run& r);
void cmdAdopt(Run& r);

// The table's entries for each command: its exit code.
int runStart(Run&);
int runStop(Run&);
int runStatus(Run&);
int runReset(Run&);
int runCreateUser(Run&);
[[noreturn]] int runPsql(Run&);
int runEnsureRunning(Run&);
int runAdopt(Run&);

} // namespace instance
