// The data folder a command works on: resolved once into its Folder, found or made, and refused
// where it is another user's.
#include "Folder.h"

#include "Instance_p.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace instance {

ClusterPlace placeAt(const std::string& base)
{
    ClusterPlace p;
    p.base = base;
    p.pgdata = base + "/pgdata";
    p.sockdir = socketDirFor(base);
    p.ownSock = base + "/sock";
    p.stamp = base + "/cluster-id";
    p.record = base + "/folder";
    p.recordIdentity = base + "/folder-identity";
    p.lock = base + "/cluster.lock";
    p.log = base + "/postgresql.log";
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
    const bool makes = r.opt.spec->noFolder == NoFolder::Make;
    if (!isDir(r.opt.data)) {
        switch (r.opt.spec->noFolder) {
        case NoFolder::Make:
            break;
        case NoFolder::Missing:
            die("there is no data folder " + lexicallyAbsolute(r.opt.data) + "; nothing was made.", 3);
        case NoFolder::Nothing:
            die("", 0);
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
        const std::string why = makeDataFolder(r, absolute);
        if (!why.empty())
            die("not started: the data folder " + absolute + " cannot be made (" + why
                + "); nothing was made. Give a folder where you may write (--data DIR).");
        r.createdFolder = true;
    }
    r.folder = folderAt(physicalPath(r.opt.data));
    if (r.folder.path.empty())
        die("the data folder " + lexicallyAbsolute(r.opt.data) + " cannot be read; nothing was done.");
    refuseLineBreak(r.folder.path);
    r.folder.readOnly = onReadOnlyDisk(r.folder.path);
    refuseAnotherUsersFolder(r);
    if (makes && r.folder.path.size() > maxDataPathBytes)
        die("not started: the path of the data folder " + r.folder.path + " is " + std::to_string(r.folder.path.size())
            + " bytes long, more than PostgreSQL can run in (" + std::to_string(maxDataPathBytes)
            + "); nothing was done. Give a folder with a shorter path.");
}

// A new data folder opens to its owner alone; as root PostgreSQL's user may pass through it to
// the cluster in it.
std::string makeDataFolder(Run& r, const std::string& path)
{
    const std::string why = makeDirs(path);
    if (why.empty())
        ::chmod(path.c_str(), r.root ? 0711 : 0700);
    return why;
}

// A folder's backend is run by the folder's owner alone: anyone else, root included, would
// write where that owner may have put links, and leave files there its owner cannot manage.
// Where root ran it (as an earlier build let it), root may still stop it and look at it, which
// starts nothing and writes nothing there but its lock file.
void refuseAnotherUsersFolder(Run& r)
{
    struct stat st;
    if (::stat(r.folder.path.c_str(), &st) != 0 || st.st_uid == ::geteuid())
        return;
    const std::string rootsBase = r.root ? rootsCluster(r) : std::string();
    if (!rootsBase.empty() && r.opt.spec->looksOrStops) {
        r.visiting = true;
        return;
    }
    const std::string owner = ownerName(r.folder.path);
    die(r.folder.path + " belongs to " + owner + ", so only " + owner + " runs its backend; nothing was done. "
        + (!rootsBase.empty() ? "Its database in " + rootsBase + " is " + serviceUser + "'s, as root ran this folder's "
                                    "backend with an earlier build. " + handBackWay(r.folder.path, owner, rootsBase)
           : r.root             ? "Run the command as " + owner + ": runuser -u " + owner + " -- scripts/backend " + r.opt.command
                                    + " --data " + r.folder.path + "."
                              : "Ask " + owner + " to run it, or give a folder of your own (--data DIR)."));
}

} // namespace instance
