#pragma once
// One command's run of telmora-instance over a data folder (private to backend/instance/): the
// folder and its lock, its cluster and PostgreSQL (InstanceCluster.cpp), its gateway and port
// (InstanceGateway.cpp), and the commands themselves (Instance.cpp).
#include "Conf.h"
#include "Decide.h"
#include "Instance.h"
#include "System.h"
#include "Text.h"

#include <cstdio>
#include <filesystem>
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

private:
    Options opt;
    Paths paths;
    std::string data, conf, confText, pgbin;
    std::string base, pgdata, sockdir, serverAt, ownerConninfo, restConninfo;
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
    void reloadConf() { confText = readFile(conf).value_or(""); }
    std::string confGet(const std::string& key) const { return instance::confGet(confText, key); }
    void writeConf(const std::string& text)
    {
        const std::string why = writeAtomically(conf, text);
        if (!why.empty())
            die("could not write " + conf + " (" + why + "); it is as it was. Free some space or make the folder writable, "
                "then run the command again.");
        confText = text;
    }
    void confSet(const std::string& key, const std::string& value) { writeConf(instance::confSet(confText, key, value)); }
    // The port asked for: --port, else backend.conf's, else the default.
    std::string portSetting() const
    {
        const std::string p = opt.port.empty() ? confGet("port") : opt.port;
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
    void followRunningCluster();
    void clearStaleLocks();
    void claimCluster();
    void finishCutShortCreation();
    void removeFolderBaseWithoutCluster(const std::string& target);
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

    // --- gateway ---
    std::string publishableKey() const;
    std::string thisGateway() const;
    pid_t gatewayPid() const;
    pid_t othersGateway() const;
    Build buildOf(pid_t pid) const;
    std::string gatewayPort() const { return trimNewlines(readFile(data + "/gateway.port").value_or("")); }
    std::string portHolder(int port) const;
    std::string portAdvice(int port) const;
    void refuseHeldPort(int port) const;
    void stopGateway(pid_t pid);
    void writeSettings(const std::string& port, const std::string& key);
    void startGateway(std::string port, const std::string& key);
    void printInstance();

    // --- commands ---
    void cmdStart(bool print = true);
    void cmdStop();
    int cmdStatus();
    void cmdReset();
    void cmdCreateUser();
    void cmdEnsureRunning();
    void cmdAdopt();
    [[noreturn]] void cmdPsql();
    std::string createUser(const std::string& email, const std::string& password);
    std::string readPassword(const std::string& email);
    void refuseAnotherFoldersBooks();
};

} // namespace instance
