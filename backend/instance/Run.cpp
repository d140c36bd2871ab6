// One command's run: the folder resolved and locked as its row of the table says, then the
// command; a start refused or failed undoes what it began.
#include "Run.h"

#include "Cluster.h"
#include "CommandSteps.h"
#include "Commands.h"
#include "EarlierBuildsSteps.h"
#include "FolderSteps.h"
#include "Instance.h"
#include "Locks.h"
#include "Postgres.h"
#include "System.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace instance {

namespace {

// The failure's word, for the launch that asked for it, into the file it made for that, by the
// one rule files are written by (a link or no plain file there is left alone).
void writeReason(const char* file, StartOutcome reason)
{
    const common::Opened opened = common::openToWrite(AT_FDCWD, file, O_WRONLY | O_CREAT | O_TRUNC);
    if (opened.fd < 0)
        return;
    const std::string line = std::string(common::wordOf(reason)) + "\n";
    // Not written, the launch takes it for any other reason: the sentence said stays the one.
    [[maybe_unused]] const ssize_t written = ::write(opened.fd, line.data(), line.size());
    ::close(opened.fd);
}

} // namespace

void undo(Run& r, const std::string& keep)
{
    if (!r.opt.row->starts)
        return;
    if (r.startedPostgres && pgRunning(r))
        asPg(r, {"pg_ctl", "-D", r.place.pgdata, "-m", "fast", "-w", "stop"}, {}, Command::Out::Null, -1, {}, 90);
    if (r.madeSockdir)
        ::rmdir(r.place.sockdir.c_str());
    // The mark goes again where the start recorded nothing in it.
    if (r.markedFolder && !r.createdFolder && r.folderFd >= 0
        && common::readFolderFile(r.folder.conf).bytes == formatConf({})) {
        ::unlinkat(r.folderFd, baseName(r.folder.conf).c_str(), 0);
        // And the lock the empty folder gained, while it is held: a command waiting for it takes
        // it anew, as after a refused start that removed the folder it made.
        if (r.lockFd >= 0)
            ::unlinkat(r.folderFd, baseName(r.folder.lock).c_str(), 0);
    }
    if (!r.createdFolder || r.folder.path.empty())
        return;
    if (r.madeCluster && r.place.base != r.folder.db)
        removeAllBut(r.place.base, keep);
    removeAllBut(r.createdTop.empty() ? r.folder.path : r.createdTop, keep);
}

int runInstance(Run& r)
{
    const CommandRow& command = *r.opt.row;
    r.root = asRoot();
    if (command.asksPostgres) {
        const Command ask{.argv = {"pg_config", "--bindir"}, .out = Command::Out::Capture};
        const Outcome config = instance::run(ask);
        refuseOverdue(r, ask, config, "pg_config (the first on the PATH)");
        r.pgbin = config.status == 0 ? trimNewlines(config.output) : "";
        if (r.pgbin.empty() || r.pgbin.find('\n') != std::string::npos)
            r.pgbin = "/usr/lib/postgresql/15/bin";
    }
    // A gateway given that cannot run is said before a folder, a cluster or a schema is made for it,
    // and before status compares the running one with it.
    if (!r.opt.gateway.empty() && (!isFile(r.opt.gateway) || ::access(r.opt.gateway.c_str(), X_OK) != 0))
        die(std::string(command.starts ? "not started: " : "") + "the gateway " + lexicallyAbsolute(r.opt.gateway)
            + (exists(r.opt.gateway) ? " is no program that can be run" : " is not there")
            + "; nothing was made. Give a gateway that is built (--gateway PATH), or leave --gateway out for this "
              "build's.");
    // A port only root may listen on is refused before a folder or a database is made for it.
    if (command.starts && !r.opt.port.empty())
        if (const std::string why = common::rootsPort(parsePortSetting(r.opt.port).value_or(0), r.root, common::firstUsersPort());
            !why.empty())
            die("not started: --port " + r.opt.port + ": " + why + ". Nothing was made: give one of them (--port N), or "
                "--port auto for a free one.");
    refusingFolder(command.starts, [&] { prepareFolder(r); });
    if (!command.asksPostgres)
        return command.run(r);
    if (r.folder.readOnly && command.changes && !command.looksOrStops)
        die(r.folder.path + " is on a disk that is mounted read-only, so scripts/backend " + r.opt.command
            + " can change nothing there; nothing was done. Once the disk is writable again (mounted read-write), run "
              "the command again; scripts/backend stop and status work on it meanwhile.");
    if (command.changes)
        takeLock(r);
    resolve(r);
    if (command.starts) {
        bringToTodaysLayout(r);
        finishCutShortCreation(r);
        resolve(r);
    }
    if (command.changes)
        lockCluster(r);
    followRunningCluster(r);
    return command.run(r);
}

int runStart(Run& r) { return cmdStart(r), 0; }

int runStop(Run& r)
{
    const std::string stopped = cmdStop(r);
    note(stopped.empty() ? "no backend of " + r.folder.path + " was running; nothing was stopped."
                         : "stopped the backend of " + r.folder.path + ": " + stopped + ".");
    return 0;
}

int runStatus(Run& r) { return cmdStatus(r); }

int runReset(Run& r) { return cmdReset(r), 0; }

int runCreateUser(Run& r) { return cmdCreateUser(r), 0; }

int runSetPassword(Run& r) { return cmdSetPassword(r), 0; }

int runPsql(Run& r) { cmdPsql(r); }

int runEnsureRunning(Run& r) { return cmdEnsureRunning(r), 0; }

int runAdopt(Run& r) { return cmdAdopt(r), 0; }

int runCertificatePath(Run& r)
{
    std::printf("%s\n", r.folder.tlsCertificate.c_str());
    return 0;
}

int runCommand(const Options& options, const Paths& paths)
{
    Run r(options, paths);
    try {
        return runInstance(r);
    } catch (const Stop& stop) {
        if (!stop.message.empty())
            note(stop.message);
        if (stop.code != 0) {
            try {
                undo(r, stop.keep);
            } catch (const Stop& again) { // a program it needs cannot be run either
                note(again.message);
            }
        }
        if (stop.code != 0)
            if (const char* file = common::reasonFile())
                writeReason(file, stop.reason);
        return stop.code;
    }
}

} // namespace instance
