// stop and status.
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

void Instance::cmdStop()
{
    const pid_t own = gatewayPid();
    if (own)
        stopGateway(own);
    // What still runs keeps the files that find it: a gateway this command may not stop, or a
    // cluster it cannot see into, is said, never taken as stopped.
    const pid_t other = othersGateway();
    const std::string owner = ownerName(folder.path);
    if (other && root)
        die("the gateway of " + folder.path + " (pid " + std::to_string(other) + ") runs as " + owner
            + ", whose folder it is; root does not stop it. Nothing " + (own ? "else " : "") + "was stopped. " + owner
            + " stops it: runuser -u " + owner + " -- scripts/backend stop --data " + folder.path + ".");
    if (other || !cluster.closedTo.empty())
        die("the backend of " + folder.path + " was run by root, as an earlier build let it: "
            + (other ? "its gateway (pid " + std::to_string(other) + ") runs as root, which " + owner + " cannot stop"
                     : std::string())
            + (other && !cluster.closedTo.empty() ? ", and " : "")
            + (cluster.closedTo.empty() ? std::string()
                                        : "its database in " + place.base + " is " + cluster.closedTo + "'s, so " + owner
                       + " can neither see whether its PostgreSQL runs nor stop it")
            + ". Nothing " + (own ? "else " : "") + "was stopped. " + handBackWay(folder.path, owner, place.base));
    if (const pid_t still = gatewayPid())
        die("the gateway of " + folder.path + " (pid " + std::to_string(still) + ") did not end, even when killed; nothing else "
            "was stopped. Run scripts/backend stop --data " + folder.path + " again once that process has ended.");
    ::unlink((folder.gatewayPid).c_str());
    ::unlink((folder.gatewayPort).c_str());
    if (!pgRunning())
        return;
    // A suspended server would take the signal to stop only once resumed, after pg_ctl gave up.
    if (const std::string silence = pgSilence(false); !silence.empty())
        die("the gateway of " + folder.path + " is stopped, but " + silence + ", then run the command again. Nothing was deleted.");
    if (asPg({"pg_ctl", "-D", place.pgdata, "-m", "fast", "-w", "-t", "60", "stop"}).status != 0 && pgRunning())
        die("PostgreSQL of " + folder.path + " (pid " + std::to_string(firstLinePid(place.postmasterPid))
            + ") did not stop within a minute and still runs; nothing was deleted. Run scripts/backend stop --data "
            + folder.path + " again once it answers, or end that process.");
}

int Instance::cmdStatus()
{
    const bool runs = pgRunning();
    const std::string silence = runs ? pgSilence() : std::string();
    const bool pg = runs && silence.empty();
    const pid_t pid = gatewayPid();
    std::printf("Data folder: %s\nPostgreSQL:  %s\n", folder.path.c_str(),
                pg ? "running" : silence.empty() ? "stopped" : ("not answering: " + silence).c_str());
    if (!pid) {
        std::printf("Gateway:     stopped\n");
    } else {
        std::printf("Gateway:     running (pid %d, port %s)\n", int(pid), gatewayPort().c_str());
        switch (buildOf(pid)) {
        case Build::This:
            std::printf("Build:       this build's (%s)\n", thisGateway().c_str());
            break;
        case Build::Rebuilt:
            std::printf("Build:       an earlier build of this one (%s); scripts/backend start switches to this build's\n",
                        exeOf(pid).c_str());
            break;
        case Build::Other:
            // Perhaps the owner's choice (start --gateway): said as it is, not undone.
            std::printf("Build:       another build's (%s), not this build's (%s)\n", exeOf(pid).c_str(),
                        thisGateway().c_str());
            break;
        }
    }
    std::fflush(stdout);
    if (!pg || !pid)
        return 3;
    printInstance();
    return 0;
}

} // namespace instance
