#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace common {

int openNoLinks(const std::string& path, int flags, unsigned mode)
{
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

std::string openFailure(int error)
{
    switch (error) {
    case ELOOP:
        return "it is a link, and no file of a data folder is opened through one";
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
    default: // rarer failures, as the system words them
        return std::strerror(error);
    }
}

std::string writeAtomically(const std::string& path, std::string_view bytes, unsigned mode)
{
    // Made afresh: what a write cut short left there, or a link put there, goes first.
    const std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    const int fd = openNoLinks(tmp, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0)
        return openFailure(errno);
    auto failed = [&](int error) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return openFailure(error);
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(n < 0 ? errno : ENOSPC);
        done += size_t(n);
    }
    if (::fsync(fd) != 0)
        return failed(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tmp.c_str());
        return openFailure(error);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(tmp.c_str());
        return openFailure(error);
    }
    return {};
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

std::string notOwn(const struct stat& st)
{
    if (st.st_uid != ::geteuid()) {
        const passwd* pw = ::getpwuid(st.st_uid);
        return "is " + (pw ? std::string(pw->pw_name) : std::to_string(st.st_uid)) + "'s, not this user's";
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

std::optional<std::string> readFolderFile(const std::string& path, off_t bound)
{
    const int fd = openNoLinks(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= bound)
        out = readAll(fd, size_t(bound) + 1);
    ::close(fd);
    if (out && out->size() > size_t(bound))
        out.reset();
    return out;
}

OwnFile readOwnFile(const std::string& path, off_t bound)
{
    OwnFile f;
    struct stat st {};
    // Not blocking: what is there may be a pipe another user put in its place.
    const int fd = openNoLinks(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // One closed to this user is still told by its owner; a link is named as one.
        if (error != ENOENT && ::lstat(path.c_str(), &st) == 0) {
            f.notOwn = error == ELOOP ? "is a link, and no file of a data folder is opened through one" : notOwn(st);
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
        if ((f.notOwn = S_ISREG(st.st_mode) ? notOwn(st) : "is no plain file").empty()) {
            if (st.st_size > bound)
                f.tooLarge = tooLarge(st.st_size);
            else if ((f.bytes = readAll(fd, size_t(bound) + 1)) && f.bytes->size() > size_t(bound)) {
                f.bytes.reset(); // grown since
                f.tooLarge = tooLarge(off_t(bound) + 1);
            }
        }
    }
    ::close(fd);
    return f;
}

} // namespace common
