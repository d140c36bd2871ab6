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

#include "common/Files.h"
#include "common/FolderFiles.h"

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace instance {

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
    // A copy's cluster is its original's: it stays. So does one recorded for another folder that
    // is gone from its path: that folder may have been moved, and this one be its copy.
    if (!r.cluster.movedFrom.empty()) {
        note("the database in " + r.place.base + " was left as it is: it belongs to " + r.cluster.movedFrom
             + ", which may have been moved elsewhere. Remove " + r.place.base + " once no folder uses it.");
    } else if (!r.cluster.copyOf.empty()) {
        note("the database in " + r.place.base + " was left as it is: it belongs to " + r.cluster.copyOf + ", not to " + r.folder.path + ".");
    } else {
        if (!r.place.base.empty() && r.place.base != "/") {
            removeCluster(r);
            removeAll(r.place.making);
        }
        for (const std::string& dir : {r.place.sockdir, named})
            if (!dir.empty() && dir != r.place.ownSock && ownsSocketDir(r, dir))
                removeAll(dir);
    }
    for (const common::FolderFile& file : common::folderFiles)
        if (file.resetRemoves)
            removeAll(r.folder.path + "/" + file.name);
    // Named as resolved: given through a link, it is where that link led.
    const bool leftDatabase = !r.cluster.movedFrom.empty() || !r.cluster.copyOf.empty();
    note("emptied " + r.folder.path + (leftDatabase ? ": its files are deleted, its database left as it is"
                                                    : ": every user, row and file of its backend is deleted"));
}

// The folder's db/, storage/ and outbox/ are deleted only where they hold what the backend put
// there, and jwt-secret and demo-user where they hold what it wrote: a file of the owner's there,
// or a folder of the owner's in the place of one of its files, is named, and the reset deletes
// nothing. gateway.log is the gateway's, whatever it says. A link goes as a link.
void refuseFilesNotTheBackends(Run& r)
{
    std::vector<std::string> foreign;
    if (r.place.base == r.folder.db && isDir(r.folder.db))
        for (const std::string& name : namesIn(r.folder.db))
            if (!holdsOnlyClusterFiles({name}))
                foreign.push_back(r.folder.db + "/" + name);
    if (isDir(r.folder.storage))
        for (const std::string& name : notStorageFiles(namesIn(r.folder.storage)))
            foreign.push_back(r.folder.storage + "/" + name);
    struct stat st;
    if (::lstat(r.folder.outbox.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        for (const std::string& name : namesIn(r.folder.outbox))
            if (!common::isOutboxName(name))
                foreign.push_back(r.folder.outbox + "/" + name);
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
// this folder's (its record, then its stamp).
void removeCluster(Run& r)
{
    const std::vector<std::string> last{r.place.recordIdentity, r.place.record, r.place.stamp};
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(r.place.base, ec))) {
        removeAll(r.place.base); // a link goes as a link, as anything else that is no folder
        return;
    }
    if (std::filesystem::is_directory(std::filesystem::symlink_status(r.place.pgdata, ec)))
        ::unlink(r.place.pgVersion.c_str());
    for (const auto& entry : std::filesystem::directory_iterator(r.place.base, ec))
        if (std::find(last.begin(), last.end(), r.place.base + "/" + entry.path().filename().string()) == last.end())
            removeAll(entry.path().string());
    for (const std::string& file : last)
        ::unlink(file.c_str());
    removeAll(r.place.base);
}

} // namespace instance
