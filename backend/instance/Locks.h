#pragma once
// The locks a command holds over its folder and an outside cluster (Locks.cpp; private to
// backend/instance/).
#include <string>

namespace instance {

struct Run;

// A lock file by its name in an open folder (the data folder's: r.folderFd; AT_FDCWD and the
// path for an outside cluster's), and its path for what is said of it.
struct LockFile {
    int dir;
    std::string name, path;
};
bool privateLock(Run& r, const LockFile& lock);
bool waitForLock(Run& r, int fd, const LockFile& lock, const std::string& what);
int openLock(const LockFile& lock);
void takeLock(Run& r);
void lockCluster(Run& r);

} // namespace instance
