#pragma once
// The folder's PostgreSQL over a run (Postgres.cpp): whether it runs and answers, its socket,
// its start, and its database made and migrated (private to backend/instance/).
#include "Decide.h"
#include "Folder.h"
#include "Run.h"

#include <string>
#include <sys/types.h>

namespace instance {

PostmasterFacts postmasterFacts(Run& r, pid_t pid);
inline Postmaster postmasterOf(Run& r, pid_t pid) { return postmasterOf(postmasterFacts(r, pid)); }
bool pgRunning(Run& r);
// Why this folder's running PostgreSQL answers nothing, as the start of a sentence (empty
// when nothing shows it does not answer); asked when suspended alone, it asks nothing.
std::string pgSilence(Run& r, bool ask = true);
// The socket the running PostgreSQL listens on, where it is gone (empty: it is there, or cannot
// be looked at): its folder was removed under it, as a logout removes $XDG_RUNTIME_DIR.
std::string lostSocket(Run& r);
void clearStaleLocks(Run& r);
// The socket folder under /tmp the cluster's secret names (empty where it has none yet).
std::string namedSocketDir(Run& r);
// A folder (no link) of this user's, or as root of PostgreSQL's user: one PostgreSQL may listen in.
bool ownsSocketDir(Run& r, const std::string& dir);
void openSocketDir(Run& r);
void startPostgres(Run& r);
[[noreturn]] void cannotReach(Run& r, const std::string& failure);
// What a failure of PostgreSQL's for want of space says: the disk holding its cluster is full.
inline std::string fullDisk(const Run& r) { return "the disk holding " + r.place.base + " is full"; }
void makeDatabase(Run& r);
void applyMigrations(Run& r);

} // namespace instance
