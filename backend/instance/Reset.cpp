// reset: the folder's books deleted, and its cluster where it is the folder's own.
#include "Cluster.h"
#include "CommandSteps.h"
#include "Conf.h"
#include "Decide.h"
#include "EarlierBuilds.h"
#include "FolderSteps.h"
#include "Postgres.h"
#include "Run.h"
#include "System.h"

#include "common/Changes.h"
#include "common/Files.h"
#include "common/FolderFiles.h"

#include <algorithm>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace instance {

namespace {
// The folder at the path, opened without following a link on the way from the data folder or
// the cluster's folder (openHolder).
int openFolderIn(Run& r, const std::string& path)
{
    std::string name;
    const int holder = openHolder(r, path, name);
    const int fd = holder < 0 ? -1 : common::openFolderAt(holder, name);
    if (holder >= 0)
        ::close(holder);
    return fd;
}

// What in the folder open at dir (at path) the backend did not make there, by what it makes in
// such a folder; below a cluster's folder, PostgreSQL's data directory and socket folder too.
void notMadeIn(int dir, const std::string& path, MadeIn where, std::vector<std::string>& foreign)
{
    for (const std::string& name : common::namesAt(dir)) {
        struct stat st;
        const FoundEntry e{name, ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)};
        const Made made = madeThere(where, e);
        if (made == Made::NotMadeThere)
            foreign.push_back(path + "/" + name);
        const bool inner = where == MadeIn::Cluster && (name == clusterFile::pgdata || name == clusterFile::sock);
        if (!e.folder || (made == Made::Backends && !inner))
            continue;
        const int fd = common::openFolderAt(dir, name);
        if (fd < 0)
            continue;
        if (made == Made::FolderForFile)
            for (const std::string& held : common::namesAt(fd))
                foreign.push_back(path + "/" + name + "/" + held);
        else if (made == Made::Backends)
            notMadeIn(fd, path + "/" + name, name == clusterFile::pgdata ? MadeIn::Pgdata : MadeIn::Sock, foreign);
        ::close(fd);
    }
}
} // namespace

void cmdReset(Run& r)
{
    ResetFacts f;
    f.data = r.folder.path;
    f.base = r.place.base;
    f.confId = r.settings.clusterId;
    f.stampedId = folderValue(r, r.place.stamp);
    // An emptied one: a reset cut short at its very end.
    f.baseExists = exists(r.place.base)
        && !(isDir(r.place.base) && ::access(r.place.base.c_str(), R_OK | X_OK) == 0 && emptiedCluster(namesIn(r.place.base)));
    f.hasCluster = isFile(r.place.pgVersion);
    f.identity = identityOf(r.folder.path);
    f.isThisFolder = [&r](const std::string& p) { return sameFile(p, r.folder.path); };
    if (r.place.base != r.folder.db)
        f.record = withEarlierBuildsFolder(recordOf(r, r.place.base), r.place.base, r.folder.path, r.settings.outbox);
    // Before anything goes: a cluster recorded for this folder that is not known as its own.
    if (r.cluster.copyOf.empty() && r.cluster.movedFrom.empty() && f.baseExists && !ownCluster(f))
        die("reset refused: the database " + r.folder.path + " records is in " + r.place.base
            + ", and nothing there shows it is this folder's own (it holds no identity of this folder's, nor lies where this "
              "folder's own would). Nothing was deleted. If no folder uses that database, remove it yourself, then reset again.");
    refuseFilesNotTheBackends(r);
    if (!r.opt.yes) {
        if (!::isatty(0))
            die("reset deletes every user, row and file of " + r.folder.path
                + ", and there is no terminal to ask on; nothing was deleted. Pass --yes to confirm.");
        std::fprintf(stderr, "Delete every user, row and file of the backend in %s? [y/N] ", common::visible(r.folder.path).c_str());
        std::string answer;
        std::getline(std::cin, answer);
        if (answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) {
            std::printf("Nothing deleted.\n");
            return;
        }
    }
    // Its socket folder under /tmp goes with it (also one a crash left its lock in): named
    // before anything is stopped, as what names it may be refused.
    const std::string named = namedSocketDir(r);
    cmdStop(r);
    std::string notDeleted;
    const auto kept = [&notDeleted](const std::string& path, int error) {
        if (error && error != ENOENT && notDeleted.empty())
            notDeleted = path + " (" + common::openFailure(error) + ")";
    };
    // A copy's cluster is its original's: it stays. So does one recorded for another folder that
    // is gone from its path: that folder may have been moved, and this one be its copy.
    if (!r.cluster.movedFrom.empty()) {
        note("the database in " + r.place.base + " was left as it is: it belongs to " + r.cluster.movedFrom
             + ", which may have been moved elsewhere. Remove " + r.place.base + " once no folder uses it.");
    } else if (!r.cluster.copyOf.empty()) {
        note("the database in " + r.place.base + " was left as it is: it belongs to " + r.cluster.copyOf + ", not to " + r.folder.path + ".");
    } else {
        if (!r.place.base.empty() && r.place.base != "/") {
            kept(r.place.base, removeCluster(r));
            kept(r.place.making, removeIn(r, r.place.making));
        }
        for (const std::string& dir : {r.place.sockdir, named})
            if (!dir.empty() && dir != r.place.ownSock && ownsSocketDir(r, dir))
                kept(dir, common::removeTree(dir));
    }
    for (const common::FolderFile& file : common::folderFiles)
        if (file.resetRemoves)
            kept(r.folder.path + "/" + file.name, removeIn(r, r.folder.path + "/" + file.name));
    // What could not be deleted is said, never "emptied".
    if (!notDeleted.empty())
        die("reset could not delete all of " + notDeleted + "; the rest of the backend's files in " + r.folder.path
            + " that could be deleted are deleted, and that is left as it is: delete it once that is mended.");
    // Named as resolved: given through a link, it is where that link led.
    const bool leftDatabase = !r.cluster.movedFrom.empty() || !r.cluster.copyOf.empty();
    note("emptied " + r.folder.path + (leftDatabase ? ": its files are deleted, its database left as it is"
                                                    : ": every user, row and file of its backend is deleted"));
}

// The folder's db/, db.new/, tls/, storage/ and outbox/ are deleted only where they hold what
// the backend put there (in db/ and db.new/ the cluster's files, PostgreSQL's own at its data
// directory's top level and its sockets), each name as the kind the backend makes, and
// jwt-secret and demo-user where they hold what it wrote: a file of the owner's there, or a
// folder of the owner's in the place of one of its files, is named, and the reset deletes
// nothing. gateway.log is the gateway's, whatever it says. A link goes as a link.
void refuseFilesNotTheBackends(Run& r)
{
    std::vector<std::string> foreign;
    auto check = [&](const std::string& path, MadeIn where) {
        const int fd = openFolderIn(r, path);
        if (fd < 0)
            return;
        notMadeIn(fd, path, where, foreign);
        ::close(fd);
    };
    if (r.place.base == r.folder.db) {
        check(r.folder.db, MadeIn::Cluster);
        check(r.place.making, MadeIn::Cluster);
    }
    check(r.folder.path + "/" + common::file::tls, MadeIn::Tls);
    check(r.folder.storage, MadeIn::Storage);
    check(r.folder.outbox, MadeIn::Outbox);
    struct stat st;
    for (const std::string* file : {&r.folder.jwtSecret, &r.folder.demoUser, &r.folder.gatewayLog}) {
        if (::lstat(file->c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            for (const std::string& name : namesIn(*file))
                foreign.push_back(*file + "/" + name);
        if (!S_ISREG(st.st_mode) || file == &r.folder.gatewayLog)
            continue;
        const OwnFile read = common::readFolderFile(*file);
        if (read.bytes ? !common::holdsWhatTheBackendWrote(baseName(*file), *read.bytes) : !read.tooLarge.empty())
            foreign.push_back(*file);
    }
    if (foreign.empty())
        return;
    std::string named;
    for (size_t i = 0; i < foreign.size() && i < 3; ++i)
        named += (i ? ", " : "") + foreign[i];
    if (foreign.size() > 3)
        named += " and " + std::to_string(foreign.size() - 3) + " more";
    die("reset refused: " + named + (foreign.size() == 1 ? " is" : " are")
        + " no file of the backend's, and a reset deletes only what the backend put in " + r.folder.path
        + "; nothing was deleted. Move " + (foreign.size() == 1 ? "it" : "them") + " out of the folder, then reset again.");
}

// A reset's deletion of the cluster, in an order a second reset can finish when this one is cut
// short: PG_VERSION first, so no start runs what is left, and last what shows the cluster is
// this folder's (its record, then its stamp). All of it from the cluster's folder as opened:
// whoever may rename where it lies (another user, in a data folder left open to others) may
// exchange it for a link meanwhile, and nothing that link leads to is touched.
int removeCluster(Run& r)
{
    using namespace clusterFile;
    const std::vector<std::string> last{recordIdentity, record, stamp};
    std::string name;
    const int holder = openHolder(r, r.place.base, name);
    if (holder < 0)
        return errno == ENOENT ? 0 : errno;
    int first = 0;
    const auto keep = [&first](int error) {
        if (!first && error && error != ENOENT)
            first = error;
    };
    const int base = common::openFolderAt(holder, name);
    if (base < 0) {
        keep(common::removeAt(holder, name)); // a link goes as a link, as anything else that is no folder
        ::close(holder);
        return first;
    }
    if (const int pg = common::openFolderAt(base, pgdata); pg >= 0) {
        keep(::unlinkat(pg, "PG_VERSION", 0) == 0 ? 0 : errno);
        ::close(pg);
    }
    for (const std::string& entry : common::namesAt(base))
        if (std::find(last.begin(), last.end(), entry) == last.end())
            keep(common::removeAt(base, entry));
    for (const std::string& file : last)
        keep(::unlinkat(base, file.c_str(), 0) == 0 ? 0 : errno);
    ::close(base);
    keep(common::removeAt(holder, name));
    ::close(holder);
    return first;
}

} // namespace instance
