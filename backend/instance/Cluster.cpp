// Where the folder's cluster lies, whose it is, and its making: claimed, repaired where a start
// was cut short, made whole or not at all.
#include "Cluster.h"

#include "Conf.h"
#include "ConfSteps.h"
#include "Decide.h"
#include "EarlierBuilds.h"
#include "Folder.h"
#include "FolderSteps.h"
#include "Postgres.h"
#include "Run.h"
#include "System.h"

#include "common/Changes.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace instance {

// Made with the system's own tool, by its full path: root's PATH may lack the sbin folders.
void ensureServiceUser(Run& r)
{
    if (!r.root || ::getpwnam(serviceUser))
        return;
    static const char* const useradd = "/usr/sbin/useradd";
    const Command make{.argv = {useradd, "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                                "/usr/sbin/nologin", serviceUser},
                       .out = Command::Out::Capture};
    const Outcome made = instance::run(make);
    if (::getpwnam(serviceUser)) // another start may have made it meanwhile
        return;
    refuseOverdue(r, make, made, useradd);
    const std::string start = std::string("PostgreSQL's user ") + serviceUser + " could not be made (";
    if (made.notRun)
        die(start + useradd + " cannot be run: " + std::strerror(made.notRun) + "); nothing was started. Install Debian's "
            "passwd package, or make the system user " + serviceUser + " yourself, then start again.");
    die(start + "useradd: " + trimNewlines(made.output) + "); nothing was started. Make the system user " + serviceUser
        + " yourself, then start again.");
}

bool serviceReaches(Run& r, const std::string& dir)
{
    if (!r.root)
        return true;
    ensureServiceUser(r);
    return instance::serviceReaches(dir);
}

Outcome asPg(Run& r, std::vector<std::string> argv, const std::string& cwd, Command::Out out, int cwdFd, const std::string& file,
             int deadlineSeconds)
{
    return runPg(r, {.argv = std::move(argv),
                     .cwd = cwd,
                     .cwdFd = cwdFd,
                     .out = out,
                     .file = file,
                     .deadlineSeconds = deadlineSeconds});
}

Outcome runPg(Run& r, Command command)
{
    const std::string name = command.argv[0];
    if (name == "pg_ctl" || name == "pg_controldata")
        refuseUnreadableCluster(r);
    command.argv[0] = r.pgbin + "/" + name;
    command.asService = r.root;
    const Outcome outcome = instance::run(command);
    if (outcome.notRun)
        die("PostgreSQL's program " + command.argv[0] + " cannot be run" + (r.root ? std::string(" as ") + serviceUser : "") + " ("
            + std::strerror(outcome.notRun) + "); scripts/backend " + r.opt.command + " stopped there. Install PostgreSQL "
            "(Debian's postgresql package), or put the pg_config of the PostgreSQL to use first on the PATH.");
    refuseOverdue(r, command, outcome, "PostgreSQL's program " + command.argv[0]);
    return outcome;
}

// Where pg_ctl, pg_controldata and the server read the cluster's settings, version, options and
// control file: none larger than the settings file's bound.
static const char* const toolsRead[] = {"PG_VERSION", "postgresql.conf", "postgresql.auto.conf", "pg_hba.conf",
                                        "pg_ident.conf", "postmaster.opts", "postmaster.pid", "global/pg_control"};

void refuseUnreadableCluster(Run& r)
{
    for (const char* name : toolsRead)
        folderFile(r, r.place.pgdata + "/" + name, maxSettingsBytes);
}

namespace {
// What in the cluster's data directory (or its global/) is no plain file, where a tool of
// PostgreSQL's would wait on it (a named pipe, a device): its path, empty where none is.
std::string holdsUp(const std::string& pgdata, std::string& what)
{
    for (const std::string& dir : {pgdata, pgdata + "/global"})
        for (const std::string& name : namesIn(dir)) {
            struct stat st;
            const std::string path = dir + "/" + name;
            if (::lstat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
                what = common::notPlain(st);
                return path;
            }
        }
    return {};
}
} // namespace

void refuseOverdue(Run& r, const Command& command, const Outcome& outcome, const std::string& program)
{
    if (!outcome.overdue)
        return;
    std::string what;
    const std::string held = r.place.pgdata.empty() ? std::string() : holdsUp(r.place.pgdata, what);
    die(program + " did not end within " + std::to_string(command.deadlineSeconds) + " seconds ("
        + common::commandLine(command.argv) + "), so it was killed, with every process it started; scripts/backend "
        + r.opt.command + " stopped there" + (r.lockFd >= 0 ? " and let go of the folder's lock" : "")
        + (held.empty() ? ". See what holds it up (a file it opens that is no plain file, a disk that does not answer), "
                          "then run the command again."
                        : ": " + held + " " + what + ", and holds up whoever opens it. Move it aside and look at it ("
                              + common::commandLine({"mv", held, held + asideSuffix}) + "), then run the command again."));
}

Record recordOf(Run& r, const std::string& b)
{
    Record rec;
    // Whoever's record it is, read by the rule without a refusal: one another folder's cluster
    // holds stops no command of this one.
    if (const auto path = common::readFolderFile(placeAt(b).record).bytes) {
        rec.written = true;
        rec.path = trimNewlines(*path);
        rec.identity = trimNewlines(common::readFolderFile(placeAt(b).recordIdentity).bytes.value_or(""));
    }
    return rec;
}

// An outside cluster records this folder as its own, by path and identity.
bool writeRecord(Run& r, const std::string& b)
{
    return writePlain(placeAt(b).record, r.folder.path + "\n") && writePlain(placeAt(b).recordIdentity, identityOf(r.folder.path) + "\n");
}

std::string recordedOutside(Run& r)
{
    const std::string identity = identityOf(r.folder.path);
    // Also where outsideRoot cannot be listed (an earlier build made it under umask 077), one
    // that build named after the folder's path is found by its name.
    std::vector<std::string> bases{earlierBuildsOutsideBase(r.folder.path)};
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(outsideRoot, ec))
        bases.push_back(entry.path().string());
    for (const std::string& b : bases) {
        if (endsWith(b, ".new"))
            continue;
        // An earlier build's record names the folder's path alone, or its name does where it holds none.
        const Record rec = withEarlierBuildsFolder(recordOf(r, b), b, r.folder.path, "");
        if (rec.path == r.folder.path && (rec.identity.empty() || rec.identity == identity) && isFile(placeAt(b).pgVersion))
            return b;
    }
    return {};
}

void resolve(Run& r)
{
    reloadConf(r);
    ClusterFacts f;
    f.data = r.folder.path;
    f.identity = identityOf(r.folder.path);
    f.storedBase = r.settings.clusterBase;
    f.confId = r.settings.clusterId;
    f.outbox = r.settings.outbox;
    f.freshName = pathHash(r.folder.path + randomHex(16));
    f.hasCluster = [](const std::string& b) { return isFile(placeAt(b).pgVersion); };
    f.serviceReaches = [&r] { return serviceReaches(r, r.folder.path); };
    f.record = [&r](const std::string& b) { return recordOf(r, b); };
    f.isThisFolder = [&r](const std::string& p) { return sameFile(p, r.folder.path); };
    f.pathExists = [](const std::string& p) { return exists(p); };
    f.baseOf = [](const std::string& other) {
        return parseConf(common::readFolderFile(folderAt(other).conf).bytes.value_or("")).clusterBase;
    };
    f.closedTo = [](const std::string& b) {
        const std::string who = closedTo(b);
        return who.empty() && isDir(b) ? closedTo(placeAt(b).pgdata) : who;
    };
    f.user = userName(::geteuid());
    f.recordedOutside = [&r] { return recordedOutside(r); };
    struct stat st;
    if (::lstat(r.folder.db.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        const std::string to = physicalPath(r.folder.db);
        if (!to.empty() && to.rfind(r.folder.path + "/", 0) != 0)
            f.dbLinkedTo = to;
    }
    f.sharesDb = [&r](const std::string& other) {
        return !sameFile(other, r.folder.path) && isDir(folderAt(other).db) && sameFile(folderAt(other).db, r.folder.db);
    };
    f.leftAt = [&r](const std::string& b) {
        LeftAtBase left;
        struct stat at;
        // One this user cannot list is not taken for empty.
        left.folder = ::lstat(b.c_str(), &at) == 0 && S_ISDIR(at.st_mode) && ::access(b.c_str(), R_OK | X_OK) == 0;
        if (left.folder) {
            left.entries = namesIn(b);
            left.stampedId = folderValue(r, placeAt(b).stamp);
        }
        return left;
    };
    r.cluster = resolveCluster(f);
    r.place = placeAt(r.cluster.base);
    r.place.sockdir = socketDirFor(r.cluster.base, r.root ? std::string() : r.paths.runtime);
    connectAt(r, r.place.sockdir, r.pgPort);
    // What lies there is judged by what it is before it is judged by its name: a named pipe at
    // PG_VERSION is no cluster whose reset was cut short.
    refuseUnreadableCluster(r);
}

// The start's answer to resolve(): refuses, or writes down where the cluster now is.
void claimCluster(Run& r)
{
    if (!r.cluster.refusal.empty())
        refuseCluster(r.cluster);
    // A hard-linked copy (cp -al) and its original share every file of db/: PostgreSQL started on
    // either changes both folders' books, and while the other runs it ruins its files. Neither
    // starts until each has files of its own; one running already goes on.
    if (r.place.base == r.folder.db && !pgRunning(r)) {
        const std::string shared = sharedFile(r.place.base);
        if (!shared.empty())
            die("not started: " + r.folder.path + " is a hard-linked copy (cp -al) or the original of one: the files of its "
                "database in " + r.place.base + " are another folder's as well (" + shared + " has another name), and "
                "PostgreSQL run on them would change both folders' books. Nothing was started. Make the copy a real "
                "one: cp -a COPY NEW copies its files, then remove COPY and start NEW; once no file is shared, either "
                "folder starts.");
    }
    // A folder copied by root without its owners (cp -r) holds its own database, owned by root:
    // it goes back to PostgreSQL's user, who alone may run it.
    if (r.root && r.place.base == r.folder.db && isDir(r.place.pgdata) && ownerName(r.place.pgdata) != serviceUser) {
        note("giving the database in " + r.place.base + " back to " + serviceUser + ", PostgreSQL's user");
        ensureServiceUser(r);
        const std::string why = giveToService(r.place.base, true);
        if (!why.empty())
            die("could not give the database in " + r.place.base + " to " + serviceUser + " (" + why + "); nothing was started.");
    }
    if (r.cluster.adopt == Adopt::Conf) {
        recordCluster(r, r.place.base);
    } else if (r.cluster.adopt == Adopt::Record) {
        if (!r.cluster.movedFrom.empty())
            note(r.folder.path + " was moved from " + r.cluster.movedFrom + "; it goes on with its database in " + r.place.base);
        if (!writeRecord(r, r.place.base))
            die("could not record " + r.folder.path + " as the folder of the database in " + r.place.base + "; nothing was started.");
    }
    if (r.cluster.recordFolder && !writeRecord(r, r.place.base))
        die("could not record " + r.folder.path + " as the folder of the database in " + r.cluster.linkedTo
            + "; nothing was started.");
}

// Its books are kept: PostgreSQL was started without --ephemeral (fsync on) at least once.
const char* const keptMark = "# telmora: started without --ephemeral, so its books are kept";

bool keptWithoutEphemeral(Run& r)
{
    return folderFile(r, r.place.postgresqlConf, maxSettingsBytes).value_or("").find(keptMark) != std::string::npos;
}

void markKept(Run& r)
{
    if (keptWithoutEphemeral(r))
        return;
    const std::string line = std::string("\n") + keptMark + "\n";
    const int fd = openToWrite(AT_FDCWD, r.place.postgresqlConf, O_WRONLY | O_APPEND).fd;
    if (fd < 0)
        return;
    if (::write(fd, line.data(), line.size()) != ssize_t(line.size()))
        note("could not mark " + r.place.postgresqlConf + " as kept without --ephemeral");
    ::close(fd);
}

// Telmora's settings, written before the cluster first starts: no TCP at all, its socket in
// the folder's socket directory closed to others, local connections only.
void configureCluster(Run& r, const std::string& dir, int at)
{
    auto inDir = [&](const char* name) { return at >= 0 ? std::string(name) : dir + "/" + name; };
    const std::string lines = std::string("\n") + telmoraSettingsMark + "\nlisten_addresses = ''\nunix_socket_directories = '"
        + r.place.sockdir + "'\nunix_socket_permissions = 0700\nport = " + std::to_string(r.pgPort)
        + "\nmax_connections = 200\nshared_buffers = 64MB\ntimezone = 'UTC'\nlog_min_messages = warning\n";
    std::string why;
    const common::Opened conf = openToWrite(at >= 0 ? at : AT_FDCWD, inDir("postgresql.conf"), O_WRONLY | O_APPEND);
    const int fd = conf.fd;
    if (fd < 0)
        why = "postgresql.conf: " + conf.failure();
    const bool appended = fd >= 0 && ::write(fd, lines.data(), lines.size()) == ssize_t(lines.size());
    if (fd >= 0)
        ::close(fd);
    const std::string hbaLines = "# Written by scripts/backend: connections through the folder's socket alone.\n"
                                 "local all all trust\nlocal replication all trust\n";
    const common::Opened hba = appended ? openToWrite(at >= 0 ? at : AT_FDCWD, inDir("pg_hba.conf"), O_WRONLY | O_TRUNC)
                                        : common::Opened{};
    const int hfd = hba.fd;
    if (appended && hfd < 0)
        why = "pg_hba.conf: " + hba.failure();
    const bool wrote = hfd >= 0 && ::write(hfd, hbaLines.data(), hbaLines.size()) == ssize_t(hbaLines.size());
    if (hfd >= 0)
        ::close(hfd);
    if (!appended || !wrote)
        die("could not write the settings of the database cluster in " + dir + (why.empty() ? "" : " (" + why + ")")
            + "; nothing was started.");
}

// A creation recorded in backend.conf but cut short before its rename is finished first, so the
// recorded database is found where it was recorded.
void finishCutShortCreation(Run& r)
{
    reloadConf(r);
    const std::string stored = r.settings.clusterBase, id = r.settings.clusterId;
    if (stored.empty() || id.empty())
        return;
    const std::string target = isFoldersDb(stored) ? r.folder.db : stored;
    const std::string leftover = target + ".new";
    if (isFile(placeAt(target).pgVersion) || !isDir(leftover))
        return;
    if (folderValue(r, placeAt(leftover).stamp) != id)
        return;
    note("finishing the database cluster in " + target + ": a start was cut short before it was put in place");
    if (::rename(leftover.c_str(), target.c_str()) != 0)
        die("could not put the database cluster " + leftover + " in place (" + std::strerror(errno) + "); nothing was started.");
}

void endOrphanedMaking(Run& r, const std::string& dir)
{
    const std::string bindir = physicalPath(r.pgbin);
    std::vector<uid_t> users{::geteuid()};
    if (const passwd* service = r.root ? ::getpwnam(serviceUser) : nullptr)
        users.push_back(service->pw_uid);
    std::vector<pid_t> ended;
    for (uid_t uid : users)
        for (pid_t pid : processesOf(uid)) {
            WorkerFacts f;
            f.exe = exeOf(pid);
            std::error_code ec;
            f.cwd = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec).string();
            f.cmdline = cmdlineOf(pid);
            if (!worksIn(f, dir, bindir))
                continue;
            note("ending " + commOf(pid) + " (pid " + std::to_string(pid) + "), left by a start of " + r.folder.path
                 + " cut short while it made the database cluster in " + dir + ", where it still works");
            // Killed also where it is held stopped: it would go on writing into the cluster made anew.
            ::kill(pid, SIGKILL);
            ended.push_back(pid);
        }
    for (int waited = 0; waited < 100 && std::any_of(ended.begin(), ended.end(), alive); ++waited)
        sleepMs(50);
    for (pid_t pid : ended)
        if (alive(pid))
            die("not started: " + commOf(pid) + " (pid " + std::to_string(pid) + "), left by a start cut short, still works in "
                + dir + " and did not end when killed; nothing was started. Run the start again once that process has ended.");
}

void repairHalfMade(Run& r)
{
    HalfMadeFacts f;
    const std::string leftover = r.place.making;
    f.leftoverCreation = isDir(leftover);
    f.leftoverId = folderValue(r, placeAt(leftover).stamp);
    f.baseHasCluster = isFile(r.place.pgVersion);
    f.configured = holdsOurSettings(folderFile(r, r.place.postgresqlConf, maxSettingsBytes).value_or(""));
    f.initdbLogged = initdbMade(common::readFolderFile(r.place.base + "/" + clusterFile::earlierInitdbLog).bytes.value_or(""),
                                r.place.pgdata);
    f.confBase = r.settings.clusterBase;
    f.confId = r.settings.clusterId;
    f.stampedId = folderValue(r, r.place.stamp);
    for (Repair repair : halfMadeRepairs(f)) {
        switch (repair) {
        case Repair::None:
        case Repair::FinishLeftover:
            break;
        case Repair::NotOurs:
            die("not started: the database cluster in " + r.place.pgdata + " was made by no start of Telmora's: its "
                "postgresql.conf holds none of Telmora's settings, and no log of Telmora's initdb lies beside it. It may be "
                "another program's, and no start gives it Telmora's settings or schema; nothing was started. If it is "
                "not to be kept there, move it aside ("
                + common::commandLine({"mv", r.place.base, r.place.base + asideSuffix}) + "), and the next start makes "
                "Telmora's own.");
        case Repair::RemoveLeftover:
            endOrphanedMaking(r, leftover);
            note("removing " + leftover + ": a start was cut short while it made the database cluster there; it is made anew");
            if (!removeAll(leftover))
                die("could not remove " + leftover + "; nothing was started. Remove it yourself, then start again.");
            break;
        case Repair::Configure:
            if (pgRunning(r))
                break;
            note("finishing the database cluster in " + r.place.pgdata + ": a start was cut short before Telmora's settings were "
                 "written there");
            configureCluster(r, r.place.pgdata);
            break;
        case Repair::RecordInConf: {
            note("recording the database cluster in " + r.place.base + " in " + r.folder.conf);
            std::string id = f.stampedId;
            if (id.empty()) {
                id = randomHex(16);
                if (!writePlain(r.place.stamp, id + "\n"))
                    die("could not write " + r.place.base + "/cluster-id; nothing was started.");
            }
            recordCluster(r, r.place.base, id);
            break;
        }
        }
    }
}

// Outside clusters whose making for this folder was cut short (base.new of another, random name).
void removeOrphans(Run& r)
{
    const std::string parent = dirName(r.place.base), identity = identityOf(r.folder.path);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
        const std::string path = entry.path().string();
        if (!endsWith(path, ".new") || path == r.place.making)
            continue;
        const std::string named = trimNewlines(common::readFolderFile(placeAt(path).recordIdentity).bytes.value_or(""));
        if (named.empty() || named != identity
            || trimNewlines(common::readFolderFile(placeAt(path).record).bytes.value_or("")) != r.folder.path)
            continue;
        endOrphanedMaking(r, path);
        note("removing " + path + ": a start of " + r.folder.path + " was cut short while it made the database cluster there");
        removeAll(path);
    }
}

// A cluster is made and configured in base.new, recorded with its identity in backend.conf,
// and only then renamed into place: nothing ever starts a cluster without Telmora's settings.
void initCluster(Run& r)
{
    if (isFile(r.place.pgVersion))
        return;
    note("creating the database cluster in " + r.place.pgdata);
    const std::string tmp = r.place.making;
    const ClusterPlace next = placeAt(tmp);
    if (isDir(tmp))
        endOrphanedMaking(r, tmp);
    if (isDir(tmp) && !removeAll(tmp))
        die("could not remove " + tmp + "; nothing was started. Remove it yourself, then start again.");
    // The socket folder in the cluster's base is made with it, so base appears whole or not at all
    // (one elsewhere is made as PostgreSQL starts). Root's outside clusters lie in a folder
    // PostgreSQL's user passes through, and a folder's owner lists to find the one recorded for it.
    std::vector<std::string> dirs{tmp, next.pgdata};
    if (r.place.sockdir == r.place.ownSock)
        dirs.push_back(next.ownSock);
    // In the data folder, made from the folder as it was checked, never through its path again:
    // by their names in it (db.new, db.new/pgdata, ...).
    const bool inFolder = r.place.base == r.folder.db && r.folderFd >= 0;
    auto inside = [&](const std::string& path) { return path.substr(r.folder.path.size() + 1); };
    auto makeDir = [&](const std::string& dir) {
        if (!inFolder)
            return makeDirs(dir, 0700);
        if (::mkdirat(r.folderFd, inside(dir).c_str(), 0700) != 0 && errno != EEXIST)
            return makeFailure(errno, dir);
        const int fd = common::openNoLinksAt(r.folderFd, inside(dir), O_RDONLY | O_DIRECTORY);
        const bool made = fd >= 0 && ::fchmod(fd, 0700) == 0; // whatever the umask
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return made ? std::string() : makeFailure(error, dir);
    };
    std::string why = inFolder ? std::string() : makeDirs(dirName(r.place.base), dirName(r.place.base) == outsideRoot ? 0755 : 0711);
    for (const std::string& dir : dirs)
        if (why.empty() && (dir != next.pgdata || r.root))
            why = makeDir(dir);
    if (const int error = errno; !why.empty())
        dieOfError("could not make the database cluster's folder " + tmp + " (" + why + "); nothing was started.", error, "");
    auto fail = [&](const std::string& message) {
        removeAll(tmp);
        die(message);
    };
    // An outside cluster names its folder from the first moment, so that one whose making was cut
    // short is found again by its folder (its name is random).
    const bool outside = r.place.base != r.folder.db;
    if (outside) {
        removeOrphans(r);
        if (!writeRecord(r, tmp))
            fail("could not record " + r.folder.path + " in " + tmp + "; nothing was started.");
    }
    if (r.root) {
        ensureServiceUser(r);
        for (const std::string& dir : dirs)
            if (const std::string why = giveToService(dir); !why.empty())
                fail("could not give " + dir + " to " + serviceUser + " (" + why + "); nothing was started.");
    }
    Outcome made;
    try {
        made = asPg(r, {"initdb", "-D", inFolder ? inside(next.pgdata) : next.pgdata, "-U", "postgres", "--auth=trust",
                        "--encoding=UTF8", "--locale=C.UTF-8", "--no-sync"},
                    {}, Command::Out::Capture, inFolder ? r.folderFd : -1, {}, 300);
    } catch (const Stop&) {
        removeAll(tmp);
        throw;
    }
    if (made.status != 0) {
        // Written once what initdb left is gone: on a full disk, that is what frees the space.
        removeAll(tmp);
        const std::string log = r.place.initdbLog;
        writePlain(log, made.output);
        if (tellsOfFullDisk(made.output))
            dieKeeping(log, "the database cluster could not be made: the disk holding " + dirName(r.place.base)
                                + " is full (initdb's output is in " + log + "); nothing was started. Free some space "
                                  "there, then start again.", StartOutcome::diskFull);
        dieKeeping(log, "the database cluster could not be made: initdb failed (its output is in " + log
                            + "); nothing was started.");
    }
    const int pgdata = inFolder ? common::openNoLinksAt(r.folderFd, inside(next.pgdata), O_RDONLY | O_DIRECTORY) : -1;
    if (inFolder && pgdata < 0)
        fail("could not open the database cluster's folder " + next.pgdata + " (" + openFailure(errno) + "); nothing was started.");
    try {
        configureCluster(r, next.pgdata, pgdata);
    } catch (const Stop&) {
        ::close(pgdata);
        throw;
    }
    if (pgdata >= 0)
        ::close(pgdata);
    const std::string id = randomHex(16);
    if (!(inFolder ? common::writeAtomicallyAt(r.folderFd, inside(next.stamp), id + "\n").empty() : writePlain(next.stamp, id + "\n")))
        fail("could not write " + tmp + "/cluster-id; nothing was started.");
    try {
        recordCluster(r, r.place.base, id);
    } catch (const Stop&) {
        removeAll(tmp);
        throw;
    }
    const int at = inFolder ? r.folderFd : AT_FDCWD;
    if (::renameat(at, inFolder ? inside(tmp).c_str() : tmp.c_str(), at, inFolder ? inside(r.place.base).c_str() : r.place.base.c_str()) != 0)
        die("could not put the database cluster " + tmp + " in place (" + std::strerror(errno) + "); nothing was started.");
    r.madeCluster = true;
}

int openHolder(Run& r, const std::string& path, std::string& name)
{
    name = baseName(path);
    auto below = [&path](const std::string& dir) {
        return path.size() > dir.size() + 1 && path.compare(0, dir.size() + 1, dir + "/") == 0 ? path.substr(dir.size() + 1)
                                                                                             : std::string();
    };
    auto holderIn = [&name](int dir, const std::string& rest) {
        return rest == name ? ::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC) : common::openFolderAt(dir, dirName(rest));
    };
    if (const std::string rest = below(r.folder.path); r.folderFd >= 0 && !rest.empty())
        return holderIn(r.folderFd, rest);
    if (const std::string rest = below(r.place.base); !r.place.base.empty() && !rest.empty()) {
        const common::At at(r.place.base);
        const int base = at.dir < 0 ? -1 : common::openFolderAt(at.dir, at.name);
        const int fd = base < 0 ? -1 : holderIn(base, rest);
        if (base >= 0)
            ::close(base);
        return fd;
    }
    // Not through a link at its last name: one under /tmp its owner may rename at will.
    const common::At holder(dirName(path));
    return holder.dir < 0 ? -1 : common::openFolderAt(holder.dir, holder.name);
}

int removeIn(Run& r, const std::string& path)
{
    std::string name;
    const int holder = openHolder(r, path, name);
    if (holder < 0)
        return errno == ENOENT ? 0 : errno;
    const int error = common::removeAt(holder, name);
    ::close(holder);
    return error;
}

} // namespace instance
