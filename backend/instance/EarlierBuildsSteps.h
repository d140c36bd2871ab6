#pragma once
// What a folder an earlier build ran needs, over a run (EarlierBuilds.cpp; private to
// backend/instance/); the pure decisions are EarlierBuilds.h's.
#include <string>
#include <sys/types.h>

namespace instance {

struct Run;
struct LockFile;

// What an earlier build left that only root can give back, recognised once the folder is
// resolved and before anything in it is looked at: where root ran its backend (r.rootsBase).
void recognizeEarlierBuilds(Run& r);
// Before a start looks for its cluster, what an earlier build left that today's layout has
// no place for is brought to it: a db/ made before initdb, without a cluster, goes.
void bringToTodaysLayout(Run& r);
// Root's command on another user's folder whose backend.conf was lost, its database found by
// the record outside alone.
bool recordLostWhereRootRan(Run& r);
// The owner's command on a folder a gateway ran in, whose backend.conf was lost, where the
// record that may name it outside is closed to the owner: refused, naming whom to ask.
void refuseWhereRecordIsClosed(Run& r);
// Where the owner's command sends the owner to root (refuseWhereRecordIsClosed) and root finds
// no record of the folder outside: the file that shows a gateway ran there; else empty.
std::string ranHereWithoutRecord(Run& r);
// A file of the folder that is root's, as root ran its backend: refused with the way back, so
// that nothing takes the folder for a new one and makes an empty database in place of its books.
[[noreturn]] void refuseRootsFile(Run& r, const std::string& path, bool unreadable);
// The end of the refusal of root's command on the owner's folder root ran: where its database
// lies, and the way back.
std::string rootRanDatabase(Run& r, const std::string& owner);
// The owner's stop of a folder root ran: a gateway running as root (pid other) or a database
// closed to the owner is said, never taken as stopped; where neither is, it returns.
void refuseStopWhereRootRan(Run& r, pid_t other, bool stoppedOwn);
// A lock file of this user's (of the mode given) that an earlier build left open to every user
// is closed to them (0600).
void closeEarlierBuildsLock(const LockFile& lock, unsigned mode);
// The outbox or storage folder, which an earlier build made open to other users, is its owner's
// alone (0700), through no link.
void closeEarlierBuildsFolder(const std::string& dir);
// The owner's status of a folder root ran: whose backend it is, and the way back.
std::string rootRanStatus(Run& r);
// A running cluster is reached where it listens (an earlier build's may listen elsewhere).
void followRunningCluster(Run& r);
pid_t earlierBuildsGateway(Run& r, pid_t named);

} // namespace instance
