/*
 * Answers questions about files, folders, processes, locks and local ports, and runs other
 * programs, by way of system calls, /proc and OpenSSL. Each question about a process reads /proc
 * anew, so its answer holds only for the moment of reading. Programs start with a fork: execChild
 * turns the child into the program, while run gathers its output and exit status under one
 * deadline and kills its process tree once that has passed. launchDetached shares that child code
 * but returns at once with the pid. Failures come back largely as values, such as an empty string,
 * false or a filled field of Outcome, which callers have to test.
 */
#include "System.h"

#include "Conf.h"
#include "Decide.h"
#include "common/Changes.h"
#include "common/FolderFiles.h"
#include "common/Tls.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <locale.h>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <grp.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace instance {

namespace fs = std::filesystem;

// stat() follows links, so a link that leads nowhere counts as not there, and so does a path this
// user may not look up.
bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
bool isDir(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// Device and inode number together name a file whatever path leads to it: inode 131 on device 2049
// gives "2049:131". Empty when the path cannot be looked up.
std::string identityOf(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":"
        + std::to_string(static_cast<unsigned long long>(st.st_ino));
}
bool sameFile(const std::string& a, const std::string& b)
{
    const std::string ia = identityOf(a);
    // Without the test for empty, two missing paths would pass for the same file.
    return !ia.empty() && ia == identityOf(b);
}
std::string physicalPath(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}
// "/a/b" gives "/a", "/b" gives "/" and "b" gives ".". A slash at the end is not dropped first:
// "a/b/" gives "a/b".
std::string dirName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string baseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// What lies where a folder was to be made: a link is told by where it leads, not taken for a file.
static std::string notAFolder(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path + " is a file, not a folder";
    if (::stat(path.c_str(), &st) != 0 && errno == ELOOP)
        return path + " is a link to a link, and so on, through more links than the system follows (40)";
    char to[PATH_MAX];
    // readlink() writes no terminating null, so the string is cut by the length it returned; when
    // it fails, the message just leaves the name out.
    const ssize_t n = ::readlink(path.c_str(), to, sizeof to);
    const std::string names = n > 0 ? " (it names " + std::string(to, size_t(n)) + ")" : std::string();
    return exists(path) ? path + " is a link to a file, not to a folder" + names : path + " is a link that leads nowhere" + names;
}
static std::string makeFailureWords(int error, const std::string& path)
{
    const std::string parent = dirName(path);
    switch (error) {
    case ENOTDIR:
        return notAFolder(path);
    case EROFS:
        return "the disk holding " + parent + " is mounted read-only";
    case ENOSPC:
    case EDQUOT:
        return "the disk holding " + parent + " is full";
    case EACCES:
    case EPERM:
        return "the permissions of " + parent + " do not let this user make folders there";
    default:
        return std::strerror(error);
    }
}
std::string makeFailure(int error, const std::string& path)
{
    std::string why = makeFailureWords(error, path);
    // Looking at the path for the message may change errno; it is put back so that the caller can
    // still read the error that was reported.
    errno = error;
    return why;
}
bool onReadOnlyDisk(const std::string& path)
{
    struct statvfs st;
    return ::statvfs(path.c_str(), &st) == 0 && (st.f_flag & ST_RDONLY) != 0;
}
std::string makeDirs(const std::string& path, unsigned mode)
{
    if (isDir(path))
        return {};
    // From the folders there, as the system resolves them; each one made is opened as it is made
    // and its mode set on it, never through a link another put in its place meanwhile.
    int at = ::open(!path.empty() && path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // O_PATH gives a handle that serves only as a start for openat(), so the folders on the way
    // need not be readable, only passable.
    if (at < 0)
        return makeFailure(errno, path);
    size_t i = 0;
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos)
            slash = path.size();
        // For "/a/b" the first name is empty and skipped, then come name "a" with walked "/a", and
        // name "b" with walked "/a/b". The message of a failure thus names the folder where the
        // walk ended, not the whole path.
        const std::string walked = path.substr(0, slash), name = path.substr(i, slash - i);
        i = slash + 1;
        if (name.empty())
            continue;
        int next = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT)
            next = common::makeFolderAt(at, name, mode);
        // Taken before close(), which may set errno itself.
        const int error = errno;
        ::close(at);
        // Too many links is passed on as ENOTDIR, since that case goes to notAFolder, which looks
        // at the link and words it.
        if (next < 0)
            return makeFailure(error == ELOOP ? ENOTDIR : error, walked);
        at = next;
    }
    ::close(at);
    return {};
}
std::string privateRuntimeDir(const char* value)
{
    struct stat st;
    // lstat() looks at the entry itself, so a link to a folder is refused too. The mask 077 takes
    // in all rights of group and others: mode 0700 passes, 0750 leaves 050 and is refused.
    if (!value || value[0] != '/' || pathNeedsQuoting(value) || ::lstat(value, &st) != 0 || !S_ISDIR(st.st_mode)
        || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return {};
    return value;
}
bool removeAll(const std::string& path) { return common::removeTree(path) == 0; }
namespace {
// What is in the folder name (in the folder open at dir) goes, but for the way to keep (a path
// below it), each folder opened as it is on the way.
bool removeAllBut(int dir, const std::string& name, const std::string& keep)
{
    const int fd = common::openFolderAt(dir, name);
    if (fd < 0)
        return common::removeAt(dir, name) == 0; // a link, or a file
    const size_t slash = keep.find('/');
    // With keep "a/b/c", first is "a" and rest "b/c": all but "a" goes here, and the call for "a"
    // goes on with "b/c". Once rest is empty, the entry reached is the one to keep, and it stays
    // whole.
    const std::string first = keep.substr(0, slash), rest = slash == std::string::npos ? std::string() : keep.substr(slash + 1);
    bool ok = true;
    // ok stands last in the condition, so that one failed removal does not keep the other entries
    // from being removed.
    for (const std::string& inner : common::namesAt(fd))
        ok = (inner != first ? common::removeAt(fd, inner) == 0 : rest.empty() || removeAllBut(fd, inner, rest)) && ok;
    ::close(fd);
    return ok;
}
} // namespace
bool removeAllBut(const std::string& path, const std::string& keep)
{
    // Only an existing path strictly below this one can be kept; with any other, everything goes.
    // The slash in the comparison keeps "/data2/x" from counting as below "/data".
    if (keep.empty() || keep.size() <= path.size() || keep.compare(0, path.size() + 1, path + "/") != 0 || !exists(keep))
        return removeAll(path);
    const common::At at(path);
    return at.dir >= 0 && removeAllBut(at.dir, at.name, keep.substr(path.size() + 1));
}
bool isEmptyDir(const std::string& path)
{
    std::error_code ec;
    // With the error code, a folder that cannot be read gives false instead of an exception.
    return isDir(path) && fs::is_empty(path, ec) && !ec;
}
std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    // The system lists a folder in no particular order; sorting gives callers the same list each
    // time.
    std::sort(names.begin(), names.end());
    return names;
}
std::string ownerName(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return userName(st.st_uid);
}

std::string closedTo(const std::string& dir)
{
    struct stat st;
    // EACCES means a folder above it may not be passed, so the owner cannot be read and is named
    // only as another user. A path that is missing is not closed to anyone and gives an empty
    // string.
    if (::stat(dir.c_str(), &st) != 0)
        return errno == EACCES ? "another user" : "";
    if (st.st_uid == ::geteuid() || ::access(dir.c_str(), R_OK | X_OK) == 0)
        return {};
    return userName(st.st_uid);
}

std::string giveToService(const std::string& path, bool whole)
{
    const passwd* pw = ::getpwnam(serviceUser);
    if (!pw)
        return std::string("there is no user ") + serviceUser;
    const common::At at(path);
    const int error = at.dir < 0 ? at.error : common::changeOwnerAt(at.dir, at.name, pw->pw_uid, gid_t(-1), whole);
    return error == 0 ? std::string() : path + ": " + std::strerror(error);
}

std::string sharedFile(const std::string& dir)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Folders are left out because their link count is ordinarily above one. A file with a
        // count above one has another name, perhaps outside dir, and a change to its owner or mode
        // shows there as well.
        struct stat st;
        if (::lstat(it->path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_nlink > 1)
            return it->path().string();
    }
    return {};
}
namespace {
// The state letter /proc gives the process ('\0' when it is gone).
char stateOf(pid_t pid)
{
    if (pid <= 0)
        return '\0';
    const auto status = readFile("/proc/" + std::to_string(pid) + "/status");
    if (!status)
        return '\0';
    const size_t at = status->find("State:");
    if (at == std::string::npos)
        return '\0';
    // "State:" is six characters long; from the line "State:\tS (sleeping)" this takes the 'S'.
    const size_t letter = status->find_first_not_of(" \t", at + 6);
    return letter == std::string::npos ? '\0' : (*status)[letter];
}
} // namespace
// State 'Z' is a process that has ended but that its parent has not waited for yet; it still has a
// pid, yet counts as ended here.
bool alive(pid_t pid)
{
    const char state = stateOf(pid);
    return state != '\0' && state != 'Z';
}
bool suspended(pid_t pid)
{
    // 'T' is stopped by a signal, 't' is held by a tracer such as a debugger.
    const char state = stateOf(pid);
    return state == 'T' || state == 't';
}
// The kernel adds " (deleted)" to the target once the program's file was removed or replaced, and
// that ending is handed on as it is. Empty when the link may not be read or the process is gone.
std::string exeOf(pid_t pid)
{
    std::error_code ec;
    const auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : target.string();
}
bool cwdReadable(pid_t pid)
{
    std::error_code ec;
    const auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    return !ec && !target.empty();
}
std::vector<std::string> cmdlineOf(pid_t pid)
{
    std::vector<std::string> args;
    const auto text = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (!text)
        return args;
    // The arguments are separated by null bytes: "a\0b\0" gives "a" and "b", and an empty argument
    // in between stays as an empty string. A process that rewrote its title shows that text
    // instead of its arguments.
    size_t at = 0;
    while (at < text->size()) {
        size_t end = text->find('\0', at);
        if (end == std::string::npos)
            end = text->size();
        args.push_back(text->substr(at, end - at));
        at = end + 1;
    }
    return args;
}
// uid_t(-1) stands for a process that is gone; it is no user's number, so it matches no real
// owner.
uid_t processOwner(pid_t pid)
{
    struct stat st;
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

namespace {
// Processes may start and end during the walk, so f has to cope with a pid that is gone by the
// time it looks.
template <typename F> void eachPid(F f)
{
    DIR* d = ::opendir("/proc");
    if (!d)
        return;
    while (const dirent* e = ::readdir(d)) {
        const pid_t pid = parsePid(e->d_name);
        if (pid > 0)
            f(pid);
    }
    ::closedir(d);
}
// Goes through the open descriptors until f returns true. Where the process is gone or its
// descriptors may not be listed, f is not called at all.
template <typename F> void eachFd(pid_t pid, F f)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char buf[PATH_MAX];
        const std::string link = dir + "/" + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
        if (n > 0 && f(link, std::string(buf, size_t(n))))
            break;
    }
    ::closedir(d);
}
} // namespace
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> pids;
    eachPid([&](pid_t pid) {
        const auto status = readFile("/proc/" + std::to_string(pid) + "/status");
        // A child that has ended but was not waited for still names its parent in /proc; alive()
        // leaves it out.
        if (status && parseParentPid(*status) == parent && alive(pid))
            pids.push_back(pid);
    });
    return pids;
}

std::vector<pid_t> processesOf(uid_t uid)
{
    std::vector<pid_t> pids;
    eachPid([&](pid_t pid) {
        if (processOwner(pid) == uid)
            pids.push_back(pid);
    });
    return pids;
}
std::vector<pid_t> flockHolders(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return flockHolders(st);
}
std::vector<pid_t> flockHolders(const struct stat& file)
{
    // The kernel's table names locked files by device and inode, not by path, so the holders are
    // found through whichever name the file was reached.
    const auto text = readFile("/proc/locks");
    return text ? parseFlockHolders(*text, file.st_dev, file.st_ino) : std::vector<pid_t>{};
}
std::string lockedGatewayFolder(pid_t pid)
{
    std::string folder;
    eachFd(pid, [&](const std::string& link, const std::string& target) {
        // The name is compared first, so the lock table is read only for descriptors that could be
        // the lock file.
        if (baseName(target) != common::file::gatewayLock)
            return false;
        struct stat st;
        // Going through the /proc link reaches the very file the process has open, even where its
        // path now holds another one.
        if (::stat(link.c_str(), &st) != 0)
            return false;
        const auto text = readFile("/proc/locks");
        if (!text)
            return false;
        // Having the file open is not enough: the process must itself be listed as holding the
        // lock.
        for (pid_t holder : parseFlockHolders(*text, st.st_dev, st.st_ino))
            if (holder == pid) {
                folder = dirName(target);
                return true;
            }
        return false;
    });
    return folder;
}
namespace {
using common::Freer;

// A connection to 127.0.0.1:port that gives up after 2 s of silence; -1 when none is made.
int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On Linux the send timeout also bounds connect(), so both are set before the connection is
    // made.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connection: close asks the server to end the connection after its reply. Those who send it pass
// sizeof less one, to leave out the terminating null.
constexpr char healthRequest[] = "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// Whether what the reads give begins with an HTTP status line.
bool statusLine(const std::function<ssize_t(char*, size_t)>& read)
{
    std::string reply;
    char buf[64];
    // Twelve bytes are the length of "HTTP/1.1 200". The reply may come in smaller pieces, hence
    // the loop; an end, an error or a timeout stops it, and what came until then is judged. The
    // status number itself is not looked at, so an error reply is an answer too.
    while (reply.size() < 12) {
        const ssize_t n = read(buf, sizeof buf);
        if (n <= 0)
            break;
        reply.append(buf, size_t(n));
    }
    return reply.rfind("HTTP/1.", 0) == 0;
}

bool plainAnswers(int port)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return false;
    // MSG_NOSIGNAL turns a connection the other side has closed into a failed send; otherwise
    // SIGPIPE could end this process.
    const bool ok = ::send(fd, healthRequest, sizeof healthRequest - 1, MSG_NOSIGNAL) == ssize_t(sizeof healthRequest - 1)
        && statusLine([fd](char* b, size_t n) { return ::recv(fd, b, n, 0); });
    ::close(fd);
    return ok;
}

bool tlsAnswers(int port, const std::string& certificate)
{
    std::unique_ptr<SSL_CTX, Freer<SSL_CTX_free>> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx)
        return false;
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    if (!certificate.empty()) {
        // Put into the store, the given certificate is what the server's is verified against.
        // Without one, no verification is asked for, and the result says only that something
        // speaks HTTP over TLS there.
        const common::Certificate cert = common::certificateOf(certificate);
        if (!cert || X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), cert.get()) != 1)
            return false;
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    }
    const int fd = connectLoopback(port);
    if (fd < 0)
        return false;
    std::unique_ptr<SSL, Freer<SSL_free>> ssl(SSL_new(ctx.get()));
    // Each step runs only if those before it succeeded. SSL_VERIFY_PEER alone checks the chain,
    // not whom the certificate is for; the address set here makes the handshake also demand that
    // it names 127.0.0.1.
    bool ok = ssl && SSL_set_fd(ssl.get(), fd) == 1
        && (certificate.empty() || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1") == 1)
        && SSL_connect(ssl.get()) == 1
        && SSL_write(ssl.get(), healthRequest, int(sizeof healthRequest - 1)) == int(sizeof healthRequest - 1)
        && statusLine([&](char* b, size_t n) { return ssize_t(SSL_read(ssl.get(), b, int(n))); });
    // OpenSSL does not allow a shutdown after a fatal error on the connection, so it is sent only
    // after success.
    if (ok)
        SSL_shutdown(ssl.get());
    // OpenSSL keeps its errors in a queue for the thread; what a failed try left there could be
    // taken for the error of a later call.
    ERR_clear_error();
    ::close(fd);
    return ok;
}
} // namespace

bool httpAnswers(int port, const std::string& certificate)
{
    if (!certificate.empty())
        return tlsAnswers(port, certificate);
    // Plain first: a TLS gateway refuses it at once, where an earlier build's would wait for the
    // rest of a request line in a handshake.
    return plainAnswers(port) || tlsAnswers(port, {});
}

bool asRoot() { return ::geteuid() == 0; }

namespace {
// In a child of root's: PostgreSQL's user, with its groups and its home, as a login gives them.
bool becomeService()
{
    const passwd* pw = ::getpwnam(serviceUser);
    if (!pw) {
        // getpwnam() may leave errno at 0 for an unknown user, and failChild would then send a 0,
        // which run reads as no failure.
        errno = ENOENT;
        return false;
    }
    // Copied out, as the entry lies in storage that a later user lookup may overwrite.
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const std::string name = pw->pw_name, home = pw->pw_dir;
    // The user changes last: once root's rights are gone, neither the groups nor the group id
    // could be set.
    if (::initgroups(name.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        return false;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("USER", name.c_str(), 1);
    ::setenv("LOGNAME", name.c_str(), 1);
    return true;
}
// In the child, after a step that failed: its errno goes to the parent, then the child ends.
[[noreturn]] void failChild(int errFd)
{
    // _exit() skips the exit handlers and the output buffers copied from the parent, which would
    // otherwise run or be written twice.
    const int why = errno;
    if (errFd >= 0)
        (void)!::write(errFd, &why, sizeof why);
    ::_exit(127);
}
// In the child: its user, standard streams, folder and environment, then the program.
[[noreturn]] void execChild(const Command& command, int outFd, int errFd)
{
    // Comes before the output file is opened, so that file is opened or made with the service
    // user's rights. Where this process is not root, asService changes nothing.
    if (command.asService && asRoot() && !becomeService())
        failChild(errFd);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    int out = null;
    if (command.out == Command::Out::Capture)
        out = outFd;
    else if (command.out == Command::Out::Append && (out = openToWrite(AT_FDCWD, command.file, O_WRONLY | O_CREAT | O_APPEND).fd) < 0)
        failChild(errFd);
    // Capture without a pipe, as launchDetached would pass it, falls back to /dev/null.
    if (out < 0)
        out = null;
    ::dup2(out, 1);
    ::dup2(out, 2);
    // Nothing else this process was handed goes on to the program (as root: to PostgreSQL's
    // user); closed at the exec, so the pipe that tells of a failed one still works until then.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // A path in cwd goes before cwdFd, which is used only when cwd is empty.
    if (!command.cwd.empty() && ::chdir(command.cwd.c_str()) != 0)
        failChild(errFd);
    if (command.cwd.empty() && command.cwdFd >= 0 && ::fchdir(command.cwdFd) != 0)
        failChild(errFd);
    // Set after becomeService, so the command's own values win over its HOME, USER and LOGNAME. A
    // PATH given here is also the one execvp() searches.
    for (const auto& [name, value] : command.env)
        ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : command.argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only when execvp() failed, as it does not return otherwise.
    failChild(errFd);
}
} // namespace

namespace {
// The process and every one below it (a shell's children, initdb's postgres), each held
// stopped as it is found, so that none starts another meanwhile, then killed. It stays in the
// caller's process group, so that a signal to that group (Ctrl-C, timeout) reaches it as before.
void killTree(pid_t pid)
{
    std::vector<pid_t> tree{pid};
    ::kill(pid, SIGSTOP);
    // Repeats until a pass finds nobody new. If 10 is the parent of 11, and 11 of 12, and /proc
    // lists 12 before 11, the first pass adds only 11, the second adds 12 and the third ends the
    // loop.
    for (size_t found = 0; found != tree.size();) {
        found = tree.size();
        eachPid([&](pid_t p) {
            const auto status = readFile("/proc/" + std::to_string(p) + "/status");
            const pid_t parent = status ? parseParentPid(*status) : 0;
            if (parent > 0 && std::find(tree.begin(), tree.end(), parent) != tree.end()
                && std::find(tree.begin(), tree.end(), p) == tree.end()) {
                ::kill(p, SIGSTOP);
                tree.push_back(p);
            }
        });
    }
    // SIGKILL also ends a stopped process, so none has to be resumed first.
    for (pid_t p : tree)
        ::kill(p, SIGKILL);
}

using Clock = std::chrono::steady_clock;
int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative: poll() takes a negative time as waiting without end, so a deadline already
    // passed has to come out as 0.
    return int(std::clamp<long long>(left, 0, INT_MAX));
}
// Waits for the child to end until the deadline: false where it has not by then. Looked at
// often at first, as most tools end at once.
bool waitFor(pid_t pid, Clock::time_point deadline, int& status, pid_t& ended)
{
    // The pauses are 1, 2, 4, 8, 16 and then 20 ms, each cut short at the deadline.
    for (int pause = 1;; pause = std::min(pause * 2, 20)) {
        ended = ::waitpid(pid, &status, WNOHANG);
        // 0 means the child still runs. Any error but EINTR also ends the wait with true, leaving
        // ended at -1, which is why callers compare ended with the pid before they trust status.
        if (ended != 0 && !(ended < 0 && errno == EINTR))
            return true;
        if (msUntil(deadline) == 0)
            return false;
        sleepMs(std::min(msUntil(deadline), pause));
    }
}
} // namespace

bool serviceReaches(const std::string& dir)
{
    // Asked in a child because a process that gave up root cannot take it back. X_OK on a folder
    // is the right to pass through it.
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0)
        ::_exit(becomeService() && ::access(dir.c_str(), X_OK) == 0 ? 0 : 1);
    // As every child, waited for until a deadline: a disk that does not answer holds access().
    int status = 0;
    pid_t ended = 0;
    if (!waitFor(pid, Clock::now() + std::chrono::seconds(30), status, ended)) {
        killTree(pid);
        waitFor(pid, Clock::now() + std::chrono::seconds(5), status, ended);
        return false;
    }
    return ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Fills Outcome in one of three ways: notRun holds the errno when the program could not be
// started, overdue is set when the deadline passed, and otherwise status is the exit code, or -1
// if a signal ended it.
Outcome run(const Command& command)
{
    Outcome outcome;
    int pipeFds[2] = {-1, -1}, errFds[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* fd : {&pipeFds[0], &pipeFds[1], &errFds[0], &errFds[1]})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    };
    // The child's errno, when it cannot become the program, comes on a pipe that exec closes.
    if ((command.out == Command::Out::Capture && ::pipe2(pipeFds, O_CLOEXEC) != 0) || ::pipe2(errFds, O_CLOEXEC) != 0) {
        outcome.notRun = errno;
        closeAll();
        return outcome;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        outcome.notRun = errno;
        closeAll();
        return outcome;
    }
    if (pid == 0)
        execChild(command, pipeFds[1], errFds[1]);
    ::close(errFds[1]);
    errFds[1] = -1;
    // The parent's copies of both write ends have to be closed: while one stays open here, reading
    // would never come to an end.
    if (pipeFds[1] >= 0) {
        ::close(pipeFds[1]);
        pipeFds[1] = -1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(command.deadlineSeconds);
    // Its output and the pipe of a failed exec, until both are closed, or the deadline.
    int why = 0;
    size_t whyRead = 0;
    // Output ends only when every process holding the write end has closed it, so a background
    // process that inherited it prolongs the reading up to the deadline.
    while ((pipeFds[0] >= 0 || errFds[0] >= 0) && !outcome.overdue) {
        // A closed pipe is -1 here; poll() skips negative descriptors and reports nothing for
        // them.
        pollfd fds[2] = {{pipeFds[0], POLLIN, 0}, {errFds[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, msUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            // 0 from poll() is the deadline; a negative result is an error, which ends the reading
            // without marking the command overdue.
            outcome.overdue = ready == 0;
            break;
        }
        char buf[4096];
        if (fds[0].revents) {
            const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
            if (n > 0)
                outcome.output.append(buf, size_t(n));
            else if (n == 0 || errno != EINTR) {
                ::close(pipeFds[0]);
                pipeFds[0] = -1;
            }
        }
        if (fds[1].revents) {
            // The number may arrive in pieces, so each read goes on where the last one ended. Once
            // it is complete, the read asks for zero bytes, returns 0 and closes the pipe.
            const ssize_t n = ::read(errFds[0], reinterpret_cast<char*>(&why) + whyRead, sizeof why - whyRead);
            if (n > 0)
                whyRead += size_t(n);
            else if (n == 0 || errno != EINTR) {
                ::close(errFds[0]);
                errFds[0] = -1;
            }
        }
    }
    closeAll();
    // Only a whole number counts; a successful exec closes the pipe with nothing written, and
    // notRun stays as it was.
    if (whyRead == sizeof why)
        outcome.notRun = why;
    int status = 0;
    pid_t ended = 0;
    if (outcome.overdue || !waitFor(pid, deadline, status, ended)) {
        outcome.overdue = true;
        killTree(pid);
        // Killed, it ends at once, unless the disk it waits on holds it: then it is left.
        waitFor(pid, Clock::now() + std::chrono::seconds(5), status, ended);
        return outcome;
    }
    // A child that failed before its program ended with 127; notRun keeps that from being passed
    // on as the program's own exit code.
    outcome.status = ended == pid && WIFEXITED(status) && !outcome.notRun ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Returns 0 when the fork fails. A failure after that is not reported, as the child gets no error
// pipe: it just ends with 127, so the pid alone does not prove that the program runs. The new
// session keeps a Ctrl-C at the terminal from reaching it.
pid_t launchDetached(const Command& command)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return 0;
    if (pid == 0) {
        ::setsid();
        execChild(command, -1, -1);
    }
    return pid;
}

bool tellsOfFullDisk(const std::string& output)
{
    if (output.find(std::strerror(ENOSPC)) != std::string::npos) // this program's messages are C's
        return true;
    // The tools run in the owner's locale, and write the C library's words in its language.
    const locale_t owners = ::newlocale(LC_MESSAGES_MASK, "", locale_t(0));
    // The empty name takes the language from the environment; where that locale is not installed,
    // only the first comparison counts.
    if (owners == locale_t(0))
        return false;
    const bool found = output.find(::strerror_l(ENOSPC, owners)) != std::string::npos;
    ::freelocale(owners);
    return found;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace instance
