#pragma once
// What the lifecycle observes of this machine (processes, files, ports) and how it runs the
// tools it needs (initdb, pg_ctl, psql, useradd, the gateway): by fork and exec, never a shell;
// as root, PostgreSQL's are run as its user by the child itself.
#include "Conf.h"
#include "common/Accounts.h"
#include "common/ProcNet.h"
#include "common/Random.h"

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace instance {

// --- files ---
bool exists(const std::string& path);
bool isDir(const std::string& path);
bool isFile(const std::string& path);
// Device and inode ("dev:ino", decimal) of the path, following links; empty when it is not there.
std::string identityOf(const std::string& path);
// Both name the same file (test -ef).
bool sameFile(const std::string& a, const std::string& b);
// The physical path of an existing folder (no links, no dots); empty when it cannot be resolved.
std::string physicalPath(const std::string& path);
std::string dirName(const std::string& path);
std::string baseName(const std::string& path);
// mkdir -p, each folder it makes of exactly the mode, whatever the umask (another user who may
// write in a folder on the way could put another in the data folder's place); empty on success,
// else why the step that failed could not be made, as a sentence's part.
std::string makeDirs(const std::string& path, unsigned mode = 0700);
// The file system holding the path is mounted read-only.
bool onReadOnlyDisk(const std::string& path);
// Why the folder at the path could not be made (its errno), as a sentence's part naming it;
// errno is left as that error, for a caller that tells a full disk apart.
std::string makeFailure(int error, const std::string& path);
// rm -rf, from the folder that holds it and through what was opened (common/Changes.h), so
// that nothing a link put on the way leads to is deleted; false when something could not be removed.
bool removeAll(const std::string& path);
// rm -rf of the path but for the file keep and the folders on the way to it (all of it when
// keep lies elsewhere or is empty).
bool removeAllBut(const std::string& path, const std::string& keep);
// The value of $XDG_RUNTIME_DIR where only this user makes names in it: an absolute, plain path
// of a folder (no link) of this user's, closed to others; else empty.
std::string privateRuntimeDir(const char* value);
// A folder with nothing in it.
bool isEmptyDir(const std::string& path);
// The names in the folder (hidden ones too), sorted; none when it cannot be read.
std::vector<std::string> namesIn(const std::string& dir);
std::string ownerName(const std::string& path);
using common::userName;
// Another user whose folder at the path this user may not look into (its owner's name; "another
// user" where even the folder above is closed); empty when this user may, the folder is this
// user's, or nothing is there.
std::string closedTo(const std::string& dir);
// Gives the file or folder (and, when whole, all in it) to PostgreSQL's user, links as links,
// never what they name, each as opened (common/Changes.h); empty on success, else what failed.
std::string giveToService(const std::string& path, bool whole = false);
// The first file under the folder that has another name too (a link count above one, as cp -al
// leaves both copies' files), without following links; empty when there is none.
std::string sharedFile(const std::string& dir);
// Every file the lifecycle writes is opened by openToWrite (Conf.h), and every one it deletes or
// changes the mode or owner of goes by common/Changes.h.

// --- processes ---
bool alive(pid_t pid);               // running (a zombie holds no port or file)
bool suspended(pid_t pid);           // stopped by a signal (kill -STOP) or a tracer
std::string exeOf(pid_t pid);        // readlink of /proc/P/exe ("" when it cannot be read)
bool cwdReadable(pid_t pid);
std::vector<std::string> cmdlineOf(pid_t pid);
using common::commOf;
// The user the process runs as; -1 when it is gone.
uid_t processOwner(pid_t pid);
// The running processes of the user.
std::vector<pid_t> processesOf(uid_t uid);
// The running processes the process started (those this user may look into).
std::vector<pid_t> childrenOf(pid_t parent);

// --- ports and locks ---
// The inodes of sockets listening on the port for the host it is used at, and whether a process
// holds one (common/ProcNet.h, as the gateway reads them).
using common::listenersOn;
using common::listensOn;
// The processes holding the socket (those this user may look into).
using common::socketHolders;
// The processes /proc/locks lists as holding a FLOCK on the file (by device and inode).
std::vector<pid_t> flockHolders(const std::string& path);
// ... on the file of that status.
std::vector<pid_t> flockHolders(const struct stat& file);
// The folder whose gateway.lock the process holds a FLOCK on (its path now), if any.
std::string lockedGatewayFolder(pid_t pid);
// Any HTTP status line from 127.0.0.1:port: over TLS, from the holder of that certificate (PEM)
// alone where one is given; else over TLS from whatever certificate (a gateway of this build's
// that runs already) or in plain HTTP (an earlier build's).
bool httpAnswers(int port, const std::string& certificate = {});

// --- running tools ---
struct Command {
    std::vector<std::string> argv;
    std::string cwd{};
    int cwdFd = -1;                          // else the folder open at this descriptor (a folder checked before)
    bool asService = false;                  // as PostgreSQL's user (root only)
    enum class Out { Null, Capture, Append } out = Out::Null;
    std::string file{};                      // for Append: stdout and stderr both go there
    std::vector<std::pair<std::string, std::string>> env{}; // added to the environment
    // No tool is waited for without end (one may wait on a named pipe put where it reads, or on a
    // disk that does not answer): past this, it and every process it started are killed.
    int deadlineSeconds = 30;
};
struct Outcome {
    int status = -1; // the exit code, -1 when it could not run or was killed
    std::string output; // stdout and stderr, when captured
    int notRun = 0;  // the errno why the program could not be run (0: it ran)
    bool overdue = false; // it did not end by its deadline, and was killed with what it started
};
// Runs the command and waits for it until its deadline.
Outcome run(const Command& command);
// Starts the command in a session of its own without waiting; its pid (0 when it failed).
pid_t launchDetached(const Command& command);

// PostgreSQL's system user when run as root.
inline constexpr const char* serviceUser = "telmora-db";
bool asRoot();
// PostgreSQL's user may search the folder and every one above it (its own access(), as root).
bool serviceReaches(const std::string& dir);

// A tool's output says a write failed for want of space (in English or in the owner's language).
bool tellsOfFullDisk(const std::string& output);

void sleepMs(int ms);
using common::randomBytes;
using common::randomHex;
using common::sha256Hex;

} // namespace instance
