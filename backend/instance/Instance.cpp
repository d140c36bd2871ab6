/*
 * Carries one backend command for one data folder from its argument list to its exit code.
 * parseArguments fills the Options and refuses malformed ones. runCommand then builds an Instance
 * and calls run(), which settles the folder, its lock and its cluster before it picks the
 * command's method. Those methods share the resolved paths and the cluster decision as members, so
 * none may run before resolve(). Refusals travel as a thrown Stop, caught in runCommand, which has
 * undo() take back what a failed start made.
 */
#include "Instance_p.h"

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

// createUser returns either an id or an error message in the same string, and this tells them
// apart. It checks length and alphabet alone, not where the hyphens stand, and an upper-case id
// would not match.
bool isUuid(const std::string& s)
{
    static const std::regex pattern("^[0-9a-f-]{36}$");
    return std::regex_match(s, pattern);
}
// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. For "é" (C3
// A9), C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, so the result is 1.
size_t characters(const std::string& s)
{
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}
std::string base64(const std::string& bytes)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Three bytes make 24 bits, which are cut into four 6-bit indexes into the table: FF FF FF
    // gives 63 four times, so "////". One or two bytes left over at the end would be dropped, so
    // the length must be a multiple of 3.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += table[v & 63];
    }
    return out; // whole groups only: the demo password's 18 bytes
}

} // namespace

// --- commands ------------------------------------------------------------------------------

void Instance::cmdStart(bool print)
{
    // The setting is kept as text beside its number, because "auto" has to be recognised again
    // after the gateway has started.
    const std::string setting = portSetting();
    const std::optional<int> number = portNumber(setting);
    if (!number)
        die("not started: backend.conf of " + data + " sets the port " + setting
            + ", which is no port; nothing was changed. Start it with --port N (1 to 65535) or --port auto.");
    const int port = *number;
    const std::string p = std::to_string(port);
    // Said before any port of its: what holds it then is that very backend.
    if (!cluster.closedTo.empty())
        die("not started: " + cluster.refusal);
    // A running gateway of this folder keeps its own port (a port asked for that is not it is
    // refused, never ignored); any other start needs the port free.
    if (gatewayPid()) {
        // Compared only when a definite port was asked for and the running one is known. With the
        // gateway on 54321, --port 8080 is refused, while --port auto or no --port goes on with
        // 54321.
        const std::string now = gatewayPort();
        if (!opt.port.empty() && opt.port != "auto" && !now.empty() && std::to_string(port) != now)
            die("not started: " + data + " runs on port " + now + ", not " + std::to_string(port)
                + "; nothing was changed. To move it to port " + std::to_string(port) + ": scripts/backend stop --data "
                + data + ", then scripts/backend start --data " + data + " --port " + std::to_string(port) + ".");
    } else if (port != 0) {
        // 0 names no particular port, so there is no holder to look for.
        refuseHeldPort(port);
    }
    const std::string key = publishableKey();
    // The order from here on matters. claimCluster refuses a cluster that is not this folder's
    // before repairHalfMade may delete or rewrite anything in it. initCluster and startPostgres
    // return at once where a cluster exists or runs already. The migrations need the server up,
    // and the gateway comes last, on a schema that is up to date.
    claimCluster();
    repairHalfMade();
    initCluster();
    startPostgres();
    applyMigrations();
    startGateway(p, key);
    // startGateway was given the port as a number, so the word is recorded after it. The folder's
    // setting then stays auto instead of becoming that number.
    if (setting == "auto")
        confSet("port", "auto");
    if (print)
        printInstance();
}

// Stops the gateway first and PostgreSQL after it, and dies at the first thing that would go on
// running. cmdReset relies on this: when the method returns, nothing it could find still uses the
// files about to be deleted.
void Instance::cmdStop()
{
    // This user's own gateway is stopped before the refusals below are considered, which is why
    // their messages say "Nothing else was stopped" when there was one.
    const pid_t own = gatewayPid();
    if (own)
        stopGateway(own);
    // What still runs keeps the files that find it: a gateway this command may not stop, or a
    // cluster it cannot see into, is said, never taken as stopped.
    const pid_t other = othersGateway();
    const std::string owner = ownerName(data);
    if (other && root)
        die("the gateway of " + data + " (pid " + std::to_string(other) + ") runs as " + owner
            + ", whose folder it is; root does not stop it. Nothing " + (own ? "else " : "") + "was stopped. " + owner
            + " stops it: runuser -u " + owner + " -- scripts/backend stop --data " + data + ".");
    // Reached by the folder's owner, not root, when a gateway of another user is left, the cluster
    // is closed to this user, or both. The sentence is put together from whichever parts apply,
    // joined by ", and ".
    if (other || !cluster.closedTo.empty())
        die("the backend of " + data + " was run by root, as an earlier build let it: "
            + (other ? "its gateway (pid " + std::to_string(other) + ") runs as root, which " + owner + " cannot stop"
                     : std::string())
            + (other && !cluster.closedTo.empty() ? ", and " : "")
            + (cluster.closedTo.empty() ? std::string()
                                        : "its database in " + base + " is " + cluster.closedTo + "'s, so " + owner
                       + " can neither see whether its PostgreSQL runs nor stop it")
            + ". Nothing " + (own ? "else " : "") + "was stopped. " + handBackWay(data, owner, base));
    // Asked anew, since stopGateway returns no result. The pid and port files below are removed
    // only once no process is found, or a later stop could not find the gateway through them.
    if (const pid_t still = gatewayPid())
        die("the gateway of " + data + " (pid " + std::to_string(still) + ") did not end, even when killed; nothing else "
            "was stopped. Run scripts/backend stop --data " + data + " again once that process has ended.");
    ::unlink((data + "/gateway.pid").c_str());
    ::unlink((data + "/gateway.port").c_str());
    // Also false for a copied folder whose cluster belongs to its original, so stopping the copy
    // leaves the original's server running.
    if (!pgRunning())
        return;
    // A suspended server would take the signal to stop only once resumed, after pg_ctl gave up.
    if (const std::string silence = pgSilence(false); !silence.empty())
        die("the gateway of " + data + " is stopped, but " + silence + ", then run the command again. Nothing was deleted.");
    // Fast mode ends open connections instead of waiting for the clients to leave. A failure of
    // pg_ctl counts only if the server still runs, as it may have ended by itself between the
    // check and the call.
    if (asPg({"pg_ctl", "-D", pgdata, "-m", "fast", "-w", "-t", "60", "stop"}).status != 0 && pgRunning())
        die("PostgreSQL of " + data + " (pid " + std::to_string(firstLinePid(pgdata + "/postmaster.pid"))
            + ") did not stop within a minute and still runs; nothing was deleted. Run scripts/backend stop --data "
            + data + " again once it answers, or end that process.");
}

// Returns 0 only when PostgreSQL answers and a gateway process exists, and 3 otherwise, so a
// script can tell the two without reading the text.
int Instance::cmdStatus()
{
    const bool runs = pgRunning();
    // Asked only of a running server. An empty silence therefore means "answers" when runs is true
    // and "stopped" when it is false, which the nested choice in the output depends on.
    const std::string silence = runs ? pgSilence() : std::string();
    const bool pg = runs && silence.empty();
    const pid_t pid = gatewayPid();
    std::printf("Data folder: %s\nPostgreSQL:  %s\n", data.c_str(),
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

// Collects facts, checks ownership, asks, stops the backend and only then deletes. Up to the call
// of cmdStop nothing has changed, so a refusal or a "no" leaves the folder as it was.
void Instance::cmdReset()
{
    ResetFacts f;
    f.data = data;
    f.base = base;
    f.confId = confGet("cluster_id");
    f.stampedId = trimNewlines(readFile(base + "/cluster-id").value_or(""));
    f.baseExists = exists(base) && !isEmptyDir(base); // an empty one: a reset cut short at its very end
    f.hasCluster = isFile(pgdata + "/PG_VERSION");
    f.identity = identityOf(data);
    f.isThisFolder = [this](const std::string& p) { return sameFile(p, data); };
    // Only a cluster outside the folder needs a record of whose it is. One in db/ is recognised by
    // where it lies.
    if (base != data + "/db")
        f.record = withEarlierBuildsFolder(recordOf(base), base, data, confGet("outbox"));
    // Before anything goes: a cluster recorded for this folder that is not known as its own.
    if (cluster.copyOf.empty() && cluster.movedFrom.empty() && f.baseExists && !ownCluster(f))
        die("reset refused: the database " + data + " records is in " + base
            + ", and nothing there shows it is this folder's own (it holds no identity of this folder's, nor lies where this "
              "folder's own would). Nothing was deleted. If no folder uses that database, remove it yourself, then reset again.");
    if (!opt.yes) {
        if (!::isatty(0))
            die("reset deletes every user, row and file of " + data + "; pass --yes to confirm");
        // Only the first letter counts, so "y" and "Yes" both delete. An empty line or the end of
        // input leaves the answer empty, which means no.
        std::fprintf(stderr, "Delete every user, row and file of the backend in %s? [y/N] ", data.c_str());
        std::string answer;
        std::getline(std::cin, answer);
        if (answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) {
            std::printf("Nothing deleted.\n");
            return;
        }
    }
    // Dies if anything goes on running, so no file is removed under a live server.
    cmdStop();
    // A copy's cluster is its original's: it stays. So does one recorded for another folder that
    // is gone from its path: that folder may have been moved, and this one be its copy.
    if (!cluster.movedFrom.empty()) {
        note("the database in " + base + " was left as it is: it belongs to " + cluster.movedFrom
             + ", which may have been moved elsewhere. Remove " + base + " once no folder uses it.");
    } else if (!cluster.copyOf.empty()) {
        note("the database in " + base + " was left as it is: it belongs to " + cluster.copyOf + ", not to " + data + ".");
    } else {
        // With an empty base, the second removal would name ".new" in the current directory, and
        // with "/" the first would be aimed at the whole file system.
        if (!base.empty() && base != "/") {
            removeCluster();
            removeAll(base + ".new");
        }
        // A socket folder inside base went with the cluster. One that lies elsewhere has to be
        // removed by its own path.
        if (sockdir != base + "/sock")
            removeAll(sockdir);
    }
    // backend.conf goes after the cluster because its cluster_base is how a repeated reset finds a
    // database outside the folder. The data folder and its backend.lock stay, the lock still being
    // held by this command.
    for (const char* name : {"outbox", "storage", "jwt-secret", "backend.conf", "gateway.log", "demo-user"})
        removeAll(data + "/" + name);
}

// On a terminal the password is asked twice with echo off. From a pipe or file one line is read
// and not repeated, as there is no typing slip to catch.
std::string Instance::readPassword(const std::string& email)
{
    std::string pw;
    if (::isatty(0)) {
        termios old{};
        ::tcgetattr(0, &old);
        // A copy of the terminal's settings with only ECHO cleared. The saved settings are put
        // back after each answer, so echo is off only while a line is being typed.
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        auto ask = [&](const std::string& prompt) {
            std::fprintf(stderr, "%s", prompt.c_str());
            ::tcsetattr(0, TCSANOW, &quiet);
            std::string line;
            std::getline(std::cin, line);
            ::tcsetattr(0, TCSANOW, &old);
            // The Enter key was not echoed either, so the cursor is moved to the next line here.
            std::fprintf(stderr, "\n");
            return line;
        };
        pw = ask("Password for " + email + ": ");
        if (ask("Repeat the password: ") != pw)
            die("the passwords differ");
    } else {
        std::getline(std::cin, pw);
    }
    // Counted in characters, not bytes: "ééé" is 6 bytes long but has 3 characters, and is
    // refused. The rule holds for piped passwords too.
    if (characters(pw) < 6)
        die("the password needs at least 6 characters");
    return pw;
}

// The new user's id, or PostgreSQL's message why not. The password goes as a parameter of the
// query, never on a command line.
std::string Instance::createUser(const std::string& email, const std::string& password)
{
    if (!pgRunning())
        die("the backend is not running (scripts/backend start)");
    // Looks only for a suspended process, before connecting, since a suspended server would accept
    // no login. The fuller check that asks the server follows only when the connection has failed.
    if (const std::string silence = pgSilence(false); !silence.empty())
        die("no user was created: " + silence + ", then run the command again.");
    Connection db(ownerConninfo);
    if (!db.ok()) {
        if (const std::string silence = pgSilence(); !silence.empty())
            die("no user was created: " + silence + ".");
        return db.error();
    }
    const auto rows = db.query("select auth.create_user($1, $2, true)", {email, password});
    if (!rows)
        return db.error();
    // No row or an empty row gives an empty string, which isUuid rejects, so callers treat it as a
    // failure.
    return rows->empty() || rows->front().empty() ? std::string() : rows->front().front();
}

void Instance::cmdCreateUser()
{
    if (opt.email.empty())
        die("usage: scripts/backend create-user EMAIL [--data DIR]");
    const std::string pw = readPassword(opt.email);
    const std::string id = createUser(opt.email, pw);
    if (!isUuid(id)) {
        // The cause is recognised by the wording of the database's message, so a change to that
        // wording in the SQL would lead to the general message below.
        if (id.find("already exists") != std::string::npos)
            die("a user with this e-mail already exists");
        die("could not create the user: " + id);
    }
    std::printf("Created %s (%s)\n", opt.email.c_str(), id.c_str());
}

// The application talks to its backend at its build's URL alone: where that is a port of this
// machine that another folder's backend serves, it would work on that folder's books, whichever
// port this folder's backend has. Checked before anything changes.
void Instance::refuseAnotherFoldersBooks()
{
    // No port comes back when the application's URL gives none to compare, and the start then goes
    // ahead unchecked.
    const auto u = appPort(opt.appUrl);
    if (!u)
        return;
    // p is the real port of a running gateway, or else the setting. A stopped folder set to "auto"
    // never equals a number, so it is refused here whatever port the application uses.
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
    // A starts-with test on the sentence portHolder returns. Its opening words decide between the
    // two messages, so they must be changed in both places together.
    if (who.rfind("the backend of the data folder ", 0) != 0) {
        // The application would find no backend of its own there, or another program.
        const std::string dataOption = !opt.dataGiven ? std::string() : " --data " + data;
        // With "auto" there is no number to print yet, so N stands in its place and the text says
        // where to read it.
        const std::string build = p == "auto" ? "N, the port scripts/backend status" + dataOption + " shows" : p;
        die("not started: Telmora talks to its backend at " + opt.appUrl + ", and the backend of " + data + " " + where
            + "; nothing was changed. Give it port " + port + ": scripts/backend stop" + dataOption
            + ", then scripts/backend start --port " + port + dataOption
            + "; or build Telmora for the port it has: cmake -S . -B build -DTELMORA_SUPABASE_URL=http://127.0.0.1:" + build
            + ".");
    }
    die("not started: Telmora talks to its backend at " + opt.appUrl + ", and port " + port + " is in use by " + who
        + ", so it would work on that folder's books; the backend of " + data + " " + where
        + ". Nothing was changed. Free port " + port + " (stop that backend, or start it on another port with --port N), "
        "then give it to " + data + ": scripts/backend stop --data " + data + ", then scripts/backend start --data " + data
        + " --port " + port + ".");
}

// The port check comes before cmdStart because a start may create a cluster or change the schema.
// The demo account comes after it, since createUser needs the server running.
void Instance::cmdEnsureRunning()
{
    refuseAnotherFoldersBooks();
    // Also when it runs already, perhaps from an earlier build: the schema is brought up to this
    // build's and then this build's gateway serves.
    cmdStart(false);
    std::string demo, pw;
    // The file marks that a demo user was tried once. It is written even when the creation failed,
    // for example because the account exists, so later runs do not try again. A reset deletes it
    // along with the users.
    if (!isFile(data + "/demo-user")) {
        // 18 bytes are six groups of three, so the password has 24 characters and no padding. The
        // next loop turns + and / into letters, so "a+b/" becomes "axby".
        pw = base64(randomBytes(18));
        for (char& c : pw)
            c = c == '+' ? 'x' : c == '/' ? 'y' : c;
        // demo stays empty unless an id came back, so the banner below never shows a password that
        // was not set.
        if (isUuid(createUser(demoEmail, pw)))
            demo = demoEmail;
        writePlain(data + "/demo-user", demoEmail + "\n");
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

// "This folder is the one to keep": the database its backend.conf records outside the folder
// gets this folder as its own, by path and identity. Refused while another folder runs it.
void Instance::cmdAdopt()
{
    AdoptFacts f;
    f.recorded = !confGet("cluster_base").empty();
    f.hasCluster = isFile(pgdata + "/PG_VERSION");
    f.inFolder = base == data + "/db";
    // pgRunning cannot be used here: it answers false for a copied folder, and the server to be
    // found is the one another folder may be running on this same cluster.
    f.runs = isFile(pgdata + "/postmaster.pid")
        && postmasterOf(firstLinePid(pgdata + "/postmaster.pid")) != Postmaster::Stale;
    f.claimedHere = cluster.refusal.empty();
    const Record rec = recordOf(base);
    // Without a record the other folder's path is unknown, and the advice below prints DIR in its
    // place.
    const std::string other = rec.path.empty() ? std::string("DIR") : rec.path;
    switch (adoptAnswer(f)) {
    case AdoptAnswer::NothingRecorded:
        die("nothing to adopt: " + data + " records no database (scripts/backend start makes one).");
    case AdoptAnswer::Missing:
        die("nothing to adopt: the database " + data + " records in " + confGet("cluster_base")
            + " is missing. No empty database is made in its place.");
    case AdoptAnswer::InTheFolder:
        // The cluster moved along with its folder, so only the path written in backend.conf is
        // brought up to date. No ownership record is needed.
        if (cluster.adopt == Adopt::Conf)
            confSet("cluster_base", base);
        note("the database of " + data + " is in the folder (" + base + "): it is this folder's own already");
        return;
    case AdoptAnswer::RunsForAnother:
        die("adopt refused: the database in " + base + " is running for " + other
            + ", which claims it; nothing was changed. Stop that folder first (scripts/backend stop --data " + other
            + "), then adopt again.");
    case AdoptAnswer::Record:
        break;
    }
    // Replaces the previous folder's path and identity in the cluster with this folder's. From
    // then on resolve() reads this folder as the recorded one.
    if (!writeRecord(base))
        die("could not record " + data + " as the folder of the database in " + base + "; nothing was changed.");
    note(data + " is now the folder of the database in " + base
         + (rec.path.empty() || rec.path == data ? std::string() : " (it was " + rec.path + "'s)")
         + "; start it with scripts/backend start --data " + data);
}

// Replaces this process with psql, so on success nothing after the execv runs and psql's exit code
// is the command's.
void Instance::cmdPsql()
{
    if (!pgRunning())
        die("the backend is not running");
    // -X keeps psql from reading the user's startup file. The user's own arguments follow the
    // connection string.
    std::vector<std::string> argv{pgbin + "/psql", "-X", ownerConninfo};
    argv.insert(argv.end(), opt.extra.begin(), opt.extra.end());
    // These pointers lead into the strings of argv, so argv must not be changed after this point.
    // The null pointer ends the list, as execv requires.
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    // execv discards what stdio still holds in its buffers, so they are written out first.
    std::fflush(nullptr);
    ::execv(args[0], args.data());
    die("psql could not be run (" + std::string(std::strerror(errno)) + ")");
}

// Takes back only what this run did, as noted in startedPostgres, createdFolder and madeCluster. A
// folder that was there before keeps its files, including a cluster newly made for it. keep names
// a file to spare, such as the log a message refers to.
void Instance::undo(const std::string& keep)
{
    if (opt.command != "start" && opt.command != "ensure-running")
        return;
    if (startedPostgres && pgRunning())
        asPg({"pg_ctl", "-D", pgdata, "-m", "fast", "-w", "stop"});
    if (!createdFolder || data.empty())
        return;
    // A cluster outside the folder, and a socket folder outside that, are not reached by the
    // removal of the data folder below.
    if (madeCluster && base != data + "/db") {
        removeAllBut(base, keep);
        if (sockdir != base + "/sock")
            removeAll(sockdir);
    }
    // createdTop is the highest directory this run made. If only /a existed and the folder is
    // /a/b/c, it is /a/b, so no empty parent is left. It is empty when the folder was made again
    // while waiting for the lock, and then the folder alone goes.
    removeAllBut(createdTop.empty() ? data : createdTop, keep);
}

int Instance::run()
{
    static const std::vector<std::string> known{"start", "stop", "status", "reset", "create-user", "psql",
                                                "ensure-running", "adopt"};
    if (std::find(known.begin(), known.end(), opt.command) == known.end())
        die("unknown command: " + opt.command);
    root = asRoot();
    {
        // The programs of the PostgreSQL whose pg_config is first on the PATH are used. A failed
        // call, empty output or more than one line leads to the fixed folder below.
        const Outcome config = instance::run({.argv = {"pg_config", "--bindir"}, .out = Command::Out::Capture});
        pgbin = config.status == 0 ? trimNewlines(config.output) : "";
        if (pgbin.empty() || pgbin.find('\n') != std::string::npos)
            pgbin = "/usr/lib/postgresql/15/bin";
    }
    // A gateway given that cannot run is said before a folder, a cluster or a schema is made for it.
    if ((opt.command == "start" || opt.command == "ensure-running") && !opt.gateway.empty()
        && (!isFile(opt.gateway) || ::access(opt.gateway.c_str(), X_OK) != 0))
        die("not started: the gateway " + lexicallyAbsolute(opt.gateway)
            + (exists(opt.gateway) ? " is no program that can be run" : " is not there")
            + "; nothing was made. Give a gateway that is built (--gateway PATH), or leave --gateway out for this "
              "build's.");
    prepareFolder();
    // status and psql take no lock, so they answer while a long start or reset is holding it.
    const bool changes = opt.command != "status" && opt.command != "psql";
    if (changes)
        takeLock();
    // Done once the lock is held, so the decision rests on what an earlier command left behind.
    // Finishing a cut-short creation can put a cluster in place, which is why a start resolves a
    // second time.
    resolve();
    if (opt.command == "start" || opt.command == "ensure-running") {
        finishCutShortCreation();
        resolve();
    }
    // Always after the folder's lock. Two commands taking the two locks in opposite orders could
    // wait for each other.
    if (changes)
        lockCluster();
    // Comes last because resolve() sets the connection to the expected socket folder and port, and
    // this replaces them with those the running server really uses.
    followRunningCluster();
    if (opt.command == "start")
        cmdStart();
    else if (opt.command == "stop")
        cmdStop();
    else if (opt.command == "status")
        return cmdStatus();
    else if (opt.command == "reset")
        cmdReset();
    else if (opt.command == "create-user")
        cmdCreateUser();
    else if (opt.command == "psql")
        cmdPsql();
    else if (opt.command == "ensure-running")
        cmdEnsureRunning();
    else if (opt.command == "adopt")
        cmdAdopt();
    return 0;
}

Options parseArguments(const std::vector<std::string>& args, const std::string& defaultData, std::string& error)
{
    Options o;
    o.data = defaultData;
    // Tells an empty --port value, which is refused below, from no --port at all, which leaves the
    // choice to the folder's setting.
    bool portGiven = false;
    if (args.empty()) {
        error = "usage: scripts/backend start|stop|status|reset|create-user|psql|ensure-running|adopt [options]";
        return o;
    }
    o.command = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // At the end of the list it sets error, which the check at the loop's end turns into a
        // return.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return;
            }
            into = args[++i];
        };
        if (a == "--data")
            value(o.data), o.dataGiven = true;
        else if (a.rfind("--data=", 0) == 0)
            o.data = a.substr(7), o.dataGiven = true;
        else if (a == "--port")
            value(o.port), portGiven = true;
        else if (a.rfind("--port=", 0) == 0)
            o.port = a.substr(7), portGiven = true;
        else if (a == "--key")
            value(o.key);
        else if (a == "--gateway")
            value(o.gateway);
        else if (a == "--ephemeral")
            o.ephemeral = true;
        else if (a == "--env-file")
            value(o.envFile);
        else if (a == "--app-url")
            value(o.appUrl);
        else if (a == "--yes" || a == "-y")
            o.yes = true;
        else if (a == "--") {
            // Everything after -- goes to psql unread: "psql -- --port 5" passes on both words
            // instead of setting the backend's port.
            o.extra.insert(o.extra.end(), args.begin() + long(i) + 1, args.end());
            break;
        } else if (o.command == "create-user" && o.email.empty())
            o.email = a;
        else
            o.extra.push_back(a);
        if (!error.empty())
            return o;
    }
    if (o.data.empty())
        error = "--data needs a folder";
    // Refused as given, before anything is made: an empty port is no port, and 0 would be a new
    // free port at every start; a line break in the key would be a line of backend.conf's own.
    else if (portGiven && (!portNumber(o.port) || (o.port != "auto" && portNumber(o.port) == 0)))
        error = "--port " + (o.port.empty() ? std::string("\"\"") : o.port)
            + " is no port; nothing was done. Give a port from 1 to 65535 (--port N), or --port auto for a free one.";
    else if (o.key.find_first_of("\n\r") != std::string::npos)
        error = "--key holds a line break, which backend.conf cannot record; nothing was done. Give the key on one "
                "line.";
    return o;
}

int runCommand(const Options& options, const Paths& paths)
{
    // Built outside the try block, so it still exists in the handler and undo() can read what
    // run() had done.
    Instance instance(options, paths);
    try {
        return instance.run();
    } catch (const Stop& stop) {
        if (!stop.message.empty())
            note(stop.message);
        // A Stop with code 0 is an early end without failure, such as stop on a folder that does
        // not exist, and there is nothing to take back.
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
