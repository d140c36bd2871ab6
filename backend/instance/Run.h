#pragma once
// One command's run of telmora-instance over a data folder (private to backend/instance/): its
// state, how a command ends, and the small helpers every step uses. The steps over it are
// declared one header per concern: the folder (FolderSteps.h), backend.conf (ConfSteps.h), its
// locks (Locks.h), its cluster (Cluster.h), PostgreSQL (Postgres.h), the gateway (Gateway.h),
// what earlier builds left (EarlierBuildsSteps.h) and each command (CommandSteps.h); the run
// itself (Run.cpp) below.
#include "Conf.h"
#include "Decide.h"
#include "Folder.h"
#include "Instance.h"

#include "common/StartOutcome.h"
#include "common/Text.h"

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace instance {

// Why a start failed, where the launch tells the owner in the owner's words: a word of the one
// table (common/StartOutcome.h), written where the launch asks for it.
using common::StartOutcome;

// A command that ends here: its sentence (stderr, "backend: ") and exit code.
struct Stop {
    std::string message;
    int code = 1;
    std::string keep{}; // the log the message points at: kept when a failed start removes what it made
    StartOutcome reason = StartOutcome::failed;
};
[[noreturn]] inline void die(const std::string& message, int code = 1) { throw Stop{message, code}; }
[[noreturn]] inline void die(const std::string& message, StartOutcome reason) { throw Stop{message, 1, {}, reason}; }
[[noreturn]] inline void dieKeeping(const std::string& log, const std::string& message,
                                    StartOutcome reason = StartOutcome::failed)
{
    throw Stop{message, 1, log, reason};
}

// A step that failed for an error of the system's: its reason and its way out are the error's
// where it tells one (a full disk: room made there), else the step's own.
[[noreturn]] inline void dieOfError(const std::string& what, int error, const std::string& wayOut,
                                    StartOutcome otherwise = StartOutcome::failed)
{
    const StartOutcome reason = common::outcomeOfError(error, otherwise);
    const std::string out = reason == StartOutcome::diskFull ? "Free some space there, then run the command again." : wayOut;
    die(what + (out.empty() ? "" : " " + out), reason);
}

// A start refused for where the folder's database is (or is not).
[[noreturn]] inline void refuseCluster(const Cluster& cluster)
{
    die("not started: " + cluster.refusal, cluster.missing ? StartOutcome::databaseMissing : StartOutcome::folderRefused);
}
// A start refused for what it found in the data folder ends so.
template <class Step> void refusingFolder(bool starts, Step&& step)
{
    try {
        step();
    } catch (Stop& stop) {
        if (starts && stop.code == 1 && stop.reason == StartOutcome::failed)
            stop.reason = StartOutcome::folderRefused;
        throw;
    }
}
// A sentence may name what another user made (a link's target, a program): it is written as
// text, one line (common::visible).
inline void note(const std::string& message) { std::fprintf(stderr, "backend: %s\n", common::visible(message).c_str()); }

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
// run began. The steps are free functions over it, one file per concern.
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
    std::string confText; // its text as read, or as this run last wrote it: what a rewrite would drop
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
    bool markedFolder = false; // this start wrote the mark in a folder that was empty
    std::string createdTop; // the outermost folder this start made
    bool startedPostgres = false, madeCluster = false;
    bool madeSockdir = false;   // this start made (or took) PostgreSQL's socket folder outside the cluster's
    std::string listensIn;      // the socket folder the running PostgreSQL listens in, as its postmaster.pid says
    std::string listensPort;    // and its port there
    bool restartedPostgres = false; // this start restarted a PostgreSQL whose socket was gone
    bool madeTls = false;           // this start made the gateway's certificate and key anew
    // Where root ran the folder's backend with an earlier build, its database (PostgreSQL's
    // user's): found once the folder is resolved (recognizeEarlierBuilds); else empty.
    std::string rootsBase;
};

// --data and the folder for a command a sentence gives, where this command was given one (the
// default folder needs none).
inline std::vector<std::string> dataWords(const Run& r)
{
    return r.opt.dataGiven ? std::vector<std::string>{"--data", r.folder.path} : std::vector<std::string>{};
}

// --- the run (Run.cpp) ---
// The folder resolved and locked as the command's row of the table says, then the command.
int runInstance(Run& r);
// After a refused or failed start: what this start began is ended, and a folder it made is gone.
void undo(Run& r, const std::string& keep = {});

} // namespace instance
