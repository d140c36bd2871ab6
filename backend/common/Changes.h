#pragma once
// The one rule everything a program deletes in a folder, or changes the mode or owner of, goes
// by: from a folder it opened without following a link, by a name in that folder, and on what it
// opened there, never through a path walked again. Whoever may rename in a folder (another user
// in one left open to others, PostgreSQL's user in its own) can exchange a folder for a link at
// any moment; what was opened stays what it was, so nothing a link leads to is touched.
#include <string>
#include <sys/types.h>
#include <vector>

namespace common {

// Opens the folder at path (a name, or names joined by '/') in the folder open at dir, never
// through a link on the way nor at its end, and never above dir (no "..", no absolute path):
// openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS where the kernel has it, else name by name
// with O_NOFOLLOW. Closed on exec. -1 and errno (ENOTDIR: no folder, a link at its end too;
// ELOOP: a link on the way; EXDEV: a name leads above dir).
int openFolderAt(int dir, const std::string& path);

// A folder opened by path (the way to it as the system resolves it), and a name in it: where a
// rule of these is given a path, it acts on its last name in the folder that holds it.
struct At {
    int dir = -1; // -1 where the folder that holds it could not be opened (errno kept in error)
    std::string name;
    int error = 0;
    explicit At(const std::string& path);
    At(const At&) = delete;
    At& operator=(const At&) = delete;
    ~At();
};

// The names in the folder open at dir (hidden ones too, no "." nor ".."), sorted; none where
// it cannot be read.
std::vector<std::string> namesAt(int dir);

// Deletes name in the folder open at dir, and where it is a folder all it holds first, each
// folder opened as openFolderAt opens it and emptied through what was opened: a link goes as a
// link, and a folder exchanged for a link meanwhile is emptied where it went, never where the
// link leads. 0 (also where nothing is there), or the errno of the first thing left.
int removeAt(int dir, const std::string& name);
// The same by path: its last name in the folder that holds it.
int removeTree(const std::string& path);

// The mode of the file or folder name in the folder open at dir, set on what was opened there
// (never through a link, nor waiting on a named pipe): 0, or the errno why not (ELOOP: a link).
int changeModeAt(int dir, const std::string& name, unsigned mode);
// Its owner (gid_t(-1): its group kept), and where whole and it is a folder, of all it holds,
// each opened as it is (a link as a link, never what it names): 0, or the first errno.
int changeOwnerAt(int dir, const std::string& name, uid_t uid, gid_t gid, bool whole = false);

// Makes the folder name in the folder open at dir and sets its mode on the folder made, whatever
// the umask: its descriptor (closed on exec), or -1 and errno. One that is there already is
// opened as it is, its mode untouched (made is false); one that is no longer this user's once
// opened (another put there in its place) is refused (EEXIST).
int makeFolderAt(int dir, const std::string& name, unsigned mode, bool* made = nullptr);

} // namespace common
