// start and ensure-running: the folder's cluster, PostgreSQL, schema and gateway brought up, and
// the demo user made on first use.
#include "Cluster.h"
#include "CommandSteps.h"
#include "Commands.h"
#include "Conf.h"
#include "ConfSteps.h"
#include "Decide.h"
#include "FolderSteps.h"
#include "Gateway.h"
#include "Postgres.h"
#include "Run.h"
#include "System.h"

#include "common/JwtSecret.h"

namespace instance {

// A secret the gateway cannot sign with stops its start: said before anything is made, with the
// file and the way out.
void refuseUnusableSecret(Run& r)
{
    const std::string& path = r.folder.jwtSecret;
    if (!exists(path))
        return;
    const OwnFile file = readOwnFile(path);
    if (!file.bytes || common::jwtSecretOf(*file.bytes))
        return;
    const size_t line = file.bytes->find('\n');
    const size_t bytes = line == std::string::npos ? file.bytes->size() : line;
    die("not started: " + path + (bytes == 0 ? std::string(" is empty") : " holds a secret of " + std::to_string(bytes)
        + " bytes") + ", and the gateway signs sessions only with one of at least " + std::to_string(common::minJwtSecretBytes)
        + " bytes; nothing was changed. Remove it (" + common::commandLine({"rm", path}) + "), and the next start makes a new one: every session "
          "then ends, and every user has to sign in again.");
}

namespace {

const std::string demoEmail = "demo@telmora.local";

// What the start would cost a folder that has its database: its port, its durability, or the key
// asked for.
void refuseCostlyStart(Run& r)
{
    StartFacts f;
    f.clusterThere = isFile(r.place.pgVersion);
    f.portOption = r.opt.port;
    f.confPort = r.settings.port;
    f.confClusterId = r.settings.clusterId;
    f.ephemeral = r.opt.ephemeral;
    f.keptWithoutEphemeral = keptWithoutEphemeral(r);
    const pid_t gateway = gatewayPid(r);
    f.gatewayRuns = gateway != 0;
    f.keyOption = r.opt.key;
    f.runningKey = r.settings.publishableKey;
    const std::string data = r.folder.path;
    const std::vector<std::string> dataOption{"--data", data};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), dataOption.begin(), dataOption.end());
        return more;
    };
    switch (startCost(f)) {
    case StartCost::None:
        return;
    case StartCost::LostPort: {
        const std::string now = gateway ? gatewayPort(r) : std::string();
        die("not started: " + r.folder.conf + " records no port, nor where its database is (it was emptied, or lost), "
            "though " + data + " holds its database in " + r.place.base + "; it would start on the default port "
            + defaultPort + " in place of its own. Nothing was changed. Give it its port: "
            + (now.empty() ? backendCommand("start", with({"--port"})) + " N (the port it had; --port auto for a free one)"
                           : backendCommand("start", with({"--port", now})) + " (the port it runs on)") + ".");
    }
    case StartCost::Durability:
        die("not started: --ephemeral turns off fsync, and the books of " + data + " were kept without it (its database in "
            + r.place.base + " was started without --ephemeral): a crash during such a run could lose or damage them. "
            "Nothing was changed. Start it without --ephemeral; that is for throwaway folders alone (a new one: --data DIR).");
    case StartCost::AnotherKey:
        die("not started: " + data + " runs with another publishable key than the one given (--key); nothing was changed. "
            "To give it that key: " + backendCommand("stop", dataOption) + ", then " + backendCommand("start", with({"--key", r.opt.key})) + ".");
    }
}

} // namespace

void cmdStart(Run& r, bool print)
{
    const std::string setting = portSetting(r);
    // --port is refused before any command runs; backend.conf's port is held to the same rule
    // (port=0 would be a new free port at every start).
    const std::optional<int> number = parsePortSetting(setting);
    if (!number)
        die("not started: " + r.folder.conf + " sets port=" + setting + ", which is no port setting ("
            + common::portSettingWords() + "); nothing was changed. Start it with --port N or --port auto, which "
            "backend.conf then keeps.");
    const int port = *number;
    if (const std::string why = common::rootsPort(port, r.root, common::firstUsersPort()); !why.empty())
        die("not started: " + r.folder.conf + " sets port=" + setting + ": " + why + ". Nothing was changed: start it "
            "with --port N (one of them) or --port auto for a free one, which backend.conf then keeps.");
    // Said before any port of its: what holds it then is that very backend.
    if (!r.cluster.closedTo.empty())
        refuseCluster(r.cluster);
    refusingFolder(true, [&] { refuseOthersFiles(r); });
    refuseUnusableSecret(r);
    // A running gateway of this folder keeps its own port (a port asked for that is not it is
    // refused, never ignored); any other start needs the port free.
    if (gatewayPid(r)) {
        const std::string now = gatewayPort(r);
        if (!r.opt.port.empty() && r.opt.port != "auto" && !now.empty() && std::to_string(port) != now)
            die("not started: " + r.folder.path + " runs on port " + now + ", not " + std::to_string(port)
                + "; nothing was changed. To move it to port " + std::to_string(port) + ": "
                + backendCommand("stop", {"--data", r.folder.path}) + ", then "
                + backendCommand("start", {"--data", r.folder.path, "--port", std::to_string(port)}) + ".");
    } else if (port != 0) {
        refuseHeldPort(r, port);
    }
    const std::string key = publishableKey(r);
    claimCluster(r);
    refuseCostlyStart(r);
    // Nothing refused it: the folder is closed to others now (one others may write was at once).
    closeFolder(r);
    repairHalfMade(r);
    initCluster(r);
    startPostgres(r);
    applyMigrations(r);
    refuseTlsFault(r, common::makeTls(r.folder.tls, nullptr, &r.madeTls));
    startGateway(r, setting, key);
    if (r.settings.port != setting) { // a gateway that ran already keeps its port, the folder takes the setting
        FolderConf next = r.settings;
        next.port = setting;
        saveConf(r, next);
    }
    if (print)
        printInstance(r);
}

// The application talks to its backend at its build's URL alone: where that is a port of this
// machine that another folder's backend serves, it would work on that folder's books, whichever
// port this folder's backend has. Checked before anything changes.
void refuseAnotherFoldersBooks(Run& r)
{
    const auto u = appPort(r.opt.appUrl);
    if (!u)
        return;
    std::string p, where;
    if (gatewayPid(r)) {
        p = gatewayPort(r);
        where = "serves on port " + p;
    } else {
        p = portSetting(r);
        // No port setting at all: the start refuses it as such, before any port is weighed.
        if (!common::parsePortSetting(p))
            return;
        where = p == "auto" ? "is set to a free port (--port auto)" : "is set to port " + p;
    }
    if (p == std::to_string(*u))
        return;
    const std::string port = std::to_string(*u);
    // Where the application connects: localhost is 127.0.0.1 to it, whoever holds [::1].
    const std::string who = portHolder(r, *u, common::connectionHost(appHost(r.opt.appUrl)));
    if (who.rfind("the backend of the data folder ", 0) != 0) {
        // The application would find no backend of its own there, or another program.
        const std::vector<std::string> dataOption = dataWords(r);
        std::vector<std::string> withPort{"--port", port};
        withPort.insert(withPort.end(), dataOption.begin(), dataOption.end());
        auto cmake = [](const std::string& to) {
            return common::commandLine({"cmake", "-S", ".", "-B", "build", "-DTELMORA_SUPABASE_URL=https://127.0.0.1:" + to});
        };
        const std::string build = p == "auto" ? cmake("") + "N, the port " + backendCommand("status", dataOption) + " shows" : cmake(p);
        die("not started: Telmora talks to its backend at " + r.opt.appUrl + ", and the backend of " + r.folder.path + " " + where
            + "; nothing was changed. Give it port " + port + ": " + backendCommand("stop", dataOption)
            + ", then " + backendCommand("start", withPort)
            + "; or build Telmora for the port it has: " + build + ".");
    }
    die("not started: Telmora talks to its backend at " + r.opt.appUrl + ", and port " + port + " is in use by " + who
        + ", so it would work on that folder's books; the backend of " + r.folder.path + " " + where
        + ". Nothing was changed. Free port " + port + " (stop that backend, or start it on another port with --port N), "
        "then give it to " + r.folder.path + ": " + backendCommand("stop", {"--data", r.folder.path}) + ", then "
        + backendCommand("start", {"--data", r.folder.path, "--port", port}) + ".", StartOutcome::portHeld);
}

void cmdEnsureRunning(Run& r)
{
    refuseAnotherFoldersBooks(r);
    // Also when it runs already, perhaps from an earlier build: the schema is brought up to this
    // build's and then this build's gateway serves.
    cmdStart(r, false);
    std::string demo, pw;
    bool unshown = false;
    if (!isFile(r.folder.demoUser)) {
        pw = common::base64url(randomBytes(18)); // 24 letters and digits, a few x and y for - and _
        for (char& c : pw)
            c = c == '-' ? 'x' : c == '_' ? 'y' : c;
        const std::string id = createUser(r, demoEmail, pw);
        if (isUuid(id))
            demo = demoEmail;
        else
            unshown = id.find("already exists") != std::string::npos;
    }
    printInstance(r);
    // Last, so the one-time password is not lost among the build's output.
    std::vector<std::string> userWords{"EMAIL"};
    for (const std::string& w : dataWords(r))
        userWords.push_back(w);
    const std::string ownUser = backendCommand("create-user", userWords);
    if (!demo.empty()) {
        std::printf("\n==================================================================\n"
                    "  Demo user created. The password is shown only this once:\n"
                    "    E-mail:   %s\n"
                    "    Password: %s\n"
                    "  A user with a password of your own: %s\n"
                    "==================================================================\n\n",
                    demo.c_str(), pw.c_str(), ownUser.c_str());
    } else if (unshown) {
        // An earlier run was cut short after it made the demo user: its password is kept nowhere.
        std::printf("\n==================================================================\n"
                    "  The demo user %s was made by an earlier run, which was cut short\n"
                    "  before it showed the password; the password was never shown and is\n"
                    "  kept nowhere. A user with a password of your own:\n"
                    "    %s\n"
                    "==================================================================\n\n",
                    demoEmail.c_str(), ownUser.c_str());
    }
    std::fflush(stdout);
    // Recorded once the password was shown: a run cut short before that says so the next time.
    if (!isFile(r.folder.demoUser))
        writePlain(r.folder.demoUser, demoEmail + "\n");
}

} // namespace instance
