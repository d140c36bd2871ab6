#include "Decide.h"

#include "common/Reach.h"

#include "System.h"
#include "Commands.h"
#include "Conf.h"
#include "EarlierBuilds.h"
#include "Folder.h"
#include "common/FolderFiles.h"
#include "common/Tls.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sys/sysmacros.h>

namespace instance {

pid_t parsePid(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 9 || text[0] < '1' || text[0] > '9')
        return 0;
    pid_t pid = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

std::optional<bool> shutDownCleanly(std::string_view controldata)
{
    static constexpr std::string_view label = "Database cluster state:";
    const size_t at = controldata.find(label);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view state = controldata.substr(at + label.size());
    state = state.substr(0, state.find('\n'));
    while (!state.empty() && (state.front() == ' ' || state.front() == '\t'))
        state.remove_prefix(1);
    while (!state.empty() && (state.back() == ' ' || state.back() == '\r'))
        state.remove_suffix(1);
    if (state.empty())
        return std::nullopt;
    return state == "shut down" || state == "shut down in recovery";
}

std::optional<Bridge> movedDataBridge(const std::string& ranIn, const std::string& now,
                                      const std::function<bool(const std::string& path)>& exists)
{
    if (ranIn.empty() || ranIn[0] != '/' || now.empty() || ranIn == now)
        return std::nullopt;
    for (size_t slash = ranIn.find('/', 1);; slash = ranIn.find('/', slash + 1)) {
        const std::string prefix = ranIn.substr(0, slash);
        if (!exists(prefix)) {
            const std::string rest = slash == std::string::npos ? std::string() : ranIn.substr(slash);
            if (now.size() <= rest.size() || now.compare(now.size() - rest.size(), rest.size(), rest) != 0)
                return std::nullopt;
            return Bridge{prefix, now.substr(0, now.size() - rest.size())};
        }
        if (slash == std::string::npos)
            return std::nullopt;
    }
}

pid_t parseParentPid(std::string_view status)
{
    const size_t at = status.find("\nPPid:");
    if (at == std::string_view::npos)
        return 0;
    std::string_view rest = status.substr(at + 6);
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    return parsePid(rest.substr(0, rest.find('\n')));
}


std::vector<pid_t> parseFlockHolders(std::string_view locks, dev_t device, ino_t inode)
{
    std::vector<pid_t> pids;
    const unsigned major = ::major(device), minor = ::minor(device);
    eachLine(locks, [&](std::string_view line) {
        const auto w = common::words(line);
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
        if (w.size() < 6 || w[1] != "FLOCK")
            return;
        const std::string_view id = w[5];
        const size_t a = id.find(':'), b = id.find(':', a == std::string_view::npos ? a : a + 1);
        if (a == std::string_view::npos || b == std::string_view::npos)
            return;
        unsigned long maj = 0, min = 0, ino = 0;
        if (!common::readNumber(id.substr(0, a), 16, maj) || !common::readNumber(id.substr(a + 1, b - a - 1), 16, min)
            || !common::readNumber(id.substr(b + 1), 10, ino) || maj != major || min != minor || ino != inode)
            return;
        const pid_t pid = parsePid(w[4]);
        if (pid > 0)
            pids.push_back(pid);
    });
    return pids;
}

namespace {
// The path of a running binary that was replaced or removed since it started, which /proc
// names with a mark after it; none when it is still there.
std::optional<std::string> deletedPath(const std::string& exe)
{
    static const std::string mark = " (deleted)";
    if (exe.size() <= mark.size() || exe.compare(exe.size() - mark.size(), mark.size(), mark) != 0)
        return std::nullopt;
    return exe.substr(0, exe.size() - mark.size());
}
} // namespace

Postmaster postmasterOf(const PostmasterFacts& f)
{
    if (f.pid <= 0 || !f.alive)
        return Postmaster::Stale;
    if (!f.lookable)
        return Postmaster::Unknown;
    const std::string exe = deletedPath(f.exe).value_or(f.exe);
    return baseName(exe) == "postgres" && f.worksInPgdata ? Postmaster::Ours : Postmaster::Stale;
}

bool staleLock(const PostmasterFacts& f)
{
    return postmasterOf(f) == Postmaster::Stale && !(f.alive && f.lockIsItsOwn);
}

bool isGatewayOf(const GatewayFacts& f)
{
    // Another user's process is never this folder's: a gateway runs as the one who started it,
    // the folder's owner, and a lock open to others (an earlier build's) may be held by anyone.
    if (f.pid <= 0 || !f.alive || f.anotherUser)
        return false;
    // A gateway works in its folder: one holding the lock from another folder holds a hard-linked
    // copy's (cp -al) gateway.lock, which is the original's file.
    if (f.holdsFolderLock)
        return !f.worksElsewhere;
    return baseName(f.exe).find("telmora-backend") != std::string::npos && f.config && f.configIsThisFolders;
}

std::optional<std::string> gatewayConfigArgument(const std::vector<std::string>& args)
{
    const std::string name = "telmora-backend";
    if (args.empty() || args[0].size() < name.size() || args[0].compare(args[0].size() - name.size(), name.size(), name) != 0)
        return std::nullopt;
    for (size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--config")
            return args[i + 1];
    return std::nullopt;
}

std::string shownBinary(const std::string& exe)
{
    const auto path = deletedPath(exe);
    return path ? *path + ", replaced since it started" : exe;
}

Build gatewayBuild(const BuildFacts& f)
{
    if (f.sameFile || f.sameBytes)
        return Build::This;
    if (deletedPath(f.runningExe) == f.thisBinary)
        return Build::Rebuilt;
    return Build::Other;
}

std::string pathHash(std::string_view path) { return sha256Hex(path).substr(0, 16); }

std::string socketDirFor(const std::string& base, const std::string& runtime)
{
    auto fits = [](const std::string& dir) { return dir.size() <= 90 && !pathNeedsQuoting(dir); };
    if (const std::string own = base + "/" + clusterFile::sock; fits(own))
        return own;
    if (!runtime.empty() && fits(runtime + "/telmora-" + pathHash(base)))
        return runtime + "/telmora-" + pathHash(base);
    return {};
}

namespace {
// An application URL of this machine (common::isThisMachine): its scheme, its host (an IPv6
// one in brackets) and its port, read apart.
bool readAppUrl(std::string_view url, std::match_results<std::string_view::const_iterator>& m)
{
    static const std::regex pattern(R"(^(https?)://(\[([^\]]*)\]|[^\]\[/:@]*)(:([0-9]+))?/?$)", std::regex::icase);
    if (!std::regex_match(url.begin(), url.end(), m, pattern))
        return false;
    const std::string host = m[3].matched ? m[3].str() : m[2].str();
    // In brackets an IPv6 address alone, as a URL holds one.
    return common::isThisMachine(host) && m[3].matched == (host.find(':') != std::string::npos);
}
} // namespace

std::string appHost(std::string_view url)
{
    std::match_results<std::string_view::const_iterator> m;
    if (!readAppUrl(url, m))
        return {};
    return m[2].str();
}

std::optional<int> appPort(std::string_view url)
{
    std::match_results<std::string_view::const_iterator> m;
    if (!readAppUrl(url, m))
        return std::nullopt;
    if (!m[5].matched)
        return common::defaultPort(m[1].str());
    const std::optional<unsigned long> n = common::portNumber(m[5].str());
    if (!n)
        return std::nullopt;
    return int(*n);
}

StartCost startCost(const StartFacts& f)
{
    if (!f.clusterThere)
        return StartCost::None;
    // A start of this build writes cluster_id before its first gateway, and the port with it:
    // a backend.conf with neither lost what the folder's port was.
    if (f.portOption.empty() && f.confPort.empty() && f.confClusterId.empty())
        return StartCost::LostPort;
    if (f.ephemeral && f.keptWithoutEphemeral)
        return StartCost::Durability;
    if (f.gatewayRuns && !f.keyOption.empty() && !f.runningKey.empty() && f.keyOption != f.runningKey)
        return StartCost::AnotherKey;
    return StartCost::None;
}

std::string describeHolders(const std::vector<std::vector<PortHolder>>& listeners, const std::vector<std::string>& users)
{
    std::string who;
    for (size_t i = 0; i < listeners.size(); ++i) {
        std::string program;
        for (const PortHolder& h : listeners[i]) {
            if (!h.gatewayFolder.empty())
                return "the backend of the data folder " + h.gatewayFolder + " (gateway pid " + std::to_string(h.pid) + ")";
            if (!h.name.empty())
                program = " (" + h.name + ", pid " + std::to_string(h.pid) + ")";
        }
        // Its user the table tells, also of processes this user may not look into.
        const std::string user = i < users.size() && !users[i].empty() ? " of the user " + users[i] : "";
        if (!program.empty() || who.empty())
            who = "another program" + program + user;
    }
    return who;
}

std::string describeCrowd(const std::vector<common::TcpSocket>& connections, long own,
                          const std::function<std::string(long)>& userName)
{
    std::vector<std::pair<long, size_t>> perUser;
    for (const common::TcpSocket& c : connections) {
        if (long(c.uid) == own)
            continue;
        auto it = std::find_if(perUser.begin(), perUser.end(), [&](const auto& p) { return p.first == c.uid; });
        if (it == perUser.end())
            perUser.emplace_back(c.uid, 1);
        else
            ++it->second;
    }
    std::stable_sort(perUser.begin(), perUser.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string words;
    for (size_t i = 0; i < perUser.size(); ++i) {
        const auto& [uid, count] = perUser[i];
        words += i == 0 ? "" : i + 1 == perUser.size() ? " and " : ", ";
        words += std::to_string(count) + (i == 0 ? count == 1 ? " connection" : " connections" : "") + " of "
            + userName(uid);
    }
    return words;
}

namespace {
// A db/ that links out of the folder (moved to another disk) is the folder's only while no other
// folder's db/ leads to the same cluster: a copy (cp -a) takes the link along. So that a copy
// is told from its original, the cluster records its folder, as one outside does.
void linkedCluster(const ClusterFacts& f, Cluster& c)
{
    c.linkedTo = f.dbLinkedTo;
    const Record rec = f.record(c.base);
    auto copyOf = [&](const std::string& original) {
        c.copyOf = original;
        c.adopt = Adopt::None;
        c.refusal = f.data + " is a copy of " + original + ": its db/ links to " + f.dbLinkedTo + ", as " + original
            + "'s does, and a copy must not run on its original's database; " + original + " goes on using it. If "
            + f.data + " is the folder to keep instead, stop " + original + " and make " + f.data
            + " the database's folder: " + adoptWay(f.data) + ". To give " + f.data + " a database of its own, stop " + original
            + ", then put a copy of the database in place of the link: " + common::commandLine({"rm", c.base}) + "; "
            + common::commandLine({"cp", "-a", f.dbLinkedTo, c.base}) + ".";
    };
    if (!rec.identity.empty() && rec.identity != f.identity) {
        if (!rec.path.empty() && f.sharesDb && f.sharesDb(rec.path)) {
            copyOf(rec.path);
            return;
        }
        c.copyOf = rec.path.empty() ? std::string("another folder") : rec.path;
        c.adopt = Adopt::None;
        c.refusal = "the database of " + f.data + " lies outside the folder, in " + f.dbLinkedTo
            + " (its db/ links there), and was made for the folder " + (rec.path.empty() ? std::string("recorded there") : rec.path)
            + " (identity " + rec.identity + "), which " + f.data + " is not: it is a copy of that folder, or that folder "
            "was replaced. A copy must not run on its original's database. If " + f.data
            + " is the folder to keep, make it the database's folder: " + adoptWay(f.data);
        return;
    }
    if (rec.identity.empty()) {
        // Nothing recorded yet: the folder backend.conf says the cluster was made in may lead there still.
        const std::string madeIn = dirName(f.storedBase);
        if (madeIn != f.data && f.sharesDb && f.sharesDb(madeIn)) {
            copyOf(madeIn);
            return;
        }
    }
    c.recordFolder = rec.identity.empty() || rec.path != f.data;
}
} // namespace

bool worksIn(const WorkerFacts& f, const std::string& dir, const std::string& bindir)
{
    auto under = [&](const std::string& path) { return path == dir || path.rfind(dir + "/", 0) == 0; };
    // A relative path is the process's working folder's (initdb is run in the data folder, on
    // db.new/pgdata).
    auto inCwd = [&](const std::string& path) {
        if (path.empty() || path[0] == '/' || f.cwd.empty())
            return under(path);
        return under(std::filesystem::path(f.cwd + "/" + path).lexically_normal().string());
    };
    // A word is a path, or an option with its path after "=" (--pgdata=DIR).
    auto names = [&](const std::string& word) {
        const size_t eq = word.find('=');
        return inCwd(word) || (word.rfind("-", 0) == 0 && eq != std::string::npos && inCwd(word.substr(eq + 1)));
    };
    if (dir.empty() || bindir.empty() || f.exe.rfind(bindir + "/", 0) != 0)
        return false;
    return under(f.cwd) || std::any_of(f.cmdline.begin(), f.cmdline.end(), names);
}

bool emptiedCluster(const std::vector<std::string>& entries)
{
    return std::all_of(entries.begin(), entries.end(), [](const std::string& e) { return e == "cluster.lock"; });
}

bool resetCutShort(const LeftAtBase& left, const std::string& confId)
{
    return left.folder && (emptiedCluster(left.entries) || (!confId.empty() && left.stampedId == confId));
}

namespace {
// A backend.conf copied alone from another folder records that folder's database in its db/,
// stamped as it records: the folder it was copied from, unless this folder's db/ holds that
// same database (a copy of the whole folder, cp -a) or the file cannot be told by.
std::string copiedConfFrom(const ClusterFacts& f, const std::string& inFolder)
{
    const std::string original = dirName(f.storedBase);
    if (original == f.data || f.confId.empty() || !f.leftAt || !f.pathExists(original + "/backend.conf")
        || f.isThisFolder(original) || f.baseOf(original) != f.storedBase || !f.hasCluster(f.storedBase)
        || f.leftAt(f.storedBase).stampedId != f.confId)
        return {};
    if (f.hasCluster(inFolder) && f.leftAt(inFolder).stampedId == f.confId)
        return {};
    return original;
}

void refuseCopiedConf(const ClusterFacts& f, const std::string& original, const std::string& inFolder, Cluster& c)
{
    c.confOf = original;
    c.adopt = Adopt::None;
    const std::string conf = f.data + "/backend.conf", intro = conf + " was copied from " + original + ": it records "
        + original + "'s database (in " + f.storedBase + "), ";
    if (!f.hasCluster(inFolder)) {
        c.refusal = intro + "and " + f.data + " holds no database of its own. Nothing was changed. To start those books, "
            "give their folder: " + backendCommand("start", {"--data", original}) + ". To give " + f.data
            + " a database of its own instead, remove the copy (" + common::commandLine({"rm", conf})
            + ") and start it again.";
        return;
    }
    c.refusal = intro + "not its own in " + inFolder + ", and " + original + "'s port and key with it. Nothing was "
        "changed. To make it " + f.data + "'s own again, recording the database in " + inFolder + ": " + adoptWay(f.data)
        + "; then start it.";
}

// Where the recorded cluster holds none: what a reset cut short left is named with the reset
// that finishes it; anything else is missing, and no empty database takes its place.
std::string missingRefusal(const ClusterFacts& f, const std::string& base, const std::string& missing)
{
    if (f.leftAt && resetCutShort(f.leftAt(base), f.confId))
        return "a reset of " + f.data + " was cut short while it deleted the database in " + base
            + ", so what is left there is no database that can start, and no empty database is made in its place. "
              "Finish the reset, which deletes every user, row and file of the folder: "
            + backendCommand("reset", {"--yes", "--data", f.data});
    return missing;
}
} // namespace

Cluster resolveCluster(const ClusterFacts& f)
{
    Cluster c;
    const std::string inFolder = folderAt(f.data).db;
    // A cluster this user cannot look into is not missing: root ran it (an earlier build let
    // root run a folder of another user's), and it is PostgreSQL's user's.
    auto closed = [&] {
        c.closedTo = f.closedTo ? f.closedTo(c.base) : std::string();
        if (!c.closedTo.empty())
            c.refusal = rootRanClusterRefusal(f, c.base, c.closedTo);
        return !c.closedTo.empty();
    };
    if (f.storedBase.empty()) {
        c.base = inFolder;
        if (!f.hasCluster(c.base) && closed())
            return c;
        if (!f.hasCluster(c.base)) {
            // A backend.conf that lost its record (a start cut short, or the file lost) finds its
            // cluster by the record there, wherever a new one would go: no empty database is made
            // where one is recorded for this folder.
            const std::string found = f.recordedOutside ? f.recordedOutside() : std::string();
            if (!found.empty())
                c.base = found;
            else if (!f.serviceReaches())
                c.base = std::string(outsideRoot) + "/" + f.freshName;
        }
        c.fresh = !f.hasCluster(c.base);
        return c;
    }
    if (isFoldersDb(f.storedBase)) {
        // In the folder, wherever the folder was when it was recorded.
        c.base = inFolder;
        if (f.storedBase != c.base)
            c.adopt = Adopt::Conf;
        if (!f.hasCluster(c.base) && closed())
            return c;
        if (const std::string original = copiedConfFrom(f, c.base); !original.empty())
            refuseCopiedConf(f, original, c.base, c);
        else if ((c.missing = !f.hasCluster(c.base)))
            c.refusal = missingRefusal(f, c.base,
                                       "the database of " + f.data + " is missing: backend.conf records it in " + f.storedBase
                                           + ", and " + c.base + " holds none. No empty database is made in its place.");
        else if (!f.serviceReaches())
            c.refusal = "the database of " + f.data + " is in the folder (" + c.base + "), and PostgreSQL's user "
                + serviceUser + " cannot reach it there: a folder on the way is closed to that user. Move the folder back where "
                + serviceUser + " can reach it, or open the folders on the way to it (chmod o+x).";
        else if (!f.dbLinkedTo.empty())
            linkedCluster(f, c);
        return c;
    }
    c.base = f.storedBase;
    if (!f.hasCluster(c.base) && closed())
        return c;
    if (!f.hasCluster(c.base)) {
        c.missing = true;
        c.refusal = missingRefusal(f, c.base,
                                   "the database of " + f.data + " is missing: backend.conf records it in " + c.base
                                       + ", which holds none. No empty database is made in its place.");
        return c;
    }
    const Record rec = f.record(c.base);
    if (rec.identity.empty()) {
        resolveEarlierBuildsRecord(f, withEarlierBuildsFolder(rec, c.base, f.data, f.outbox), c);
        return c;
    }
    if (rec.identity == f.identity) {
        if (rec.path != f.data) {
            c.adopt = Adopt::Record;
            if (!rec.path.empty() && !f.isThisFolder(rec.path))
                c.movedFrom = rec.path;
        }
        return c;
    }
    if (!rec.path.empty() && f.pathExists(folderAt(rec.path).conf) && f.baseOf(rec.path) == c.base) {
        refuseAsCopyOf(f, rec.path, c);
        return c;
    }
    c.copyOf = rec.path.empty() ? std::string("another folder") : rec.path;
    c.refusal = "the database of " + f.data + " lies outside the folder, in " + c.base + ", and was made for the folder "
        + (rec.path.empty() ? std::string("recorded there") : rec.path) + " (identity " + rec.identity
        + "), which " + f.data + " is not: it is a copy of that folder, or that folder was replaced. A copy must not "
        "run on its original's database. If " + f.data + " is the folder to keep, make it the database's folder: "
        + adoptWay(f.data);
    return c;
}

std::string adoptWay(const std::string& data) { return backendCommand("adopt", {"--data", data}); }

void refuseAsCopyOf(const ClusterFacts& f, const std::string& original, Cluster& c)
{
    c.copyOf = original;
    c.refusal = f.data + " is a copy of " + original + ", and the database both record lies outside the folders, in "
        + c.base + " (made there as " + serviceUser + " could not reach " + original
        + "). A copy of such a folder holds no database of its own; " + original
        + " goes on using that one. If " + f.data + " is the folder to keep instead, stop " + original
        + " and make " + f.data + " the database's folder: " + adoptWay(f.data);
}

namespace {
// The name, or the name and a suffix after a dot (name.tmp while it is written, a lock file's
// name.<hex> while it is swapped in).
bool namedAs(const std::string& entry, std::string_view name)
{
    return entry == name || (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '.');
}
bool holds(const std::vector<std::string>& entries, std::string_view name)
{
    return std::find(entries.begin(), entries.end(), name) != entries.end();
}
} // namespace

bool holdsOnlyClusterFiles(const std::vector<std::string>& entries)
{
    return std::all_of(entries.begin(), entries.end(), [](const std::string& e) {
        return std::any_of(clusterFiles.begin(), clusterFiles.end(), [&](const char* name) { return namedAs(e, name); });
    });
}

std::vector<std::string> notStorageFiles(const std::vector<std::string>& entries)
{
    std::vector<std::string> out;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(out), [](const std::string& e) { return !common::isStorageName(e); });
    return out;
}

namespace {
// PostgreSQL's own names at its data directory's top level (those of the versions before 10
// too), and whether each is a folder: nothing of Telmora's lies there but what initdb made and
// the two settings files it appends to.
struct PgName {
    const char* name;
    bool folder;
};
constexpr PgName pgdataNames[] = {
    {"base", true},           {"global", true},         {"pg_commit_ts", true},        {"pg_dynshmem", true},
    {"pg_logical", true},     {"pg_multixact", true},   {"pg_notify", true},           {"pg_replslot", true},
    {"pg_serial", true},      {"pg_snapshots", true},   {"pg_stat", true},             {"pg_stat_tmp", true},
    {"pg_subtrans", true},    {"pg_tblspc", true},      {"pg_twophase", true},         {"pg_wal", true},
    {"pg_xact", true},        {"pg_xlog", true},        {"pg_clog", true},             {"log", true},
    {"pg_log", true},         {"PG_VERSION", false},    {"postgresql.conf", false},    {"postgresql.auto.conf", false},
    {"postgresql.auto.conf.tmp", false},                {"pg_hba.conf", false},        {"pg_ident.conf", false},
    {"postmaster.opts", false},                         {"postmaster.pid", false},     {"current_logfiles", false},
    {"current_logfiles.tmp", false},                    {"backup_label", false},       {"backup_label.old", false},
    {"tablespace_map", false},                          {"tablespace_map.old", false}, {"backup_manifest", false},
    {"recovery.signal", false},                         {"standby.signal", false},     {"promote", false},
};
// A socket's name as PostgreSQL gives it in its folder: .s.PGSQL.<port>, and its .lock.
bool isSocketName(std::string_view name)
{
    const std::string_view prefix = ".s.PGSQL.";
    if (name.substr(0, prefix.size()) != prefix)
        return false;
    name.remove_prefix(prefix.size());
    if (endsWith(name, ".lock"))
        name.remove_suffix(5);
    return !name.empty() && name.size() <= 5 && name.find_first_not_of("0123456789") == std::string_view::npos;
}
} // namespace

Made madeThere(MadeIn where, const FoundEntry& e)
{
    std::optional<bool> folder; // what the backend makes at the name, where it makes anything
    switch (where) {
    case MadeIn::Cluster:
        if (std::any_of(clusterFiles.begin(), clusterFiles.end(), [&](const char* name) { return namedAs(e.name, name); }))
            folder = namedAs(e.name, clusterFile::pgdata) || namedAs(e.name, clusterFile::sock);
        break;
    case MadeIn::Pgdata:
        for (const PgName& n : pgdataNames)
            if (e.name == n.name)
                folder = n.folder;
        break;
    case MadeIn::Sock:
        if (isSocketName(e.name))
            folder = false;
        break;
    case MadeIn::Tls:
        for (const char* name : {common::tlsFile::certificate, common::tlsFile::key})
            if (e.name == name || e.name == std::string(name) + ".tmp")
                folder = false;
        break;
    case MadeIn::Storage:
        if (common::isStorageName(e.name))
            folder = false;
        break;
    case MadeIn::Outbox:
        if (common::isOutboxName(e.name))
            folder = false;
        break;
    }
    if (!folder)
        return Made::NotMadeThere;
    // A file, a link or a socket where the backend makes a folder goes as it is.
    return e.folder && !*folder ? Made::FolderForFile : Made::Backends;
}

bool isOurConf(std::string_view text)
{
    const size_t end = text.find('\n');
    const std::string_view first = text.substr(0, end);
    if (first != common::confHeader && !isEarlierBuildsConfHeader(first))
        return isEarlierBuildsConf(text);
    bool ours = true;
    eachLine(end == std::string_view::npos ? std::string_view() : text.substr(end + 1), [&](std::string_view line) {
        if (line.empty() || line[0] == '#')
            return;
        const size_t eq = line.find('=');
        FolderConf unused;
        if (eq == std::string_view::npos || !common::setConf(unused, line.substr(0, eq), line.substr(eq + 1)))
            ours = false;
    });
    return ours;
}

bool holdsOurSettings(std::string_view postgresqlConf)
{
    bool ours = false;
    eachLine(postgresqlConf, [&](std::string_view line) { ours = ours || line == telmoraSettingsMark; });
    return ours;
}

bool initdbMade(std::string_view log, std::string_view pgdata)
{
    // "creating directory P ... ok", in whatever language initdb spoke: its step on the folder,
    // named after a blank, then its " ... ".
    const std::string step = " " + std::string(pgdata) + " ... ";
    bool made = false;
    eachLine(log, [&](std::string_view line) { made = made || line.find(step) != std::string_view::npos; });
    return !pgdata.empty() && made;
}

FolderKind folderKind(const FolderFacts& facts)
{
    if (!facts.exists)
        return FolderKind::Missing;
    FolderFacts f = facts;
    auto empty = [&](const std::string& name) { return !holds(f.filled, name); };
    auto isLock = [](const std::string& e) { return e == common::file::lock || e == common::file::gatewayLock; };
    std::erase_if(f.entries, [&](const std::string& e) {
        return (isLock(e) && empty(e)) || (e == common::file::gatewayHandover && holds(f.sockets, e))
            || std::any_of(common::folderFiles.begin(), common::folderFiles.end(), [&](const common::FolderFile& file) {
                   return e == std::string(file.name) + asideSuffix;
               });
    });
    if (f.entries.empty())
        return FolderKind::Empty;
    auto text = [&](const std::string& name) { return f.text ? f.text(name) : std::nullopt; };
    auto settingsIn = [&](const std::string& dir) {
        const auto conf = text(dir + "/" + clusterFile::pgdata + "/postgresql.conf");
        return conf && holdsOurSettings(*conf);
    };
    // initdb was given the cluster's path in the folder, or relative to it (run in the folder).
    auto initdbLogged = [&](const std::string& log, const std::string& dir) {
        const auto t = text(log);
        const std::string pgdata = dir + "/" + clusterFile::pgdata;
        return t && (initdbMade(*t, f.path + "/" + pgdata) || initdbMade(*t, pgdata));
    };
    const bool conf = holds(f.entries, common::file::conf) && (f.confUntold || (f.conf && isOurConf(*f.conf)));
    const bool cluster = f.dbFolder && holds(f.dbEntries, clusterFile::stamp) && f.dbPgVersion && settingsIn(common::file::db);
    if (conf || cluster || f.recordedOutside)
        return FolderKind::Telmoras;
    // Without a mark, only as an earlier build's start cut short before backend.conf, or a reset
    // done or cut short after it, left it: its cluster's folders, holding nothing else, and its
    // logs; and one of them holds what that start alone wrote there.
    bool shown = false;
    const bool leftByAnEarlierBuild = std::all_of(f.entries.begin(), f.entries.end(), [&](const std::string& e) {
        if (e == common::file::db) {
            shown = shown || settingsIn(e) || initdbLogged(e + "/" + clusterFile::earlierInitdbLog, e);
            return f.dbFolder && holdsOnlyClusterFiles(f.dbEntries);
        }
        if (e == common::file::making) {
            shown = shown || settingsIn(e);
            return f.makingFolder && holdsOnlyClusterFiles(f.makingEntries);
        }
        if (e == common::file::initdbLog)
            shown = shown || initdbLogged(e, common::file::making);
        return !isLock(e) && std::any_of(common::folderFiles.begin(), common::folderFiles.end(), [&](const common::FolderFile& file) {
            return file.withoutConf && e == file.name;
        });
    });
    return leftByAnEarlierBuild && shown ? FolderKind::Telmoras : FolderKind::Foreign;
}

AdoptAnswer adoptAnswer(const AdoptFacts& f)
{
    if (!f.recorded)
        return AdoptAnswer::NothingRecorded;
    if (!f.hasCluster)
        return AdoptAnswer::Missing;
    if (f.inFolder)
        return AdoptAnswer::InTheFolder;
    // Another folder that claims the database runs it: taking it from under that one would
    // leave two folders serving one database.
    if (f.runs && !f.claimedHere)
        return AdoptAnswer::RunsForAnother;
    return AdoptAnswer::Record;
}

bool ownCluster(const ResetFacts& f)
{
    if (f.record && !f.record->identity.empty() && f.record->identity != f.identity)
        return false;
    if (f.base == folderAt(f.data).db)
        return true;
    if (!f.confId.empty())
        return f.stampedId == f.confId;
    if (!isEarlierBuildsOutsideName(f.base) || !f.hasCluster || !f.record)
        return false;
    return !f.record->path.empty() && f.isThisFolder(f.record->path);
}

std::vector<Repair> halfMadeRepairs(const HalfMadeFacts& f)
{
    // Settings are written into a cluster only where a start of ours made it: initdb's log of an
    // earlier build's start cut short before them shows that, and nothing else does.
    if (f.baseHasCluster && !f.configured && !f.initdbLogged)
        return {Repair::NotOurs};
    std::vector<Repair> repairs;
    if (f.leftoverCreation) {
        if (!f.baseHasCluster && !f.confId.empty() && f.leftoverId == f.confId)
            return {Repair::FinishLeftover};
        repairs.push_back(Repair::RemoveLeftover);
    }
    if (!f.baseHasCluster)
        return repairs;
    if (!f.configured)
        repairs.push_back(Repair::Configure);
    if (f.confBase.empty() || f.confId.empty())
        repairs.push_back(Repair::RecordInConf);
    return repairs;
}

} // namespace instance
