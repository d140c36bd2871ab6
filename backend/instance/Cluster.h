#pragma once
// The folder's PostgreSQL cluster over a run (Cluster.cpp): where it lies, its record outside,
// made, configured and repaired (private to backend/instance/).
#include "Decide.h"
#include "Run.h"
#include "System.h"

#include <string>
#include <vector>

namespace instance {

void ensureServiceUser(Run& r);
bool serviceReaches(Run& r, const std::string& dir);
// PostgreSQL's program by its full path, as PostgreSQL's user; one that cannot be run at all
// is named, and the command ends there. file: where its output goes (Command::Out::Append).
Outcome asPg(Run& r, std::vector<std::string> argv, const std::string& cwd = {}, Command::Out out = Command::Out::Null,
             int cwdFd = -1, const std::string& file = {}, int deadlineSeconds = 30);
// The same for the command as given (its program named as in the bin folder). pg_ctl and
// pg_controldata open the cluster's files blocking, so each of those they (and the server pg_ctl
// starts) open is read by the rule first; one that does not end by its deadline is killed with
// what it started, and the command ends saying so.
Outcome runPg(Run& r, Command command);
// The files of the cluster's data directory PostgreSQL's tools open, each read by the rule
// (folderFile): one that is a link, no plain file or larger than any PostgreSQL writes there
// is refused, named, with the way out.
void refuseUnreadableCluster(Run& r);
// A tool that did not end by its deadline (Outcome::overdue) ends the command, naming it.
void refuseOverdue(Run& r, const Command& command, const Outcome& outcome, const std::string& program);
Record recordOf(Run& r, const std::string& b);
// A cluster outside whose record names this folder by path and identity, or by path alone as an
// earlier build's did, or whose name does (empty: none).
std::string recordedOutside(Run& r);
bool writeRecord(Run& r, const std::string& b);
void resolve(Run& r);
inline void connectAt(Run& r, const std::string& dir, int port)
{
    r.serverAt = "host=" + conninfoValue(dir) + " port=" + std::to_string(port);
    r.ownerConninfo = r.serverAt + " dbname=telmora user=postgres";
    r.restConninfo = r.serverAt + " dbname=telmora user=authenticator";
}
void claimCluster(Run& r);
void finishCutShortCreation(Run& r);
// What a start cut short left making the cluster in dir (initdb, and the PostgreSQL it runs,
// orphaned when the lifecycle program alone was killed) is ended, named by its pid, before dir
// is removed.
void endOrphanedMaking(Run& r, const std::string& dir);
void repairHalfMade(Run& r);
// PostgreSQL's settings file, which its owner may add to: far more than initdb writes.
constexpr off_t maxSettingsBytes = 1 << 20;
// dir: the cluster's data directory; at, where given, that folder open.
void configureCluster(Run& r, const std::string& dir, int at = -1);
// Its PostgreSQL was started without --ephemeral, as a start marks in its postgresql.conf.
bool keptWithoutEphemeral(Run& r);
void markKept(Run& r);
void removeOrphans(Run& r);
void initCluster(Run& r);
// The folder that holds the path, where it lies in the data folder or in the cluster's folder,
// opened from that folder without following a link on the way (common::openFolderAt): as root,
// the cluster's folders are PostgreSQL's user's, who may exchange one for a link at any moment.
// Elsewhere, as the system resolves the path to that folder, which is itself no link. Its
// descriptor (the caller closes it), the last name in name; -1 where it cannot be opened.
int openHolder(Run& r, const std::string& path, std::string& name);
// The file or folder at the path deleted from the folder that holds it (common::removeAt): 0,
// or the errno of what is left.
int removeIn(Run& r, const std::string& path);

} // namespace instance
