#pragma once
// The data folder over a run (Folder.cpp): resolved, opened, and refused where it is not one
// this command may take (private to backend/instance/).
#include <string>
#include <sys/types.h>

namespace instance {

struct Run;

void prepareFolder(Run& r);
std::string makeDataFolder(Run& r, const std::string& path);
void refuseAnotherUsersFolder(Run& r);
// No folder on the way to the path is one that another user may change what is in, and no link
// on it one that another user made (common::openParent): the owner's (or root's) alone, or
// sticky. real: the folder's physical path, given in the refusal of a link in place of the path.
void refuseOpenParents(Run& r, const std::string& path, uid_t owner, const std::string& real);
// The folder opened (again, where it was made anew) as r.folderFd.
void openFolder(Run& r);
void refuseNoDataFolder(Run& r);
[[noreturn]] void noDataFolder(Run& r, const std::string& why, bool holdsFiles);
void refuseFilesNotTheOwners(Run& r);
void closeFolder(Run& r);
// Someone but the folder's owner may write in it (group or others).
bool othersMayWrite(const Run& r);
void refuseOthersFiles(Run& r);
// A file of the folder this command does not read or use, and why (common::notOwn's words);
// moved aside (its name ending so), it is never looked at again.
inline constexpr const char* asideSuffix = ".aside";
[[noreturn]] void refuseOthersFile(Run& r, const std::string& path, const std::string& why);
// A file of the folder larger than any a backend writes there (common::readOwnFile's words).
[[noreturn]] void refuseTooLarge(Run& r, const std::string& path, const std::string& why);

} // namespace instance
