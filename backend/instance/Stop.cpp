// stop and status.
#include "Cluster.h"
#include "CommandSteps.h"
#include "Commands.h"
#include "Decide.h"
#include "EarlierBuildsSteps.h"
#include "FolderSteps.h"
#include "Gateway.h"
#include "Postgres.h"
#include "Run.h"
#include "System.h"

#include "common/Tls.h"

#include <unistd.h>

namespace instance {

// A process of the folder's PostgreSQL held stopped, which holds up its shutdown, as the start
// of a sentence naming it with the way to resume it (empty when none is).
static std::string suspendedOfPostgres(Run& r)
{
    const pid_t postmaster = firstLinePid(r, r.place.postmasterPid);
    for (pid_t pid : postmaster ? childrenOf(postmaster) : std::vector<pid_t>{}) {
        if (!suspended(pid))
            continue;
        // Its title, as PostgreSQL sets it: "postgres: checkpointer".
        const std::vector<std::string> words = cmdlineOf(pid);
        std::string title = words.empty() ? std::string() : trimNewlines(words.front());
        while (!title.empty() && title.back() == ' ')
            title.pop_back();
        if (title.rfind("postgres: ", 0) == 0)
            title = title.substr(10);
        return "PostgreSQL's " + (title.empty() ? std::string("process") : title) + " (pid " + std::to_string(pid) + ") of "
            + r.folder.path + " is suspended (stopped by a signal), and PostgreSQL waits for it to shut down; resume it "
            "with kill -CONT " + std::to_string(pid);
    }
    return {};
}

// A stop that ended PostgreSQL without its shutdown written (a disk gone read-only, a folder
// moved while it ran whose old path no link could lead back) is no clean stop: its last changes
// wait in its log for the next start to replay them.
static void refuseUncleanShutdown(Run& r, bool stoppedGateway)
{
    const Outcome control = runPg(r, {.argv = {"pg_controldata", "-D", r.place.pgdata},
                                      .out = Command::Out::Capture,
                                      .env = {{"LC_ALL", "C"}}});
    if (control.status != 0 || shutDownCleanly(control.output).value_or(true))
        return;
    const bool readOnly = onReadOnlyDisk(r.place.pgdata);
    die("PostgreSQL of " + r.folder.path + " has ended" + (stoppedGateway ? " and its gateway is stopped" : "")
        + ", but PostgreSQL did not shut down cleanly: "
        + (readOnly ? "the disk holding " + r.place.base + " is read-only, so it could not write its shutdown there"
                    : "it could not write its shutdown (what it said is in " + r.place.log + ")")
        + ". Nothing is lost: the next start" + (readOnly ? " on a writable disk" : "")
        + " recovers it from what it wrote before (" + (readOnly ? "once the disk is writable again, " : "")
        + backendCommand("start", {"--data", r.folder.path}) + ").");
}

std::string cmdStop(Run& r)
{
    // PostgreSQL acts through the paths it started with as it stops: where another user placed
    // what lies there now, nothing is stopped.
    if (pgRunning(r))
        if (const std::string why = recordedWayFault(r, "Nothing was stopped: PostgreSQL and its gateway run on"); !why.empty())
            die(why);
    std::string stopped;
    const pid_t own = gatewayPid(r);
    if (own)
        stopGateway(r, own);
    // What still runs keeps the files that find it: a gateway this command may not stop, or a
    // cluster it cannot see into, is said, never taken as stopped.
    const pid_t other = othersGateway(r);
    const std::string owner = ownerName(r.folder.path);
    if (other && r.root)
        die("the gateway of " + r.folder.path + " (pid " + std::to_string(other) + ") runs as " + owner
            + ", whose folder it is; root does not stop it. Nothing " + (own ? "else " : "") + "was stopped. " + owner
            + " stops it: " + asOwner(owner, r.opt) + ".");
    refuseStopWhereRootRan(r, other, own != 0);
    if (const pid_t still = gatewayPid(r))
        die("the gateway of " + r.folder.path + " (pid " + std::to_string(still) + ") did not end, even when killed; nothing else "
            "was stopped. Run " + backendCommand("stop", {"--data", r.folder.path}) + " again once that process has ended.");
    ::unlink((r.folder.gatewayPid).c_str());
    ::unlink((r.folder.gatewayPort).c_str());
    if (own)
        stopped = "its gateway (pid " + std::to_string(own) + ")";
    if (!pgRunning(r))
        return stopped;
    // A suspended server would take the signal to stop only once resumed, after pg_ctl gave up;
    // so does a suspended process of its, which the server waits for as it shuts down.
    if (const std::string silence = pgSilence(r, false); !silence.empty())
        die("the gateway of " + r.folder.path + " is stopped, but " + silence + ", then run the command again. Nothing was deleted.");
    if (const std::string held = suspendedOfPostgres(r); !held.empty())
        die("the gateway of " + r.folder.path + " is stopped, but " + held + ", then run the command again. Nothing was deleted.");
    const pid_t postmaster = firstLinePid(r, r.place.postmasterPid);
    if (stopPostgres(r) != 0 && pgRunning(r)) {
        if (const std::string held = suspendedOfPostgres(r); !held.empty())
            die("PostgreSQL of " + r.folder.path + " did not stop within a minute: " + held
                + "; it then stops. Nothing was deleted.");
        die("PostgreSQL of " + r.folder.path + " (pid " + std::to_string(firstLinePid(r, r.place.postmasterPid))
            + ") did not stop within a minute and still runs; nothing was deleted. Run "
            + backendCommand("stop", {"--data", r.folder.path}) + " again once it answers, or end that process.");
    }
    // A socket folder outside the cluster's, emptied by PostgreSQL as it stopped, goes: the next
    // start makes it again.
    if (!r.listensIn.empty() && r.listensIn != r.place.ownSock)
        ::rmdir(r.listensIn.c_str());
    // A reset deletes the database next, however it ended.
    if (r.opt.command != "reset")
        refuseUncleanShutdown(r, own != 0);
    return stopped + (stopped.empty() ? "" : " and ") + "PostgreSQL (pid " + std::to_string(postmaster) + ")";
}

int cmdStatus(Run& r)
{
    const bool runs = pgRunning(r);
    const std::string silence = runs ? pgSilence(r) : std::string();
    const bool pg = runs && silence.empty();
    const pid_t pid = gatewayPid(r);
    std::string busy;
    const std::string gatewaySilent = pid ? gatewaySilence(r, pid, busy) : std::string();
    // A folder whose backend root ran (as an earlier build let it): root's gateway, and a database
    // closed to this user, are said as they are, never taken as stopped.
    const pid_t rootsGateway = !pid && !r.root ? othersGateway(r) : 0;
    const bool closed = !runs && !r.cluster.closedTo.empty();
    const std::string closedDb = "not known: its database in " + r.place.base + " is " + r.cluster.closedTo + "'s, closed to "
        + userName(::geteuid());
    std::printf("Data folder: %s\nPostgreSQL:  %s\n", common::visible(r.folder.path).c_str(),
                common::visible(pg ? "running" : closed ? closedDb : silence.empty() ? "stopped" : "not answering: " + silence).c_str());
    if (rootsGateway) {
        std::printf("Gateway:     running as root (pid %d), not as %s\n", int(rootsGateway), userName(::geteuid()).c_str());
    } else if (!pid) {
        std::printf("Gateway:     stopped\n");
    } else if (!gatewaySilent.empty()) {
        std::printf("Gateway:     not answering: %s\n", common::visible(gatewaySilent).c_str());
    } else {
        std::printf("Gateway:     running (pid %d, port %s)\n", int(pid), gatewayPort(r).c_str());
        if (!busy.empty())
            std::printf("Busy:        %s.\n", common::visible(busy).c_str());
        switch (buildOf(r, pid)) {
        case Build::This:
            std::printf("Build:       this build's (%s)\n", common::visible(thisGateway(r)).c_str());
            break;
        case Build::Rebuilt:
            std::printf("Build:       an earlier build of this one (%s); scripts/backend start switches to this build's\n",
                        common::visible(shownBinary(exeOf(pid))).c_str());
            break;
        case Build::Other:
            // Perhaps the owner's choice (start --gateway): said as it is, not undone.
            std::printf("Build:       another build's (%s), not this build's (%s)\n",
                        common::visible(shownBinary(exeOf(pid))).c_str(), common::visible(thisGateway(r)).c_str());
            break;
        }
    }
    std::fflush(stdout);
    if (rootsGateway || (closed && !r.rootsBase.empty()))
        note(rootRanStatus(r));
    if (!pg || !pid || !gatewaySilent.empty())
        return 3;
    printInstance(r);
    // The running gateway serves with the pair it read at its start; a start reads it again.
    if (const common::TlsFault f = common::inspectTls(r.folder.tls); !f.none())
        note(f.path + " " + f.why + "; the next start refuses it");
    return 0;
}

} // namespace instance
