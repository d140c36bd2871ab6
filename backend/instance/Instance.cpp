#include "Instance.h"

#include "Conf.h"
#include "Database.h"
#include "Decide.h"
#include "System.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <pwd.h>
#include <regex>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace instance {

namespace {

// A command that ends here: its sentence (stderr, "backend: ") and exit code.
struct Stop {
    std::string message;
    int code = 1;
};
[[noreturn]] void die(const std::string& message, int code = 1) { throw Stop{message, code}; }
void note(const std::string& message) { std::fprintf(stderr, "backend: %s\n", message.c_str()); }

const std::string demoEmail = "demo@telmora.local";

std::string trimNewlines(std::string s)
{
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}
bool isUuid(const std::string& s)
{
    static const std::regex pattern("^[0-9a-f-]{36}$");
    return std::regex_match(s, pattern);
}
size_t characters(const std::string& s)
{
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}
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
std::string base64(const std::string& bytes)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += table[v & 63];
    }
    return out; // whole groups only: the demo password's 18 bytes
}
bool writePlain(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && ok;
}
std::string lexicallyAbsolute(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::absolute(path, ec).lexically_normal().string();
}

class Instance {
public:
    Instance(const Options& o, const Paths& p) : opt(o), paths(p) {}
    int run();
    // After a refused or failed start: what this start began is ended, and a folder it made is gone.
    void undo();

private:
    Options opt;
    Paths paths;
    std::string data, conf, confText, pgbin;
    std::string base, pgdata, sockdir, ownerConninfo, restConninfo;
    int pgPort = 5432;
    Cluster cluster;
    bool root = false;
    int lockFd = -1;
    bool createdFolder = false;
    std::string createdTop; // the outermost folder this start made
    bool startedPostgres = false, madeCluster = false;

    // --- backend.conf ---
    void reloadConf() { confText = readFile(conf).value_or(""); }
    std::string confGet(const std::string& key) const { return instance::confGet(confText, key); }
    void writeConf(const std::string& text)
    {
        const std::string why = writeAtomically(conf, text);
        if (!why.empty())
            die("could not write " + conf + " (" + why + "); it is as it was. Free some space or make the folder writable, "
                "then run the command again.");
        confText = text;
    }
    void confSet(const std::string& key, const std::string& value) { writeConf(instance::confSet(confText, key, value)); }

    // --- the folder ---
    void prepareFolder();
    void takeLock();
    void ensureServiceUser();
    bool serviceReaches(const std::string& dir);
    void resolve();
    void connectAt(const std::string& dir, int port)
    {
        ownerConninfo = "host=" + conninfoValue(dir) + " port=" + std::to_string(port) + " dbname=telmora user=postgres";
        restConninfo = "host=" + conninfoValue(dir) + " port=" + std::to_string(port) + " dbname=telmora user=authenticator";
    }
    Record recordOf(const std::string& b) const;

    // --- PostgreSQL ---
    Outcome asPg(std::vector<std::string> argv, const std::string& cwd = {})
    {
        argv[0] = pgbin + "/" + argv[0];
        return instance::run({.argv = argv, .cwd = cwd, .asService = root});
    }
    Postmaster postmasterOf(pid_t pid) const;
    bool pgRunning();
    void followRunningCluster();
    void clearStaleLocks();
    void claimCluster();
    void finishCutShortCreation();
    void repairHalfMade();
    void configureCluster(const std::string& dir);
    void initCluster();
    void removeOrphans();
    void startPostgres();
    void applyMigrations();

    // --- gateway ---
    std::string buildSetting(const std::string& name) const;
    std::string publishableKey() const;
    std::string thisGateway() const;
    std::string gatewayBinary();
    pid_t gatewayPid() const;
    Build buildOf(pid_t pid) const;
    std::string gatewayPort() const { return trimNewlines(readFile(data + "/gateway.port").value_or("")); }
    std::string portHolder(int port) const;
    std::string portAdvice(int port) const;
    void refuseHeldPort(int port) const;
    int requestTimeout() const;
    void stopGateway(pid_t pid);
    void writeSettings(const std::string& port, const std::string& key);
    void startGateway(std::string port, const std::string& key);
    void printInstance();

    // --- commands ---
    void cmdStart(bool print = true);
    void cmdStop();
    int cmdStatus();
    void cmdReset();
    void cmdCreateUser();
    void cmdEnsureRunning();
    void cmdAdopt();
    [[noreturn]] void cmdPsql();
    std::string createUser(const std::string& email, const std::string& password);
    std::string readPassword(const std::string& email);
    void refuseAnotherFoldersBooks();
};

// --- the folder ------------------------------------------------------------------------

void refuseLineBreak(const std::string& path)
{
    if (path.find('\n') != std::string::npos)
        die("the path of the data folder holds a line break, which backend.conf cannot record; nothing was done. Give the "
            "folder a name without one.");
}

void Instance::prepareFolder()
{
    refuseLineBreak(opt.data);
    const bool makes = opt.command == "start" || opt.command == "ensure-running";
    if (!isDir(opt.data)) {
        if (!makes) {
            if (opt.command == "status")
                die("there is no data folder " + lexicallyAbsolute(opt.data) + "; nothing was made.", 3);
            if (opt.command == "stop" || opt.command == "reset")
                die("", 0);
            die("there is no data folder " + lexicallyAbsolute(opt.data) + "; nothing was made. Start one with "
                "scripts/backend start --data DIR.");
        }
        const std::string absolute = lexicallyAbsolute(opt.data);
        if (absolute.size() > maxDataPathBytes)
            die("not started: the path of the data folder " + absolute + " is " + std::to_string(absolute.size())
                + " bytes long, more than PostgreSQL can run in (" + std::to_string(maxDataPathBytes)
                + "); nothing was made. Give a folder with a shorter path.");
        createdTop = absolute;
        while (!exists(dirName(createdTop)) && dirName(createdTop) != createdTop)
            createdTop = dirName(createdTop);
        const std::string why = makeDirs(absolute);
        if (!why.empty())
            die("not started: the data folder " + absolute + " cannot be made (" + why
                + "); nothing was made. Give a folder where you may write (--data DIR).");
        createdFolder = true;
    }
    data = physicalPath(opt.data);
    if (data.empty())
        die("the data folder " + lexicallyAbsolute(opt.data) + " cannot be read; nothing was done.");
    refuseLineBreak(data);
    if (data.size() > maxDataPathBytes)
        die("not started: the path of the data folder " + data + " is " + std::to_string(data.size())
            + " bytes long, more than PostgreSQL can run in (" + std::to_string(maxDataPathBytes)
            + "); nothing was done. Give a folder with a shorter path.");
    conf = data + "/backend.conf";
}

// Commands that change the instance take the folder's lock, so a second start waits for the
// first and then finds its work done. Its descriptor is closed on exec: the database and the
// gateway started under it must not hold it.
void Instance::takeLock()
{
    const std::string lock = data + "/backend.lock";
    bool said = false;
    const auto until = 900 * 10; // 15 minutes, in tenths of a second
    for (int waited = 0;;) {
        if (lockFd < 0) {
            lockFd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (lockFd < 0) {
                if (!isDir(data) && createdFolder && makeDirs(data).empty())
                    continue; // removed by a refused start of the folder meanwhile
                die("cannot open " + lock + " (" + std::strerror(errno) + "); nothing was done.");
            }
        }
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
            // A start refused meanwhile may have removed the folder it made, lock and all.
            struct stat held, now;
            if (::fstat(lockFd, &held) == 0 && ::stat(lock.c_str(), &now) == 0 && held.st_dev == now.st_dev
                && held.st_ino == now.st_ino)
                return;
            ::close(lockFd);
            lockFd = -1;
            if (!isDir(data)) {
                if (opt.command != "start" && opt.command != "ensure-running")
                    die(opt.command == "status" ? "there is no data folder " + data + "; nothing was made." : "",
                        opt.command == "status" ? 3 : 0);
                if (!makeDirs(data).empty())
                    die("not started: the data folder " + data + " cannot be made; nothing was made.");
                createdFolder = true;
            }
            continue;
        }
        if (!said) {
            note("another scripts/backend command is working on " + data + "; waiting for it to finish");
            said = true;
        }
        if (++waited > until)
            die("another scripts/backend command has been working on " + data + " for 15 minutes; nothing was done");
        sleepMs(100);
    }
}

void Instance::ensureServiceUser()
{
    if (!root || ::getpwnam(serviceUser))
        return;
    instance::run({.argv = {"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                            "/usr/sbin/nologin", serviceUser}});
    if (!::getpwnam(serviceUser)) // another start may have made it meanwhile
        die(std::string("PostgreSQL's user ") + serviceUser + " could not be made (useradd failed); nothing was started.");
}

bool Instance::serviceReaches(const std::string& dir)
{
    if (!root)
        return true;
    ensureServiceUser();
    return instance::run({.argv = {"test", "-x", dir}, .asService = true}).status == 0;
}

Record Instance::recordOf(const std::string& b) const
{
    Record r;
    if (const auto path = readFile(b + "/folder")) {
        r.written = true;
        r.path = trimNewlines(*path);
        r.identity = trimNewlines(readFile(b + "/folder-identity").value_or(""));
    }
    return r;
}

void Instance::resolve()
{
    reloadConf();
    ClusterFacts f;
    f.data = data;
    f.identity = identityOf(data);
    f.storedBase = confGet("cluster_base");
    f.outbox = confGet("outbox");
    f.freshName = pathHash(data + randomHex(16));
    f.hasCluster = [](const std::string& b) { return isFile(b + "/pgdata/PG_VERSION"); };
    f.serviceReaches = [this] { return serviceReaches(data); };
    f.record = [this](const std::string& b) { return recordOf(b); };
    f.isThisFolder = [this](const std::string& p) { return sameFile(p, data); };
    f.pathExists = [](const std::string& p) { return exists(p); };
    f.baseOf = [](const std::string& folder) {
        return instance::confGet(readFile(folder + "/backend.conf").value_or(""), "cluster_base");
    };
    f.recordedOutside = [this, identity = f.identity] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/var/lib/telmora", ec)) {
            const std::string b = entry.path().string();
            if (b.size() > 4 && b.compare(b.size() - 4, 4, ".new") == 0)
                continue;
            const Record r = recordOf(b);
            if (r.path == data && r.identity == identity && isFile(b + "/pgdata/PG_VERSION"))
                return b;
        }
        return std::string();
    };
    cluster = resolveCluster(f);
    base = cluster.base;
    pgdata = base + "/pgdata";
    sockdir = socketDirFor(base);
    connectAt(sockdir, pgPort);
}

// --- PostgreSQL --------------------------------------------------------------------------

Postmaster Instance::postmasterOf(pid_t pid) const
{
    PostmasterFacts f;
    f.pid = pid;
    f.alive = alive(pid);
    if (f.alive) {
        f.exe = exeOf(pid);
        f.lookable = !f.exe.empty() && cwdReadable(pid);
        f.worksInPgdata = sameFile("/proc/" + std::to_string(pid) + "/cwd", pgdata);
    }
    return instance::postmasterOf(f);
}

// This folder's cluster runs: its postmaster.pid names this folder's server (never the
// original's, for a copy).
bool Instance::pgRunning()
{
    if (!cluster.copyOf.empty() || !isFile(pgdata + "/postmaster.pid"))
        return false;
    if (postmasterOf(firstLinePid(pgdata + "/postmaster.pid")) == Postmaster::Stale)
        return false;
    return asPg({"pg_ctl", "-D", pgdata, "status"}).status == 0;
}

// A running cluster is reached where it listens, which its postmaster.pid names (the port on
// its fourth line, the first socket folder on its fifth): an earlier build's may listen in
// another folder than this build's would; a folder moved while running listens in its new path.
void Instance::followRunningCluster()
{
    if (!pgRunning())
        return;
    const std::string text = readFile(pgdata + "/postmaster.pid").value_or("");
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= text.size() && lines.size() < 5) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() < 5 || lines[4].empty() || lines[3].empty()
        || lines[3].find_first_not_of("0123456789") != std::string::npos || lines[3].size() > 5)
        return;
    std::string dir = lines[4];
    const int port = std::stoi(lines[3]);
    if (dir[0] != '/')
        dir = pgdata + "/" + dir;
    const std::string socket = "/.s.PGSQL." + lines[3];
    if (!exists(dir + socket) && exists(sockdir + socket))
        dir = sockdir;
    connectAt(dir, port);
}

// Lock files of a copy taken while its original ran, or left by a crash, name a process that
// is not this folder's server; PostgreSQL refuses to start while that process lives, so they go.
// A socket's lock goes only when no server answers on that socket either.
void Instance::clearStaleLocks()
{
    for (const std::string& file : {pgdata + "/postmaster.pid", sockdir + "/.s.PGSQL." + std::to_string(pgPort) + ".lock"}) {
        if (!isFile(file))
            continue;
        const pid_t pid = firstLinePid(file);
        if (postmasterOf(pid) != Postmaster::Stale)
            continue;
        if (file != pgdata + "/postmaster.pid"
            && serverAnswers("host=" + conninfoValue(sockdir) + " port=" + std::to_string(pgPort)
                             + " dbname=postgres user=postgres connect_timeout=3"))
            continue;
        const std::string named = trimNewlines(readFile(file).value_or("").substr(0, readFile(file).value_or("").find('\n')));
        note("removing " + file + ": it names process " + named + ", which is not the PostgreSQL of " + data);
        ::unlink(file.c_str());
    }
}

// The start's answer to resolve(): refuses, or writes down where the cluster now is.
void Instance::claimCluster()
{
    if (!cluster.refusal.empty())
        die("not started: " + cluster.refusal);
    // A folder copied by root without its owners (cp -r) holds its own database, owned by root:
    // it goes back to PostgreSQL's user, who alone may run it.
    if (root && base == data + "/db" && isDir(pgdata) && ownerName(pgdata) != serviceUser) {
        note("giving the database in " + base + " back to " + serviceUser + ", PostgreSQL's user");
        ensureServiceUser();
        instance::run({.argv = {"chown", "-R", serviceUser, base}});
    }
    if (cluster.adopt == Adopt::Conf) {
        confSet("cluster_base", base);
    } else if (cluster.adopt == Adopt::Record) {
        if (!cluster.movedFrom.empty())
            note(data + " was moved from " + cluster.movedFrom + "; it goes on with its database in " + base);
        if (!writePlain(base + "/folder", data + "\n") || !writePlain(base + "/folder-identity", identityOf(data) + "\n"))
            die("could not record " + data + " as the folder of the database in " + base + "; nothing was started.");
    }
}

const char* const telmoraSettingsMark = "# telmora local backend";

// Telmora's settings, written before the cluster first starts: no TCP at all, its socket in
// the folder's socket directory closed to others, local connections only.
void Instance::configureCluster(const std::string& dir)
{
    const std::string settings = std::string("\n") + telmoraSettingsMark + "\nlisten_addresses = ''\nunix_socket_directories = '"
        + sockdir + "'\nunix_socket_permissions = 0700\nport = " + std::to_string(pgPort)
        + "\nmax_connections = 200\nshared_buffers = 64MB\ntimezone = 'UTC'\nlog_min_messages = warning\n";
    const int fd = ::open((dir + "/postgresql.conf").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool appended = fd >= 0 && ::write(fd, settings.data(), settings.size()) == ssize_t(settings.size());
    if (fd >= 0)
        ::close(fd);
    const std::string hba = "# Written by scripts/backend: connections through the folder's socket alone.\n"
                            "local all all trust\nlocal replication all trust\n";
    const int hfd = ::open((dir + "/pg_hba.conf").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const bool wrote = hfd >= 0 && ::write(hfd, hba.data(), hba.size()) == ssize_t(hba.size());
    if (hfd >= 0)
        ::close(hfd);
    if (!appended || !wrote)
        die("could not write the settings of the database cluster in " + dir + "; nothing was started.");
}

// A creation recorded in backend.conf but cut short before its rename is finished first, so the
// recorded database is found where it was recorded.
void Instance::finishCutShortCreation()
{
    reloadConf();
    const std::string stored = confGet("cluster_base"), id = confGet("cluster_id");
    if (stored.empty() || id.empty())
        return;
    const std::string target = stored.size() >= 3 && stored.compare(stored.size() - 3, 3, "/db") == 0 ? data + "/db" : stored;
    const std::string leftover = target + ".new";
    if (isFile(target + "/pgdata/PG_VERSION") || !isDir(leftover))
        return;
    if (trimNewlines(readFile(leftover + "/cluster-id").value_or("")) != id)
        return;
    note("finishing the database cluster in " + target + ": a start was cut short before it was put in place");
    if (::rename(leftover.c_str(), target.c_str()) != 0)
        die("could not put the database cluster " + leftover + " in place (" + std::strerror(errno) + "); nothing was started.");
}

void Instance::repairHalfMade()
{
    HalfMadeFacts f;
    const std::string leftover = base + ".new";
    f.leftoverCreation = isDir(leftover);
    f.leftoverId = trimNewlines(readFile(leftover + "/cluster-id").value_or(""));
    f.baseHasCluster = isFile(pgdata + "/PG_VERSION");
    f.configured = readFile(pgdata + "/postgresql.conf").value_or("").find(telmoraSettingsMark) != std::string::npos;
    f.confBase = confGet("cluster_base");
    f.confId = confGet("cluster_id");
    f.stampedId = trimNewlines(readFile(base + "/cluster-id").value_or(""));
    for (Repair repair : halfMadeRepairs(f)) {
        switch (repair) {
        case Repair::None:
        case Repair::FinishLeftover:
            break;
        case Repair::RemoveLeftover:
            note("removing " + leftover + ": a start was cut short while it made the database cluster there; it is made anew");
            if (!removeAll(leftover))
                die("could not remove " + leftover + "; nothing was started. Remove it yourself, then start again.");
            break;
        case Repair::Configure:
            if (pgRunning())
                break;
            note("finishing the database cluster in " + pgdata + ": a start was cut short before Telmora's settings were "
                 "written there");
            configureCluster(pgdata);
            break;
        case Repair::RecordInConf: {
            note("recording the database cluster in " + base + " in " + conf);
            std::string id = f.stampedId;
            if (id.empty()) {
                id = randomHex(16);
                if (!writePlain(base + "/cluster-id", id + "\n"))
                    die("could not write " + base + "/cluster-id; nothing was started.");
            }
            writeConf(instance::confSet(instance::confSet(confText, "cluster_base", base), "cluster_id", id));
            break;
        }
        }
    }
}

// Outside clusters whose making for this folder was cut short (base.new of another, random name).
void Instance::removeOrphans()
{
    const std::string parent = dirName(base), identity = identityOf(data);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
        const std::string path = entry.path().string();
        if (path.size() < 4 || path.compare(path.size() - 4, 4, ".new") != 0 || path == base + ".new")
            continue;
        const std::string named = trimNewlines(readFile(path + "/folder-identity").value_or(""));
        if (named.empty() || named != identity || trimNewlines(readFile(path + "/folder").value_or("")) != data)
            continue;
        note("removing " + path + ": a start of " + data + " was cut short while it made the database cluster there");
        removeAll(path);
    }
}

// A cluster is made and configured in base.new, recorded with its identity in backend.conf,
// and only then renamed into place: nothing ever starts a cluster without Telmora's settings.
void Instance::initCluster()
{
    if (isFile(pgdata + "/PG_VERSION"))
        return;
    note("creating the database cluster in " + pgdata);
    const std::string tmp = base + ".new";
    if (isDir(tmp) && !removeAll(tmp))
        die("could not remove " + tmp + "; nothing was started. Remove it yourself, then start again.");
    // The socket folder in the cluster's base is made with it, so base appears whole or not at all.
    const std::string sock = sockdir == base + "/sock" ? tmp + "/sock" : sockdir;
    std::string why = makeDirs(dirName(base));
    if (why.empty())
        why = makeDirs(tmp, 0700);
    if (why.empty())
        why = makeDirs(sock, 0700);
    if (!why.empty())
        die("could not make the database cluster's folder " + tmp + " (" + why + "); nothing was started.");
    ::chmod(tmp.c_str(), 0700);
    ::chmod(sock.c_str(), 0700);
    auto fail = [&](const std::string& message) {
        removeAll(tmp);
        die(message);
    };
    // An outside cluster names its folder from the first moment, so that one whose making was cut
    // short is found again by its folder (its name is random).
    const bool outside = base != data + "/db";
    if (outside) {
        removeOrphans();
        if (!writePlain(tmp + "/folder", data + "\n") || !writePlain(tmp + "/folder-identity", identityOf(data) + "\n"))
            fail("could not record " + data + " in " + tmp + "; nothing was started.");
    }
    if (root) {
        ensureServiceUser();
        makeDirs(tmp + "/pgdata", 0700);
        instance::run({.argv = {"chown", serviceUser, tmp, sock, tmp + "/pgdata"}});
    }
    const Outcome made = instance::run({.argv = {pgbin + "/initdb", "-D", tmp + "/pgdata", "-U", "postgres", "--auth=trust",
                                                 "--encoding=UTF8", "--locale=C.UTF-8", "--no-sync"},
                                        .asService = root, .out = Command::Out::Capture});
    if (made.status != 0) {
        writePlain(dirName(base) + "/" + baseName(base) + ".initdb.log", made.output);
        fail("the database cluster could not be made: initdb failed (its output is in " + base
             + ".initdb.log); nothing was started.");
    }
    configureCluster(tmp + "/pgdata");
    const std::string id = randomHex(16);
    if (!writePlain(tmp + "/cluster-id", id + "\n"))
        fail("could not write " + tmp + "/cluster-id; nothing was started.");
    try {
        writeConf(instance::confSet(instance::confSet(confText, "cluster_base", base), "cluster_id", id));
    } catch (const Stop&) {
        removeAll(tmp);
        throw;
    }
    if (::rename(tmp.c_str(), base.c_str()) != 0)
        die("could not put the database cluster " + tmp + " in place (" + std::strerror(errno) + "); nothing was started.");
    madeCluster = true;
}

void Instance::startPostgres()
{
    if (pgRunning())
        return;
    makeDirs(sockdir, 0700);
    ::chmod(sockdir.c_str(), 0700);
    if (root)
        instance::run({.argv = {"chown", serviceUser, sockdir}});
    clearStaleLocks();
    // No cluster of Telmora's ever listens on TCP, whatever its files say.
    std::string opts = "-c unix_socket_directories=" + sockdir + " -c listen_addresses=''";
    if (opt.ephemeral)
        opts += " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
    // pg_ctl starts the server through a shell, so it is given the folder's paths relative to the
    // cluster's base: a folder named with a blank, a quote or a $ starts like any other.
    if (asPg({"pg_ctl", "-D", "pgdata", "-l", "postgresql.log", "-o", opts, "-w", "-t", "60", "start"}, base).status != 0)
        die("PostgreSQL did not start; its log is " + base + "/postgresql.log");
    startedPostgres = true;
    connectAt(sockdir, pgPort);
    Connection db("host=" + conninfoValue(sockdir) + " port=" + std::to_string(pgPort) + " dbname=postgres user=postgres");
    if (!db.ok())
        die("PostgreSQL started but cannot be reached in " + sockdir + " (" + db.error() + ")");
    const auto rows = db.query("select 1 from pg_database where datname = 'telmora'");
    if (!rows)
        die("PostgreSQL cannot list its databases (" + db.error() + ")");
    if (rows->empty() && !db.exec("create database telmora"))
        die("the database telmora could not be made (" + db.error() + ")");
}

void Instance::applyMigrations()
{
    Connection db(ownerConninfo);
    if (!db.ok())
        die("the database cannot be reached (" + db.error() + ")");
    const std::string failure = applySchema(db, paths.root, note);
    if (!failure.empty())
        die(failure);
}

// --- gateway -------------------------------------------------------------------------------

// The application's build settings (CMake cache, else the default in CMakeLists.txt) are the
// one place these values live; the backend follows them.
std::string Instance::buildSetting(const std::string& name) const
{
    if (const auto cache = readFile(paths.build + "/CMakeCache.txt")) {
        std::string value;
        size_t at = 0;
        while (at < cache->size()) {
            size_t end = cache->find('\n', at);
            if (end == std::string::npos)
                end = cache->size();
            const std::string line = cache->substr(at, end - at);
            at = end + 1;
            if (line.compare(0, name.size() + 1, name + ":") != 0)
                continue;
            size_t i = name.size() + 1;
            while (i < line.size() && line[i] >= 'A' && line[i] <= 'Z')
                ++i;
            if (i < line.size() && line[i] == '=')
                value = line.substr(i + 1);
        }
        if (!value.empty())
            return value;
    }
    std::string lists = readFile(paths.root + "/CMakeLists.txt").value_or("");
    for (char& c : lists)
        if (c == '\n')
            c = ' ';
    const std::regex pattern("set\\(" + name + "[[:space:]]*\"([^\"]*)\"");
    std::string value;
    for (auto it = std::sregex_iterator(lists.begin(), lists.end(), pattern); it != std::sregex_iterator(); ++it)
        value = (*it)[1];
    return value;
}

std::string Instance::publishableKey() const
{
    if (!opt.key.empty())
        return opt.key;
    const std::string value = buildSetting("TELMORA_SUPABASE_PUBLISHABLE_KEY");
    if (value.empty())
        die("no publishable key (TELMORA_SUPABASE_PUBLISHABLE_KEY)");
    return value;
}

std::string Instance::thisGateway() const
{
    return opt.gateway.empty() ? paths.build + "/backend/gateway/telmora-backend" : opt.gateway;
}

std::string Instance::gatewayBinary()
{
    const std::string bin = thisGateway();
    if (opt.gateway.empty() && ::access(bin.c_str(), X_OK) != 0) {
        note("building the gateway");
        const char* type = std::getenv("CMAKE_BUILD_TYPE");
        instance::run({.argv = {"cmake", "-S", paths.root, "-B", paths.build, "-G", "Ninja",
                                std::string("-DCMAKE_BUILD_TYPE=") + (type && *type ? type : "RelWithDebInfo")}});
        instance::run({.argv = {"cmake", "--build", paths.build, "--target", "telmora-backend"}});
    }
    return bin;
}

// The gateway serving this folder: the one holding the FLOCK on its gateway.lock, under any
// name and wherever the folder was moved; else (an earlier build's, which holds no lock) the one
// gateway.pid names when it is a gateway binary started with this folder's backend.conf.
pid_t Instance::gatewayPid() const
{
    const pid_t named = parsePid(readFile(data + "/gateway.pid").value_or(""));
    std::vector<pid_t> holders;
    for (pid_t pid : flockHolders(data + "/gateway.lock"))
        if (alive(pid))
            holders.push_back(pid);
    for (pid_t pid : holders)
        if (pid == named)
            return pid;
    if (!holders.empty())
        return holders.front();
    GatewayFacts f;
    f.pid = named;
    f.alive = alive(named);
    if (f.alive) {
        f.exe = exeOf(named);
        f.config = gatewayConfigArgument(cmdlineOf(named));
        f.configIsThisFolders = f.config && sameFile(*f.config, conf);
    }
    return isGatewayOf(f) ? named : 0;
}

// Which build a running gateway is, told by its binary against this build's.
Build Instance::buildOf(pid_t pid) const
{
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe", bin = thisGateway();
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
std::string Instance::portHolder(int port) const
{
    std::vector<std::vector<PortHolder>> listeners;
    for (unsigned long inode : portListeners(port)) {
        std::vector<PortHolder> holders;
        for (pid_t pid : socketHolders(inode)) {
            PortHolder h{pid, lockedGatewayFolder(pid), commOf(pid)};
            if (h.gatewayFolder.empty())
                if (const auto config = gatewayConfigArgument(cmdlineOf(pid)))
                    h.gatewayFolder = dirName(*config);
            holders.push_back(h);
        }
        listeners.push_back(holders);
    }
    return describeHolders(listeners);
}

std::string Instance::portAdvice(int port) const
{
    if (appPort(opt.appUrl) == port)
        return "Telmora talks to its backend on port " + std::to_string(port) + " alone: free it for " + data
            + " (stop what holds it, or start that backend on another port with --port N).";
    return "Start " + data + " on another port with --port N (--port auto picks a free one).";
}

void Instance::refuseHeldPort(int port) const
{
    const std::string who = portHolder(port);
    if (!who.empty())
        die("not started: port " + std::to_string(port) + " is in use by " + who + "; nothing was changed. " + portAdvice(port));
}

// How long the application waits for an answer, in seconds (its own setting): a gateway that
// stops is given as long to finish the requests it is answering.
int Instance::requestTimeout() const
{
    const std::string header = readFile(paths.root + "/Telmora/Shell/AppEnvironment.h").value_or("");
    std::smatch m;
    static const std::regex pattern("requestTimeout = ([0-9]+)");
    if (std::regex_search(header, m, pattern) && m[1].length() < 6)
        return std::stoi(m[1]);
    return 60;
}

void Instance::stopGateway(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 20; ++i) {
        if (!alive(pid))
            return;
        sleepMs(50);
    }
    const int limit = requestTimeout();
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

void Instance::writeSettings(const std::string& port, const std::string& key)
{
    makeDirs(data + "/outbox");
    makeDirs(data + "/storage");
    const std::string storedBase = confGet("cluster_base"), storedId = confGet("cluster_id");
    std::string text = "# Written by scripts/backend start; read by telmora-backend.\n";
    text += "cluster_base=" + storedBase + "\n";
    if (!storedId.empty())
        text += "cluster_id=" + storedId + "\n";
    text += "listen=127.0.0.1\nport=" + port + "\n";
    text += "rest_conninfo=" + restConninfo + "\nadmin_conninfo=" + ownerConninfo + "\n";
    text += "publishable_key=" + key + "\n";
    text += "redirect_prefixes=" + buildSetting("TELMORA_URL_SCHEME") + "://app/\n";
    text += "outbox=" + data + "/outbox\nstorage=" + data + "/storage\njwt_secret_file=" + data + "/jwt-secret\n";
    writeConf(text);
}

void Instance::startGateway(std::string port, const std::string& key)
{
    pid_t old = 0;
    if (const pid_t pid = gatewayPid()) {
        switch (buildOf(pid)) {
        case Build::This:
            note("the gateway is already running (pid " + std::to_string(pid) + ")");
            // A folder moved while it ran records its new paths; the gateway keeps its port and key.
            if (confGet("outbox") != data + "/outbox")
                writeSettings(gatewayPort(), confGet("publishable_key"));
            return;
        case Build::Rebuilt:
            note("the gateway serving " + data + " (pid " + std::to_string(pid)
                 + ") is an earlier build of this one; switching to this build's on the same port");
            break;
        case Build::Other:
            note("the gateway serving " + data + " (pid " + std::to_string(pid) + ") is another build's (" + exeOf(pid)
                 + "); switching to this build's on the same port");
            break;
        }
        old = pid;
        port = gatewayPort();
    }
    const std::string bin = gatewayBinary();
    if (::access(bin.c_str(), X_OK) != 0)
        die("gateway not found: " + bin);
    writeSettings(port, key);
    ::unlink((data + "/gateway.port").c_str());
    std::vector<std::string> argv{bin, "--config", conf, "--port-file", data + "/gateway.port"};
    if (old)
        argv.insert(argv.end(), {"--replace", std::to_string(old)});
    const pid_t pid = launchDetached({.argv = argv, .out = Command::Out::Append, .file = data + "/gateway.log"});
    if (!pid)
        die("the gateway could not be started");
    writePlain(data + "/gateway.pid", std::to_string(pid) + "\n");
    const std::string log = " (its log: " + data + "/gateway.log)";
    for (int i = 0; i < 200; ++i) {
        ::waitpid(pid, nullptr, WNOHANG);
        if (!alive(pid)) {
            const int p = std::atoi(port.c_str());
            if (old && listensOn(old, p)) {
                writePlain(data + "/gateway.pid", std::to_string(old) + "\n");
                writePlain(data + "/gateway.port", port + "\n");
                die("this build's gateway stopped at start" + log + "; the earlier one (pid " + std::to_string(old)
                    + ") goes on serving");
            }
            if (p != 0) {
                const std::string who = portHolder(p);
                if (!who.empty())
                    die("the gateway could not listen: port " + port + " is in use by " + who + ". " + portAdvice(p));
            }
            die("the gateway stopped at start" + log);
        }
        const std::string now = gatewayPort();
        if (!now.empty() && now.find_first_not_of("0123456789") == std::string::npos && now.size() <= 5) {
            const int p = std::stoi(now);
            if (portListeners(p).size() == 1 && listensOn(pid, p) && httpAnswers(p)) {
                if (old)
                    stopGateway(old);
                return;
            }
        }
        sleepMs(50);
    }
    die("the gateway does not answer" + log);
}

void Instance::printInstance()
{
    const std::string url = "http://127.0.0.1:" + gatewayPort(), key = confGet("publishable_key");
    std::printf("URL:             %s\nPublishable key: %s\nOutbox:          %s/outbox\n", url.c_str(), key.c_str(),
                data.c_str());
    std::fflush(stdout);
    if (opt.envFile.empty())
        return;
    makeDirs(dirName(opt.envFile));
    const std::string json = "{\"url\": " + jsonString(url) + ", \"publishableKey\": " + jsonString(key)
        + ", \"pgConnInfo\": " + jsonString(ownerConninfo) + ", \"outbox\": " + jsonString(data + "/outbox") + "}\n";
    if (!writePlain(opt.envFile, json))
        die("could not write " + opt.envFile);
}

// --- commands ------------------------------------------------------------------------------

void Instance::cmdStart(bool print)
{
    std::string p = opt.port.empty() ? confGet("port") : opt.port;
    if (p.empty())
        p = "54321";
    const std::string setting = p;
    if (p == "auto")
        p = "0";
    if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos || p.size() > 5 || std::stoi(p) > 65535)
        die("invalid port: " + setting);
    const int port = std::stoi(p);
    // A running gateway of this folder keeps its own port; any other start needs the port free.
    if (const pid_t running = gatewayPid()) {
        const std::string now = gatewayPort();
        if (!opt.port.empty() && opt.port != "auto" && !now.empty() && std::to_string(port) != now)
            die("not started: " + data + " runs on port " + now + ", not " + std::to_string(port)
                + "; nothing was changed. To move it to port " + std::to_string(port) + ": scripts/backend stop --data "
                + data + ", then scripts/backend start --data " + data + " --port " + std::to_string(port) + ".");
        (void)running;
    } else if (port != 0) {
        refuseHeldPort(port);
    }
    const std::string key = publishableKey();
    claimCluster();
    repairHalfMade();
    initCluster();
    startPostgres();
    applyMigrations();
    startGateway(p, key);
    if (setting == "auto")
        confSet("port", "auto");
    if (print)
        printInstance();
}

void Instance::cmdStop()
{
    if (const pid_t pid = gatewayPid())
        stopGateway(pid);
    ::unlink((data + "/gateway.pid").c_str());
    ::unlink((data + "/gateway.port").c_str());
    if (pgRunning())
        asPg({"pg_ctl", "-D", pgdata, "-m", "fast", "-w", "stop"});
}

int Instance::cmdStatus()
{
    const bool pg = pgRunning();
    const pid_t pid = gatewayPid();
    std::printf("Data folder: %s\nPostgreSQL:  %s\n", data.c_str(), pg ? "running" : "stopped");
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
            std::printf("Build:       another build's (%s), not this build's (%s); scripts/backend start switches to this "
                        "build's\n",
                        exeOf(pid).c_str(), thisGateway().c_str());
            break;
        }
    }
    std::fflush(stdout);
    if (!pg || !pid)
        return 3;
    printInstance();
    return 0;
}

void Instance::cmdReset()
{
    ResetFacts f;
    f.data = data;
    f.base = base;
    f.confId = confGet("cluster_id");
    f.stampedId = trimNewlines(readFile(base + "/cluster-id").value_or(""));
    f.baseExists = exists(base);
    f.hasCluster = isFile(pgdata + "/PG_VERSION");
    f.identity = identityOf(data);
    f.isThisFolder = [this](const std::string& p) { return sameFile(p, data); };
    if (base != data + "/db") {
        Record r = recordOf(base);
        if (!r.written) {
            if (baseName(base) == pathHash(data))
                r.path = data;
            else if (!confGet("outbox").empty())
                r.path = dirName(confGet("outbox"));
        }
        f.record = r;
    }
    // Before anything goes: a cluster recorded for this folder that is not known as its own.
    if (cluster.copyOf.empty() && cluster.movedFrom.empty() && f.baseExists && !ownCluster(f))
        die("reset refused: the database " + data + " records is in " + base
            + ", and nothing there shows it is this folder's own (it holds no identity of this folder's, nor lies where this "
              "folder's own would). Nothing was deleted. If no folder uses that database, remove it yourself, then reset again.");
    if (!opt.yes) {
        if (!::isatty(0))
            die("reset deletes every user, row and file of " + data + "; pass --yes to confirm");
        std::fprintf(stderr, "Delete every user, row and file of the backend in %s? [y/N] ", data.c_str());
        std::string answer;
        std::getline(std::cin, answer);
        if (answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) {
            std::printf("Nothing deleted.\n");
            return;
        }
    }
    cmdStop();
    // A copy's cluster is its original's: it stays. So does one recorded for another folder that
    // is gone from its path: that folder may have been moved, and this one be its copy.
    if (!cluster.movedFrom.empty()) {
        note("the database in " + base + " was left as it is: it belongs to " + cluster.movedFrom
             + ", which may have been moved elsewhere. Remove " + base + " once no folder uses it.");
    } else if (!cluster.copyOf.empty()) {
        note("the database in " + base + " was left as it is: it belongs to " + cluster.copyOf + ", not to " + data + ".");
    } else {
        if (!base.empty() && base != "/") {
            removeAll(base);
            removeAll(base + ".new");
        }
        if (sockdir != base + "/sock")
            removeAll(sockdir);
    }
    for (const char* name : {"outbox", "storage", "jwt-secret", "backend.conf", "gateway.log", "demo-user"})
        removeAll(data + "/" + name);
}

std::string Instance::readPassword(const std::string& email)
{
    std::string pw;
    if (::isatty(0)) {
        termios old{};
        ::tcgetattr(0, &old);
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        auto ask = [&](const std::string& prompt) {
            std::fprintf(stderr, "%s", prompt.c_str());
            ::tcsetattr(0, TCSANOW, &quiet);
            std::string line;
            std::getline(std::cin, line);
            ::tcsetattr(0, TCSANOW, &old);
            std::fprintf(stderr, "\n");
            return line;
        };
        pw = ask("Password for " + email + ": ");
        if (ask("Repeat the password: ") != pw)
            die("the passwords differ");
    } else {
        std::getline(std::cin, pw);
    }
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
    Connection db(ownerConninfo);
    if (!db.ok())
        return db.error();
    const auto rows = db.query("select auth.create_user($1, $2, true)", {email, password});
    if (!rows)
        return db.error();
    return rows->empty() || rows->front().empty() ? std::string() : rows->front().front();
}

void Instance::cmdCreateUser()
{
    if (opt.email.empty())
        die("usage: scripts/backend create-user EMAIL [--data DIR]");
    const std::string pw = readPassword(opt.email);
    const std::string id = createUser(opt.email, pw);
    if (!isUuid(id)) {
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
    const auto u = appPort(opt.appUrl);
    if (!u)
        return;
    std::string p, where;
    if (gatewayPid()) {
        p = gatewayPort();
        where = "serves on port " + p;
    } else {
        p = opt.port.empty() ? confGet("port") : opt.port;
        if (p.empty())
            p = "54321";
        where = p == "auto" ? "is set to a free port (--port auto)" : "is set to port " + p;
    }
    if (p == std::to_string(*u))
        return;
    const std::string port = std::to_string(*u);
    const std::string who = portHolder(*u);
    if (who.rfind("the backend of the data folder ", 0) != 0) {
        // The application would find no backend of its own there, or another program.
        const std::string dataOption = !opt.dataGiven ? std::string() : " --data " + data;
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

void Instance::cmdEnsureRunning()
{
    refuseAnotherFoldersBooks();
    // Also when it runs already, perhaps from an earlier build: the schema is brought up to this
    // build's and then this build's gateway serves.
    cmdStart(false);
    std::string demo, pw;
    if (!isFile(data + "/demo-user")) {
        pw = base64(randomBytes(18));
        for (char& c : pw)
            c = c == '+' ? 'x' : c == '/' ? 'y' : c;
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
    if (confGet("cluster_base").empty())
        die("nothing to adopt: " + data + " records no database (scripts/backend start makes one).");
    if (!isFile(pgdata + "/PG_VERSION"))
        die("nothing to adopt: the database " + data + " records in " + confGet("cluster_base")
            + " is missing. No empty database is made in its place.");
    if (base == data + "/db") {
        if (cluster.adopt == Adopt::Conf)
            confSet("cluster_base", base);
        note("the database of " + data + " is in the folder (" + base + "): it is this folder's own already");
        return;
    }
    const bool runs = isFile(pgdata + "/postmaster.pid")
        && postmasterOf(firstLinePid(pgdata + "/postmaster.pid")) != Postmaster::Stale;
    const Record rec = recordOf(base);
    if (runs && !cluster.refusal.empty())
        die("adopt refused: the database in " + base + " is running for "
            + (rec.path.empty() ? std::string("another folder") : rec.path)
            + ", which claims it; nothing was changed. Stop that folder first (scripts/backend stop --data "
            + (rec.path.empty() ? std::string("DIR") : rec.path) + "), then adopt again.");
    if (!writePlain(base + "/folder", data + "\n") || !writePlain(base + "/folder-identity", identityOf(data) + "\n"))
        die("could not record " + data + " as the folder of the database in " + base + "; nothing was changed.");
    note(data + " is now the folder of the database in " + base
         + (rec.path.empty() || rec.path == data ? std::string() : " (it was " + rec.path + "'s)")
         + "; start it with scripts/backend start --data " + data);
}

void Instance::cmdPsql()
{
    if (!pgRunning())
        die("the backend is not running");
    std::vector<std::string> argv{pgbin + "/psql", "-X", ownerConninfo};
    argv.insert(argv.end(), opt.extra.begin(), opt.extra.end());
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(args[0], args.data());
    die("psql could not be run (" + std::string(std::strerror(errno)) + ")");
}

void Instance::undo()
{
    if (opt.command != "start" && opt.command != "ensure-running")
        return;
    if (startedPostgres && pgRunning())
        asPg({"pg_ctl", "-D", pgdata, "-m", "fast", "-w", "stop"});
    if (!createdFolder || data.empty())
        return;
    if (madeCluster && base != data + "/db") {
        removeAll(base);
        if (sockdir != base + "/sock")
            removeAll(sockdir);
    }
    removeAll(createdTop.empty() ? data : createdTop);
}

int Instance::run()
{
    static const std::vector<std::string> known{"start", "stop", "status", "reset", "create-user", "psql",
                                                "ensure-running", "adopt"};
    if (std::find(known.begin(), known.end(), opt.command) == known.end())
        die("unknown command: " + opt.command);
    root = asRoot();
    {
        const Outcome config = instance::run({.argv = {"pg_config", "--bindir"}, .out = Command::Out::Capture});
        pgbin = config.status == 0 ? trimNewlines(config.output) : "";
        if (pgbin.empty() || pgbin.find('\n') != std::string::npos)
            pgbin = "/usr/lib/postgresql/15/bin";
    }
    prepareFolder();
    if (opt.command != "status" && opt.command != "psql")
        takeLock();
    resolve();
    if (opt.command == "start" || opt.command == "ensure-running") {
        finishCutShortCreation();
        resolve();
    }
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

} // namespace

Options parseArguments(const std::vector<std::string>& args, const std::string& defaultData, std::string& error)
{
    Options o;
    o.data = defaultData;
    if (args.empty()) {
        error = "usage: scripts/backend start|stop|status|reset|create-user|psql|ensure-running|adopt [options]";
        return o;
    }
    o.command = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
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
            value(o.port);
        else if (a.rfind("--port=", 0) == 0)
            o.port = a.substr(7);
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
    return o;
}

int runCommand(const Options& options, const Paths& paths)
{
    Instance instance(options, paths);
    try {
        return instance.run();
    } catch (const Stop& stop) {
        if (!stop.message.empty())
            note(stop.message);
        if (stop.code != 0)
            instance.undo();
        return stop.code;
    }
}

} // namespace instance
