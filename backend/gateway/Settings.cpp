#include "Settings.h"

#include "common/Conf.h"
#include "common/Files.h"
#include "common/FolderFiles.h"
#include "common/Port.h"
#include "common/Text.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <sstream>
#include <stdexcept>

namespace gateway {

namespace {

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty())
            out.push_back(item);
    }
    return out;
}

// The port to bind: a port setting (common/Port.h), as the lifecycle passes it too; --port 0,
// which would be a new free port at every start, is refused as the lifecycle refuses it.
int portToBind(const std::string& value)
{
    const std::optional<int> port = common::parsePortSetting(value);
    if (!port)
        throw std::runtime_error("port " + value + " is no port: give " + common::portSettingWords());
    return *port;
}

// What backend.conf sets (as backend/common describes its keys); an empty value leaves the default.
void take(Settings& s, const common::BackendConf& c)
{
    auto set = [](std::string& to, const std::string& value) {
        if (!value.empty())
            to = value;
    };
    set(s.listen, c.listen);
    // A settings file written for a gateway alone may ask for a free port with port=0 as well.
    if (!c.port.empty())
        s.port = c.port == "0" ? 0 : portToBind(c.port);
    set(s.restConnInfo, c.restConninfo);
    set(s.adminConnInfo, c.adminConninfo);
    set(s.publishableKey, c.publishableKey);
    if (!c.redirectPrefixes.empty())
        s.redirectPrefixes = splitList(c.redirectPrefixes);
    set(s.outbox, c.outbox);
    set(s.storage, c.storage);
    set(s.jwtSecretFile, c.jwtSecretFile);
    // Where the cluster lies and its stamp are the lifecycle's.
}

// A flag of the command line: the gateway's own, or a setting of backend.conf's.
void apply(Settings& s, const std::string& key, const std::string& value)
{
    if (key == "port_file") s.portFile = value;
    else if (key == "port") s.port = portToBind(value);
    else if (key == "threads") s.threads = std::stoi(value);
    else if (key == "replace") s.replaces = std::stoi(value);
    else if (common::BackendConf c; common::setConf(c, key, value)) take(s, c);
}

void loadFile(Settings& s, const std::string& path)
{
    const common::OwnFile file = common::readOwnFile(path);
    if (!file.notRead().empty())
        throw std::runtime_error("the settings file " + path + " " + file.notRead() + "; it is not read");
    if (!file.bytes)
        throw std::runtime_error("cannot read settings file " + path);
    take(s, common::parseConf(*file.bytes));
    for (const auto& [key, value] : common::confEntries(*file.bytes))
        if (key == "port_file" || key == "threads" || key == "replace")
            apply(s, key, value); // the gateway's own, which its command line gives otherwise
}

// The path relative to the folder when it lies inside it ("." for the folder itself); empty
// when it lies elsewhere. The folder is named as the settings file was given and as it resolves.
std::string inside(const std::string& path, const std::vector<std::string>& folder)
{
    for (const auto& f : folder) {
        if (path == f)
            return ".";
        if (path.size() > f.size() + 1 && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/') {
            size_t from = f.size();
            while (from < path.size() && path[from] == '/')
                ++from;
            return path.substr(from);
        }
    }
    return {};
}

// The connection string with each socket folder inside the folder reached through the
// process's working directory (libpq takes a host starting with "/" for a socket folder).
std::string throughWorkingDirectory(const std::string& conninfo, const std::vector<std::string>& folder)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (!options) {
        PQfreemem(error);
        return conninfo; // left for libpq to refuse with its own message
    }
    bool changed = false;
    std::string out;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        std::string value = o->val;
        if (std::strcmp(o->keyword, "host") == 0) {
            std::string hosts;
            size_t start = 0;
            for (bool first = true;; first = false) {
                const size_t comma = value.find(',', start);
                std::string host = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                const std::string rel = host.empty() || host[0] != '/' ? std::string() : inside(host, folder);
                if (!rel.empty()) {
                    host = rel == "." ? "/proc/self/cwd" : "/proc/self/cwd/" + rel;
                    changed = true;
                }
                hosts += (first ? "" : ",") + host;
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            value = hosts;
        }
        out += (out.empty() ? "" : " ") + std::string(o->keyword) + "=" + common::conninfoValue(value);
    }
    PQconninfoFree(options);
    return changed ? out : conninfo;
}

} // namespace

void Settings::enterFolder()
{
    if (configFile.empty())
        return;
    char cwd[PATH_MAX];
    const std::string started = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    const size_t slash = configFile.rfind('/');
    std::string given = slash == std::string::npos ? "." : slash == 0 ? "/" : configFile.substr(0, slash);
    if (given[0] != '/')
        given = started + (given == "." ? "" : "/" + given);
    char resolved[PATH_MAX];
    if (!::realpath(given.c_str(), resolved) || ::chdir(resolved) != 0)
        throw std::runtime_error("cannot enter the folder of the settings file " + configFile + ": "
                                 + std::strerror(errno));
    // Once no one else may change a folder on the way to it, what the gateway writes here (its
    // secret, its port, the e-mails) stays in the folder it entered; checked as the lifecycle does.
    struct stat here {}, there {};
    if (::stat(".", &here) != 0)
        throw std::runtime_error(std::string("cannot look at the folder of the settings file, ") + resolved);
    // Walked as given, as the lifecycle walks --data: a link another user made is not followed.
    std::string walked;
    if (const auto open = common::openParent(given, here.st_uid, ::geteuid(), &walked)) {
        if (!open->linkTo.empty())
            throw std::runtime_error("the folder of the settings file, " + given + ", is reached through " + open->path + ", "
                                     + open->fault.which + " (it names " + open->linkTo + "); it is not used");
        throw std::runtime_error(std::string("the folder of the settings file, ") + resolved + ", lies in " + open->path
                                 + ", " + open->fault.which + ", so another user could put a folder of their own in "
                                 "its place; it is not used");
    }
    if (walked != resolved || ::stat(resolved, &there) != 0 || here.st_dev != there.st_dev || here.st_ino != there.st_ino)
        throw std::runtime_error(std::string("the folder of the settings file, ") + resolved + ", was moved while the gateway "
                                 "entered it");
    folderOwner = long(here.st_uid);
    // Held until the process ends; never closed.
    const common::Opened opened = common::openToWrite(AT_FDCWD, common::file::gatewayLock, O_RDWR | O_CREAT);
    const int lock = opened.fd;
    if (lock < 0)
        throw std::runtime_error(std::string("cannot open ") + common::file::gatewayLock + " in " + resolved + ": "
                                 + opened.failure());
    // Shared, so that the gateway handing over to this one holds it too meanwhile. Another
    // program may hold it exclusively for a moment while it looks at the folder.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::flock(lock, LOCK_SH | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > until)
            throw std::runtime_error(std::string("cannot lock ") + common::file::gatewayLock + " in " + resolved + ": "
                                     + std::strerror(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::vector<std::string> folder{resolved};
    while (given.size() > 1 && given.back() == '/')
        given.pop_back();
    if (given != resolved)
        folder.push_back(given);
    auto local = [&](std::string& path) {
        if (path.empty())
            return;
        if (path[0] != '/')
            path = started + "/" + path; // as given, relative to where the gateway was started
        const std::string rel = inside(path, folder);
        if (!rel.empty())
            path = rel;
    };
    local(outbox);
    local(storage);
    local(jwtSecretFile);
    local(portFile);
    // Where the e-mails and the documents go: the folder's user's alone, never another's.
    for (const std::string* dir : {&outbox, &storage}) {
        struct stat st {};
        if (::lstat(dir->c_str(), &st) != 0)
            continue; // made where it is written
        const std::string why = S_ISDIR(st.st_mode) ? common::notOwn(st) : std::string("is no folder");
        if (!why.empty())
            throw std::runtime_error("the folder " + *dir + " in " + resolved + " " + why + "; nothing is written there");
    }
    restConnInfo = throughWorkingDirectory(restConnInfo, folder);
    adminConnInfo = throughWorkingDirectory(adminConnInfo, folder);
}

Settings Settings::load(int argc, char** argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0 || i + 1 >= argc)
            throw std::runtime_error("usage: telmora-backend --config FILE [--port N] [--port-file FILE] [--replace PID]");
        std::string value = argv[++i];
        std::string key = arg.substr(2);
        for (auto& c : key)
            if (c == '-') c = '_';
        if (key == "config") {
            loadFile(s, value);
            s.configFile = value;
        }
        else apply(s, key, value);
    }
    if (s.restConnInfo.empty() || s.adminConnInfo.empty() || s.publishableKey.empty()
        || s.outbox.empty() || s.storage.empty() || s.jwtSecretFile.empty())
        throw std::runtime_error("incomplete settings: rest_conninfo, admin_conninfo, publishable_key, "
                                 "outbox, storage and jwt_secret_file are needed");
    return s;
}

} // namespace gateway
