#pragma once
// backend.conf and the folder's small files, as backend/common reads and writes them for both
// backend programs (the names the lifecycle uses for them).
#include "common/Conf.h"
#include "common/Files.h"
#include "common/Text.h"

namespace instance {

using common::confGet;
using common::confSet;
using common::eachLine;
using common::endsWith;
using common::openFailure;
using common::modeText;
using common::notOwn;
using common::openNoLinks;
using common::openToWrite;
using common::OwnFile;
using common::readFile;
using common::readOwnFile;
using common::writeAtomically;

// backend.conf as this program writes it: one format, every key in one order, the file written
// whole (backend/common describes it for the gateway's reader too). Its one writer is the run's
// saveConf (ConfSteps.h).
using FolderConf = common::BackendConf;
using common::formatConf;
using common::parseConf;

} // namespace instance
