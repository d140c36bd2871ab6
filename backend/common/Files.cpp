#include "Files.h"
#include "Accounts.h"
#include "Text.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace common {

int openNoLinks(const std::string& path, int flags, unsigned mode) { return openNoLinksAt(AT_FDCWD, path, flags, mode); }

int openNoLinksAt(int dir, const std::string& name, int flags, unsigned mode)
{
    return ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

namespace {
const char* const linkWords = "is a link, and no file of a data folder is opened through one";
} // namespace

std::string openFailure(int error)
{
    switch (error) {
    case ELOOP:
        return std::string("it ") + linkWords;
    case EROFS:
        return "its disk is mounted read-only";
    case ENOSPC:
    case EDQUOT:
        return "its disk is full";
    case EACCES:
    case EPERM:
        return "its permissions do not let this user write there";
    case ENOTDIR:
        return "a file stands where a folder of its path should be";
    case ENOENT:
        return "a folder of its path is not there";
    case ENXIO:
        return "it is no plain file";
    default: // rarer failures, as the system words them
        return std::strerror(error);
    }
}

std::string Opened::failure() const { return notPlain.empty() ? openFailure(error) : "it " + notPlain; }

Opened openToWrite(int dir, const std::string& name, int flags, unsigned mode)
{
    Opened o;
    auto refused = [&](const struct stat& st) {
        o.error = S_ISLNK(st.st_mode) ? ELOOP : ENXIO;
        o.notPlain = S_ISLNK(st.st_mode) ? linkWords : notPlain(st);
    };
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        refused(st);
    } else if ((o.fd = openNoLinksAt(dir, name, flags | O_NONBLOCK | O_NOCTTY, mode)) < 0) {
        o.error = errno;
        // Put there since it was looked at: a link, a pipe that no one reads, or a socket.
        if ((o.error == ELOOP || o.error == ENXIO) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && !S_ISREG(st.st_mode))
            refused(st);
    } else if (::fstat(o.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(o.fd);
        o.fd = -1;
        refused(st);
    } else {
        ::fcntl(o.fd, F_SETFL, ::fcntl(o.fd, F_GETFL) & ~O_NONBLOCK);
    }
    errno = o.error;
    return o;
}

namespace {
bool writeAll(int fd, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}
} // namespace

std::string writeAtomically(const std::string& path, std::string_view bytes, unsigned mode)
{
    return writeAtomicallyAt(AT_FDCWD, path, bytes, mode);
}

std::string writeAtomicallyAt(int dir, const std::string& path, std::string_view bytes, unsigned mode)
{
    // Made afresh: what a write cut short left there, or a link put there, goes first.
    const std::string tmp = path + ".tmp";
    ::unlinkat(dir, tmp.c_str(), 0);
    const Opened opened = openToWrite(dir, tmp, O_WRONLY | O_CREAT | O_EXCL, mode);
    const int fd = opened.fd;
    // errno is left as the failure's own, for a caller that tells a full disk apart.
    auto saying = [](int error, std::string why) {
        errno = error;
        return why;
    };
    if (fd < 0)
        return saying(opened.error, opened.failure());
    auto failed = [&](int error) {
        ::unlinkat(dir, tmp.c_str(), 0);
        return saying(error, openFailure(error));
    };
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    if (::close(fd) != 0)
        return failed(errno);
    if (::renameat(dir, tmp.c_str(), dir, path.c_str()) != 0)
        return failed(errno);
    return {};
}

int makeNewAt(int dir, const std::string& name, std::string_view bytes, unsigned mode)
{
    // Written unnamed, then linked in: the link fails where a file of the name is there.
    int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        int error = writeAll(fd, bytes) && ::fsync(fd) == 0 ? 0 : errno;
        if (error == 0 && ::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
            error = errno;
        ::close(fd);
        return error;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
    // A file system without unnamed files: made under its name, then written.
    fd = openToWrite(dir, name, O_WRONLY | O_CREAT | O_EXCL, mode).fd;
    if (fd < 0)
        return errno;
    const int error = writeAll(fd, bytes) && ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0)
        ::unlinkat(dir, name.c_str(), 0);
    return error;
}

namespace {
std::optional<std::string> readAll(int fd, size_t most = std::string::npos)
{
    std::string out;
    char buf[65536];
    while (out.size() < most) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, most - out.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        out.append(buf, size_t(n));
    }
    return out;
}
} // namespace

std::optional<std::string> readFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    auto out = readAll(fd);
    ::close(fd);
    return out;
}

std::string notOwn(const struct stat& st, bool rootToo)
{
    if (st.st_uid != ::geteuid() && !(rootToo && st.st_uid == 0)) {
        return "is " + userName(st.st_uid) + "'s, not this user's";
    }
    if (st.st_mode & 022)
        return "may be written by other users (mode " + modeText(st.st_mode) + ")";
    return {};
}

std::string modeText(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

namespace {
// A user but root and the owner is in the group: named in it, or as its users' own group.
bool groupHasOthers(gid_t gid, uid_t owner)
{
    const std::string ownerName = userName(owner);
    if (const group* gr = ::getgrgid(gid))
        for (char** member = gr->gr_mem; *member; ++member)
            if (std::string(*member) != "root" && *member != ownerName)
                return true;
    bool others = false;
    ::setpwent();
    while (const passwd* pw = ::getpwent())
        others = others || (pw->pw_gid == gid && pw->pw_uid != 0 && pw->pw_uid != owner);
    ::endpwent();
    return others;
}
} // namespace

ParentFault parentFault(const std::string& path, const ParentFacts& f, uid_t owner)
{
    // Its owner may change its mode at will, and so what may be done in it.
    if (f.owner != 0 && f.owner != owner)
        return {"which is " + userName(f.owner) + "'s, who may rename what is in it", {}};
    if (f.mode & S_ISVTX)
        return {};
    const std::string notSticky = " (mode " + modeText(f.mode) + ") and which is not sticky as /tmp is";
    const std::string sticky = ", or " + commandLine({"chmod", "+t", path}) + " (as /tmp is)";
    if (f.mode & S_IWOTH)
        return {"which other users may write in" + notSticky, commandLine({"chmod", "o-w", path}) + sticky};
    if ((f.mode & S_IWGRP) && f.groupHasOthers)
        return {"which the group " + f.group + ", with other users in it, may write in" + notSticky,
                commandLine({"chmod", "g-w", path}) + sticky};
    return {};
}

std::string linkFault(uid_t linkOwner, uid_t runner)
{
    if (linkOwner == 0 || linkOwner == runner)
        return {};
    return "a link " + userName(linkOwner) + " made, who may point it at another folder at will";
}

std::optional<OpenParent> openParent(const std::string& path, uid_t owner, uid_t runner, std::string* reached,
                                     const std::function<bool(const std::string& at)>& ownFolder)
{
    if (reached)
        reached->clear();
    // From / down: once a folder is found that no one else may change, what lies in it stays as
    // it was looked at. Each folder is judged before a name is looked up in it.
    auto faultOf = [owner](const std::string& at) -> std::optional<OpenParent> {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0)
            return std::nullopt;
        if (!S_ISDIR(st.st_mode))
            return OpenParent{at, {"which is no folder any more", {}}, {}, {}};
        ParentFacts facts{st.st_uid, unsigned(st.st_mode & 07777), {}, false};
        if ((st.st_mode & S_IWGRP) && !(st.st_mode & S_ISVTX)) {
            const group* gr = ::getgrgid(st.st_gid);
            facts.group = gr ? gr->gr_name : std::to_string(st.st_gid);
            facts.groupHasOthers = groupHasOthers(st.st_gid, owner);
        }
        if (ParentFault fault = parentFault(at, facts, owner); !fault.which.empty())
            return OpenParent{at, fault, {}, {}};
        return std::nullopt;
    };
    // The names still to walk, the next one last.
    std::vector<std::string> names;
    auto push = [&names](const std::string& p) {
        std::vector<std::string> parts;
        for (size_t i = 0; i < p.size();) {
            const size_t slash = std::min(p.find('/', i), p.size());
            if (slash > i)
                parts.push_back(p.substr(i, slash - i));
            i = slash + 1;
        }
        names.insert(names.end(), parts.rbegin(), parts.rend());
    };
    push(path);
    std::string at = "/"; // physical: no links, no dots
    for (int links = 0; !names.empty();) {
        const std::string name = names.back();
        names.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            at = at.substr(0, std::max<size_t>(at.rfind('/'), 1));
            continue;
        }
        if (auto open = faultOf(at)) {
            // What lies in it by the path, its links not yet followed: what the folder is there.
            std::string below = name;
            for (auto n = names.rbegin(); n != names.rend(); ++n)
                below += "/" + *n;
            const bool up = name == ".." || std::find(names.begin(), names.end(), "..") != names.end();
            open->below = up ? std::string() : below;
            return open;
        }
        const std::string next = (at == "/" ? "" : at) + "/" + name;
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0)
            return std::nullopt; // not there (yet): nothing in it to swap
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            if (ownFolder && S_ISDIR(st.st_mode) && ownFolder(at))
                break;
            continue;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
        if (n <= 0 || ++links > 40)
            return std::nullopt; // what the system cannot resolve either is said where it is resolved
        const std::string to(target, size_t(n));
        if (std::string why = linkFault(st.st_uid, runner); !why.empty())
            return OpenParent{next, {why, {}}, to, {}};
        if (to[0] == '/')
            at = "/";
        push(to);
    }
    // Resolved by path again, the path could lead elsewhere by now (a link swapped in or out).
    if (reached)
        *reached = at;
    return std::nullopt;
}

std::string notPlain(const struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return {};
    const char* what = S_ISFIFO(st.st_mode)                         ? "a named pipe"
        : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)                 ? "a device"
        : S_ISSOCK(st.st_mode)                                       ? "a socket"
        : S_ISDIR(st.st_mode)                                        ? "a folder"
                                                                     : "something else";
    return std::string("is ") + what + ", no plain file";
}

namespace {
OwnFile readByTheRule(const std::string& path, off_t bound, bool own, bool rootToo)
{
    OwnFile f;
    struct stat st {};
    // Not blocking: what is there may be a pipe another user put in its place.
    const int fd = openNoLinks(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // One closed to this user is still told by its owner; a link is named as one.
        if (error != ENOENT && ::lstat(path.c_str(), &st) == 0) {
            if (error == ELOOP)
                f.notPlain = linkWords;
            else if (!S_ISREG(st.st_mode)) // a socket, or a device without its driver
                f.notPlain = notPlain(st);
            else if (own)
                f.notOwn = notOwn(st, rootToo);
            f.owner = long(st.st_uid);
        }
        return f;
    }
    auto tooLarge = [&](off_t size) {
        return "is " + std::to_string(size) + " bytes, more than the " + std::to_string(bound)
            + " bytes a file of a data folder holds";
    };
    if (::fstat(fd, &st) == 0) {
        f.owner = long(st.st_uid);
        f.notPlain = notPlain(st);
        if (f.notPlain.empty() && own)
            f.notOwn = notOwn(st, rootToo);
        if (f.notPlain.empty() && f.notOwn.empty()) {
            if (st.st_size > bound) {
                f.tooLarge = tooLarge(st.st_size);
            } else {
                // Made where it is kept: GCC 12 takes an assigned optional<string> for one used unset.
                std::optional<std::string> bytes = readAll(fd, size_t(bound) + 1);
                if (bytes && bytes->size() > size_t(bound))
                    f.tooLarge = tooLarge(off_t(bound) + 1); // grown since
                else
                    f.bytes = std::move(bytes);
            }
        }
    }
    ::close(fd);
    return f;
}
} // namespace

OwnFile readFolderFile(const std::string& path, off_t bound) { return readByTheRule(path, bound, false, false); }

OwnFile readOwnFile(const std::string& path, off_t bound, bool rootToo)
{
    return readByTheRule(path, bound, true, rootToo);
}

} // namespace common
