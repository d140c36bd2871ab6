#pragma once
// The files of a data folder as both programs open and write them: never through a link, a
// small file written whole as a new file renamed into place.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace common {

// Opens a file of a data folder or a cluster's folder, never through a link: a link at the path
// is refused (ELOOP), not followed; closed on exec. -1 and errno when it cannot.
int openNoLinks(const std::string& path, int flags, unsigned mode = 0600);
// The same, by its name in the folder open at dir (AT_FDCWD: the path as given), so that a
// program that checked the folder works in that folder, never through its path again.
int openNoLinksAt(int dir, const std::string& name, int flags, unsigned mode = 0600);
// Why a file could not be opened or written (its errno), as a sentence's part: a link is named
// as one, a full disk or one mounted read-only as such.
std::string openFailure(int error);

// The one rule every file of a data folder or of a cluster's folder is opened by to be written,
// by this program or by the one it hands the file to as its output (PostgreSQL's log, the
// gateway's): never through a link, never waiting (a named pipe holds its writer until someone
// reads), and only a plain file, or one made new there. A pipe, a device or a socket in its place
// is written into by no one: it is refused without being opened where it is seen before, and
// by its status once opened. O_NOCTTY, and closed on exec.
struct Opened {
    int fd = -1;
    int error = 0; // its errno when it failed (ENXIO: no plain file, ELOOP: a link)
    // Where a link or no plain file is there, what it is, as a sentence's end after its path
    // ("is a named pipe, no plain file"), as readFolderFile's notPlain says it.
    std::string notPlain;
    // Why it failed, as openFailure words it.
    std::string failure() const;
};
Opened openToWrite(int dir, const std::string& name, int flags, unsigned mode = 0600);

// Writes the file as a new path.tmp, flushed to disk, then renamed over path (a link at path is
// replaced, never written through). Empty on success, else why it failed (and errno its error);
// path.tmp is gone either way and path is as it was.
std::string writeAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0600);
// The same, name.tmp and name in the folder open at dir.
std::string writeAtomicallyAt(int dir, const std::string& name, std::string_view bytes, unsigned mode = 0600);

// Makes the file name in the folder open at dir with the bytes, whole or not at all, where no file
// of that name is there: no other program ever sees it half written, nor under another name.
// 0, or the errno why not (EEXIST: one is there, and it is left as it is).
int makeNewAt(int dir, const std::string& name, std::string_view bytes, unsigned mode = 0600);

// A file of no data folder (the system's own under /proc, the checkout's): its bytes, or
// nothing when it cannot be read. Every file of a data folder is read by readFolderFile.
std::optional<std::string> readFile(const std::string& path);

// A file or folder of a data folder is its user's alone to write: one that another user owns,
// or that others may write, could hold what another user put there. Empty when its status (as
// fstat gives it for what is read) is the running user's own and no one else may write it;
// else why not, as a sentence's end ("is anna's, not this user's", "may be written by other
// users (mode 0666)").
// rootToo: root's is taken as the user's own (a file the application reads, which root may
// have set up for it).
std::string notOwn(const struct stat& st, bool rootToo = false);
// A mode as chmod takes it ("0755").
std::string modeText(unsigned mode);

// The most a file of a data folder that either program reads holds (backend.conf, jwt-secret):
// far more than a backend writes there, so that one another put in its place is never read
// into memory whole.
inline constexpr off_t maxFolderFileBytes = 64 * 1024;

// A folder on the way to a data folder (/ included) lets whoever may change what is in it put a
// folder of their own in the data folder's place while a program works there, and make it write
// in theirs: one another user owns, or one that others may write and that is not sticky (a
// sticky folder, as /tmp, lets no one rename what is not theirs). Root and the data folder's
// owner are trusted, as OpenSSH trusts them for the folders above a key.
struct ParentFacts {
    uid_t owner = 0;
    unsigned mode = 0;
    std::string group;          // its group's name
    bool groupHasOthers = false; // a user but root and the folder's owner is in its group
};
// Both empty when no one but root and the owner may change what is in the folder at the path;
// else `which` says why, as a clause after its path ("which other users may write in (mode
// 0777) ..."), and `fix` is the command that closes it, where one does (none where the folder
// is another user's: only moving the data folder away helps).
struct ParentFault {
    std::string which;
    std::string fix;
};
ParentFault parentFault(const std::string& path, const ParentFacts& facts, uid_t owner);
// A link on the way to a data folder is followed only where root or the user who runs the
// command made it: whoever made one may point it at another folder at will (another user's link
// in /tmp at the owner's books), as the kernel's fs.protected_symlinks refuses to follow one in
// a folder open to all. Empty where it may be followed; else why not, as a clause after its path.
std::string linkFault(uid_t linkOwner, uid_t runner);
struct OpenParent {
    std::string path; // the folder others may change what is in, or the link another user made
    ParentFault fault;
    std::string linkTo; // where path is such a link: what it names
    std::string below;  // where path is such a folder: the rest of the path in it, as walked (no "..")
};
// The outermost folder on the way to the path (not the path itself) that someone but root and
// the owner may change what is in, or the first link on the way that the runner may not follow
// (linkFault), the last name included; none when there is no such folder or link. The path is
// walked as the system resolves it, each link followed to what it names; where a name on the way
// is not there (yet), nothing below it is looked at. reached, where given: the physical path the
// walk came to (no link, no dots), for the path to be used by; empty where it came to no end.
// ownFolder, where given, ends the walk at a folder it names (by its physical path): what lies
// below one of the owner's own is judged by the rules of that folder, not these.
std::optional<OpenParent> openParent(const std::string& path, uid_t owner, uid_t runner = ::geteuid(),
                                     std::string* reached = nullptr,
                                     const std::function<bool(const std::string& at)>& ownFolder = {});

struct OwnFile {
    std::optional<std::string> bytes; // what it holds, when it is there and may be read
    std::string notPlain; // why it is not read, when it is there: a link, or no plain file
    std::string notOwn;   // why it is not read (readOwnFile), when it is there and is not the user's own
    std::string tooLarge; // why it is not read, when it holds more than a file of a data folder does
    long owner = -1;      // its owner's uid, when it is there
    // Why it is not read, as a sentence's end; empty when nothing refused it.
    std::string notRead() const { return !notPlain.empty() ? notPlain : !notOwn.empty() ? notOwn : tooLarge; }
};
// The one rule every file of a data folder, of its cluster's folder and of its records is read
// by, whoever's it is: opened never through a link and without blocking (what is there may be a
// pipe or a device another user put in its place), and read from the descriptor whose status
// was checked (a plain file no larger than the bound), so that what is read is the file found
// so. Neither bytes nor a reason: it is not there, or it cannot be read.
OwnFile readFolderFile(const std::string& path, off_t bound = maxFolderFileBytes);
// The same, for a file that must be the user's own: no one else may write it either.
OwnFile readOwnFile(const std::string& path, off_t bound = maxFolderFileBytes, bool rootToo = false);
// What a file of that status is, where it is no plain file, as a sentence's end ("is a named
// pipe, no plain file"); empty for a plain file.
std::string notPlain(const struct stat& st);

} // namespace common
