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

// The data folder (its physical path), its cluster as resolved, and what this run began.
class Instance {
public:
    Instance(const Options& o, const Paths& p) : opt(o), paths(p) {}
    int run();
    // After a refused or failed start: what this start began is ended, and a folder it made is gone.
    void undo(const std::string& keep = {});

    // --- the commands (run from the table in Commands.cpp) ---
    void cmdStart(bool print = true);
    void cmdStop();
    int cmdStatus();
    void cmdReset();
    void cmdCreateUser();
    void cmdEnsureRunning();
    void cmdAdopt();
    [[noreturn]] void cmdPsql();

private:
    Options opt;
    Paths paths;
    Folder folder; // resolved once, by prepareFolder
    std::string pgbin;
    FolderConf settings; // backend.conf as read, or as this run last wrote it
    ClusterPlace place; // where the folder's cluster lies, as resolve() found it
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

    // --- backend.conf ---
    void reloadConf() { settings = parseConf(readFile(folder.conf).value_or("")); }
    // The one writer of backend.conf: the whole file, in its one format.
    void saveConf(const FolderConf& next)
    {
        const std::string why = writeAtomically(folder.conf, formatConf(next));
        if (!why.empty())
            die("could not write " + folder.conf + " (" + why + "); it is as it was. Free some space or make the folder writable, "
                "then run the command again.");
        settings = next;
    }
    // Where the folder's cluster lies (and its stamp, where one is given).
    void recordCluster(const std::string& at, const std::string& id = {})
    {
        FolderConf next = settings;
        next.clusterBase = at;
        if (!id.empty())
            next.clusterId = id;
        saveConf(next);
    }
    // The port asked for: --port, else backend.conf's, else the default.
    std::string portSetting() const
    {
        const std::string p = opt.port.empty() ? settings.port : opt.port;
        return p.empty() ? defaultPort : p;
    }

    // --- the folder ---
    void prepareFolder();
    bool waitForLock(int fd, const std::string& path, const std::string& what);
    std::string makeDataFolder(const std::string& path);
    void refuseAnotherUsersFolder();
    std::string rootsCluster() const;
    bool privateLock(const std::string& path);
    void takeLock();
    void lockCluster();
    void ensureServiceUser();
    bool serviceReaches(const std::string& dir);
    void resolve();
    void connectAt(const std::string& dir, int port)
    {
        serverAt = "host=" + conninfoValue(dir) + " port=" + std::to_string(port);
        ownerConninfo = serverAt + " dbname=telmora user=postgres";
        restConninfo = serverAt + " dbname=telmora user=authenticator";
    }
    Record recordOf(const std::string& b) const;
    bool writeRecord(const std::string& b) const;

    // --- PostgreSQL ---
    // PostgreSQL's program by its full path, as PostgreSQL's user; one that cannot be run at all
    // is named, and the command ends there.
    Outcome asPg(std::vector<std::string> argv, const std::string& cwd = {}, Command::Out out = Command::Out::Null);
    PostmasterFacts postmasterFacts(pid_t pid) const;
    Postmaster postmasterOf(pid_t pid) const { return instance::postmasterOf(postmasterFacts(pid)); }
    bool pgRunning();
    // Why this folder's running PostgreSQL answers nothing, as the start of a sentence (empty
    // when nothing shows it does not answer); asked when suspended alone, it asks nothing.
    std::string pgSilence(bool ask = true);

    void clearStaleLocks();
    void claimCluster();
    void finishCutShortCreation();
    void repairHalfMade();
    void configureCluster(const std::string& dir);
    void initCluster();
    void removeOrphans();
    void startPostgres();
    void makeDatabase();
    [[noreturn]] void cannotReach(const std::string& failure);
    void refuseForeignSocketDir();
    void applyMigrations();
    void removeCluster();

    // --- what a folder an earlier build ran needs (EarlierBuilds.cpp) ---
    // A running cluster is reached where it listens (an earlier build's may listen elsewhere).
    void followRunningCluster();
    // A db/ an earlier build made before initdb, which a start cut short left without a cluster.
    void removeFolderBaseWithoutCluster(const std::string& target);
    pid_t earlierBuildsGateway(pid_t named) const;

    // --- gateway ---
    std::string publishableKey() const;
    std::string thisGateway() const;
    pid_t gatewayPid() const;
    pid_t othersGateway() const;
    Build buildOf(pid_t pid) const;
    std::string gatewayPort() const { return trimNewlines(readFile(folder.gatewayPort).value_or("")); }
    std::string portHolder(int port) const;
    std::string portAdvice(int port) const;
    void refuseHeldPort(int port) const;
    void stopGateway(pid_t pid);
    void writeSettings(const std::string& portSetting, const std::string& key);
    void startGateway(const std::string& portSetting, std::string port, const std::string& key);
    void printInstance();

    std::string createUser(const std::string& email, const std::string& password);
    std::string readPassword(const std::string& email);
    void refuseAnotherFoldersBooks();
};

// The table's entries for each command: its exit code.
int runStart(Instance&);
int runStop(Instance&);
int runStatus(Instance&);
int runReset(Instance&);
int runCreateUser(Instance&);
[[noreturn]] int runPsql(Instance&);
int runEnsureRunning(Instance&);
int runAdopt(Instance&);

} // namespace instance
