// adopt: this folder made the one folder of the database it records outside it.
#include "Cluster.h"
#include "CommandSteps.h"
#include "ConfSteps.h"
#include "Decide.h"
#include "FolderSteps.h"
#include "Postgres.h"
#include "Run.h"
#include "System.h"

namespace instance {

// "This folder is the one to keep": the database its backend.conf records outside the folder
// gets this folder as its own, by path and identity. Refused while another folder runs it.
void cmdAdopt(Run& r)
{
    AdoptFacts f;
    f.recorded = !r.settings.clusterBase.empty();
    f.hasCluster = isFile(r.place.pgVersion);
    f.inFolder = r.place.base == r.folder.db && r.cluster.linkedTo.empty();
    f.runs = isFile(r.place.postmasterPid)
        && postmasterOf(r, firstLinePid(r, r.place.postmasterPid)) != Postmaster::Stale;
    f.claimedHere = r.cluster.refusal.empty();
    const Record rec = recordOf(r, r.place.base);
    const std::string other = rec.path.empty() ? std::string("DIR") : rec.path;
    switch (adoptAnswer(f)) {
    case AdoptAnswer::NothingRecorded:
        die("nothing to adopt: " + r.folder.path + " records no database (scripts/backend start makes one).");
    case AdoptAnswer::Missing:
        die("nothing to adopt: the database " + r.folder.path + " records in " + r.settings.clusterBase
            + " is missing. No empty database is made in its place.");
    case AdoptAnswer::InTheFolder:
        if (r.cluster.adopt == Adopt::Conf)
            recordCluster(r, r.place.base);
        note("the database of " + r.folder.path + " is in the folder (" + r.place.base + "): it is this folder's own already");
        return;
    case AdoptAnswer::RunsForAnother:
        die("adopt refused: the database in " + r.place.base + " is running for " + other
            + ", which claims it; nothing was changed. Stop that folder first (scripts/backend stop --data " + other
            + "), then adopt again.");
    case AdoptAnswer::Record:
        break;
    }
    if (!writeRecord(r, r.place.base))
        die("could not record " + r.folder.path + " as the folder of the database in " + r.place.base + "; nothing was changed.");
    note(r.folder.path + " is now the folder of the database in " + r.place.base
         + (rec.path.empty() || rec.path == r.folder.path ? std::string() : " (it was " + rec.path + "'s)")
         + "; start it with scripts/backend start --data " + r.folder.path);
}

} // namespace instance
