#pragma once
// backend.conf over a run: read again, and written by its one writer (private to backend/instance/).
#include "Conf.h"
#include "Decide.h"
#include "Run.h"
#include "System.h"
#include "common/Files.h"

#include <string>

namespace instance {

// Never one another user put in the folder, or one others may write (refuseOthersFile).
void reloadConf(Run& r);
// The one writer of backend.conf: the whole file, in its one format.
inline void saveConf(Run& r, const FolderConf& next)
{
    const std::string text = formatConf(next);
    // In the folder as it was checked: never its path again.
    const std::string why = r.folderFd >= 0 ? common::writeAtomicallyAt(r.folderFd, baseName(r.folder.conf), text)
                                            : writeAtomically(r.folder.conf, text);
    if (const int error = errno; !why.empty())
        dieOfError("could not write " + r.folder.conf + " (" + why + "); it is as it was.", error,
                   "Free some space or make the folder writable, then run the command again.");
    // Hand edits the file's one format has no place for are said, never dropped unsaid.
    std::string dropped;
    for (const common::UnkeptLine& line : common::unkeptLines(r.confText))
        dropped += (dropped.empty() ? "" : "; ") + (common::nthLine(line.number) + " (" + line.text + ") " + line.why);
    if (!dropped.empty())
        note(r.folder.conf + " was written anew without the lines it does not keep: " + dropped + ".");
    r.settings = next;
    r.confText = text;
}
// Where the folder's cluster lies (and its stamp, where one is given).
inline void recordCluster(Run& r, const std::string& at, const std::string& id = {})
{
    FolderConf next = r.settings;
    next.clusterBase = at;
    if (!id.empty())
        next.clusterId = id;
    saveConf(r, next);
}
// The port asked for: --port, else backend.conf's, else the default; in the one form
// (common::portSettingText) wherever it is a setting, so 08080 is kept and compared as 8080.
inline std::string portSetting(const Run& r)
{
    const std::string p = r.opt.port.empty() ? r.settings.port : r.opt.port;
    if (p.empty())
        return defaultPort;
    const std::optional<int> port = common::parsePortSetting(p);
    return port ? common::portSettingText(*port) : p; // none: refused as it is written
}

} // namespace instance
