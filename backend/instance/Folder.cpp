// The data folder a command works on: resolved once into its Folder, found or made, and refused
// where it is another user's; closed to others at start, and what others put in it never used.
#include "Folder.h"

#include "Cluster.h"
#include "CommandSteps.h"
#include "Commands.h"
#include "Conf.h"
#include "ConfSteps.h"
#include "Decide.h"
#include "EarlierBuildsSteps.h"
#include "FolderSteps.h"
#include "Gateway.h"
#include "Run.h"
#include "System.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace instance {

ClusterPlace placeAt(const std::string& base)
{
    using namespace clusterFile;
    auto at = [&base](const char* name) { return base + "/" + name; };
    ClusterPlace p;
    p.base = base;
    p.pgdata = at(pgdata);
    p.sockdir = socketDirFor(base);
    p.ownSock = at(sock);
    p.socketName = at(socketName);
    p.stamp = at(stamp);
    p.record = at(record);
    p.recordIdentity = at(recordIdentity);
    p.lock = at(lock);
    p.log = at(log);
    p.making = base + ".new";
    p.initdbLog = base + ".initdb.log";
    p.pgVersion = p.pgdata + "/PG_VERSION";
    p.postmasterPid = p.pgdata + "/postmaster.pid";
    p.postgresqlConf = p.pgdata + "/postgresql.conf";
    return p;
}

static void refuseLineBreak(const std::string& path)
{
    if (path.find('\n') != std::string::npos)
        die("the path of the data folder holds a line break, which backend.conf cannot record; nothing was done. Give the "
            "folder a name without one.");
}

void prepareFolder(Run& r)
{
    refuseLineBreak(r.opt.data);
    const bool makes = r.opt.row->noFolder == NoFolder::Make;
    if (!isDir(r.opt.data)) {
        switch (r.opt.row->noFolder) {
        case NoFolder::Make:
            break;
        case NoFolder::Missing:
            die("there is no data folder " + lexicallyAbsolute(r.opt.data) + "; nothing was made.", 3);
        case NoFolder::Nothing:
            die("there is no data folder " + lexicallyAbsolute(r.opt.data) + "; nothing was done.", 0);
        case NoFolder::Stops:
            die("there is no data folder " + lexicallyAbsolute(r.opt.data) + ", so no backend of it runs; nothing was "
                "stopped. Give the folder the backend was started with (--data DIR).");
        case NoFolder::Refuse:
            die("there is no data folder " + lexicallyAbsolute(r.opt.data) + "; nothing was made. Start one with "
                "scripts/backend start --data DIR.");
        }
        const std::string absolute = lexicallyAbsolute(r.opt.data);
        if (absolute.size() > maxDataPathBytes)
            die("not started: the path of the data folder " + absolute + " is " + std::to_string(absolute.size())
                + " bytes long, more than PostgreSQL can run in (" + std::to_string(maxDataPathBytes)
                + "); nothing was made. Give a folder with a shorter path.");
        r.createdTop = absolute;
        while (!exists(dirName(r.createdTop)) && dirName(r.createdTop) != r.createdTop)
            r.createdTop = dirName(r.createdTop);
        // Judged before anything is made there: where the folders it makes lie in the end.
        const std::string existing = dirName(r.createdTop);
        if (const std::string above = physicalPath(existing); !above.empty())
            refuseOpenParents(r, absolute, ::geteuid(),
                              (above == "/" ? "" : above) + absolute.substr(existing == "/" ? 0 : existing.size()));
        const std::string why = makeDataFolder(r, absolute);
        if (const int error = errno; !why.empty())
            dieOfError("not started: the data folder " + absolute + " cannot be made (" + why + "); nothing was made.", error,
                       "Give a folder where you may write (--data DIR).", StartOutcome::folderRefused);
        r.createdFolder = true;
    }
    // The path as given, walked link by link (a link another user made is not followed), before
    // anything is looked at where it leads; the folder is the one that walk came to.
    std::error_code ec;
    const std::string given = std::filesystem::absolute(r.opt.data, ec).string();
    struct stat folder {};
    std::string reached;
    refuseOpenParents(r, ec ? r.opt.data : given, ::stat(given.c_str(), &folder) == 0 ? folder.st_uid : ::geteuid(),
                      physicalPath(r.opt.data), &reached);
    r.folder = folderAt(reached);
    if (r.folder.path.empty())
        die("the data folder " + lexicallyAbsolute(r.opt.data) + " cannot be read; nothing was done.");
    refuseLineBreak(r.folder.path);
    r.folder.readOnly = onReadOnlyDisk(r.folder.path);
    recognizeEarlierBuilds(r);
    refuseAnotherUsersFolder(r);
    openFolder(r);
    if (makes && r.folder.path.size() > maxDataPathBytes)
        die("not started: the path of the data folder " + r.folder.path + " is " + std::to_string(r.folder.path.size())
            + " bytes long, more than PostgreSQL can run in (" + std::to_string(maxDataPathBytes)
            + "); nothing was done. Give a folder with a shorter path.");
    const bool empty = refuseNoDataFolder(r);
    // One others may write is closed before what is in it is looked at, by every command: another
    // user could otherwise put a file back as soon as the owner moved it aside, or one in the
    // place of what the command works on. Any other is closed once nothing refuses the start
    // (cmdStart): a refused folder keeps its mode.
    if (othersMayWrite(r))
        closeFolder(r);
    // Decided before the folder is locked, or anything is made in it: a refused folder gains no file.
    refuseFilesNotTheOwners(r);
    reloadConf(r);
    // The owner's folder root ran: its files are root's, which the refusal of its database names.
    if (makes && (r.root || r.rootsBase.empty())) {
        refuseOthersFiles(r);
        refuseUnusableSecret(r);
    }
    if (empty && !r.folder.readOnly) // where nothing can be written, the start is refused next
        markFolder(r);
}

bool othersMayWrite(const Run& r)
{
    struct stat st {};
    return ::fstat(r.folderFd, &st) == 0 && (st.st_mode & 022) != 0;
}

// What the folder holds, as a sentence names it: links that lead nowhere are links, not files.
static std::string whatItHolds(const std::string& folder, const std::vector<std::string>& entries)
{
    std::string links;
    for (const std::string& e : entries) {
        const std::string path = folder + "/" + e;
        struct stat st;
        char to[PATH_MAX];
        const ssize_t n = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !exists(path)
            ? ::readlink(path.c_str(), to, sizeof to) : -1;
        if (n < 0)
            return "files";
        links += (links.empty() ? "" : ", ") + e + " -> " + std::string(to, size_t(n));
    }
    return (entries.size() == 1 ? "a link that leads nowhere (" : "links that lead nowhere (") + links + ")";
}

// Only a data folder of Telmora's is worked on: another program's folder, or its owner's own,
// may hold a db/ or a storage/ of its own, which no command deletes nor starts a backend beside.
// True where the folder is empty (and this command's row makes one there).
bool refuseNoDataFolder(Run& r)
{
    refuseWhereRecordIsClosed(r);
    FolderFacts f;
    f.exists = true;
    f.entries = namesIn(r.folder.path);
    for (const std::string& e : f.entries) {
        struct stat st;
        const bool there = ::lstat((r.folder.path + "/" + e).c_str(), &st) == 0;
        if (!there || !S_ISREG(st.st_mode) || st.st_size != 0)
            f.filled.push_back(e);
        if (there && S_ISSOCK(st.st_mode))
            f.sockets.push_back(e);
    }
    f.dbFolder = isDir(r.folder.db);
    if (f.dbFolder)
        f.dbEntries = namesIn(r.folder.db);
    f.dbPgVersion = isFile(placeAt(r.folder.db).pgVersion);
    f.path = r.folder.path;
    f.text = [&r](const std::string& name) {
        return common::readFolderFile(r.folder.path + "/" + name, maxSettingsBytes).bytes;
    };
    // Read as the command reads it later; one it cannot read (another user's, closed to this one)
    // is named by that refusal.
    const OwnFile conf = readOwnFile(r.folder.conf);
    f.conf = conf.bytes;
    f.confUntold = !conf.bytes && (!conf.notRead().empty() || exists(r.folder.conf));
    const std::string making = placeAt(r.folder.db).making;
    f.makingFolder = isDir(making);
    if (f.makingFolder)
        f.makingEntries = namesIn(making);
    FolderKind kind = folderKind(f);
    if (kind == FolderKind::Foreign) {
        f.recordedOutside = !recordedOutside(r).empty();
        kind = folderKind(f);
    }
    if (kind == FolderKind::Telmoras)
        return false;
    if (kind == FolderKind::Empty && r.opt.row->noFolder == NoFolder::Make)
        return true;
    if (kind == FolderKind::Empty) {
        std::string held;
        for (size_t i = 0; i < f.entries.size(); ++i)
            held += (i == 0 ? "" : i + 1 == f.entries.size() ? " and " : ", ") + f.entries[i];
        noDataFolder(r, "there is no data folder in " + r.folder.path
                            + (held.empty() ? ": it is empty" : ": it holds nothing but " + held + ", which hold nothing"),
                     false);
    }
    // What another user put there is said as that user's, rather than taken for the folder's.
    refusePlantedFiles(r);
    const std::string none = exists(r.folder.conf) ? "its backend.conf is none that Telmora wrote, and no database of its own"
                                                   : "no backend.conf, no database of its own";
    const std::string holds = whatItHolds(r.folder.path, f.entries);
    const bool holdsOneLink = holds.rfind("a link", 0) == 0;
    noDataFolder(r, r.folder.path + " is no data folder of Telmora's: it holds " + holds
                        + ", but none that a backend of Telmora's leaves (" + none + "), so " + (holdsOneLink ? "it" : "they")
                        + " may be another program's",
                 true);
}

// A start in an empty folder marks it as a data folder of Telmora's before it makes anything
// else there: backend.conf with our header alone, made whole under its name or not at all, so
// that a start beside it never sees a folder holding something else.
void markFolder(Run& r)
{
    const int error = common::makeNewAt(r.folderFd, baseName(r.folder.conf), formatConf({}));
    if (error == EEXIST) {
        refuseNoDataFolder(r); // another start's mark, or a file put there meanwhile
        return;
    }
    if (error != 0)
        dieOfError("not started: " + r.folder.conf + " cannot be made (" + openFailure(error) + "); nothing was made.", error,
                   "Give a folder where you may write (--data DIR).", StartOutcome::folderRefused);
    r.markedFolder = true;
}

// A command on a folder that is no data folder ends as its row says where there is none; one
// that holds files is refused by every command that would change it.
void noDataFolder(Run& r, const std::string& why, bool holdsFiles)
{
    if (holdsFiles && r.opt.row->starts)
        die("not started: " + why + "; nothing was changed. Give a new or empty folder (--data DIR).");
    if (holdsFiles && r.opt.row->changes && !r.opt.row->looksOrStops)
        die(r.opt.command + " refused: " + why + (r.opt.command == "reset" ? "; nothing was deleted." : "; nothing was changed."));
    switch (r.opt.row->noFolder) {
    case NoFolder::Missing:
        die(why + "; nothing was made.", 3);
    case NoFolder::Nothing:
        die(why + "; nothing was done.", 0);
    case NoFolder::Stops:
        die(why + "; nothing was stopped.", 0);
    case NoFolder::Make:
    case NoFolder::Refuse:
        break;
    }
    die(why + "; nothing was done." + (holdsFiles ? "" : " Start one with scripts/backend start --data DIR."));
}

namespace {
// A file or folder of the data folder that its owner's backend could not use as its own.
struct FileFault {
    std::string path;
    uid_t uid = 0;
    bool unreadable = false;
    std::string notOwn; // common::notOwn's words for it
};
// The path when it is not the owner's, or this user cannot read it (a folder: list it).
std::optional<FileFault> faultOf(const std::string& path, uid_t owner)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    const bool unreadable = (S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) != 0)
        || (S_ISDIR(st.st_mode) && ::access(path.c_str(), R_OK | X_OK) != 0);
    if (st.st_uid == owner && !unreadable)
        return std::nullopt;
    return FileFault{path, st.st_uid, unreadable, notOwn(st)};
}
// Such files of those the backend reads and writes, in order: backend.conf first, then the
// gateway's, the demo user's and what outbox/ and storage/ hold. The database's folders are
// PostgreSQL's user's where root ran it, lock files not this user's are replaced, and files of
// other names nothing reads, so none of them is looked at here.
std::vector<FileFault> faultsIn(const Folder& folder, uid_t owner)
{
    std::vector<std::string> paths{folder.conf,     folder.jwtSecret,  folder.gatewayLog, folder.gatewayPid,
                                   folder.gatewayPort, folder.demoUser, folder.tls,        folder.tlsKey,
                                   folder.tlsCertificate, folder.outbox, folder.storage};
    const size_t firstMail = 9; // outbox/ and storage/, and then what they hold
    std::vector<FileFault> faults;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (auto fault = faultOf(paths[i], owner))
            faults.push_back(*fault);
        std::error_code ec;
        if (i >= firstMail && std::filesystem::is_directory(std::filesystem::symlink_status(paths[i], ec)))
            for (const std::string& name : namesIn(paths[i]))
                paths.push_back(paths[i] + "/" + name);
    }
    return faults;
}
// Those of them another user put there (root's are what root left running the folder's backend).
std::vector<FileFault> plantedAmong(const std::vector<FileFault>& faults, uid_t owner)
{
    std::vector<FileFault> planted;
    for (const FileFault& fault : faults)
        if (fault.uid != owner && fault.uid != 0)
            planted.push_back(fault);
    return planted;
}
// Every file another user put in the folder, named at once as that user's.
void refusePlanted(Run& r, const std::vector<FileFault>& planted)
{
    if (planted.empty())
        return;
    if (planted.size() == 1)
        refuseOthersFile(r, planted[0].path, planted[0].notOwn);
    const bool oneUser = std::all_of(planted.begin(), planted.end(), [&](const FileFault& f) { return f.uid == planted[0].uid; });
    std::string which, moves;
    for (size_t i = 0; i < planted.size(); ++i) {
        const FileFault& f = planted[i];
        which += (i == 0 ? "" : i + 1 == planted.size() ? " and " : ", ") + f.path + (oneUser ? "" : " (" + userName(f.uid) + "'s)");
        moves += (i == 0 ? "" : " && ") + common::commandLine({"mv", f.path, f.path + asideSuffix});
    }
    die(which + " are " + (oneUser ? userName(planted[0].uid) + "'s" : std::string("other users'")) + ", not "
        + userName(::geteuid()) + "'s, so they are not used: another user may have put them there, or written them, while "
          "others could. Nothing was " + (r.opt.row->starts ? "started" : "done") + ". Move them aside and look at them ("
        + moves + "), then run the command again.");
}
} // namespace

void refusePlantedFiles(Run& r)
{
    struct stat st;
    if (!r.visiting && ::stat(r.folder.path.c_str(), &st) == 0)
        refusePlanted(r, plantedAmong(faultsIn(r.folder, st.st_uid), st.st_uid));
}

std::vector<std::string> plantedNames(Run& r)
{
    std::vector<std::string> names;
    struct stat st;
    if (::stat(r.folder.path.c_str(), &st) == 0)
        for (const FileFault& f : plantedAmong(faultsIn(r.folder, st.st_uid), st.st_uid))
            if (dirName(f.path) == r.folder.path)
                names.push_back(baseName(f.path));
    return names;
}

// Every file of the folder the backend uses is its owner's. One of root's is what root left
// running the backend with an earlier build (refuseRootsFile); where its database is
// PostgreSQL's user's, the cluster's refusal names both. Those of other users are refused as
// another user's files are, all at once, and one the owner cannot read is named.
void refuseFilesNotTheOwners(Run& r)
{
    struct stat st;
    if (r.visiting || ::stat(r.folder.path.c_str(), &st) != 0)
        return;
    const std::vector<FileFault> faults = faultsIn(r.folder, st.st_uid);
    refusePlanted(r, plantedAmong(faults, st.st_uid));
    if (faults.empty() || !r.rootsBase.empty())
        return;
    const FileFault& fault = faults.front();
    if (fault.uid == st.st_uid)
        die(std::string(r.opt.row->starts ? "not started: " : "") + fault.path + " cannot be read by "
            + userName(::geteuid()) + "; nothing was changed. Make it readable ("
            + common::commandLine({"chmod", "u+rwX", fault.path}) + "), then run the command again.");
    refuseRootsFile(r, fault.path, fault.unreadable);
}

// A start closes the folder to other users (as root, PostgreSQL's user may still pass through it
// to the cluster in it), and every command one others may write: another user who may write in
// it could swap its settings for its own while the owner works there. One others may write whose
// mode cannot be changed is refused.
void closeFolder(Run& r)
{
    // Where root ran it (as earlier builds let it), PostgreSQL's user still passes to its database
    // for root's stop: the start is refused, with the way back, and changes nothing but the
    // writes of others, which are closed as root closes them.
    struct stat conf;
    const bool rootRan = !r.root && ((::lstat(r.folder.conf.c_str(), &conf) == 0 && conf.st_uid == 0) || !r.rootsBase.empty());
    if (rootRan && !othersMayWrite(r))
        return;
    const int fd = common::openNoLinksAt(r.folderFd, ".", O_RDONLY | O_DIRECTORY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        die("the data folder " + r.folder.path + " cannot be read; nothing was done.");
    }
    const mode_t others = r.root || rootRan ? 066 : 077;
    const mode_t was = st.st_mode & 07777;
    bool readOnly = false;
    errno = 0;
    if ((was & others) != 0 && (::fchmod(fd, was & ~others) != 0 || ::fstat(fd, &st) != 0 || (st.st_mode & others) != 0)) {
        readOnly = errno == EROFS; // no one writes there: what follows says the folder is read-only
        st.st_mode = was;          // as it was: the file system keeps no modes, or will not change them
    }
    ::close(fd);
    if ((st.st_mode & 022) && !readOnly)
        die(std::string(r.opt.row->starts ? "not started: " : "") + "other users may write in " + r.folder.path + " (mode "
            + modeText(was) + "), and its mode cannot be changed, as on a disk that keeps no modes; nothing was "
            + (r.opt.row->starts ? "started" : "done") + ". Give a folder only you may write (--data DIR).");
    if ((was & others) != 0 && (st.st_mode & others) == 0)
        note("closed " + r.folder.path + " to other users (it was mode " + modeText(was) + ")");
}

// Another user who may change what is in a folder on the way to the data folder could put a
// folder of their own in its place, again and again, while a command works in it, and have it
// write, read or delete there: the command would make its lock, its database and its settings in
// theirs and take their settings for the folder's. Every command refuses it, nothing changed.
void refuseOpenParents(Run& r, const std::string& path, uid_t owner, const std::string& leadsTo, std::string* reached)
{
    const std::optional<common::OpenParent> open = common::openParent(path, owner, ::geteuid(), reached);
    if (!open)
        return;
    const std::string data = lexicallyAbsolute(r.opt.data), folder = open->path;
    const std::string starts = r.opt.row->starts ? "not started: " : "";
    // Another user's link: where it leads now, and whose that is. A command that deletes is not
    // handed on to that folder: its maker chose it, and the owner would paste a deletion of it.
    if (!open->linkTo.empty()) {
        // Resolved after the walk, a path at or below the link's own is what was swapped in since.
        const std::string real = leadsTo == folder || leadsTo.rfind(folder + "/", 0) == 0 ? std::string() : leadsTo;
        std::string made = real;
        while (!exists(made) && dirName(made) != made)
            made = dirName(made);
        const std::string leads = real.empty() ? std::string()
            : (open->linkTo == real ? ", " : ", so it leads to " + real + ", ")
                + (made == real ? "" : "to be made in a folder of ") + ownerName(made) + "'s";
        const std::string way = real.empty() ? std::string("Give the folder by a path of its own (--data DIR).")
            : r.opt.row->deletes ? "No command that deletes is given for the folder it leads to, as the link's maker chose "
                                   "that folder: to " + r.opt.command + " " + real + ", give it yourself (--data DIR)."
                                 : "Give the folder by its own path: " + onFolder(r.opt, real) + ".";
        die(starts + "the data folder " + data + (folder == data ? " is " : " is reached through " + folder + ", ")
            + open->fault.which + " (it names " + open->linkTo + leads + "), and no command follows a link of another "
            "user's. Nothing was done. " + way);
    }
    // A file on the way: the runner's own (a folder others may change is refused before what is
    // in it), so told as the file it is, not as a folder another user could swap.
    if (struct stat st; ::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        const bool makes = r.opt.row->noFolder == NoFolder::Make;
        die(starts + "the data folder " + data + (makes ? " cannot be made (" : " cannot be reached (")
            + makeFailure(ENOTDIR, folder) + (makes ? "); nothing was made. Give a folder where you may write (--data DIR)."
                                                    : "); nothing was done. Give the folder by its own path (--data DIR)."));
    }
    // A new one is given elsewhere; one there is moved, by root where its parent is closed to this
    // user. Given through links of the runner's own, the folder moved is the one in that folder,
    // as far as the walk judged the path (beyond it, a link is moved, never followed).
    const std::string moved = open->below.empty() || !exists(data) ? data : folder + "/" + open->below;
    const std::string move = !exists(data)          ? "Give a data folder inside one that only you and root may write (--data DIR)"
        : ::access(dirName(moved).c_str(), W_OK) == 0 ? "Move the data folder into a folder that only you and root may write (" + common::commandLine({"mv", moved}) + " DIR)"
                                                     : "Have root move the data folder into a folder that only you and root may write (" + common::commandLine({"mv", moved}) + " DIR)";
    die(starts + "the data folder " + data + (moved == data ? "" : ", which leads to " + moved + ",") + " lies in " + folder + ", "
        + open->fault.which + ": another user could put a folder of their own in its place while a command works in it. "
        "Nothing was done. " + move + (open->fault.fix.empty() ? std::string() : ", or close " + folder + ": " + open->fault.fix)
        + "; then run the command again.");
}

void openFolder(Run& r)
{
    if (r.folderFd >= 0)
        ::close(r.folderFd);
    // Only a place to work from (whatever this user may do in it): what it may do is asked there.
    r.folderFd = openNoLinks(r.folder.path, O_PATH | O_DIRECTORY);
    if (r.folderFd < 0)
        die("the data folder " + r.folder.path + " cannot be read (" + openFailure(errno) + "); nothing was done.");
}

// What a start hands to its gateway, the JWT secret and the folders of e-mails and documents,
// is never another user's, nor a file others may write, which another could have put there or
// written while the folder was open to them.
void refuseOthersFiles(Run& r)
{
    // The secret is checked as the gateway opens it.
    const OwnFile secret = readOwnFile(r.folder.jwtSecret);
    if (!secret.notOwn.empty())
        refuseOthersFile(r, r.folder.jwtSecret, secret.notOwn);
    if (!secret.notRead().empty())
        refuseNotRead(r, r.folder.jwtSecret, secret.notRead());
    // A key whose other name is a hard-linked copy's (cp -al) is that copy's to name: the start
    // refuses the copy as such (claimCluster), and the key then where it makes the pair.
    const common::TlsFault tls = common::inspectTls(r.folder.tls);
    if (tls.kind != common::TlsFault::Kind::Linked || sharedFile(r.folder.db).empty())
        refuseTlsFault(r, tls);
    for (const std::string* path : {&r.folder.outbox, &r.folder.storage}) {
        struct stat st;
        if (::lstat(path->c_str(), &st) != 0)
            continue;
        std::string why;
        if (S_ISLNK(st.st_mode))
            why = "is a link, and no file of a data folder is opened through one";
        else if (!S_ISDIR(st.st_mode))
            why = "is no folder";
        else if (st.st_uid != ::geteuid()) // the owner's own folders are closed (writeSettings)
            why = notOwn(st);
        if (!why.empty())
            refuseOthersFile(r, *path, why);
    }
}

namespace {
// The end of a refusal of a file of the folder's that is not used: what was done, and the way out.
std::string movedAside(const Run& r, const std::string& path)
{
    return std::string("Nothing was ") + (r.opt.row->starts ? "started" : "done") + ". Move it aside and look at it ("
        + common::commandLine({"mv", path, path + asideSuffix}) + "), then run the command again.";
}
} // namespace

// The gateway's certificate and key are used only as a start of the owner's made them: what
// another user may have put there is moved aside; a pair no backend made, or a key others may
// have read or kept, goes, and the next start makes a new one.
void refuseTlsFault(Run& r, const common::TlsFault& fault)
{
    using Kind = common::TlsFault::Kind;
    switch (fault.kind) {
    case Kind::None:
        return;
    case Kind::Planted:
        refuseOthersFile(r, fault.path, fault.why);
    case Kind::Unmade:
        die("not started: " + fault.path + " " + fault.why + ", and the gateway serves only with a certificate of the "
            "folder's own; nothing was started. Free the disk, or give a folder where you may write (--data DIR).");
    case Kind::NotRead:
    case Kind::Exposed:
    case Kind::Linked:
        break;
    }
    const std::string what = fault.kind != Kind::NotRead ? ", so others may know it and pass for this backend"
                                                         : ", so it is not used: no backend made it so";
    // A key with another name is kept to be looked at: that name may show who made it.
    const std::string way = fault.kind == Kind::Linked
        ? "Move " + r.folder.tls + " aside (" + common::commandLine({"mv", r.folder.tls, r.folder.tls + asideSuffix}) + ")"
        : "Remove " + r.folder.tls + " (" + common::commandLine({"rm", "-r", r.folder.tls}) + ")";
    die(fault.path + " " + fault.why + what + ". Nothing was " + (r.opt.row->starts ? "started" : "done") + ". " + way
        + ", and the next start makes a new certificate; a client that trusts the old one then trusts the new one instead.");
}

void refuseOthersFile(Run& r, const std::string& path, const std::string& why)
{
    die(path + " " + why + ", so it is not used: another user may have put it there, or written it, while others could. "
        + movedAside(r, path));
}

void refuseNotRead(Run& r, const std::string& path, const std::string& why)
{
    die(path + " " + why + ", so it is not read: no backend wrote it so. " + movedAside(r, path));
}

void refuseNotWritten(Run& r, const std::string& path, const std::string& what)
{
    die(path + " " + what + ", so nothing is written into it: no backend made it so. " + movedAside(r, path));
}

void refuseUnwritable(Run& r, const std::string& path)
{
    const common::Opened file = openToWrite(AT_FDCWD, path, O_WRONLY | O_APPEND);
    if (file.fd >= 0)
        ::close(file.fd);
    if (!file.notPlain.empty())
        refuseNotWritten(r, path, file.notPlain);
}

// A line that ends in a carriage return (written by an editor of Windows) carries it in its value:
// named as such, before a value of it (port=auto and a carriage return) is refused as no setting.
static void refuseCrlfLines(Run& r)
{
    std::vector<size_t> crlf;
    size_t lines = 0;
    for (const common::UnkeptLine& line : common::unkeptLines(r.confText))
        if (line.crlf)
            crlf.push_back(line.number);
    common::eachLine(r.confText, [&](std::string_view line) { lines += line.empty() ? 0 : 1; });
    if (crlf.empty())
        return;
    std::string which = crlf.size() == lines ? std::string("every line") : std::string();
    for (size_t i = 0; crlf.size() != lines && i < crlf.size(); ++i) {
        const std::string nth = common::nthLine(crlf[i]);
        // "the 2nd, the 5th and the 7th lines"
        which += (i == 0 ? "" : i + 1 == crlf.size() ? " and " : ", ") + nth.substr(0, nth.size() - (crlf.size() > 1 ? 5 : 0));
    }
    if (crlf.size() > 1 && crlf.size() != lines)
        which += " lines";
    die("not started: " + which + " of " + r.folder.conf + (crlf.size() == 1 || crlf.size() == lines ? " ends" : " end")
        + " in a carriage return (a CRLF line, as editors of Windows write), which backend.conf does not hold: its value "
          "would carry it. Nothing was changed. Give it plain line ends ("
        + common::commandLine({"sed", "-i", "s/\\r$//", r.folder.conf}) + "), then start again.");
}

void reloadConf(Run& r)
{
    const OwnFile conf = readOwnFile(r.folder.conf);
    // Root's, where root ran the folder's backend: read for the refusals that give the folder back
    // to its owner (its database is PostgreSQL's user's, so nothing starts on it).
    const bool rootRan = conf.owner == 0 && !r.root && !r.rootsBase.empty();
    if (!conf.notOwn.empty() && !rootRan)
        refuseOthersFile(r, r.folder.conf, conf.notOwn);
    if (!conf.notPlain.empty() || !conf.tooLarge.empty())
        refuseNotRead(r, r.folder.conf, conf.notRead());
    r.confText = (rootRan ? folderFile(r, r.folder.conf) : conf.bytes).value_or("");
    r.settings = parseConf(r.confText);
    if (r.opt.row->starts)
        refuseCrlfLines(r);
}

std::optional<std::string> folderFile(Run& r, const std::string& path, off_t bound)
{
    const OwnFile file = common::readFolderFile(path, bound);
    if (!file.notRead().empty())
        refuseNotRead(r, path, file.notRead());
    return file.bytes;
}

std::string folderValue(Run& r, const std::string& path) { return trimNewlines(folderFile(r, path).value_or("")); }

pid_t firstLinePid(Run& r, const std::string& path)
{
    const std::string text = folderFile(r, path).value_or("");
    return parsePid(text.substr(0, text.find('\n')));
}

// A new data folder, and each folder made on the way to it, opens to its owner alone; as root
// PostgreSQL's user may pass through them to the cluster in it.
std::string makeDataFolder(Run& r, const std::string& path)
{
    return makeDirs(path, r.root ? 0711 : 0700);
}

// A folder's backend is run by the folder's owner alone: anyone else, root included, would
// write where that owner may have put links, and leave files there its owner cannot manage.
// Where root ran it (as an earlier build let it), root may still stop it and look at it, which
// starts nothing and writes nothing there but its lock file (closing it first to others' writes
// where it is open to them).
void refuseAnotherUsersFolder(Run& r)
{
    // The name as it is now (a link swapped in since the walk is its maker's): once it is the
    // owner's folder, no one else may rename it away from there.
    struct stat st;
    if (::lstat(r.folder.path.c_str(), &st) != 0)
        die("the data folder " + r.folder.path + " cannot be read; nothing was done.");
    if (st.st_uid == ::geteuid())
        return;
    // A link put in the folder's place since the walk: refused as the walk refuses one, named by
    // what lstat saw (where it leads is its maker's to change, and no owner is told by it).
    if (S_ISLNK(st.st_mode)) {
        const std::string which = common::linkFault(st.st_uid, ::geteuid());
        die(std::string(r.opt.row->starts ? "not started: " : "") + "the data folder " + r.folder.path + " was replaced, "
            "while it was looked at, by " + (which.empty() ? std::string("a link") : which) + ", and no command follows "
            "it. Nothing was done. Give the folder by a path of its own (--data DIR).");
    }
    const std::string rootsBase = r.root ? r.rootsBase : std::string();
    if (!rootsBase.empty() && r.opt.row->looksOrStops) {
        r.visiting = true;
        if (recordLostWhereRootRan(r))
            note(r.folder.conf + " is lost, and the database recorded for " + r.folder.path + " in " + outsideRoot
                 + " is " + rootsBase + ". " + rootRanDatabase(r, ownerName(r.folder.path)));
        return;
    }
    const std::string owner = userName(st.st_uid); // as lstat saw it: the path may lead elsewhere by now
    // The owner's command sends the owner to root where a database closed to the owner may be
    // this folder's; none recorded for it is said, so that root does not send the owner back.
    if (r.root && rootsBase.empty()) {
        const std::string ran = ranHereWithoutRecord(r);
        if (!ran.empty())
            die("no database in " + std::string(outsideRoot) + " is recorded for " + r.folder.path + ", so none there is "
                "its; nothing was done. What it holds (" + r.folder.path + "/" + ran + ") is left where a backend ran, "
                "without a backend.conf that says where a database is, nor one of its own. If " + owner + " keeps no books "
                "there, " + owner + " moves it aside and starts anew: "
                + common::commandLine({"mv", r.folder.path, r.folder.path + ".aside"}) + ".");
    }
    die(r.folder.path + " belongs to " + owner + ", so only " + owner + " runs its backend; nothing was done. "
        + (!rootsBase.empty() ? rootRanDatabase(r, owner)
           : r.root             ? "Run the command as " + owner + ": " + asOwner(owner, r.opt) + "."
                              : "Ask " + owner + " to run it, or give a folder of your own (--data DIR)."));
}

} // namespace instance
