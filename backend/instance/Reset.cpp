// reset: the folder's books deleted, and its cluster where it is the folder's own.
#include "Instance_p.h"
#include "Commands.h"
#include "Database.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <regex>
#include <termios.h>
#include <unistd.h>

namespace instance {

void Instance::cmdReset()
{
    ResetFacts f;
    f.data = folder.path;
    f.base = place.base;
    f.confId = settings.clusterId;
    f.stampedId = trimNewlines(readFile(place.stamp).value_or(""));
    f.baseExists = exists(place.base) && !isEmptyDir(place.base); // an empty one: a reset cut short at its very end
    f.hasCluster = isFile(place.pgVersion);
    f.identity = identityOf(folder.path);
    f.isThisFolder = [this](const std::string& p) { return sameFile(p, folder.path); };
    if (place.base != folder.db)
        f.record = withEarlierBuildsFolder(recordOf(place.base), place.base, folder.path, settings.outbox);
    // Before anything goes: a cluster recorded for this folder that is not known as its own.
    if (cluster.copyOf.empty() && cluster.movedFrom.empty() && f.baseExists && !ownCluster(f))
        die("reset refused: the database " + folder.path + " records is in " + place.base
            + ", and nothing there shows it is this folder's own (it holds no identity of this folder's, nor lies where this "
              "folder's own would). Nothing was deleted. If no folder uses that database, remove it yourself, then reset again.");
    if (!opt.yes) {
        if (!::isatty(0))
            die("reset deletes every user, row and file of " + folder.path + "; pass --yes to confirm");
        std::fprintf(stderr, "Delete every user, row and file of the backend in %s? [y/N] ", folder.path.c_str());
        std::string answer;
        std::getline(std::cin, answer);
        if (answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) {
            std::printf("Nothing deleted.\n");
            return;
        }
    }
    cmdStop();
    // A copy's cluster is its original's: it stays. So does one recorded for another folder that
    // is gone from its path: that folder may have been moved, and this one be its copy.
    if (!cluster.movedFrom.empty()) {
        note("the database in " + place.base + " was left as it is: it belongs to " + cluster.movedFrom
             + ", which may have been moved elsewhere. Remove " + place.base + " once no folder uses it.");
    } else if (!cluster.copyOf.empty()) {
        note("the database in " + place.base + " was left as it is: it belongs to " + cluster.copyOf + ", not to " + folder.path + ".");
    } else {
        if (!place.base.empty() && place.base != "/") {
            removeCluster();
            removeAll(place.making);
        }
        if (place.sockdir != place.ownSock)
            removeAll(place.sockdir);
    }
    for (const std::string* file : {&folder.outbox, &folder.storage, &folder.jwtSecret, &folder.conf, &folder.gatewayLog,
                                    &folder.demoUser})
        removeAll(*file);
}

// A reset's deletion of the cluster, in an order a second reset can finish when this one is cut
// short: PG_VERSION first, so no start runs what is left, and last what shows the cluster is
// this folder's (its record, then its stamp).
void Instance::removeCluster()
{
    const std::vector<std::string> last{place.recordIdentity, place.record, place.stamp};
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(place.base, ec))) {
        removeAll(place.base); // a link goes as a link, as anything else that is no folder
        return;
    }
    if (std::filesystem::is_directory(std::filesystem::symlink_status(place.pgdata, ec)))
        ::unlink(place.pgVersion.c_str());
    for (const auto& entry : std::filesystem::directory_iterator(place.base, ec))
        if (std::find(last.begin(), last.end(), place.base + "/" + entry.path().filename().string()) == last.end())
            removeAll(entry.path().string());
    for (const std::string& file : last)
        ::unlink(file.c_str());
    removeAll(place.base);
}

} // namespace instance
