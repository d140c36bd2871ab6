#pragma once
// The folder's PostgreSQL over a run (Postgres.cpp): whether it runs and answers, its socket,
// its start, and its database made and migrated (private to backend/instance/).
#include "Decide.h"
#include "Folder.h"
#include "Run.h"
#include "common/Files.h"

#include <optional>
#include <string>
#include <vector>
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
// The first lines of the running PostgreSQL's postmaster.pid (at most five): its pid, the data
// directory and port it started with, and its first socket folder.
std::vector<std::string> postmasterLines(Run& r);
// A path PostgreSQL took as it started (its data directory, its socket folder), which it acts
// through as it stops: it removes its socket and the socket's lock there, and writes its
// shutdown by it. Where the folder was moved while it ran, another user may have put a folder or
// a link of their own at that path, with another cluster's socket in it. Walked by the rule
// --data is walked by (common::openParent), as far as this folder or its cluster's folder: the
// folder others may change what is in, or another user's link, on the way; none where it may be
// followed.
std::optional<common::OpenParent> othersOnTheWay(Run& r, const std::string& path);
// Why the folder's running PostgreSQL is not stopped through the paths it started with, as a
// sentence that says what was done (done: "Nothing was stopped: ...") and the way out; empty where
// those paths lead to no folder or link another user placed.
std::string recordedWayFault(Run& r, const std::string& done);
// pg_ctl stop (fast) of the folder's PostgreSQL, which writes its shutdown where it started:
// where the folder was moved while it ran, by a link for the stop from there (movedDataBridge).
// pg_ctl's exit code.
int stopPostgres(Run& r, const std::string& wait = "60");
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
