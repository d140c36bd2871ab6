#pragma once
// What an earlier build's folder needs that today's does not (EarlierBuilds.cpp): the pure
// decisions; the steps over a run are EarlierBuildsSteps.h's.
#include "Decide.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace instance {

// An outside cluster named as earlier builds named it: outsideRoot/<pathHash of its folder>.
bool isEarlierBuildsOutsideName(const std::string& base);
// Where an earlier build put the cluster of the folder at data when it made it outside.
std::string earlierBuildsOutsideBase(const std::string& data);
// The record of the outside cluster at base as read, or, where it holds none (an earlier
// build's), the folder told by its name (a hash of its folder's path) or by the outbox's path
// backend.conf holds once a gateway has started.
Record withEarlierBuildsFolder(Record read, const std::string& base, const std::string& data, const std::string& outbox);

// The header the builds before the lifecycle program's own wrote first in backend.conf.
bool isEarlierBuildsConfHeader(std::string_view line);
// backend.conf exactly as an earlier build left it before it wrote the file whole with its
// header: the cluster's place (its folder's db/, wherever the folder was then, or one named by
// that build outside), then its stamp where that build made one.
bool isEarlierBuildsConf(std::string_view text);

// Which folder an outside cluster is, where its record holds no identity (an earlier build's,
// read with withEarlierBuildsFolder): this one (recorded with its identity at the start), one
// moved here, or a refusal where it may be a copy.
void resolveEarlierBuildsRecord(const ClusterFacts& f, const Record& rec, Cluster& c);
// The refusal of a cluster closed to this user, PostgreSQL's user's as root ran the folder.
std::string rootRanClusterRefusal(const ClusterFacts& f, const std::string& base, const std::string& closedTo);

// An earlier start that sorted the migrations by the locale's collation applied
// 0017_ledger_sums_inlined.sql before its base, whose create was then refused, so the folder
// stopped there at every start. Undoing what the inlined file made and applying the pair in
// byte order gives what a fresh start has: the inlined body with the base's grants.
struct SchemaRepair {
    std::string base, inlined;      // as recorded, e.g. migrations/0017_ledger_sums.sql
    std::vector<std::string> undo;  // run before the pair, in the same transaction
};
// The repair the schema's record (file -> checksum) needs, if any.
std::optional<SchemaRepair> earlierStartsSchemaRepair(const std::map<std::string, std::string>& applied);

// What a command of the folder's owner finds where root ran the folder's backend with an earlier
// build and its backend.conf was lost: the record of its database outside is PostgreSQL's
// user's, which the owner cannot read.
struct ClosedRecordFacts {
    bool confRecordsCluster = false; // backend.conf records a cluster_base (or cannot be read)
    bool dbThere = false;            // the folder has a db/
    std::vector<std::string> entries; // the names in the folder
    bool recordFound = false;        // a record outside that this user can read names the folder
    bool outsideClosed = false;      // outsideRoot cannot be listed, or holds a cluster closed to this user
};
// Where a gateway ran in the folder (it leaves its log, its secret or the demo user's mark), and
// neither backend.conf, nor db/, nor a record this user can read says where its database is,
// one closed to this user outside may be it: no empty database is made in its place.
bool mayBeRecordedWhereClosed(const ClosedRecordFacts& facts);
// The file of those that shows a gateway ran in the folder (empty: none).
std::string ranHereMark(const std::vector<std::string>& entries);

// How the owner gets back a folder whose backend root ran (an earlier build let root run a
// folder of another user's, PostgreSQL as its own user): root stops it, then gives the folder,
// and the cluster where it lies outside, back to the owner. The end of a sentence. Without a
// base (backend.conf closed to the owner), it names the one backend.conf records.
std::string handBackWay(const std::string& data, const std::string& owner, const std::string& base);

} // namespace instance
