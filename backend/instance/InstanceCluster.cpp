#include "Instance_p.h"

#include "Database.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace instance {

// --- the folder ------------------------------------------------------------------------

static void refuseLineBreak(const std::string& path)
{
    if (path.find('\n') != std::string::npos)
        die("the path of the data folder holds a line break, which backend.conf cannot record; nothing was done. Give the "
            "folder a name without one.");
}

void Instance::prepareFolder()
{
    refuseLineBreak(opt.data);
    const bool makes = opt.command == "start" || opt.command == "ensure-running";
    if (!isDir(opt.data)) {
        if (!makes) {
            if (opt.command == "status")
                die("there is no data folder " + lexicallyAbsolute(opt.data) + "; nothing was made.", 3);
            if (opt.command == "stop" || opt.command == "reset")
                die("", 0);
            die("there is no data folder " + lexicallyAbsolute(opt.data) + "; nothing was made. Start one with "
                "scripts/backend start --data DIR.");
        }
        const std::string absolute = lexicallyAbsolute(opt.data);
        if (absolute.size() > maxDataPathBytes)
            die("not started: the path of the data folder " + absolute + " is " + std::to_string(absolute.size())
                + " bytes long, more than PostgreSQL can run in (" + std::to_string(maxDataPathBytes)
                + "); nothing was made. Give a folder with a shorter path.");
        createdTop = absolute;
        while (!exists(dirName(createdTop)) && dirName(createdTop) != createdTop)
            createdTop = dirName(createdTop);
        const std::string why = makeDataFolder(absolute);
        if (!why.empty())
            die("not started: the data folder " + absolute + " cannot be made (" + why
                + "); nothing was made. Give a folder where you may write (--data DIR).");
        createdFolder = true;
    }
    data = physicalPath(opt.data);
    if (data.empty())
        die("the data folder " + lexicallyAbsolute(opt.data) + " cannot be read; nothing was done.");
    refuseLineBreak(data);
    refuseAnotherUsersFolder();
    if (makes && data.size() > maxDataPathBytes)
        die("not started: the path of the data folder " + data + " is " + std::to_string(data.size())
            + " bytes long, more than PostgreSQL can run in (" + std::to_string(maxDataPathBytes)
            + "); nothing was done. Give a folder with a shorter path.");
    conf = data + "/backend.conf";
}

// A new data folder opens to its owner alone; as root PostgreSQL's user may pass through it to
// the cluster in it.
std::string Instance::makeDataFolder(const std::string& path)
{
    const std::string why = makeDirs(path);
    if (why.empty())
        ::chmod(path.c_str(), root ? 0711 : 0700);
    return why;
}

// A folder's backend is run by the folder's owner alone: anyone else, root included, would
// write where that owner may have put links, and leave files there its owner cannot manage.
// Where root ran it (as an earlier build let it), root may still stop it and look at it, which
// starts nothing and writes nothing there but its lock file.
void Instance::refuseAnotherUsersFolder()
{
    struct stat st;
    if (::stat(data.c_str(), &st) != 0 || st.st_uid == ::geteuid())
        return;
    const std::string rootsBase = root ? rootsCluster() : std::string();
    if (!rootsBase.empty() && (opt.command == "stop" || opt.command == "status")) {
        visiting = true;
        return;
    }
    const std::string owner = ownerName(data);
    die(data + " belongs to " + owner + ", so only " + owner + " runs its backend; nothing was done. "
        + (!rootsBase.empty() ? "Its database in " + rootsBase + " is " + serviceUser + "'s, as root ran this folder's "
                                    "backend with an earlier build. " + handBackWay(data, owner, rootsBase)
           : root             ? "Run the command as " + owner + ": runuser -u " + owner + " -- scripts/backend " + opt.command
                                    + " --data " + data + "."
                              : "Ask " + owner + " to run it, or give a folder of your own (--data DIR)."));
}

// The folder's database where it is PostgreSQL's user's, in its db/ or outside, where root alone
// puts it; empty where it is not.
std::string Instance::rootsCluster() const
{
    const passwd* service = ::getpwnam(serviceUser);
    struct stat st;
    const std::string inFolder = data + "/db";
    if (!service)
        return {};
    if (::lstat(inFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == service->pw_uid)
        return inFolder;
    const std::string base = instance::confGet(readFile(data + "/backend.conf").value_or(""), "cluster_base");
    if (base.rfind(std::string(outsideRoot) + "/", 0) == 0 && ::stat(base.c_str(), &st) == 0 && st.st_uid == service->pw_uid)
        return base;
    return {};
}

// A lock file of the folder opens to its owner alone. An earlier build's, open to every user, is
// closed to them (mode 0600); one held by another user's process (opened while it was open), or
// not this user's file, is replaced by a new one, so that no command waits for that process.
// The new file is swapped in, and kept only where it took the place of the very file seen:
// where another command replaced that first, its file is put back. True when it was replaced.
bool Instance::privateLock(const std::string& path)
{
    if (visiting)
        return false; // the owner's: opened as it is, without links, and left so
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false; // made 0600 when first taken
    bool foreign = !S_ISREG(st.st_mode) || st.st_uid != ::geteuid();
    pid_t holder = 0;
    for (pid_t pid : foreign ? std::vector<pid_t>{} : flockHolders(path))
        if (processOwner(pid) != ::geteuid()) {
            foreign = true;
            holder = pid;
        }
    if (!foreign) {
        if ((st.st_mode & 077) != 0) {
            const int fd = openNoLinks(path, O_RDONLY);
            if (fd >= 0 && ::fchmod(fd, 0600) != 0)
                note("could not close " + path + " to other users (" + std::strerror(errno) + ")");
            if (fd >= 0)
                ::close(fd);
        }
        return false;
    }
    const std::string fresh = path + "." + randomHex(8);
    const int fd = openNoLinks(fresh, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0)
        die("could not replace " + path + ", which other users may hold (" + openFailure(errno)
            + "); nothing was done.");
    ::close(fd);
    auto sameAsSeen = [&](const std::string& p) {
        struct stat now;
        return ::lstat(p.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    };
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        // A file system without the swap: renamed over it, unless it changed meanwhile.
        if (!sameAsSeen(path) || ::rename(fresh.c_str(), path.c_str()) != 0) {
            ::unlink(fresh.c_str());
            return false;
        }
    } else if (!sameAsSeen(fresh)) {
        ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
        ::unlink(fresh.c_str());
        return false;
    }
    ::unlink(fresh.c_str());
    note("replaced " + path + (holder ? ", which a process of another user (pid " + std::to_string(holder) + ") held,"
                                      : ", which was not this user's own file,")
         + " with a lock file only " + (root ? std::string("root") : ownerName(data)) + " can open");
    return true;
}

// The descriptor is of the file at the path still (not one removed meanwhile).
static bool isFileAt(int fd, const std::string& path)
{
    struct stat held, now;
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev
        && held.st_ino == now.st_ino;
}

// Another command holding the lock on fd, the lock file at the path, is waited for (saying so
// once), for 15 minutes at most. False, without waiting on, where the lock is to be taken anew:
// another user's process holds it (it is replaced) or another file was put in its place.
bool Instance::waitForLock(int fd, const std::string& path, const std::string& what)
{
    const auto until = 900 * 10; // 15 minutes, in tenths of a second
    for (int waited = 0; ::flock(fd, LOCK_EX | LOCK_NB) != 0;) {
        if (privateLock(path) || (exists(path) && !isFileAt(fd, path)))
            return false;
        if (waited == 0)
            note("another scripts/backend command is working on " + what + "; waiting for it to finish");
        if (++waited > until)
            die("another scripts/backend command has been working on " + what + " for 15 minutes; nothing was done");
        sleepMs(100);
    }
    return true;
}

// Commands that change the instance take the folder's lock, so a second start waits for the
// first and then finds its work done. Its descriptor is closed on exec: the database and the
// gateway started under it must not hold it.
void Instance::takeLock()
{
    const std::string lock = data + "/backend.lock";
    privateLock(data + "/gateway.lock");
    for (;;) {
        if (lockFd < 0) {
            privateLock(lock);
            lockFd = openNoLinks(lock, O_RDWR | O_CREAT);
            if (lockFd < 0) {
                const bool makes = opt.command == "start" || opt.command == "ensure-running";
                if (!isDir(data) && makes && makeDataFolder(data).empty()) {
                    createdFolder = true; // removed by a refused start of the new folder meanwhile
                    continue;
                }
                die("cannot open " + lock + " (" + openFailure(errno) + "); nothing was done.");
            }
        }
        const bool locked = waitForLock(lockFd, lock, data);
        // A start refused meanwhile may have removed the folder it made, lock and all.
        if (locked && isFileAt(lockFd, lock))
            return;
        ::close(lockFd);
        lockFd = -1;
        if (locked && !isDir(data)) {
            if (opt.command == "stop" || opt.command == "reset")
                die("", 0); // nothing runs there, nothing is left to delete
            if (opt.command != "start" && opt.command != "ensure-running")
                die("there is no data folder " + data + " any more; nothing was done.");
            if (!makeDataFolder(data).empty())
                die("not started: the data folder " + data + " cannot be made; nothing was made.");
            createdFolder = true;
        }
    }
}

// A database outside the folder may be named by several folders (copies of it, a moved
// original): a command that starts, claims, adopts or resets it holds its own lock as well,
// taken after the folder's, and decides on what it finds once it holds it.
void Instance::lockCluster()
{
    while (base != data + "/db" && base != lockedBase && isDir(base)) {
        if (clusterLockFd >= 0)
            ::close(clusterLockFd);
        lockedBase.clear();
        const std::string lock = base + "/cluster.lock";
        privateLock(lock);
        clusterLockFd = openNoLinks(lock, O_RDWR | O_CREAT);
        if (clusterLockFd < 0) {
            if (errno == EACCES)
                return; // closed to this user, as are the database's own files
            die("cannot open " + lock + " (" + openFailure(errno) + "); nothing was done.");
        }
        // A reset meanwhile may have deleted the database, lock and all.
        if (waitForLock(clusterLockFd, lock, base) && isFileAt(clusterLockFd, lock))
            lockedBase = base;
        resolve();
    }
}

// Made with the system's own tool, by its full path: root's PATH may lack the sbin folders.
void Instance::ensureServiceUser()
{
    if (!root || ::getpwnam(serviceUser))
        return;
    static const char* const useradd = "/usr/sbin/useradd";
    const Outcome made = instance::run({.argv = {useradd, "--system", "--no-create-home", "--home-dir", "/nonexistent",
                                                 "--shell", "/usr/sbin/nologin", serviceUser},
                                        .out = Command::Out::Capture});
    if (::getpwnam(serviceUser)) // another start may have made it meanwhile
        return;
    const std::string start = std::string("PostgreSQL's user ") + serviceUser + " could not be made (";
    if (made.notRun)
        die(start + useradd + " cannot be run: " + std::strerror(made.notRun) + "); nothing was started. Install Debian's "
            "passwd package, or make the system user " + serviceUser + " yourself, then start again.");
    die(start + "useradd: " + trimNewlines(made.output) + "); nothing was started. Make the system user " + serviceUser
        + " yourself, then start again.");
}

bool Instance::serviceReaches(const std::string& dir)
{
    if (!root)
        return true;
    ensureServiceUser();
    return instance::serviceReaches(dir);
}

Outcome Instance::asPg(std::vector<std::string> argv, const std::string& cwd, Command::Out out)
{
    argv[0] = pgbin + "/" + argv[0];
    const Outcome outcome = instance::run({.argv = argv, .cwd = cwd, .asService = root, .out = out});
    if (outcome.notRun)
        die("PostgreSQL's program " + argv[0] + " cannot be run" + (root ? std::string(" as ") + serviceUser : "") + " ("
            + std::strerror(outcome.notRun) + "); scripts/backend " + opt.command + " stopped there. Install PostgreSQL "
            "(Debian's postgresql package), or put the pg_config of the PostgreSQL to use first on the PATH.");
    return outcome;
}

Record Instance::recordOf(const std::string& b) const
{
    Record r;
    if (const auto path = readFile(b + "/folder")) {
        r.written = true;
        r.path = trimNewlines(*path);
        r.identity = trimNewlines(readFile(b + "/folder-identity").value_or(""));
    }
    return r;
}

// An outside cluster records this folder as its own, by path and identity.
bool Instance::writeRecord(const std::string& b) const
{
    return writePlain(b + "/folder", data + "\n") && writePlain(b + "/folder-identity", identityOf(data) + "\n");
}

void Instance::resolve()
{
    reloadConf();
    ClusterFacts f;
    f.data = data;
    f.identity = identityOf(data);
    f.storedBase = confGet("cluster_base");
    f.outbox = confGet("outbox");
    f.freshName = pathHash(data + randomHex(16));
    f.hasCluster = [](const std::string& b) { return isFile(b + "/pgdata/PG_VERSION"); };
    f.serviceReaches = [this] { return serviceReaches(data); };
    f.record = [this](const std::string& b) { return recordOf(b); };
    f.isThisFolder = [this](const std::string& p) { return sameFile(p, data); };
    f.pathExists = [](const std::string& p) { return exists(p); };
    f.baseOf = [](const std::string& folder) {
        return instance::confGet(readFile(folder + "/backend.conf").value_or(""), "cluster_base");
    };
    f.closedTo = [](const std::string& b) {
        const std::string who = closedTo(b);
        return who.empty() && isDir(b) ? closedTo(b + "/pgdata") : who;
    };
    if (const passwd* pw = ::getpwuid(::geteuid()))
        f.user = pw->pw_name;
    f.recordedOutside = [this, identity = f.identity] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(outsideRoot, ec)) {
            const std::string b = entry.path().string();
            if (endsWith(b, ".new"))
                continue;
            const Record r = recordOf(b);
            if (r.path == data && r.identity == identity && isFile(b + "/pgdata/PG_VERSION"))
                return b;
        }
        return std::string();
    };
    cluster = resolveCluster(f);
    base = cluster.base;
    pgdata = base + "/pgdata";
    sockdir = socketDirFor(base);
    connectAt(sockdir, pgPort);
}


// --- PostgreSQL --------------------------------------------------------------------------

PostmasterFacts Instance::postmasterFacts(pid_t pid) const
{
    PostmasterFacts f;
    f.pid = pid;
    f.alive = alive(pid);
    if (f.alive) {
        f.exe = exeOf(pid);
        f.lookable = !f.exe.empty() && cwdReadable(pid);
        f.worksInPgdata = sameFile("/proc/" + std::to_string(pid) + "/cwd", pgdata);
    }
    return f;
}

// This folder's cluster runs: its postmaster.pid names this folder's server (never the
// original's, for a copy).
bool Instance::pgRunning()
{
    if (!cluster.copyOf.empty() || !isFile(pgdata + "/postmaster.pid"))
        return false;
    if (postmasterOf(firstLinePid(pgdata + "/postmaster.pid")) == Postmaster::Stale)
        return false;
    return asPg({"pg_ctl", "-D", pgdata, "status"}).status == 0;
}

std::string Instance::pgSilence(bool ask)
{
    const pid_t pid = firstLinePid(pgdata + "/postmaster.pid");
    const std::string who = "PostgreSQL of " + data + " (pid " + std::to_string(pid) + ")";
    if (suspended(pid))
        return who + " is suspended (stopped by a signal) and answers nothing; resume it with kill -CONT "
            + std::to_string(pid);
    if (ask && !serverAnswers(ownerConninfo))
        return who + " does not answer; once it does, or once that process is ended, run the command again";
    return {};
}

// A running cluster is reached where it listens, which its postmaster.pid names (the port on
// its fourth line, the first socket folder on its fifth): an earlier build's may listen in
// another folder than this build's would; a folder moved while running listens in its new path.
void Instance::followRunningCluster()
{
    if (!pgRunning())
        return;
    const std::string text = readFile(pgdata + "/postmaster.pid").value_or("");
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= text.size() && lines.size() < 5) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() < 5 || lines[4].empty() || lines[3].empty()
        || lines[3].find_first_not_of("0123456789") != std::string::npos || lines[3].size() > 5)
        return;
    std::string dir = lines[4];
    const int port = std::stoi(lines[3]);
    if (dir[0] != '/')
        dir = pgdata + "/" + dir;
    // Moved since, it listens where the folder is now: in its socket folder, or its cluster's own.
    const std::string socket = "/.s.PGSQL." + lines[3];
    for (const std::string& now : {sockdir, base + "/sock"})
        if (!exists(dir + socket) && exists(now + socket))
            dir = now;
    connectAt(dir, port);
}

// Lock files of a copy taken while its original ran, or left by a crash, name a process that
// is not this folder's server; PostgreSQL refuses to start while that process lives, so they go
// (never the running server's own file under another name, as a hard-linked copy holds it).
// A socket's lock goes only when no server answers on that socket either.
void Instance::clearStaleLocks()
{
    for (const std::string& file : {pgdata + "/postmaster.pid", sockdir + "/.s.PGSQL." + std::to_string(pgPort) + ".lock"}) {
        if (!isFile(file))
            continue;
        PostmasterFacts f = postmasterFacts(firstLinePid(file));
        f.lockIsItsOwn = f.alive && sameFile(file, "/proc/" + std::to_string(f.pid) + "/cwd/postmaster.pid");
        if (!staleLock(f))
            continue;
        if (file != pgdata + "/postmaster.pid"
            && serverAnswers("host=" + conninfoValue(sockdir) + " port=" + std::to_string(pgPort)
                             + " dbname=postgres user=postgres connect_timeout=3"))
            continue;
        const std::string text = readFile(file).value_or("");
        note("removing " + file + ": it names process " + text.substr(0, text.find('\n')) + ", which is not the PostgreSQL of "
             + data);
        ::unlink(file.c_str());
    }
}

// The start's answer to resolve(): refuses, or writes down where the cluster now is.
void Instance::claimCluster()
{
    if (!cluster.refusal.empty())
        die("not started: " + cluster.refusal);
    // A hard-linked copy (cp -al) and its original share every file of db/: PostgreSQL started on
    // either changes both folders' books, and while the other runs it ruins its files. Neither
    // starts until each has files of its own; one running already goes on.
    if (base == data + "/db" && !pgRunning()) {
        const std::string shared = sharedFile(base);
        if (!shared.empty())
            die("not started: " + data + " is a hard-linked copy (cp -al) or the original of one: the files of its "
                "database in " + base + " are another folder's as well (" + shared + " has another name), and "
                "PostgreSQL run on them would change both folders' books. Nothing was started. Make the copy a real "
                "one: cp -a COPY NEW copies its files, then remove COPY and start NEW; once no file is shared, either "
                "folder starts.");
    }
    // A folder copied by root without its owners (cp -r) holds its own database, owned by root:
    // it goes back to PostgreSQL's user, who alone may run it.
    if (root && base == data + "/db" && isDir(pgdata) && ownerName(pgdata) != serviceUser) {
        note("giving the database in " + base + " back to " + serviceUser + ", PostgreSQL's user");
        ensureServiceUser();
        const std::string why = giveToService(base, true);
        if (!why.empty())
            die("could not give the database in " + base + " to " + serviceUser + " (" + why + "); nothing was started.");
    }
    if (cluster.adopt == Adopt::Conf) {
        confSet("cluster_base", base);
    } else if (cluster.adopt == Adopt::Record) {
        if (!cluster.movedFrom.empty())
            note(data + " was moved from " + cluster.movedFrom + "; it goes on with its database in " + base);
        if (!writeRecord(base))
            die("could not record " + data + " as the folder of the database in " + base + "; nothing was started.");
    }
}

const char* const telmoraSettingsMark = "# telmora local backend";

// Telmora's settings, written before the cluster first starts: no TCP at all, its socket in
// the folder's socket directory closed to others, local connections only.
void Instance::configureCluster(const std::string& dir)
{
    const std::string settings = std::string("\n") + telmoraSettingsMark + "\nlisten_addresses = ''\nunix_socket_directories = '"
        + sockdir + "'\nunix_socket_permissions = 0700\nport = " + std::to_string(pgPort)
        + "\nmax_connections = 200\nshared_buffers = 64MB\ntimezone = 'UTC'\nlog_min_messages = warning\n";
    std::string why;
    const int fd = openNoLinks(dir + "/postgresql.conf", O_WRONLY | O_APPEND);
    if (fd < 0)
        why = "postgresql.conf: " + openFailure(errno);
    const bool appended = fd >= 0 && ::write(fd, settings.data(), settings.size()) == ssize_t(settings.size());
    if (fd >= 0)
        ::close(fd);
    const std::string hba = "# Written by scripts/backend: connections through the folder's socket alone.\n"
                            "local all all trust\nlocal replication all trust\n";
    const int hfd = appended ? openNoLinks(dir + "/pg_hba.conf", O_WRONLY | O_TRUNC) : -1;
    if (appended && hfd < 0)
        why = "pg_hba.conf: " + openFailure(errno);
    const bool wrote = hfd >= 0 && ::write(hfd, hba.data(), hba.size()) == ssize_t(hba.size());
    if (hfd >= 0)
        ::close(hfd);
    if (!appended || !wrote)
        die("could not write the settings of the database cluster in " + dir + (why.empty() ? "" : " (" + why + ")")
            + "; nothing was started.");
}

// An earlier build made the folder's db/ (and its socket folder) before initdb: a start of that
// build cut short before PG_VERSION leaves db/ without a cluster, which the rename of a new one
// into its place must not meet. It holds no database (initdb wrote no control file yet), so it goes.
void Instance::removeFolderBaseWithoutCluster(const std::string& target)
{
    if (target != data + "/db" || !isDir(target) || isFile(target + "/pgdata/PG_VERSION")
        || exists(target + "/pgdata/global/pg_control"))
        return;
    note("removing " + target + ": a start was cut short there before its database cluster was made, so it holds none");
    if (!removeAll(target))
        die("could not remove " + target + "; nothing was started. Remove it yourself, then start again.");
}

// A creation recorded in backend.conf but cut short before its rename is finished first, so the
// recorded database is found where it was recorded.
void Instance::finishCutShortCreation()
{
    reloadConf();
    const std::string stored = confGet("cluster_base"), id = confGet("cluster_id");
    if (stored.empty() || id.empty())
        return;
    const std::string target = endsWith(stored, "/db") ? data + "/db" : stored;
    const std::string leftover = target + ".new";
    if (isFile(target + "/pgdata/PG_VERSION") || !isDir(leftover))
        return;
    if (trimNewlines(readFile(leftover + "/cluster-id").value_or("")) != id)
        return;
    note("finishing the database cluster in " + target + ": a start was cut short before it was put in place");
    removeFolderBaseWithoutCluster(target);
    if (::rename(leftover.c_str(), target.c_str()) != 0)
        die("could not put the database cluster " + leftover + " in place (" + std::strerror(errno) + "); nothing was started.");
}

void Instance::repairHalfMade()
{
    HalfMadeFacts f;
    const std::string leftover = base + ".new";
    f.leftoverCreation = isDir(leftover);
    f.leftoverId = trimNewlines(readFile(leftover + "/cluster-id").value_or(""));
    f.baseHasCluster = isFile(pgdata + "/PG_VERSION");
    f.configured = readFile(pgdata + "/postgresql.conf").value_or("").find(telmoraSettingsMark) != std::string::npos;
    f.confBase = confGet("cluster_base");
    f.confId = confGet("cluster_id");
    f.stampedId = trimNewlines(readFile(base + "/cluster-id").value_or(""));
    for (Repair repair : halfMadeRepairs(f)) {
        switch (repair) {
        case Repair::None:
        case Repair::FinishLeftover:
            break;
        case Repair::RemoveLeftover:
            note("removing " + leftover + ": a start was cut short while it made the database cluster there; it is made anew");
            if (!removeAll(leftover))
                die("could not remove " + leftover + "; nothing was started. Remove it yourself, then start again.");
            break;
        case Repair::Configure:
            if (pgRunning())
                break;
            note("finishing the database cluster in " + pgdata + ": a start was cut short before Telmora's settings were "
                 "written there");
            configureCluster(pgdata);
            break;
        case Repair::RecordInConf: {
            note("recording the database cluster in " + base + " in " + conf);
            std::string id = f.stampedId;
            if (id.empty()) {
                id = randomHex(16);
                if (!writePlain(base + "/cluster-id", id + "\n"))
                    die("could not write " + base + "/cluster-id; nothing was started.");
            }
            writeConf(instance::confSet(instance::confSet(confText, "cluster_base", base), "cluster_id", id));
            break;
        }
        }
    }
}

// Outside clusters whose making for this folder was cut short (base.new of another, random name).
void Instance::removeOrphans()
{
    const std::string parent = dirName(base), identity = identityOf(data);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
        const std::string path = entry.path().string();
        if (!endsWith(path, ".new") || path == base + ".new")
            continue;
        const std::string named = trimNewlines(readFile(path + "/folder-identity").value_or(""));
        if (named.empty() || named != identity || trimNewlines(readFile(path + "/folder").value_or("")) != data)
            continue;
        note("removing " + path + ": a start of " + data + " was cut short while it made the database cluster there");
        removeAll(path);
    }
}

// A cluster is made and configured in base.new, recorded with its identity in backend.conf,
// and only then renamed into place: nothing ever starts a cluster without Telmora's settings.
void Instance::initCluster()
{
    if (isFile(pgdata + "/PG_VERSION"))
        return;
    note("creating the database cluster in " + pgdata);
    const std::string tmp = base + ".new";
    if (isDir(tmp) && !removeAll(tmp))
        die("could not remove " + tmp + "; nothing was started. Remove it yourself, then start again.");
    // The socket folder in the cluster's base is made with it, so base appears whole or not at all.
    const std::string sock = sockdir == base + "/sock" ? tmp + "/sock" : sockdir;
    std::string why = makeDirs(dirName(base));
    if (why.empty())
        why = makeDirs(tmp, 0700);
    if (why.empty())
        why = makeDirs(sock, 0700);
    if (!why.empty())
        die("could not make the database cluster's folder " + tmp + " (" + why + "); nothing was started.");
    try {
        refuseForeignSocketDir();
    } catch (const Stop&) {
        removeAll(tmp);
        throw;
    }
    ::chmod(tmp.c_str(), 0700);
    ::chmod(sock.c_str(), 0700);
    auto fail = [&](const std::string& message) {
        removeAll(tmp);
        die(message);
    };
    // An outside cluster names its folder from the first moment, so that one whose making was cut
    // short is found again by its folder (its name is random).
    const bool outside = base != data + "/db";
    if (outside) {
        removeOrphans();
        if (!writeRecord(tmp))
            fail("could not record " + data + " in " + tmp + "; nothing was started.");
    }
    if (root) {
        ensureServiceUser();
        makeDirs(tmp + "/pgdata", 0700);
        for (const std::string& dir : {tmp, sock, tmp + "/pgdata"})
            if (const std::string why = giveToService(dir); !why.empty())
                fail("could not give " + dir + " to " + serviceUser + " (" + why + "); nothing was started.");
    }
    Outcome made;
    try {
        made = asPg({"initdb", "-D", tmp + "/pgdata", "-U", "postgres", "--auth=trust", "--encoding=UTF8",
                     "--locale=C.UTF-8", "--no-sync"},
                    {}, Command::Out::Capture);
    } catch (const Stop&) {
        removeAll(tmp);
        throw;
    }
    if (made.status != 0) {
        // Written once what initdb left is gone: on a full disk, that is what frees the space.
        removeAll(tmp);
        const std::string log = base + ".initdb.log";
        writePlain(log, made.output);
        if (tellsOfFullDisk(made.output))
            dieKeeping(log, "the database cluster could not be made: the disk holding " + dirName(base)
                                + " is full (initdb's output is in " + log + "); nothing was started. Free some space "
                                  "there, then start again.");
        dieKeeping(log, "the database cluster could not be made: initdb failed (its output is in " + log
                            + "); nothing was started.");
    }
    configureCluster(tmp + "/pgdata");
    const std::string id = randomHex(16);
    if (!writePlain(tmp + "/cluster-id", id + "\n"))
        fail("could not write " + tmp + "/cluster-id; nothing was started.");
    try {
        writeConf(instance::confSet(instance::confSet(confText, "cluster_base", base), "cluster_id", id));
    } catch (const Stop&) {
        removeAll(tmp);
        throw;
    }
    removeFolderBaseWithoutCluster(base);
    if (::rename(tmp.c_str(), base.c_str()) != 0)
        die("could not put the database cluster " + tmp + " in place (" + std::strerror(errno) + "); nothing was started.");
    madeCluster = true;
}

// A socket folder outside the cluster's lies in /tmp under a name known beforehand, so another
// user may have made it first, or a link there: it is used only as a folder of this user's
// (or, as root, of PostgreSQL's user), never opened up or given away through a link.
void Instance::refuseForeignSocketDir()
{
    if (sockdir == base + "/sock")
        return;
    struct stat st;
    if (::lstat(sockdir.c_str(), &st) != 0)
        return; // not made yet: the start makes it, as this user
    const passwd* service = root ? ::getpwnam(serviceUser) : nullptr;
    if (S_ISDIR(st.st_mode) && (st.st_uid == ::geteuid() || (service && st.st_uid == service->pw_uid)))
        return;
    die("not started: PostgreSQL's socket folder for " + data + ", " + sockdir + ", is there already and is "
        + (S_ISDIR(st.st_mode) ? "another user's" : "not a folder") + "; nothing was started. Remove " + sockdir
        + " (after looking at who made it), then start again.");
}

void Instance::startPostgres()
{
    if (pgRunning())
        return;
    makeDirs(sockdir, 0700);
    refuseForeignSocketDir();
    ::chmod(sockdir.c_str(), 0700);
    if (root)
        giveToService(sockdir);
    clearStaleLocks();
    // No cluster of Telmora's ever listens on TCP, whatever its files say.
    std::string opts = "-c unix_socket_directories=" + sockdir + " -c listen_addresses=''";
    if (opt.ephemeral)
        opts += " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
    // pg_ctl starts the server through a shell, so it is given the folder's paths relative to the
    // cluster's base: a folder named with a blank, a quote or a $ starts like any other.
    if (asPg({"pg_ctl", "-D", "pgdata", "-l", "postgresql.log", "-o", opts, "-w", "-t", "60", "start"}, base).status != 0) {
        const std::string log = base + "/postgresql.log";
        if (tellsOfFullDisk(readFile(log).value_or("")))
            dieKeeping(log, "PostgreSQL did not start: the disk holding " + base + " is full (its log is " + log
                                + "). Free some space there, then start again.");
        dieKeeping(log, "PostgreSQL did not start; its log is " + log);
    }
    startedPostgres = true;
    connectAt(sockdir, pgPort);
}

// A start's connection to its PostgreSQL failed: one that answers nothing is said as such.
void Instance::cannotReach(const std::string& failure)
{
    if (const std::string silence = pgSilence(); !silence.empty())
        die("not started: " + silence + ".");
    die(failure);
}

// The telmora database is made once its PostgreSQL runs, also where a start was cut short after
// it started PostgreSQL, which then goes on running without it.
void Instance::makeDatabase()
{
    Connection db(serverAt + " dbname=postgres user=postgres");
    if (!db.ok())
        cannotReach("PostgreSQL of " + data + " runs but cannot be reached (" + db.error() + "); nothing was changed.");
    const auto rows = db.query("select 1 from pg_database where datname = 'telmora'");
    if (!rows)
        die("PostgreSQL cannot list its databases (" + db.error() + ")");
    if (!rows->empty())
        return;
    if (!madeCluster)
        note("the database telmora of " + data + " is missing in " + pgdata + " (a start was cut short before it made it, "
             "or it was dropped); an empty one is made now");
    if (!db.exec("create database telmora"))
        die("the database telmora could not be made (" + db.error() + ")");
}

// A reset's deletion of the cluster, in an order a second reset can finish when this one is cut
// short: PG_VERSION first, so no start runs what is left, and last what shows the cluster is
// this folder's (its record, then its stamp).
void Instance::removeCluster()
{
    static const std::vector<std::string> last{"folder-identity", "folder", "cluster-id"};
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(base, ec))) {
        removeAll(base); // a link goes as a link, as anything else that is no folder
        return;
    }
    if (std::filesystem::is_directory(std::filesystem::symlink_status(pgdata, ec)))
        ::unlink((pgdata + "/PG_VERSION").c_str());
    for (const auto& entry : std::filesystem::directory_iterator(base, ec))
        if (std::find(last.begin(), last.end(), entry.path().filename().string()) == last.end())
            removeAll(entry.path().string());
    for (const std::string& name : last)
        ::unlink((base + "/" + name).c_str());
    removeAll(base);
}

void Instance::applyMigrations()
{
    if (const std::string silence = pgSilence(false); !silence.empty())
        die("not started: " + silence + ", then start again.");
    makeDatabase();
    Connection db(ownerConninfo);
    if (!db.ok())
        cannotReach("the database cannot be reached (" + db.error() + ")");
    const std::string failure = applySchema(db, paths.root, note);
    if (!failure.empty())
        die(failure);
}

} // namespace instance
