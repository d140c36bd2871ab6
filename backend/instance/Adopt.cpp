// adopt: this folder made the one folder of the database it records outside it.
#include "Instance_p.h"
#include "Commands.h"
#include "Database.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <regex>
#include <termios.h>
#include <unistd.h>

namespace instance {

// "This folder is the one to keep": the database its backend.conf records outside the folder
// gets this folder as its own, by path and identity. Refused while another folder runs it.
void Instance::cmdAdopt()
{
    AdoptFacts f;
    f.recorded = !settings.clusterBase.empty();
    f.hasCluster = isFile(place.pgVersion);
    f.inFolder = place.base == folder.db;
    f.runs = isFile(place.postmasterPid)
        && postmasterOf(firstLinePid(place.postmasterPid)) != Postmaster::Stale;
    f.claimedHere = cluster.refusal.empty();
    const Record rec = recordOf(place.base);
    const std::string other = rec.path.empty() ? std::string("DIR") : rec.path;
    switch (adoptAnswer(f)) {
    case AdoptAnswer::NothingRecorded:
        die("nothing to adopt: " + folder.path + " records no database (scripts/backend start makes one).");
    case AdoptAnswer::Missing:
        die("nothing to adopt: the database " + folder.path + " records in " + settings.clusterBase
            + " is missing. No empty database is made in its place.");
    case AdoptAnswer::InTheFolder:
        if (cluster.adopt == Adopt::Conf)
            recordCluster(place.base);
        note("the database of " + folder.path + " is in the folder (" + place.base + "): it is this folder's own already");
        return;
    case AdoptAnswer::RunsForAnother:
        die("adopt refused: the database in " + place.base + " is running for " + other
            + ", which claims it; nothing was changed. Stop that folder first (scripts/backend stop --data " + other
            + "), then adopt again.");
    case AdoptAnswer::Record:
        break;
    }
    if (!writeRecord(place.base))
        die("could not record " + folder.path + " as the folder of the database in " + place.base + "; nothing was changed.");
    note(folder.path + " is now the folder of the database in " + place.base
         + (rec.path.empty() || rec.path == folder.path ? std::string() : " (it was " + rec.path + "'s)")
         + "; start it with scripts/backend start --data " + folder.path);
}

} // namespace instance
