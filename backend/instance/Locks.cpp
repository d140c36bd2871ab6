// The folder's lock and an outside cluster's, and lock files only their owner can open.
#include "Locks.h"

#include "Cluster.h"
#include "Commands.h"
#include "Conf.h"
#include "EarlierBuildsSteps.h"
#include "FolderSteps.h"
#include "Run.h"
#include "System.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace instance {

// A lock file of the folder opens to its owner alone. An earlier build's, open to every user, is
// closed to them (closeEarlierBuildsLock); one held by another user's process (opened while it
// was open), or not this user's file, is replaced by a new one, so that no command waits for
// that process.
// The new file is swapped in, and kept only where it took the place of the very file seen:
// where another command replaced that first, its file is put back. True when it was replaced.
bool privateLock(Run& r, const LockFile& lock)
{
    if (r.visiting || r.folder.readOnly)
        return false; // the owner's, or on a disk where nothing changes: opened as it is, without links, and left so
    const std::string& path = lock.path;
    struct stat st;
    if (::fstatat(lock.dir, lock.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false; // made 0600 when first taken
    bool foreign = !S_ISREG(st.st_mode) || st.st_uid != ::geteuid();
    pid_t holder = 0;
    for (pid_t pid : foreign ? std::vector<pid_t>{} : flockHolders(st))
        if (processOwner(pid) != ::geteuid()) {
            foreign = true;
            holder = pid;
        }
    if (!foreign) {
        closeEarlierBuildsLock(lock, st.st_mode);
        return false;
    }
    const std::string suffix = "." + randomHex(8), fresh = lock.name + suffix;
    const int fd = openToWrite(lock.dir, fresh, O_RDWR | O_CREAT | O_EXCL).fd;
    if (fd < 0)
        die("could not replace " + path + ", which other users may hold (" + openFailure(errno)
            + "); nothing was done.");
    ::close(fd);
    auto sameAsSeen = [&](const std::string& name) {
        struct stat now;
        return ::fstatat(lock.dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev
            && now.st_ino == st.st_ino;
    };
    const char* at = lock.name.c_str();
    if (::renameat2(lock.dir, fresh.c_str(), lock.dir, at, RENAME_EXCHANGE) != 0) {
        // A file system without the swap: renamed over it, unless it changed meanwhile.
        if (!sameAsSeen(lock.name) || ::renameat(lock.dir, fresh.c_str(), lock.dir, at) != 0) {
            ::unlinkat(lock.dir, fresh.c_str(), 0);
            return false;
        }
    } else if (!sameAsSeen(fresh)) {
        ::renameat2(lock.dir, fresh.c_str(), lock.dir, at, RENAME_EXCHANGE);
        ::unlinkat(lock.dir, fresh.c_str(), 0);
        return false;
    }
    const std::string only = " with a lock file only " + (r.root ? std::string("root") : ownerName(r.folder.path)) + " can open";
    // A folder is kept, whole, under the name the lock file was made by: the sentence says where.
    if (S_ISDIR(st.st_mode)) {
        note("replaced " + path + ", a folder, which was moved to " + path + suffix + "," + only);
        return true;
    }
    ::unlinkat(lock.dir, fresh.c_str(), 0);
    note("replaced " + path + (holder ? ", which a process of another user (pid " + std::to_string(holder) + ") held,"
                                      : ", which was not this user's own file,")
         + only);
    return true;
}

// The descriptor is of the lock file there still (not one removed meanwhile).
static bool isFileAt(int fd, const LockFile& lock)
{
    struct stat held, now;
    return ::fstat(fd, &held) == 0 && ::fstatat(lock.dir, lock.name.c_str(), &now, 0) == 0 && held.st_dev == now.st_dev
        && held.st_ino == now.st_ino;
}
static bool isThere(const LockFile& lock)
{
    struct stat st;
    return ::fstatat(lock.dir, lock.name.c_str(), &st, 0) == 0;
}
static std::vector<pid_t> holdersOf(const LockFile& lock)
{
    struct stat st;
    return ::fstatat(lock.dir, lock.name.c_str(), &st, 0) == 0 ? flockHolders(st) : std::vector<pid_t>{};
}

// Another command holding the lock on fd, the lock file at the path, is waited for (saying so
// once), for 15 minutes at most. False, without waiting on, where the lock is to be taken anew:
// another user's process holds it (it is replaced) or another file was put in its place.
bool waitForLock(Run& r, int fd, const LockFile& lock, const std::string& what)
{
    const auto until = 900 * 10; // 15 minutes, in tenths of a second
    for (int waited = 0; ::flock(fd, LOCK_EX | LOCK_NB) != 0;) {
        if (privateLock(r, lock) || (isThere(lock) && !isFileAt(fd, lock)))
            return false;
        // A command stopped by a signal (kill -STOP, Ctrl-Z) finishes nothing until it is resumed.
        std::string holder;
        for (pid_t pid : holdersOf(lock)) {
            if (suspended(pid))
                die("another scripts/backend command (pid " + std::to_string(pid) + ") holds the lock of " + what
                    + " and is suspended (stopped by a signal), so it does not finish; nothing was done. Resume it with "
                      "kill -CONT " + std::to_string(pid) + " (or end it), then run the command again.");
            holder = " (pid " + std::to_string(pid) + ")";
        }
        if (waited == 0)
            note("another scripts/backend command" + holder + " is working on " + what + "; waiting for it to finish");
        if (++waited > until)
            die("another scripts/backend command" + holder + " has been working on " + what
                + " for 15 minutes; nothing was done");
        sleepMs(100);
    }
    return true;
}

// A lock file is opened to write, and made where it is missing. On a disk mounted read-only it
// is opened to read, which takes a lock all the same.
int openLock(const LockFile& lock)
{
    const int fd = openToWrite(lock.dir, lock.name, O_RDWR | O_CREAT).fd;
    if (fd >= 0 || errno != EROFS)
        return fd;
    return common::openNoLinksAt(lock.dir, lock.name, O_RDONLY);
}

// A lock file of the data folder, by its name in the folder the command checked.
static LockFile inFolder(const Run& r, const std::string& path) { return {r.folderFd, baseName(path), path}; }

// Commands that change the instance take the folder's lock, so a second start waits for the
// first and then finds its work done. Its descriptor is closed on exec: the database and the
// gateway started under it must not hold it.
void takeLock(Run& r)
{
    privateLock(r, inFolder(r, r.folder.gatewayLock));
    for (;;) {
        // Made anew meanwhile (by a start that made it, after one that removed it): that one.
        struct stat held, now;
        if (::stat(r.folder.path.c_str(), &now) == 0 && S_ISDIR(now.st_mode)
            && (::fstat(r.folderFd, &held) != 0 || held.st_dev != now.st_dev || held.st_ino != now.st_ino))
            openFolder(r);
        const LockFile lock = inFolder(r, r.folder.lock);
        if (r.lockFd < 0) {
            privateLock(r, lock);
            r.lockFd = openLock(lock);
            if (r.lockFd < 0 && r.folder.readOnly && errno == ENOENT)
                return; // none to take where nothing can change
            if (r.lockFd < 0) {
                if (!isDir(r.folder.path) && r.opt.row->noFolder == NoFolder::Make && makeDataFolder(r, r.folder.path).empty()) {
                    r.createdFolder = true; // removed by a refused start of the new folder meanwhile
                    openFolder(r);
                    continue;
                }
                die("cannot open " + lock.path + " (" + openFailure(errno) + "); nothing was done.");
            }
        }
        const bool locked = waitForLock(r, r.lockFd, lock, r.folder.path);
        // A start refused meanwhile may have removed the folder it made, lock and all.
        if (locked && isFileAt(r.lockFd, lock))
            return;
        ::close(r.lockFd);
        r.lockFd = -1;
        if (locked && !isDir(r.folder.path)) {
            if (r.opt.row->noFolder == NoFolder::Nothing)
                die("", 0); // nothing runs there, nothing is left to delete
            if (r.opt.row->noFolder == NoFolder::Stops)
                die("the data folder " + r.folder.path + " was removed meanwhile (by the start that made it, refused), so no "
                    "backend of it runs; nothing was stopped.", 0);
            if (r.opt.row->noFolder != NoFolder::Make)
                die("there is no data folder " + r.folder.path + " any more; nothing was done.");
            if (!makeDataFolder(r, r.folder.path).empty())
                die("not started: the data folder " + r.folder.path + " cannot be made; nothing was made.");
            r.createdFolder = true;
            openFolder(r);
        }
    }
}

// A database outside the folder may be named by several folders (copies of it, a moved
// original): a command that starts, claims, adopts or resets it holds its own lock as well,
// taken after the folder's, and decides on what it finds once it holds it.
void lockCluster(Run& r)
{
    while ((r.place.base != r.folder.db || !r.cluster.linkedTo.empty()) && r.place.base != r.lockedBase
           && isDir(r.place.base)) {
        if (r.clusterLockFd >= 0)
            ::close(r.clusterLockFd);
        r.lockedBase.clear();
        const LockFile lock{AT_FDCWD, r.place.lock, r.place.lock};
        privateLock(r, lock);
        r.clusterLockFd = openLock(lock);
        if (r.clusterLockFd < 0) {
            if (errno == EACCES)
                return; // closed to this user, as are the database's own files
            die("cannot open " + lock.path + " (" + openFailure(errno) + "); nothing was done.");
        }
        // A reset meanwhile may have deleted the database, lock and all.
        if (waitForLock(r, r.clusterLockFd, lock, r.place.base) && isFileAt(r.clusterLockFd, lock))
            r.lockedBase = r.place.base;
        resolve(r);
    }
}

} // namespace instance
