// start and ensure-running: the folder's cluster, PostgreSQL, schema and gateway brought up, and
// the demo user made on first use.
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

namespace {

const std::string demoEmail = "demo@telmora.local";

} // namespace

void Instance::cmdStart(bool print)
{
    const std::string setting = portSetting();
    const std::optional<int> number = portNumber(setting);
    if (!number)
        die("not started: backend.conf of " + folder.path + " sets the port " + setting
            + ", which is no port; nothing was changed. Start it with --port N (1 to 65535) or --port auto.");
    const int port = *number;
    const std::string p = std::to_string(port);
    // Said before any port of its: what holds it then is that very backend.
    if (!cluster.closedTo.empty())
        die("not started: " + cluster.refusal);
    // A running gateway of this folder keeps its own port (a port asked for that is not it is
    // refused, never ignored); any other start needs the port free.
    if (gatewayPid()) {
        const std::string now = gatewayPort();
        if (!opt.port.empty() && opt.port != "auto" && !now.empty() && std::to_string(port) != now)
            die("not started: " + folder.path + " runs on port " + now + ", not " + std::to_string(port)
                + "; nothing was changed. To move it to port " + std::to_string(port) + ": scripts/backend stop --data "
                + folder.path + ", then scripts/backend start --data " + folder.path + " --port " + std::to_string(port) + ".");
    } else if (port != 0) {
        refuseHeldPort(port);
    }
    const std::string key = publishableKey();
    claimCluster();
    repairHalfMade();
    initCluster();
    startPostgres();
    applyMigrations();
    startGateway(setting, p, key);
    if (settings.port != setting) { // a gateway that ran already keeps its port, the folder takes the setting
        FolderConf next = settings;
        next.port = setting;
        saveConf(next);
    }
    if (print)
        printInstance();
}

// The application talks to its backend at its build's URL alone: where that is a port of this
// machine that another folder's backend serves, it would work on that folder's books, whichever
// port this folder's backend has. Checked before anything changes.
void Instance::refuseAnotherFoldersBooks()
{
    const auto u = appPort(opt.appUrl);
    if (!u)
        return;
    std::string p, where;
    if (gatewayPid()) {
        p = gatewayPort();
        where = "serves on port " + p;
    } else {
        p = portSetting();
        where = p == "auto" ? "is set to a free port (--port auto)" : "is set to port " + p;
    }
    if (p == std::to_string(*u))
        return;
    const std::string port = std::to_string(*u);
    const std::string who = portHolder(*u);
    if (who.rfind("the backend of the data folder ", 0) != 0) {
        // The application would find no backend of its own there, or another program.
        const std::string dataOption = !opt.dataGiven ? std::string() : " --data " + folder.path;
        const std::string build = p == "auto" ? "N, the port scripts/backend status" + dataOption + " shows" : p;
        die("not started: Telmora talks to its backend at " + opt.appUrl + ", and the backend of " + folder.path + " " + where
            + "; nothing was changed. Give it port " + port + ": scripts/backend stop" + dataOption
            + ", then scripts/backend start --port " + port + dataOption
            + "; or build Telmora for the port it has: cmake -S . -B build -DTELMORA_SUPABASE_URL=http://127.0.0.1:" + build
            + ".");
    }
    die("not started: Telmora talks to its backend at " + opt.appUrl + ", and port " + port + " is in use by " + who
        + ", so it would work on that folder's books; the backend of " + folder.path + " " + where
        + ". Nothing was changed. Free port " + port + " (stop that backend, or start it on another port with --port N), "
        "then give it to " + folder.path + ": scripts/backend stop --data " + folder.path + ", then scripts/backend start --data " + folder.path
        + " --port " + port + ".");
}

void Instance::cmdEnsureRunning()
{
    refuseAnotherFoldersBooks();
    // Also when it runs already, perhaps from an earlier build: the schema is brought up to this
    // build's and then this build's gateway serves.
    cmdStart(false);
    std::string demo, pw;
    if (!isFile(folder.demoUser)) {
        pw = common::base64url(randomBytes(18)); // 24 letters and digits, a few x and y for - and _
        for (char& c : pw)
            c = c == '-' ? 'x' : c == '_' ? 'y' : c;
        if (isUuid(createUser(demoEmail, pw)))
            demo = demoEmail;
        writePlain(folder.demoUser, demoEmail + "\n");
    }
    printInstance();
    // Last, so the one-time password is not lost among the build's output.
    if (!demo.empty()) {
        std::printf("\n==================================================================\n"
                    "  Demo user created. The password is shown only this once:\n"
                    "    E-mail:   %s\n"
                    "    Password: %s\n"
                    "  A user with a password of your own: scripts/backend create-user EMAIL\n"
                    "==================================================================\n\n",
                    demo.c_str(), pw.c_str());
    }
}

} // namespace instance
