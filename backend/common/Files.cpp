#include "Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

std::optional<std::string> readFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

} // namespace common
