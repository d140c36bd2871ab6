// The folder's PostgreSQL: whether it runs and answers, started, its database and schema.
#include "Postgres.h"

#include "Cluster.h"
#include "Commands.h"
#include "Conf.h"
#include "Database.h"
#include "Decide.h"
#include "Folder.h"
#include "FolderSteps.h"
#include "Run.h"
#include "System.h"

#include "common/Changes.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace instance {

PostmasterFacts postmasterFacts(Run& r, pid_t pid)
{
    PostmasterFacts f;
    f.pid = pid;
    f.alive = alive(pid);
    if (f.alive) {
        f.exe = exeOf(pid);
        f.lookable = !f.exe.empty() && cwdReadable(pid);
        f.worksInPgdata = sameFile("/proc/" + std::to_string(pid) + "/cwd", r.place.pgdata);
    }
    return f;
}

namespace {
// Something is at the path, whatever it is (a link, a named pipe): what is read there is read by
// the rule, which refuses what is no plain file before PostgreSQL's tools would wait on it.
bool anythingAt(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}
} // namespace

// This folder's cluster runs: its postmaster.pid names this folder's server (never the
// original's, for a copy).
bool pgRunning(Run& r)
{
    if (!r.cluster.copyOf.empty() || !anythingAt(r.place.postmasterPid))
        return false;
    if (postmasterOf(r, firstLinePid(r, r.place.postmasterPid)) == Postmaster::Stale)
        return false;
    return asPg(r, {"pg_ctl", "-D", r.place.pgdata, "status"}).status == 0;
}

std::string lostSocket(Run& r)
{
    if (r.listensIn.empty() || r.listensPort.empty())
        return {};
    const std::string socket = r.listensIn + "/.s.PGSQL." + r.listensPort;
    struct stat st;
    // Only a name that is not there: a folder closed to this user hides a socket that is.
    return ::lstat(socket.c_str(), &st) != 0 && errno == ENOENT ? socket : std::string();
}

std::string pgSilence(Run& r, bool ask)
{
    const pid_t pid = firstLinePid(r, r.place.postmasterPid);
    const std::string who = "PostgreSQL of " + r.folder.path + " (pid " + std::to_string(pid) + ")";
    if (suspended(pid))
        return who + " is suspended (stopped by a signal) and answers nothing; resume it with kill -CONT "
            + std::to_string(pid);
    // Its socket never comes back while it runs: a restart makes it anew, with nothing lost.
    if (const std::string lost = ask ? lostSocket(r) : std::string(); !lost.empty())
        return who + " runs on, but its socket " + lost + " is gone (its folder was removed, as a logout removes "
            "$XDG_RUNTIME_DIR), so it answers no one; " + backendCommand("start", dataWords(r))
            + " restarts it with its books, as opening Telmora does";
    if (ask && !serverAnswers(r.ownerConninfo))
        return who + " does not answer; once it does, or once that process is ended, run the command again";
    return {};
}

// Lock files of a copy taken while its original ran, or left by a crash, name a process that
// is not this folder's server; PostgreSQL refuses to start while that process lives, so they go
// (never the running server's own file under another name, as a hard-linked copy holds it).
// A socket's lock goes only when no server answers on that socket either.
void clearStaleLocks(Run& r)
{
    for (const std::string& file : {r.place.postmasterPid, r.place.sockdir + "/.s.PGSQL." + std::to_string(r.pgPort) + ".lock"}) {
        if (!anythingAt(file))
            continue;
        PostmasterFacts f = postmasterFacts(r, firstLinePid(r, file));
        f.lockIsItsOwn = f.alive && sameFile(file, "/proc/" + std::to_string(f.pid) + "/cwd/postmaster.pid");
        if (!staleLock(f))
            continue;
        if (file != r.place.postmasterPid
            && serverAnswers("host=" + conninfoValue(r.place.sockdir) + " port=" + std::to_string(r.pgPort)
                             + " dbname=postgres user=postgres connect_timeout=3"))
            continue;
        const std::string text = folderFile(r, file).value_or("");
        note("removing " + file + ": it names process " + text.substr(0, text.find('\n')) + ", which is not the PostgreSQL of "
             + r.folder.path);
        std::string name;
        if (const int holder = openHolder(r, file, name); holder >= 0) {
            ::unlinkat(holder, name.c_str(), 0);
            ::close(holder);
        }
    }
}

std::vector<std::string> postmasterLines(Run& r)
{
    const std::string text = folderFile(r, r.place.postmasterPid).value_or("");
    std::vector<std::string> lines;
    for (size_t at = 0; at <= text.size() && lines.size() < 5;) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::optional<common::OpenParent> othersOnTheWay(Run& r, const std::string& path)
{
    struct stat st {};
    const uid_t owner = r.folderFd >= 0 && ::fstat(r.folderFd, &st) == 0 ? st.st_uid : ::geteuid();
    return common::openParent(path, owner, ::geteuid(), nullptr, [&r](const std::string& at) {
        return sameFile(at, r.folder.path) || (!r.place.base.empty() && sameFile(at, r.place.base));
    });
}

std::string recordedWayFault(Run& r, const std::string& done)
{
    const std::vector<std::string> lines = postmasterLines(r);
    const std::string ranIn = lines.size() > 1 ? lines[1] : std::string();
    // Not moved: those are the folder's paths as the command found them. A socket folder given
    // relative to the data directory is removed in the one PostgreSQL works in, wherever it is.
    if (ranIn.empty() || ranIn[0] != '/' || ranIn == r.place.pgdata)
        return {};
    const std::string sock = lines.size() > 4 && !lines[4].empty() && lines[4][0] == '/' ? lines[4] : std::string();
    for (const std::string& path : {ranIn, sock}) {
        const std::optional<common::OpenParent> open = path.empty() ? std::nullopt : othersOnTheWay(r, path);
        if (!open)
            continue;
        const common::OpenParent& o = *open;
        return "PostgreSQL of " + r.folder.path + " was started before the folder was moved, with its data directory at "
            + ranIn + (sock.empty() ? std::string() : " and its socket in " + sock)
            + ", and as it stops it removes its socket and writes its shutdown through those paths; they now lead through "
            + o.path + ", " + o.fault.which + (o.linkTo.empty() ? std::string() : " (it names " + o.linkTo + ")")
            + ", and no command acts in what another user may have placed. " + done + ". Once " + o.path
            + (o.fault.fix.empty() ? " is gone (removed by whoever made it, or by root)"
                                   : " is closed to other users (" + o.fault.fix + ")")
            + ", run the command again.";
    }
    return {};
}

int stopPostgres(Run& r, const std::string& wait)
{
    const std::vector<std::string> lines = postmasterLines(r);
    const std::string ranIn = lines.size() > 1 ? lines[1] : std::string();
    auto refuseOthers = [&r] {
        if (const std::string why = recordedWayFault(r, "PostgreSQL was not stopped and runs on"); !why.empty())
            die(why);
    };
    refuseOthers();
    // The link is made only where the walk found no one else may change what is there.
    const auto bridge = movedDataBridge(ranIn, r.place.pgdata, [](const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
    });
    const bool linked = bridge && ::symlink(bridge->to.c_str(), bridge->at.c_str()) == 0;
    // Something put at that path meanwhile is judged as it is now.
    if (bridge && !linked && errno == EEXIST)
        refuseOthers();
    // Where another folder now lies at that path, its shutdown would be written into that one:
    // it ends without writing, and the next start replays its log.
    const bool elsewhere = !ranIn.empty() && ranIn != r.place.pgdata && !bridge && isDir(ranIn) && !sameFile(ranIn, r.place.pgdata);
    // pg_ctl gives up itself after the wait; past that, it waits on something else.
    const int status = asPg(r, {"pg_ctl", "-D", r.place.pgdata, "-m", elsewhere ? "immediate" : "fast", "-w", "-t", wait, "stop"}, {},
                            Command::Out::Null, -1, {}, std::stoi(wait) + 30).status;
    char target[PATH_MAX];
    const ssize_t n = linked ? ::readlink(bridge->at.c_str(), target, sizeof target) : -1;
    if (n > 0 && std::string(target, size_t(n)) == bridge->to)
        ::unlink(bridge->at.c_str());
    return status;
}

// PostgreSQL's log, which grows over every start: read for the words of its last one.
constexpr off_t maxLogBytes = 16 << 20;

std::string namedSocketDir(Run& r)
{
    const std::string secret = folderValue(r, r.place.socketName);
    return secret.empty() ? std::string() : "/tmp/telmora-" + pathHash(r.place.base + "/" + secret);
}

bool ownsSocketDir(Run& r, const std::string& dir)
{
    const passwd* service = r.root ? ::getpwnam(serviceUser) : nullptr;
    struct stat st;
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
        && (st.st_uid == ::geteuid() || (service && st.st_uid == service->pw_uid));
}

// PostgreSQL's socket folder, made for the start: its own sock/ in the cluster's folder, or the
// cluster's in the user's runtime folder, where only that user makes names; else one under /tmp
// named by a secret of the cluster's (socket-name), as a name known beforehand there (the
// folder's hash) may be another user's. The secret stays while its folder is this user's, so a
// gateway still running finds PostgreSQL again after a crash; one another user took, once ps
// showed it, gets a new secret. Closed to others; as root, PostgreSQL's user's.
void openSocketDir(Run& r)
{
    std::string& dir = r.place.sockdir;
    const passwd* service = r.root ? ::getpwnam(serviceUser) : nullptr;
    // Judged, closed and given on the folder as opened: where PostgreSQL's user may rename (its
    // db/), a link it put in the folder's place is refused, never followed to what root changes.
    auto own = [&](const std::string& d) {
        makeDirs(d, 0700);
        const common::At at(d);
        const int fd = at.dir < 0 ? -1 : common::openFolderAt(at.dir, at.name);
        struct stat st;
        const bool owned = fd >= 0 && ::fstat(fd, &st) == 0
            && (st.st_uid == ::geteuid() || (service && st.st_uid == service->pw_uid)) && ::fchmod(fd, 0700) == 0
            && (!service || ::fchown(fd, service->pw_uid, gid_t(-1)) == 0);
        if (fd >= 0)
            ::close(fd);
        return owned;
    };
    if (!dir.empty() && !own(dir))
        dir.clear();
    for (int tries = 0; dir.empty() && tries < 3; ++tries) {
        std::string named = tries == 0 ? namedSocketDir(r) : std::string();
        if (named.empty()) {
            if (!writePlain(r.place.socketName, randomHex(16) + "\n"))
                break;
            named = namedSocketDir(r);
        }
        if (own(named))
            dir = named;
    }
    if (dir.empty())
        die("not started: no folder for PostgreSQL's socket could be made under /tmp; nothing was started. See that "
            "/tmp is there and may be written, then start again.");
    r.madeSockdir = dir != r.place.ownSock;
}

// A PostgreSQL that lost its socket is shut down as stop does (fast: its sessions end, what was
// committed stays), by its pid, which needs no socket; the start then makes its socket anew.
void restartWithoutSocket(Run& r, const std::string& lost)
{
    if (const std::string silence = pgSilence(r, false); !silence.empty())
        die("not started: " + silence + ", then start again.");
    if (const std::string why = recordedWayFault(r, "Nothing was stopped or started"); !why.empty())
        die("not started: " + why);
    const std::string pid = std::to_string(firstLinePid(r, r.place.postmasterPid));
    note("PostgreSQL of " + r.folder.path + " (pid " + pid + ") runs on, but its socket " + lost
         + " is gone (its folder was removed, as a logout removes $XDG_RUNTIME_DIR); it is restarted");
    if (stopPostgres(r) != 0 && pgRunning(r))
        die("not started: PostgreSQL of " + r.folder.path + " (pid " + pid + ") lost its socket and did not stop within a "
            "minute to be restarted; nothing was deleted. End that process, then start again.");
    r.restartedPostgres = true;
}

void startPostgres(Run& r)
{
    if (pgRunning(r)) {
        const std::string lost = lostSocket(r);
        if (lost.empty())
            return;
        restartWithoutSocket(r, lost);
    }
    openSocketDir(r);
    clearStaleLocks(r);
    // No cluster of Telmora's ever listens on TCP, whatever its files say.
    std::string opts = "-c unix_socket_directories=" + r.place.sockdir + " -c listen_addresses=''";
    if (r.opt.ephemeral)
        opts += " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
    // pg_ctl starts the server through a shell, so it is given the folder's paths relative to the
    // cluster's base: a folder named with a blank, a quote or a $ starts like any other. Its log is
    // no redirection of that shell's but the output it is given, opened by the rule of every file
    // written (pg_ctl -l would have the shell wait on a named pipe there for good).
    refuseUnwritable(r, r.place.log);
    if (asPg(r, {"pg_ctl", "-D", "pgdata", "-s", "-o", opts, "-w", "-t", "60", "start"}, r.place.base, Command::Out::Append, -1,
             r.place.log, 90).status != 0) {
        const std::string log = r.place.log;
        if (tellsOfFullDisk(common::readFolderFile(log, maxLogBytes).bytes.value_or("")))
            dieKeeping(log, "PostgreSQL did not start: the disk holding " + r.place.base + " is full (its log is " + log
                                + "). Free some space there, then start again.", StartOutcome::diskFull);
        dieKeeping(log, "PostgreSQL did not start; its log is " + log);
    }
    r.startedPostgres = true;
    if (!r.opt.ephemeral)
        markKept(r);
    connectAt(r, r.place.sockdir, r.pgPort);
}

// A start's connection to its PostgreSQL failed: one that answers nothing is said as such.
void cannotReach(Run& r, const std::string& failure)
{
    if (const std::string silence = pgSilence(r); !silence.empty())
        die("not started: " + silence + ".");
    die(failure);
}

// The telmora database is made once its PostgreSQL runs, also where a start was cut short after
// it started PostgreSQL, which then goes on running without it.
void makeDatabase(Run& r)
{
    Connection db(r.serverAt + " dbname=postgres user=postgres");
    if (!db.ok())
        cannotReach(r, "PostgreSQL of " + r.folder.path + " runs but cannot be reached (" + db.error() + "); nothing was changed.");
    const auto rows = db.query("select 1 from pg_database where datname = 'telmora'");
    if (!rows)
        die("PostgreSQL cannot list its databases (" + db.error() + ")");
    if (!rows->empty())
        return;
    if (!r.madeCluster)
        note("the database telmora of " + r.folder.path + " is missing in " + r.place.pgdata + " (a start was cut short before it made it, "
             "or it was dropped); an empty one is made now");
    if (!db.exec("create database telmora"))
        die(db.diskFull() ? "the database telmora could not be made: " + fullDisk(r) + ". Free some space there, then start "
                            "again."
                          : "the database telmora could not be made (" + db.error() + ")",
            db.diskFull() ? StartOutcome::diskFull : StartOutcome::failed);
}

void applyMigrations(Run& r)
{
    if (const std::string silence = pgSilence(r, false); !silence.empty())
        die("not started: " + silence + ", then start again.");
    makeDatabase(r);
    Connection db(r.ownerConninfo);
    if (!db.ok())
        cannotReach(r, "the database cannot be reached (" + db.error() + ")");
    const std::string failure = applySchema(db, r.paths.root, note);
    if (!failure.empty() && db.diskFull())
        die("not started: the database could not be brought up to this build's schema, as " + fullDisk(r)
            + "; nothing of the file that failed was applied. Free some space there, then start again.", StartOutcome::diskFull);
    if (!failure.empty())
        die(failure);
}

} // namespace instance
