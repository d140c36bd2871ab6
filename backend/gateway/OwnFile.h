#pragma once
// The data folder's files are its user's alone: one that another user owns, or that others
// may write, could hold what that user put there, so it is never read.
#include <string>
#include <sys/stat.h>

namespace gateway {

// Empty when the file or folder (its status, as fstat gives it for what is read) is the
// running user's own and no one else may write it; else why not, as a sentence's end
// ("is anna's, not this user's", "may be written by other users (mode 0666)").
std::string notOwn(const struct stat& st);

} // namespace gateway
