// What a folder an earlier build ran needs, in one place: what such a build left is read or
// brought to today's layout here, so that the rest of the lifecycle knows today's alone.
// Earlier builds named an outside cluster after its folder's path and wrote no record in it
// (read here as today's record), made db/ before initdb ran (gone before a start looks for its
// cluster), applied the schema in the locale's order (repaired before the rest is applied), and
// let root run a folder of another user's (recognised once, and refused here with the way
// back, as only root can give it back), and left lock files, the outbox and storage open to
// other users (closed here). What they left running cannot be rewritten while it
// runs: their gateway holds no lock (found by gateway.pid and its --config instead), and their
// PostgreSQL may listen in another socket folder.
#include "EarlierBuilds.h"

#include "Cluster.h"
#include "Commands.h"
#include "Conf.h"
#include "Decide.h"
#include "EarlierBuildsSteps.h"
#include "Folder.h"
#include "FolderSteps.h"
#include "Locks.h"
#include "Postgres.h"
#include "Run.h"
#include "System.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace instance {

bool isEarlierBuildsOutsideName(const std::string& base)
{
    // outsideRoot/<pathHash of the folder's path>
    const std::string name = baseName(base);
    return dirName(base) == outsideRoot && name.size() == 16 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool isEarlierBuildsConfHeader(std::string_view line)
{
    return line == common::earlierConfHeader;
}

bool isEarlierBuildsConf(std::string_view text)
{
    // Each line set by itself (cluster_base=, then cluster_id=) into a file that was not there.
    const std::string_view baseKey = "cluster_base=", idKey = "cluster_id=";
    if (text.substr(0, baseKey.size()) != baseKey)
        return false;
    const size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return false;
    const std::string base(text.substr(baseKey.size(), end - baseKey.size()));
    if (base.empty() || base[0] != '/' || !(endsWith(base, "/db") || isEarlierBuildsOutsideName(base)))
        return false;
    const std::string_view rest = text.substr(end + 1);
    if (rest.empty())
        return true;
    const std::string_view id = rest.substr(0, rest.size() - 1);
    return rest.substr(0, idKey.size()) == idKey && rest.back() == '\n' && id.size() > idKey.size()
        && id.substr(idKey.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string handBackWay(const std::string& data, const std::string& owner, const std::string& base)
{
    std::vector<std::string> chown{"chown", "-R", owner, data};
    if (!base.empty() && base != folderAt(data).db)
        chown.push_back(base);
    const std::string outside = base.empty() ? ", and the folder of its database where backend.conf records it outside "
            + data + " as cluster_base" : std::string();
    return "As root, stop it if it runs (" + backendCommand("stop", {"--data", data}) + "), then give the folder back to "
        + owner + " (" + common::commandLine(chown) + outside + "); then " + owner + " starts it again.";
}

void resolveEarlierBuildsRecord(const ClusterFacts& f, const Record& rec, Cluster& c)
{
    if (rec.path.empty()) {
        c.copyOf = "an unknown folder";
        c.refusal = "the database of " + f.data + " lies outside the folder, in " + c.base
            + ", made by an earlier build for a folder at another path, and nothing tells whether " + f.data
            + " is that folder moved here or a copy of it; a copy must not run on its original's database. If " + f.data
            + " is that folder moved here and no copy of it is started, make it the database's folder (" + adoptWay(f.data)
            + ", or write " + f.data + " into " + c.base + "/folder) and start again.";
        return;
    }
    if (f.isThisFolder(rec.path)) {
        c.adopt = Adopt::Record; // records this folder's identity too
        return;
    }
    if (f.pathExists(folderAt(rec.path).conf) && f.baseOf(rec.path) == c.base) {
        refuseAsCopyOf(f, rec.path, c);
        return;
    }
    if (!f.pathExists(rec.path)) {
        // Gone from its path: moved here, or moved elsewhere with this folder its copy.
        c.copyOf = rec.path;
        c.refusal = "the database of " + f.data + " lies outside the folder, in " + c.base + ", made by an earlier build "
            "for the folder " + rec.path + ", which is no longer there; nothing tells whether " + f.data
            + " is that folder moved here or a copy of it, and a copy must not run on its original's database. If " + f.data
            + " is the folder to keep, make it the database's folder: " + adoptWay(f.data);
        return;
    }
    c.adopt = Adopt::Record;
    c.movedFrom = rec.path;
}

std::string rootRanClusterRefusal(const ClusterFacts& f, const std::string& base, const std::string& closedTo)
{
    return "the database of " + f.data + " in " + base + " is " + closedTo + "'s and closed to " + f.user
        + ", as root ran this folder's backend with an earlier build; nothing was changed, and no empty database is made "
          "in its place. "
        + handBackWay(f.data, f.user, base);
}

std::string ranHereMark(const std::vector<std::string>& entries)
{
    for (const char* name : common::gatewaysFiles)
        if (std::find(entries.begin(), entries.end(), name) != entries.end())
            return name;
    return {};
}

bool mayBeRecordedWhereClosed(const ClosedRecordFacts& f)
{
    return !f.confRecordsCluster && !f.dbThere && !f.recordFound && f.outsideClosed && !ranHereMark(f.entries).empty();
}

std::optional<SchemaRepair> earlierStartsSchemaRepair(const std::map<std::string, std::string>& applied)
{
    SchemaRepair repair{"migrations/0017_ledger_sums.sql", "migrations/0017_ledger_sums_inlined.sql",
                        {"drop function public.ledger_sums(uuid, date, date)"}};
    if (applied.count(repair.inlined) && !applied.count(repair.base))
        return repair;
    return std::nullopt;
}

std::string earlierBuildsOutsideBase(const std::string& data)
{
    return std::string(outsideRoot) + "/" + pathHash(data);
}

Record withEarlierBuildsFolder(Record read, const std::string& base, const std::string& data, const std::string& outbox)
{
    if (read.written)
        return read;
    if (baseName(base) == pathHash(data))
        read.path = data;
    else if (!outbox.empty())
        read.path = dirName(outbox);
    return read;
}

// An earlier build's gateway holds no lock: it is the one gateway.pid names, where that is a
// gateway binary started with this folder's backend.conf.
pid_t earlierBuildsGateway(Run& r, pid_t named)
{
    GatewayFacts f;
    f.pid = named;
    f.alive = alive(named);
    f.anotherUser = processOwner(named) != ::geteuid();
    if (f.alive) {
        f.exe = exeOf(named);
        f.config = gatewayConfigArgument(cmdlineOf(named));
        // By the folder, not the file: a hard-linked copy's backend.conf is the original's file.
        if (f.config) {
            const std::string config = f.config->rfind('/', 0) == 0
                ? *f.config
                : "/proc/" + std::to_string(named) + "/cwd/" + *f.config;
            f.configIsThisFolders = isFile(config) && sameFile(dirName(config), r.folder.path);
        }
    }
    return isGatewayOf(f) ? named : 0;
}

// A running cluster is reached where it listens, which its postmaster.pid names (the port on
// its fourth line, the first socket folder on its fifth): an earlier build's may listen in
// another folder than this build's would; a folder moved while running listens in its new path.
void followRunningCluster(Run& r)
{
    if (!pgRunning(r))
        return;
    const std::vector<std::string> lines = postmasterLines(r);
    const std::optional<int> port = lines.size() < 5 ? std::nullopt : parsePort(lines[3]);
    if (!port || lines[4].empty())
        return;
    std::string dir = lines[4];
    if (dir[0] != '/')
        dir = r.place.pgdata + "/" + dir;
    // Moved since, it listens where the folder is now: in its socket folder, or its cluster's own.
    // The path it recorded is walked as --data is: what another user put there is never taken
    // for its socket, nor connected to.
    const std::string socket = "/.s.PGSQL." + lines[3];
    const bool followed = !othersOnTheWay(r, dir);
    const std::string recorded = dir;
    for (const std::string& now : {r.place.sockdir, r.place.ownSock})
        if (dir == recorded && (!followed || !exists(dir + socket)) && !now.empty() && exists(now + socket))
            dir = now;
    if (!followed && dir == recorded)
        return;
    r.listensIn = dir;
    r.listensPort = lines[3];
    connectAt(r, dir, *port);
}

namespace {

// An earlier build made the folder's db/ (and its socket folder) before initdb: a start of that
// build cut short before PG_VERSION leaves db/ without a cluster, which the rename of a new one
// into its place must not meet. It holds no database (initdb wrote no control file yet), so it
// goes where the folder's cluster is to lie in it.
void removeFolderBaseWithoutCluster(Run& r)
{
    const std::string target = r.folder.db;
    // Not one this user cannot look into (root's, as root ran the folder), nor one a refusal keeps.
    if (r.place.base != target || !r.cluster.refusal.empty() || !r.rootsBase.empty() || !isDir(target)
        || ::access(target.c_str(), R_OK | X_OK) != 0 || isFile(placeAt(target).pgVersion)
        || exists(placeAt(target).pgdata + "/global/pg_control"))
        return;
    // Only what a start of Telmora's put there goes.
    if (!holdsOnlyClusterFiles(namesIn(target)))
        die("not started: " + target + " holds files that are no database cluster of Telmora's, and no database is made "
            "in their place; nothing was deleted. Move them out of " + target + ", then start again.");
    note("removing " + target + ": a start was cut short there before its database cluster was made, so it holds none");
    if (!removeAll(target))
        die("could not remove " + target + "; nothing was started. Remove it yourself, then start again.");
}

// The folder's database where it is PostgreSQL's user's because root ran the folder's backend
// (as earlier builds let it), in its db/ or outside, where root alone puts it; empty where it is not.
std::string rootsCluster(Run& r)
{
    const passwd* service = ::getpwnam(serviceUser);
    struct stat st;
    const std::string inFolder = r.folder.db;
    if (!service)
        return {};
    if (::lstat(inFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == service->pw_uid)
        return inFolder;
    const std::string stored = parseConf(folderFile(r, r.folder.conf).value_or("")).clusterBase;
    if (stored.rfind(std::string(outsideRoot) + "/", 0) == 0 && ::stat(stored.c_str(), &st) == 0 && st.st_uid == service->pw_uid)
        return stored;
    // Where backend.conf was lost, root (who can read every record outside) finds the one that
    // names another user's folder.
    if (stored.empty() && r.root && ::stat(r.folder.path.c_str(), &st) == 0 && st.st_uid != 0) {
        const std::string recorded = recordedOutside(r);
        if (!recorded.empty() && ::stat(recorded.c_str(), &st) == 0 && st.st_uid == service->pw_uid)
            return recorded;
    }
    return {};
}

// outsideRoot cannot be listed by this user, or holds a cluster this user cannot look into.
bool outsideClosed()
{
    std::error_code ec;
    std::filesystem::directory_iterator it(outsideRoot, ec);
    if (ec)
        return ec == std::errc::permission_denied;
    for (const auto& entry : it) {
        const std::string b = entry.path().string();
        if (!endsWith(b, ".new") && !endsWith(b, ".log") && isDir(b) && !closedTo(b).empty())
            return true;
    }
    return false;
}

} // namespace

void recognizeEarlierBuilds(Run& r) { r.rootsBase = rootsCluster(r); }

void bringToTodaysLayout(Run& r) { removeFolderBaseWithoutCluster(r); }

bool recordLostWhereRootRan(Run& r)
{
    return r.root && !r.rootsBase.empty() && r.rootsBase != r.folder.db
        && parseConf(folderFile(r, r.folder.conf).value_or("")).clusterBase.empty();
}

namespace {
// What the folder holds where a gateway ran but nothing says where its database is: its
// backend.conf records none (or cannot be read), no db/ is there, and what shows a gateway
// ran there is no file another user put there.
ClosedRecordFacts closedRecordFacts(Run& r)
{
    ClosedRecordFacts f;
    struct stat st;
    if (::lstat(r.folder.conf.c_str(), &st) == 0) {
        const auto text = folderFile(r, r.folder.conf);
        f.confRecordsCluster = !text || !parseConf(*text).clusterBase.empty();
    }
    f.dbThere = ::lstat(r.folder.db.c_str(), &st) == 0;
    // What another user put there shows no run of root's (refusePlantedFiles names it).
    const std::vector<std::string> planted = plantedNames(r);
    for (const std::string& e : namesIn(r.folder.path))
        if (std::find(planted.begin(), planted.end(), e) == planted.end())
            f.entries.push_back(e);
    return f;
}
} // namespace

std::string ranHereWithoutRecord(Run& r)
{
    const ClosedRecordFacts f = closedRecordFacts(r);
    if (f.confRecordsCluster || f.dbThere || !recordedOutside(r).empty())
        return {};
    return ranHereMark(f.entries);
}

void refuseWhereRecordIsClosed(Run& r)
{
    // Root reads every record; a reset deletes the folder's own files alone, as it is asked to.
    if (r.root || r.opt.command == "reset")
        return;
    ClosedRecordFacts f = closedRecordFacts(r);
    if (f.confRecordsCluster || f.dbThere || ranHereMark(f.entries).empty())
        return;
    f.outsideClosed = outsideClosed();
    f.recordFound = f.outsideClosed && !recordedOutside(r).empty();
    if (!mayBeRecordedWhereClosed(f))
        return;
    const std::string user = userName(::geteuid()), starts = r.opt.row->starts ? "not started: " : "";
    die(starts + r.folder.path + " holds what a backend leaves where it ran (" + r.folder.path + "/" + ranHereMark(f.entries)
        + "), but no backend.conf that says where its database is, and " + outsideRoot + " holds a database that " + user
        + " cannot read, which may be this folder's: root may have run this folder's backend with an earlier build, and "
          "its record there is " + serviceUser + "'s. Nothing was changed" + (r.opt.row->starts ? ", and no empty database "
          "is made in its place" : "") + ". Ask root to look: as root, " + backendCommand("status", {"--data", r.folder.path})
        + " names the database recorded for this folder and how to give it back. If root finds none (a reset of this "
          "folder was cut short), " + backendCommand("reset", {"--yes", "--data", r.folder.path}) + " clears what is left.");
}

void refuseRootsFile(Run& r, const std::string& path, bool unreadable)
{
    const std::string owner = ownerName(r.folder.path), user = userName(::geteuid());
    // Where backend.conf can be read, it names the database root's stop and chown are to give back too.
    const std::string stored = parseConf(folderFile(r, r.folder.conf).value_or("")).clusterBase;
    const std::string base = stored.empty() ? std::string() : isFoldersDb(stored) ? r.folder.db : stored;
    die(std::string(r.opt.row->starts ? "not started: " : "") + path + " is root's, though " + r.folder.path + " is "
        + owner + "'s" + (unreadable ? ", and " + user + " cannot read it" : "") + ": root ran this folder's backend with "
        "an earlier build, and " + owner + "'s backend can neither read nor replace root's files. Nothing was changed"
        + (r.opt.row->starts ? ", and no empty database is made in its place. " : ". ") + handBackWay(r.folder.path, owner, base));
}

std::string rootRanDatabase(Run& r, const std::string& owner)
{
    return "Its database in " + r.rootsBase + " is " + serviceUser + "'s, as root ran this folder's backend with an "
        "earlier build. " + handBackWay(r.folder.path, owner, r.rootsBase);
}

std::string rootRanStatus(Run& r)
{
    const std::string owner = ownerName(r.folder.path);
    return "the backend of " + r.folder.path + " was run by root, as an earlier build let it, so " + owner
        + " can neither use nor stop it. " + handBackWay(r.folder.path, owner, r.place.base);
}

void refuseStopWhereRootRan(Run& r, pid_t other, bool stoppedOwn)
{
    if (!other && r.cluster.closedTo.empty())
        return;
    const std::string owner = ownerName(r.folder.path);
    die("the backend of " + r.folder.path + " was run by root, as an earlier build let it: "
        + (other ? "its gateway (pid " + std::to_string(other) + ") runs as root, which " + owner + " cannot stop"
                 : std::string())
        + (other && !r.cluster.closedTo.empty() ? ", and " : "")
        + (r.cluster.closedTo.empty() ? std::string()
                                      : "its database in " + r.place.base + " is " + r.cluster.closedTo + "'s, so " + owner
                   + " can neither see whether its PostgreSQL runs nor stop it")
        + ". Nothing " + (stoppedOwn ? "else " : "") + "was stopped. " + handBackWay(r.folder.path, owner, r.place.base));
}

void closeEarlierBuildsLock(const LockFile& lock, unsigned mode)
{
    if ((mode & 077) == 0)
        return;
    const int fd = common::openNoLinksAt(lock.dir, lock.name, O_RDONLY);
    if (fd >= 0 && ::fchmod(fd, 0600) != 0)
        note("could not close " + lock.path + " to other users (" + std::strerror(errno) + ")");
    if (fd >= 0)
        ::close(fd);
}

void closeEarlierBuildsFolder(const std::string& dir)
{
    const int fd = openNoLinks(dir, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fchmod(fd, 0700);
        ::close(fd);
    }
}

} // namespace instance
