/*
 * Opens, lists, deletes and re-owns folders through descriptors, so that each step works on what
 * the step before it opened. At splits a path into the open folder that holds it and a last name,
 * which removeTree passes to removeAt. removeAt and changeOwnerAt walk down by calling themselves
 * on what namesAt lists, carry on past a failure and report the first. Functions that open return
 * a descriptor the caller must close, or -1 with errno, while those that change something return
 * the error number itself.
 */
#include "Changes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace common {

namespace {
// Tried once: a kernel before 5.6 has no openat2, and a sandbox may refuse it.
std::atomic<bool> noOpenat2{false};

// Walks one name at a time, holding only the latest folder open: for "a/b" it opens a from dir,
// then b from a, and closes a.
int openFolderNameByName(int dir, const std::string& path)
{
    int at = dir;
    size_t i = 0;
    do {
        const size_t slash = std::min(path.find('/', i), path.size());
        const std::string name = path.substr(i, slash - i);
        i = slash + 1;
        if (name.empty() || name == ".")
            continue;
        int next = name == ".." ? (errno = EXDEV, -1)
                                : ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept because the close that follows may overwrite errno.
        const int error = errno;
        if (at != dir)
            ::close(at);
        if (next < 0) {
            errno = error;
            return -1;
        }
        at = next;
    } while (i <= path.size());
    // A path such as "." opens nothing on the way, so dir is opened anew: the caller can close the
    // result and still have dir.
    return at == dir ? ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : at;
}

} // namespace

int openFolderAt(int dir, const std::string& path)
{
    if (path.empty() || path[0] == '/') {
        errno = path.empty() ? ENOENT : EXDEV;
        return -1;
    }
    if (!noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
        // These three errors mean the call itself is not to be had; any other, such as ENOENT, is
        // the answer for this path and is returned without a second try.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG))
            return int(fd);
        noOpenat2.store(true, std::memory_order_relaxed);
    }
    return openFolderNameByName(dir, path);
}

At::At(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // A path ending in a slash leaves the name empty, which removeAt refuses with EINVAL.
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string holder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    dir = ::open(holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    error = dir < 0 ? errno : 0;
}

At::~At()
{
    if (dir >= 0)
        ::close(dir);
}

std::vector<std::string> namesAt(int dir)
{
    std::vector<std::string> names;
    // Opened anew since closedir closes the descriptor it was given, and since dir may be an
    // O_PATH one, which cannot be read.
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(d))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
            names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

int removeAt(int dir, const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return EINVAL;
    int failed = 0;
    // Another may put a folder in the place of a file, or the reverse, between two steps: the
    // name is then taken as it is found, a few times at most.
    for (int tries = 0; tries < 8; ++tries) {
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return 0;
            if (errno != ELOOP && errno != ENOTDIR)
                // One this user may not look into can still go where it is empty.
                return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
            if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT)
                return 0;
            // A folder has taken the file's place since the open, so the next round empties it.
            if (errno == EISDIR)
                continue;
            return errno;
        }
        // Each round tries again whatever is left, so an earlier round's failure no longer counts.
        failed = 0;
        for (const std::string& inner : namesAt(fd))
            if (const int error = removeAt(fd, inner); error != 0 && failed == 0)
                failed = error;
        ::close(fd);
        if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return failed;
        // ENOTDIR means the folder was exchanged for something else, and ENOTEMPTY without a
        // failure that a name was added after the listing: both go round again. With a failure
        // inside, that failure is the reason to report.
        if (errno != ENOTDIR && (errno != ENOTEMPTY || failed != 0))
            return failed != 0 ? failed : errno;
    }
    return failed != 0 ? failed : EAGAIN;
}

int removeTree(const std::string& path)
{
    const At at(path);
    if (at.dir < 0)
        return at.error == ENOENT ? 0 : at.error;
    return removeAt(at.dir, at.name);
}

int changeModeAt(int dir, const std::string& name, unsigned mode)
{
    // fchmod does not work on an O_PATH descriptor, so the file must be readable to this user.
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int changeOwnerAt(int dir, const std::string& name, uid_t uid, gid_t gid, bool whole)
{
    // O_PATH opens a link as a link, a socket or a pipe without a reader as it is.
    const int fd = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int failed = ::fchownat(fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    struct stat st;
    if (whole && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        // The O_PATH descriptor cannot be listed; "." reached through it is the same folder,
        // whatever its name leads to by now.
        const int folder = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 && failed == 0)
            failed = errno;
        if (folder >= 0) {
            for (const std::string& inner : namesAt(folder))
                if (const int error = changeOwnerAt(folder, inner, uid, gid, true); error != 0 && failed == 0)
                    failed = error;
            ::close(folder);
        }
    }
    ::close(fd);
    return failed;
}

int makeFolderAt(int dir, const std::string& name, unsigned mode, bool* made)
{
    const bool fresh = ::mkdirat(dir, name.c_str(), mode) == 0;
    if (made)
        *made = fresh;
    if (!fresh && errno != EEXIST)
        return -1;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !fresh)
        return fd;
    struct stat st;
    // Between mkdirat and openat the new folder may have been exchanged for another, whose mode
    // must not be changed.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    // mkdirat takes the umask off the mode: 0770 under umask 022 gives 0750, and this sets 0770.
    if (::fchmod(fd, mode) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace common
