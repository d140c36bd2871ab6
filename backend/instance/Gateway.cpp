// The folder's gateway: which process it is, its port, its settings, started and stopped.
#include "Gateway.h"

#include "Commands.h"
#include "Conf.h"
#include "ConfSteps.h"
#include "Decide.h"
#include "EarlierBuildsSteps.h"
#include "FolderSteps.h"
#include "Run.h"
#include "System.h"

#include "common/Timeout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace instance {

namespace {

std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(char(c));
        }
    }
    return out + "\"";
}

} // namespace

std::string publishableKey(Run& r)
{
    if (!r.opt.key.empty())
        return r.opt.key;
    const std::string value = TELMORA_BUILT_PUBLISHABLE_KEY;
    if (value.empty())
        die("no publishable key: this build has none (TELMORA_SUPABASE_PUBLISHABLE_KEY); give one with --key KEY");
    return value;
}

std::string thisGateway(Run& r)
{
    return r.opt.gateway.empty() ? r.paths.build + "/backend/gateway/telmora-backend" : r.opt.gateway;
}

// The gateway serving this folder: the one holding the FLOCK on its gateway.lock, under any
// name and wherever the folder was moved; else (an earlier build's, which holds no lock) the one
// gateway.pid names when it is a gateway binary started with this folder's backend.conf.
pid_t gatewayPid(Run& r)
{
    const pid_t named = parsePid(folderFile(r, r.folder.gatewayPid).value_or(""));
    std::vector<pid_t> holders;
    for (pid_t pid : flockHolders(r.folder.gatewayLock)) {
        GatewayFacts f;
        f.pid = pid;
        f.alive = alive(pid);
        f.anotherUser = processOwner(pid) != ::geteuid();
        f.holdsFolderLock = true;
        f.worksElsewhere = cwdReadable(pid) && !sameFile("/proc/" + std::to_string(pid) + "/cwd", r.folder.path);
        if (isGatewayOf(f))
            holders.push_back(pid);
    }
    for (pid_t pid : holders)
        if (pid == named)
            return pid;
    if (!holders.empty())
        return holders.front();
    return earlierBuildsGateway(r, named);
}

// A gateway of this folder that runs as the other one of root and the folder's owner, which this
// command never takes for its own: for the owner, root's (an earlier build let root run a folder
// of another user's); for root, the owner's. Told by the backend.conf its command line, open to
// every user, names: no other user starts a process as root, nor, for root, as the owner.
pid_t othersGateway(Run& r)
{
    struct stat st;
    if (::stat(r.folder.path.c_str(), &st) != 0)
        return 0;
    const uid_t other = r.root ? st.st_uid : 0;
    if (other == ::geteuid())
        return 0;
    for (pid_t pid : processesOf(other)) {
        const auto config = gatewayConfigArgument(cmdlineOf(pid));
        if (config && config->rfind('/', 0) == 0 && sameFile(dirName(*config), r.folder.path) && alive(pid))
            return pid;
    }
    return 0;
}

// Which build a running gateway is, told by its binary against this build's.
Build buildOf(Run& r, pid_t pid)
{
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe", bin = thisGateway(r);
    BuildFacts f;
    if (isFile(bin)) {
        f.sameFile = sameFile(exe, bin);
        if (!f.sameFile) {
            const auto a = readFile(exe), b = readFile(bin);
            f.sameBytes = a && b && *a == *b;
        }
    }
    f.runningExe = exeOf(pid);
    std::error_code ec;
    f.thisBinary = std::filesystem::weakly_canonical(std::filesystem::absolute(bin), ec).string();
    return gatewayBuild(f);
}

// Who listens on a port, as a sentence's end (empty when no one does).
std::string portHolder(Run& r, int port, const std::string& at)
{
    std::vector<std::vector<PortHolder>> listeners;
    std::vector<std::string> users;
    for (const common::TcpSocket& socket : common::tcpSocketsOn(port)) {
        if (!common::listensFor(socket, at))
            continue;
        std::vector<PortHolder> holders;
        for (pid_t pid : socketHolders(socket.inode)) {
            PortHolder h{pid, lockedGatewayFolder(pid), commOf(pid)};
            if (h.gatewayFolder.empty())
                if (const auto config = gatewayConfigArgument(cmdlineOf(pid)))
                    h.gatewayFolder = dirName(*config);
            holders.push_back(h);
        }
        listeners.push_back(holders);
        users.push_back(socket.uid == ::geteuid() ? std::string() : userName(socket.uid));
    }
    return describeHolders(listeners, users);
}

std::string portAdvice(Run& r, int port)
{
    if (appPort(r.opt.appUrl) == port)
        return "Telmora talks to its backend on port " + std::to_string(port) + " alone: free it for " + r.folder.path
            + " (stop what holds it, or start that backend on another port with --port N).";
    return "Start " + r.folder.path + " on another port with --port N (--port auto picks a free one).";
}

void refuseHeldPort(Run& r, int port)
{
    const std::string who = portHolder(r, port);
    if (!who.empty())
        die("not started: port " + std::to_string(port) + " is in use by " + who + "; nothing was changed. " + portAdvice(r, port),
            StartOutcome::portHeld);
}

std::string gatewaySilence(Run& r, pid_t pid, std::string& busy)
{
    busy.clear();
    const std::string who = "the gateway of " + r.folder.path + " (pid " + std::to_string(pid) + ")";
    if (suspended(pid))
        return who + " is suspended (stopped by a signal) and answers nothing; resume it with kill -CONT "
            + std::to_string(pid);
    const std::optional<int> port = parsePort(gatewayPort(r));
    if (!port || httpAnswers(*port))
        return {};
    const std::string p = std::to_string(*port);
    if (!listensOn(pid, *port, gatewayAddress))
        return who + " does not answer on port " + p + "; once it does, or once it is stopped "
            "(" + backendCommand("stop", dataWords(r)) + "), run the command again";
    // It runs and holds its port: what keeps it from answering may be seen in the socket table,
    // the folder's owner's own connections (the application's) aside.
    std::vector<common::TcpSocket> connections = common::connectionsTo(*port, gatewayAddress);
    struct stat folder;
    if (::stat(r.folder.path.c_str(), &folder) == 0)
        std::erase_if(connections, [&](const common::TcpSocket& c) { return c.uid == long(folder.st_uid); });
    const std::string crowd = describeCrowd(connections, long(processOwner(pid)),
                                            [](long uid) { return userName(uid_t(uid)); });
    // Without a crowd of others' to wait on, the gateway itself is stuck: it serves the owner's
    // connections whatever others hold.
    if (crowd.empty())
        return who + " holds port " + p + " but does not answer in time, and no other user holds a connection to it; "
            "once it is stopped (" + backendCommand("stop", dataWords(r)) + "), run the command again";
    busy = who + " runs and holds port " + p + ", but does not answer in time: it is busy with " + crowd + " to port " + p
        + ". It answers again once they end: the program holding them is ended by its user or by the machine's "
          "administrator";
    return {};
}

void stopGateway(Run& r, pid_t pid)
{
    ::kill(pid, SIGTERM);
    // A suspended gateway takes the signal once resumed, and then ends as one that runs does.
    if (suspended(pid))
        ::kill(pid, SIGCONT);
    for (int i = 0; i < 20; ++i) {
        if (!alive(pid))
            return;
        sleepMs(50);
    }
    // Still held stopped (a tracer's stop, which SIGCONT does not end), it answers no request.
    if (suspended(pid)) {
        ::kill(pid, SIGKILL);
        for (int i = 0; i < 40 && alive(pid); ++i)
            sleepMs(50);
        return;
    }
    // As long as the application waits for an answer to what the gateway is answering.
    const int limit = common::requestTimeoutSeconds;
    note("the gateway (pid " + std::to_string(pid) + ") is finishing the requests it is answering; it is given up to "
         + std::to_string(limit) + " seconds");
    for (int i = 0; i < limit * 20; ++i) {
        if (!alive(pid))
            return;
        sleepMs(50);
    }
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 40 && alive(pid); ++i)
        sleepMs(50);
}

void writeSettings(Run& r, const std::string& portSetting, const std::string& key)
{
    // The e-mails and documents of the folder's users: its owner's alone.
    for (const std::string& dir : {r.folder.outbox, r.folder.storage}) {
        makeDirs(dir, 0700);
        closeEarlierBuildsFolder(dir);
    }
    FolderConf next = r.settings;
    next.listen = gatewayAddress;
    next.port = portSetting;
    next.restConninfo = r.restConninfo;
    next.adminConninfo = r.ownerConninfo;
    next.publishableKey = key;
    next.redirectPrefixes = std::string(TELMORA_BUILT_URL_SCHEME) + "://app/";
    next.outbox = r.folder.outbox;
    next.storage = r.folder.storage;
    next.jwtSecretFile = r.folder.jwtSecret;
    saveConf(r, next);
}

void startGateway(Run& r, const std::string& portSetting, const std::string& key)
{
    // The gateway binds the setting as it is kept, auto included, by the rule that read it.
    std::string port = portSetting;
    pid_t old = 0;
    if (const pid_t pid = gatewayPid(r)) {
        // One that answers nothing is neither handed out as serving nor handed over from; a busy
        // one serves on, and is said to be busy.
        std::string busy;
        if (const std::string silence = gatewaySilence(r, pid, busy); !silence.empty())
            die("not started: " + silence + (suspended(pid) ? ", then start again." : "."));
        if (!busy.empty())
            note(busy + ".");
        // A PostgreSQL restarted for a lost socket may listen in another folder now (the runtime
        // folder was not made again): a gateway that would look for it where it was is switched.
        const bool elsewhere = r.restartedPostgres && r.settings.restConninfo != r.restConninfo;
        if (elsewhere)
            note("the gateway serving " + r.folder.path + " (pid " + std::to_string(pid)
                 + ") is switched to one that finds PostgreSQL where it listens now, on the same port");
        else switch (buildOf(r, pid)) {
        case Build::This:
            if (r.madeTls) { // it serves with a pair that is gone
                note("the gateway serving " + r.folder.path + " (pid " + std::to_string(pid)
                     + ") is switched to one that serves the folder's new certificate, on the same port");
                break;
            }
            note("the gateway is already running (pid " + std::to_string(pid) + ")");
            // A folder moved while it ran records its new paths; the gateway keeps its port and key.
            if (r.settings.outbox != r.folder.outbox)
                writeSettings(r, portSetting, r.settings.publishableKey);
            return;
        case Build::Rebuilt:
            note("the gateway serving " + r.folder.path + " (pid " + std::to_string(pid)
                 + ") is an earlier build of this one; switching to this build's on the same port");
            break;
        case Build::Other:
            note("the gateway serving " + r.folder.path + " (pid " + std::to_string(pid) + ") is another build's ("
                 + shownBinary(exeOf(pid))
                 + "); switching to this build's on the same port");
            break;
        }
        old = pid;
        port = gatewayPort(r);
    }
    const std::string bin = thisGateway(r);
    if (::access(bin.c_str(), X_OK) != 0)
        die("gateway not found: " + bin, StartOutcome::notBuilt);
    // The gateway's log is opened where it starts, by the one rule: a link or no plain file there
    // is refused here.
    const std::string logFile = r.folder.gatewayLog;
    const common::Opened opened = openToWrite(AT_FDCWD, logFile, O_WRONLY | O_CREAT | O_APPEND);
    if (!opened.notPlain.empty())
        refuseNotWritten(r, logFile, opened.notPlain);
    if (opened.fd < 0)
        die("the gateway was not started: its log " + logFile + " cannot be opened (" + opened.failure()
            + "). Remove it, then start again.");
    ::fchmod(opened.fd, 0600);
    ::close(opened.fd);
    writeSettings(r, portSetting, key);
    ::unlink((r.folder.gatewayPort).c_str());
    // The port to bind goes on the command line: backend.conf holds the folder's setting.
    std::vector<std::string> argv{bin, "--config", r.folder.conf, "--port", port, "--port-file", r.folder.gatewayPort};
    if (old)
        argv.insert(argv.end(), {"--replace", std::to_string(old)});
    const pid_t pid = launchDetached({.argv = argv, .out = Command::Out::Append, .file = logFile});
    if (!pid)
        die("the gateway could not be started");
    writePlain(r.folder.gatewayPid, std::to_string(pid) + "\n");
    const std::string log = " (its log: " + logFile + ")";
    // Ready once it answers with the folder's certificate, not merely on the port.
    const std::string certificate = readOwnFile(r.folder.tlsCertificate).bytes.value_or("");
    for (int i = 0; i < 200; ++i) {
        ::waitpid(pid, nullptr, WNOHANG);
        if (!alive(pid)) {
            const int p = parsePort(port).value_or(0); // 0: a free port was asked for
            if (old && listensOn(old, p, gatewayAddress)) {
                writePlain(r.folder.gatewayPid, std::to_string(old) + "\n");
                writePlain(r.folder.gatewayPort, port + "\n");
                dieKeeping(logFile, "this build's gateway stopped at start" + log + "; the earlier one (pid "
                                        + std::to_string(old) + ") goes on serving");
            }
            if (p != 0) {
                // A program that listens now and then (another user's, taking the port whenever
                // it is free) may have let go since: it is looked for a while.
                std::string who = portHolder(r, p);
                for (int look = 0; look < 100 && who.empty(); ++look) {
                    sleepMs(10);
                    who = portHolder(r, p);
                }
                if (!who.empty())
                    die("the gateway could not listen: port " + port + " is in use by " + who + ". " + portAdvice(r, p),
                        StartOutcome::portHeld);
            }
            dieKeeping(logFile, "the gateway stopped at start" + log);
        }
        if (const std::optional<int> bound = parsePort(gatewayPort(r))) {
            const int p = *bound;
            if (listenersOn(p, gatewayAddress).size() == 1 && listensOn(pid, p, gatewayAddress) && !certificate.empty() && httpAnswers(p, certificate)) {
                if (old)
                    stopGateway(r, old);
                return;
            }
        }
        sleepMs(50);
    }
    dieKeeping(logFile, "the gateway does not answer" + log);
}

void printInstance(Run& r)
{
    const std::string url = "https://127.0.0.1:" + gatewayPort(r), key = r.settings.publishableKey;
    std::printf("URL:             %s\nCertificate:     %s\nPublishable key: %s\nOutbox:          %s\n", url.c_str(),
                common::visible(r.folder.tlsCertificate).c_str(), key.c_str(), common::visible(r.folder.outbox).c_str());
    std::fflush(stdout);
    if (r.opt.envFile.empty())
        return;
    makeDirs(dirName(r.opt.envFile));
    const std::string json = "{\"url\": " + jsonString(url) + ", \"publishableKey\": " + jsonString(key)
        + ", \"certificate\": " + jsonString(r.folder.tlsCertificate) + ", \"pgConnInfo\": " + jsonString(r.ownerConninfo) + ", \"outbox\": " + jsonString(r.folder.outbox) + "}\n";
    if (!writePlain(r.opt.envFile, json))
        die("could not write " + r.opt.envFile);
}

} // namespace instance
