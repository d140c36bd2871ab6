// One command's run: the folder resolved and locked as its row of the table says, then the
// command; a start refused or failed undoes what it began.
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

void Instance::undo(const std::string& keep)
{
    if (!opt.spec->starts)
        return;
    if (startedPostgres && pgRunning())
        asPg({"pg_ctl", "-D", place.pgdata, "-m", "fast", "-w", "stop"});
    if (!createdFolder || folder.path.empty())
        return;
    if (madeCluster && place.base != folder.db) {
        removeAllBut(place.base, keep);
        if (place.sockdir != place.ownSock)
            removeAll(place.sockdir);
    }
    removeAllBut(createdTop.empty() ? folder.path : createdTop, keep);
}

int Instance::run()
{
    const CommandSpec& command = *opt.spec;
    root = asRoot();
    {
        const Outcome config = instance::run({.argv = {"pg_config", "--bindir"}, .out = Command::Out::Capture});
        pgbin = config.status == 0 ? trimNewlines(config.output) : "";
        if (pgbin.empty() || pgbin.find('\n') != std::string::npos)
            pgbin = "/usr/lib/postgresql/15/bin";
    }
    // A gateway given that cannot run is said before a folder, a cluster or a schema is made for it.
    if (command.starts && !opt.gateway.empty() && (!isFile(opt.gateway) || ::access(opt.gateway.c_str(), X_OK) != 0))
        die("not started: the gateway " + lexicallyAbsolute(opt.gateway)
            + (exists(opt.gateway) ? " is no program that can be run" : " is not there")
            + "; nothing was made. Give a gateway that is built (--gateway PATH), or leave --gateway out for this "
              "build's.");
    prepareFolder();
    if (command.changes)
        takeLock();
    resolve();
    if (command.starts) {
        finishCutShortCreation();
        resolve();
    }
    if (command.changes)
        lockCluster();
    followRunningCluster();
    return command.run(*this);
}

int runStart(Instance& i) { return i.cmdStart(), 0; }

int runStop(Instance& i) { return i.cmdStop(), 0; }

int runStatus(Instance& i) { return i.cmdStatus(); }

int runReset(Instance& i) { return i.cmdReset(), 0; }

int runCreateUser(Instance& i) { return i.cmdCreateUser(), 0; }

int runPsql(Instance& i) { i.cmdPsql(); }

int runEnsureRunning(Instance& i) { return i.cmdEnsureRunning(), 0; }

int runAdopt(Instance& i) { return i.cmdAdopt(), 0; }

int runCommand(const Options& options, const Paths& paths)
{
    Instance instance(options, paths);
    try {
        return instance.run();
    } catch (const Stop& stop) {
        if (!stop.message.empty())
            note(stop.message);
        if (stop.code != 0) {
            try {
                instance.undo(stop.keep);
            } catch (const Stop& again) { // a program it needs cannot be run either
                note(again.message);
            }
        }
        return stop.code;
    }
}

} // namespace instance
