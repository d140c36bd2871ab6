#pragma once
// What an earlier build's folder needs that today's does not (EarlierBuilds.cpp): the pure
// decisions; the steps over a run are declared with the run's others (Instance_p.h).
#include "Decide.h"

#include <string>

namespace instance {

// An outside cluster named as earlier builds named it: outsideRoot/<pathHash of its folder>.
bool isEarlierBuildsOutsideName(const std::string& base);
// Where an earlier build put the cluster of the folder at data when it made it outside.
std::string earlierBuildsOutsideBase(const std::string& data);
// The record of the outside cluster at base as read, or, where it holds none (an earlier
// build's), the folder told by its name (a hash of its folder's path) or by the outbox's path
// backend.conf holds once a gateway has started.
Record withEarlierBuildsFolder(Record read, const std::string& base, const std::string& data, const std::string& outbox);

} // namespace instance
