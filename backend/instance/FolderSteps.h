#pragma once
// The data folder over a run (Folder.cpp): resolved, opened, and refused where it is not one
// this command may take (private to backend/instance/).
#include "Decide.h"
#include "common/Files.h"
#include "common/Tls.h"

#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace instance {

struct Run;

void prepareFolder(Run& r);
std::string makeDataFolder(Run& r, const std::string& path);
void refuseAnotherUsersFolder(Run& r);
// No folder on the way to the path is one that another user may change what is in, and no link
// on it one that another user made (common::openParent): the owner's (or root's) alone, or
// sticky. leadsTo: the folder's physical path, named in the refusal of a link as where it leads
// (and given in place of the path, to a command that deletes nothing); reached: common::openParent's.
void refuseOpenParents(Run& r, const std::string& path, uid_t owner, const std::string& leadsTo,
                       std::string* reached = nullptr);
// The folder opened (again, where it was made anew) as r.folderFd.
void openFolder(Run& r);
// True where the folder is empty, and the command's row makes a data folder there.
bool refuseNoDataFolder(Run& r);
// Where it is empty, a start's first file there: the mark (folderKind).
void markFolder(Run& r);
[[noreturn]] void noDataFolder(Run& r, const std::string& why, bool holdsFiles);
void refuseFilesNotTheOwners(Run& r);
// The files of the folder's own names that another user (not root) put there, refused at once
// as that user's; and their names in the folder.
void refusePlantedFiles(Run& r);
std::vector<std::string> plantedNames(Run& r);
void closeFolder(Run& r);
// Someone but the folder's owner may write in it (group or others).
bool othersMayWrite(const Run& r);
void refuseOthersFiles(Run& r);
// A fault of the folder's tls/ (common/Tls.h) said, with the way out; nothing for none.
void refuseTlsFault(Run& r, const common::TlsFault& fault);
// A file of the folder this command does not read or use, and why (common::notOwn's words);
// moved aside (its name ending in asideSuffix, Decide.h), it is never looked at again.
[[noreturn]] void refuseOthersFile(Run& r, const std::string& path, const std::string& why);
// A file of the folder that is a link, no plain file, or larger than any a backend writes there
// (common::readFolderFile's words).
[[noreturn]] void refuseNotRead(Run& r, const std::string& path, const std::string& why);
// A file the command would write, or hand to PostgreSQL or the gateway to write, that is a link
// or no plain file (common::openToWrite's notPlain): refused, named, with the way out.
[[noreturn]] void refuseNotWritten(Run& r, const std::string& path, const std::string& what);
// Such a file, where it is there, opened by that one rule and closed again; any other failure
// is left to the step that writes it.
void refuseUnwritable(Run& r, const std::string& path);
// A file of the data folder, of its cluster's folder or of its records, by the one rule
// (common::readFolderFile): nothing when it is not there or cannot be read; one that is a link,
// no plain file, or larger than any a backend writes is refused, named, with the way out.
std::optional<std::string> folderFile(Run& r, const std::string& path, off_t bound = common::maxFolderFileBytes);
// What it holds, the line breaks at its end trimmed; empty when nothing.
std::string folderValue(Run& r, const std::string& path);
// The pid on its first line (a pid file's: gateway.pid, postmaster.pid); 0 when none.
pid_t firstLinePid(Run& r, const std::string& path);

} // namespace instance
