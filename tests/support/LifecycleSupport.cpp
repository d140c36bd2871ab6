/*
 * Drives the backend's command-line script in folders of the test's own, as root or as an ordinary
 * user, and checks the outcome from outside. A Place launches the script and on destruction resets
 * its folders, ends leftover processes and undoes its mounts. The free functions read what is left
 * to see: backend.conf, PostgreSQL's pid file, /proc and the gateway's HTTP interface. A data
 * folder leads to its cluster base, that to postmaster.pid, and that to the process, port and
 * socket. Test builds on both to fill and check books and to keep builds of earlier commits.
 */
#include "LifecycleSupport.h"

#include "support/GatewayClient.h"
#include "support/TestBackend.h"

#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

namespace Lifecycle {

const QString serviceUser = QStringLiteral("telmora-db");
const QString varLib = QStringLiteral("/var/lib/telmora");

QString pgBin()
{
    QProcess config;
    config.start("pg_config", {"--bindir"});
    config.waitForFinished();
    const QString dir = QString::fromUtf8(config.readAllStandardOutput()).trimmed();
    // Without pg_config on the PATH its output is empty, and the fixed folder is used.
    return dir.isEmpty() ? QStringLiteral("/usr/lib/postgresql/15/bin") : dir;
}

QString confValue(const QString& data, const char* key) { return QString::fromUtf8(BackendScript::confValue(data, key)); }

// The folder that holds pgdata: the one recorded as cluster_base, else db inside the data folder.
QString clusterBase(const QString& data)
{
    const QString base = confValue(data, "cluster_base");
    return base.isEmpty() ? data + "/db" : base;
}
// PostgreSQL writes one item a line; by index, 0 is the process id, 3 the port and 4 the socket
// folder, which the callers rely on.
QStringList postmasterLines(const QString& base) { return readFile(base + "/pgdata/postmaster.pid").split(u'\n'); }
qint64 postmasterPid(const QString& base) { return postmasterLines(base).value(0).toLongLong(); }
bool postgresRuns(const QString& base)
{
    const qint64 pid = postmasterPid(base);
    // A pid file can outlive its server, so the number alone does not prove that it runs.
    return pid > 0 && alive(pid);
}
// Asks the server over its Unix socket, found through the pid file. Whatever differs from a count
// of 0 is taken as yes, a query that got no answer included.
bool holdsTelmora(const QString& base)
{
    const QStringList lines = postmasterLines(base);
    QProcess psql;
    psql.start(pgBin() + "/psql", {"-X", "-At", "-h", lines.value(4), "-p", lines.value(3), "-U", "postgres", "-d",
                                   "postgres", "-c", "select count(*) from pg_database where datname = 'telmora'"});
    psql.waitForFinished(20000);
    return psql.readAllStandardOutput().trimmed() != "0";
}
qint64 gatewayPid(const QString& data) { return readFile(data + "/gateway.pid").toLongLong(); }
bool gatewayRuns(const QString& data)
{
    const qint64 pid = gatewayPid(data);
    return pid > 0 && alive(pid);
}

// Returns the raw text of the link, since targets such as "socket:[4711]" are not paths. Empty
// when the link cannot be read, as for processes of other users.
QString linkTarget(const QString& path)
{
    char target[4096];
    const ssize_t n = ::readlink(path.toLocal8Bit().constData(), target, sizeof target);
    // readlink does not end the text with a null byte, so the length must be passed on.
    return n > 0 ? QString::fromLocal8Bit(target, n) : QString();
}

// Collects the socket inodes of listeners from the kernel's tables for IPv4 and IPv6; port 0 takes
// those on every port. The inode is what ties a table row to a process, whose fd links name it.
QSet<QString> tcpListeners(int port)
{
    QSet<QString> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const QList<QByteArray> lines = readBytes(table).split('\n');
        // Row 0 is the table's heading.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines[i].simplified().split(' ');
            // State 0A is LISTEN; the inode is the tenth field, so shorter rows are passed over.
            if (f.size() < 10 || f[3] != "0A")
                continue;
            // The port follows the last colon in hexadecimal: "0100007F:1F90" gives 1F90, which is
            // 8080.
            if (port == 0 || f[1].mid(f[1].lastIndexOf(':') + 1).toInt(nullptr, 16) == port)
                inodes.insert(QString::fromLatin1(f[9]));
        }
    }
    return inodes;
}
// Compares the inodes behind the process's open descriptors with those of the listeners.
// Descriptors that may not be read count as none, so the caller needs the rights to look into the
// process.
bool listensOnTcp(qint64 pid)
{
    const QSet<QString> inodes = tcpListeners();
    const QString fds = "/proc/" + QString::number(pid) + "/fd";
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = linkTarget(fds + u'/' + fd);
        // Cuts "socket:[4711]" down to "4711": eight characters in front, one behind.
        if (target.startsWith("socket:[") && inodes.contains(target.mid(8).chopped(1)))
            return true;
    }
    return false;
}

// Tells whether a process names the folder on its command line or works in or below it; a group of
// 0 looks at processes of every group.
bool startWorksIn(qint64 group, const QString& dir)
{
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString proc = "/proc/" + entry;
        const QByteArray stat = readBytes(proc + "/stat");
        // The program's name stands in parentheses and may itself hold spaces or parentheses, so
        // splitting starts after the last one. "12 (a b) S 1 12" leaves S, 1, 12, and index 2 is
        // the process group.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (group != 0 && fields.value(2).toLongLong() != group)
            continue;
        const QString cwd = linkTarget(proc + "/cwd");
        // The slash keeps /tmp/a from matching a process that works in /tmp/ab.
        if (readBytes(proc + "/cmdline").contains(dir.toUtf8()) || cwd == dir || cwd.startsWith(dir + u'/'))
            return true;
    }
    return false;
}

// Reads the state from the control file, which works without a running server.
QString clusterState(const QString& base)
{
    QProcess controldata;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The label matched below is translated in other locales.
    env.insert("LC_ALL", "C");
    controldata.setProcessEnvironment(env);
    controldata.start(pgBin() + "/pg_controldata", {base + "/pgdata"});
    controldata.waitForFinished(20000);
    const QString out = QString::fromUtf8(controldata.readAllStandardOutput());
    return QRegularExpression("Database cluster state: *([^\\n]*)").match(out).captured(1).trimmed();
}

// Binding to port 0 lets the kernel pick a port, which getsockname then tells. The port is
// released before the return, so nothing reserves it for the caller; 0 means that none could be
// had.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Keeps a loopback port of the kernel's choice occupied. Nothing here accepts, so connections wait
// in the backlog without an answer; port is set once binding, listening and the lookup have all
// succeeded.
HeldPort::HeldPort()
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 5) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
}

// The error must come from the script itself, not from a tool it called, whose raw output the
// pattern catches. One of the names is enough, and an empty list asks for none.
bool ownMessage(const QString& err, const QStringList& names)
{
    // Also as the tools write them under the tests' Swedish locale.
    static const QRegularExpression raw("mkdir:|initdb:|\\b(line|rad) \\d+|write error|skrivfel|invalid option|ogiltig flagga");
    if (!err.startsWith("backend: ") || err.contains(raw))
        return false;
    return names.isEmpty() || std::any_of(names.begin(), names.end(), [&](const QString& n) { return err.contains(n); });
}

QStringList entries(const QString& dir)
{
    // Hidden and System add dot files, sockets and dangling links, which a plain listing leaves
    // out.
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Adds just the execute bits, so others can go through the folder to a known path without being
// able to list it.
bool passable(const QString& path)
{
    return QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeGroup | QFile::ExeOther);
}

// Quotes a word for the shell where it needs it: it's becomes 'it'\''s'. An empty word does not
// match the pattern either and becomes a pair of quotes, so it remains an argument.
QString pasted(const QString& word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9@%+=:,./_-]+$"));
    return plain.match(word).hasMatch() ? word : u'\'' + QString(word).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

// Runs the line through a shell as the place's user, as if typed in dir. -1 stands for a command
// that did not start, crashed or took over 60 s.
int pasteAs(const Place& place, const QString& command, const QString& dir)
{
    QProcess sh;
    sh.setWorkingDirectory(dir);
    if (place.user.isEmpty())
        sh.start("sh", {"-c", command});
    else
        sh.start("runuser", {"-u", place.user, "--", "sh", "-c", command});
    return sh.waitForFinished(60000) && sh.exitStatus() == QProcess::NormalExit ? sh.exitCode() : -1;
}

// Makes a row for each pair of user and case: two cases give four rows, named like "root, CASE".
void rowsForEachUser(const char* column, std::initializer_list<const char*> cases)
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>(column);
    for (const char* who : {"root", "owner"})
        for (const char* c : cases)
            QTest::addRow("%s, %s", who, c) << QString::fromUtf8(who) << QString::fromUtf8(c);
}

Place::Place(const QString& who)
    : BackendScript::Place(who, "run as an ordinary user: PostgreSQL runs as a system user of its own only when "
                                "the backend is started as root")
{
}

// The order matters: bases are looked up while backend.conf is still there, the script resets its
// folders, then remaining processes are ended, and only after that are folders removed and mounts
// undone.
Place::~Place()
{
    QStringList bases = m_bases;
    for (const QString& data : m_folders)
        if (QFileInfo::exists(data + "/backend.conf"))
            bases << clusterBase(data);
    for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
        if (QFileInfo::exists(*it))
            script({"reset", "--yes", "--data", *it});
    QStringList outside;
    // Only bases below the system folder are removed by hand, and the slash keeps that folder
    // itself out of it.
    for (const QString& base : bases)
        if (base.startsWith(varLib + u'/') && QFileInfo::exists(base))
            outside << base;
    endLeftovers(outside << path);
    for (const QString& base : outside)
        if (base != path)
            QDir(base).removeRecursively();
    // The latest mount goes first, as it may lie inside an earlier one; -l detaches one that is
    // still in use.
    for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it)
        QProcess::execute("umount", {"-l", *it});
}

Run Place::script(const QStringList& args, const QByteArray& input, const QString& root) const
{
    return BackendScript::finish(*launch(args, input, root));
}

std::unique_ptr<QProcess> Place::launch(const QStringList& args, const QByteArray& input, const QString& root,
                                        bool ownGroup) const
{
    // Works on a copy, so what one launch sets does not carry over to the next.
    BackendScript::Options o = options;
    o.input = input;
    o.ownProcessGroup = ownGroup;
    if (!root.isEmpty()) {
        o.root = root;
        // A checkout that holds its own build runs that, as it ran in the owner's checkout.
        if (QFileInfo::exists(root + "/build/backend/instance/telmora-instance"))
            o.vars.insert("TELMORA_BUILD_DIR", root + "/build");
    }
    return BackendScript::launch(args, o);
}

// PostgreSQL's files belong to the account that runs it: as root that is the place's user, or the
// service user where the place has none; otherwise it is the user running the tests.
int Place::asClusterOwner(const QString& program, const QStringList& args) const
{
    if (!isRoot())
        return QProcess::execute(program, args);
    return QProcess::execute("runuser", QStringList{"-u", user.isEmpty() ? serviceUser : user, "--", program} + args);
}

bool Place::mount(const QString& at, const QString& mountOptions)
{
    if (!QDir().mkpath(at) || QProcess::execute("mount", {"-t", "tmpfs", "-o", mountOptions, "tmpfs", at}) != 0)
        return false;
    // Recorded after success, so the destructor unmounts nothing that was not mounted here.
    m_mounts << at;
    return true;
}

bool Place::readOnlyFolder(const QString& at)
{
    // Permission bits do not stop root from writing, so root gets a read-only file system instead.
    if (user.isEmpty())
        return mount(at, "ro,size=64k,mode=0755");
    return QDir().mkpath(at) && give(at)
        && QFile::setPermissions(at, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
}

// Ends every process but this one that names one of the folders on its command line or works in
// one, then waits up to 5 s for them to go.
void Place::endLeftovers(const QStringList& dirs)
{
    QList<qint64> ended;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const qint64 pid = entry.toLongLong();
        if (pid <= 0 || pid == ::getpid())
            continue;
        const QString proc = "/proc/" + entry;
        const QByteArray cmdline = readBytes(proc + "/cmdline");
        const QString cwd = linkTarget(proc + "/cwd");
        for (const QString& dir : dirs)
            if (!dir.isEmpty() // a skipped row's place has no folder: every process would match
                && (cmdline.contains(dir.toUtf8()) || cwd == dir || cwd.startsWith(dir + u'/'))) {
                // SIGQUIT makes PostgreSQL stop at once yet release its shared memory, which
                // SIGKILL would leave behind.
                const bool postgres = linkTarget(proc + "/exe").endsWith("/postgres");
                ::kill(pid, postgres ? SIGQUIT : SIGKILL);
                ended << pid;
                break;
            }
    }
    QElapsedTimer waited;
    waited.start();
    while (std::any_of(ended.begin(), ended.end(), alive) && waited.elapsed() < 5000)
        QThread::msleep(20);
}

namespace {
std::unique_ptr<httplib::Client> clientOf(int port) { return GatewayClient::onPort(port); }
} // namespace

// Exchanges the password for an access token. Without a response the Session is empty; a refusal
// keeps its HTTP status, with an empty token.
Session signIn(int port, const QString& key, const QString& email, const QString& password)
{
    const auto client = clientOf(port);
    httplib::Client& c = *client;
    c.set_connection_timeout(5);
    const QByteArray body =
        QJsonDocument(QJsonObject{{"email", email}, {"password", password}}).toJson(QJsonDocument::Compact);
    auto res = c.Post("/auth/v1/token?grant_type=password", {{"apikey", key.toStdString()}}, body.toStdString(),
                      "application/json");
    if (!res)
        return {};
    return {QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object().value("access_token").toString(),
            res->status};
}
namespace {
httplib::Headers authHeaders(const QString& key, const QString& token)
{
    return {{"apikey", key.toStdString()}, {"Authorization", ("Bearer " + token).toStdString()}};
}
} // namespace

// Returns the HTTP status, or 0 when no response came.
int upload(int port, const QString& key, const QString& token, const QString& object, const QByteArray& bytes)
{
    const auto client = clientOf(port);
    httplib::Client& c = *client;
    auto res = c.Post(("/storage/v1/object/bookkeeping-documents/" + object).toStdString(), authHeaders(key, token),
                      bytes.toStdString(), "application/pdf");
    return res ? res->status : 0;
}
// Fetches the object in two steps: the signed-in user asks for a link valid for 60 seconds, which
// is then followed without any headers. A failure in either step gives an empty result.
QByteArray download(int port, const QString& key, const QString& token, const QString& object)
{
    const auto client = clientOf(port);
    httplib::Client& c = *client;
    auto signedUrl = c.Post(("/storage/v1/object/sign/bookkeeping-documents/" + object).toStdString(),
                            authHeaders(key, token), R"({"expiresIn": 60})", "application/json");
    if (!signedUrl || signedUrl->status != 200)
        return {};
    const QString path =
        QJsonDocument::fromJson(QByteArray::fromStdString(signedUrl->body)).object().value("signedURL").toString();
    // The signed path is relative to the storage service, hence the prefix.
    auto file = c.Get(("/storage/v1" + path).toStdString());
    return file && file->status == 200 ? QByteArray::fromStdString(file->body) : QByteArray();
}
int portOf(const QString& data) { return readFile(data + "/gateway.port").toInt(); }

// Creates a business and its customers, and returns the business's id, or an empty string when
// either request fails.
QString writeCustomers(int port, const QString& key, const QString& token, const QString& userId, const QStringList& names)
{
    const auto client = clientOf(port);
    httplib::Client& c = *client;
    httplib::Headers headers = authHeaders(key, token);
    // Makes the server answer with the new row, from which the id is read below.
    headers.emplace("Prefer", "return=representation");
    const QByteArray business = QJsonDocument(QJsonObject{{"owner_id", userId}, {"company_name", "Bok genom åren"}})
                                    .toJson(QJsonDocument::Compact);
    auto made = c.Post("/rest/v1/businesses", headers, business.toStdString(), "application/json");
    if (!made || made->status != 201)
        return {};
    const QString id =
        QJsonDocument::fromJson(QByteArray::fromStdString(made->body)).array().at(0).toObject().value("id").toString();
    QJsonArray rows;
    for (const QString& name : names)
        rows.append(QJsonObject{{"business_id", id}, {"name", name}});
    // The names go in one request as an array, so they are inserted together.
    auto written = c.Post("/rest/v1/customers", authHeaders(key, token),
                          QJsonDocument(rows).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    return written && written->status == 201 ? id : QString();
}

// The names in the order the database sorts them; a failed request also gives an empty list.
QStringList customerNames(int port, const QString& key, const QString& token)
{
    const auto client = clientOf(port);
    auto read = client->Get("/rest/v1/customers?select=name&order=name", authHeaders(key, token));
    QStringList names;
    if (read && read->status == 200)
        for (const QJsonValue& row : QJsonDocument::fromJson(QByteArray::fromStdString(read->body)).array())
            names << row.toObject().value("name").toString();
    return names;
}

// Lets another user hold a lock on the file. flock runs the shell only once it has the lock, so
// "held" in the output proves it, and the sleep keeps it for at most 15 minutes.
OtherUsersHold::OtherUsersHold(const QString& user, const QString& file, const QString& mode)
{
    m_p.setChildProcessModifier([] { ::setpgid(0, 0); });
    m_p.start("runuser", {"-u", user, "--", "flock", mode, file, "sh", "-c", "echo held; exec sleep 900"});
    m_p.waitForStarted();
}

OtherUsersHold::~OtherUsersHold()
{
    // The negative number addresses the whole group, so the sleep that keeps the lock ends too.
    // The check matters, as a process id of 0 would address the test's own group.
    if (m_p.processId() > 0)
        ::kill(-pid_t(m_p.processId()), SIGKILL);
    m_p.waitForFinished();
}

// Blocks until the lock is reported or the process ends, which it does when the lock was refused.
bool OtherUsersHold::held()
{
    while (!m_out.contains("held") && m_p.state() != QProcess::NotRunning)
        if (m_p.waitForReadyRead(1000) || m_p.state() == QProcess::NotRunning)
            m_out += m_p.readAllStandardOutput();
    return m_out.contains("held");
}

// Lets a command finish, unless it reports that it waits for another: then its group is killed and
// the exit code is -1. The process must have been launched in a group of its own.
Run unlessItWaits(std::unique_ptr<QProcess> p)
{
    // waitForReadyRead reacts to the current channel alone, and the message comes on standard
    // error.
    p->setReadChannel(QProcess::StandardError);
    QByteArray err;
    while (p->state() != QProcess::NotRunning && !err.contains("waiting for it to finish"))
        if (p->waitForReadyRead(1000) || p->state() == QProcess::NotRunning)
            err += p->readAllStandardError();
    if (p->state() != QProcess::NotRunning) {
        ::kill(-pid_t(p->processId()), SIGKILL);
        p->waitForFinished();
        return {-1, QString::fromUtf8(p->readAllStandardOutput()), QString::fromUtf8(err)};
    }
    const Run run = BackendScript::finish(*p);
    // What the loop has already read is gone from the process, so it is put in front of the rest.
    return {run.exitCode, run.out, QString::fromUtf8(err) + run.err};
}

// Lists the entries that grant group or others anything, with their mode, and leaves out db. A
// mode of 0600 passes; 0640 has 040 left under the mask and is listed as "NAME 640".
QString openToOthers(const QString& data)
{
    QStringList open;
    for (const QString& e : entries(data)) {
        struct stat st {};
        if (e != "db" && ::lstat((data + u'/' + e).toLocal8Bit().constData(), &st) == 0 && (st.st_mode & 077) != 0)
            open << e + u' ' + QString::number(st.st_mode & 0777, 8);
    }
    return open.join(", ");
}

// Cuts a command off, with no chance to tidy up, as soon as the condition holds. It checks about
// every 200 microseconds so as to hit short moments, and returns false when the command ended or
// 120 s passed first.
bool Test::killedAt(const Place& place, const QStringList& args, const std::function<bool()>& reached)
{
    // The group of its own lets the kill reach the programs the script has started.
    auto command = place.launch(args, {}, {}, true);
    if (!command->waitForStarted())
        return false;
    bool at = false;
    QElapsedTimer waited;
    waited.start();
    while (!at && command->state() == QProcess::Running && waited.elapsed() < 120000) {
        at = reached();
        if (!at)
            QThread::usleep(200);
    }
    ::kill(-static_cast<pid_t>(command->processId()), SIGKILL);
    command->waitForFinished();
    return at;
}

QString Test::createUser(const Place& place, const QString& data, const QString& email, const QString& root) const
{
    // The password goes in through standard input, so it does not show on the command line.
    const Run created = place.script({"create-user", email, "--data", data}, password.toUtf8() + "\n", root);
    // The new id is the 36 characters in parentheses in the output; without them the result is
    // empty.
    return QRegularExpression("\\(([0-9a-f-]{36})\\)").match(created.out).captured(1);
}

// True when the user can sign in and gets back, byte for byte, the document that fillBooks()
// stored.
bool Test::booksServed(const QString& data, const QString& email, const QString& userId) const
{
    const Session session = signIn(portOf(data), key, email, password);
    return session.status == 200 && download(portOf(data), key, session.access, userId + "/kvitto.pdf") == pdf;
}

// Creates the user and stores one document under the user's id, where booksServed() looks for it.
// Returns the id, or an empty string if a step failed.
QString Test::fillBooks(const Place& place, const QString& data, const QString& email, const QString& root) const
{
    const QString id = createUser(place, data, email, root);
    const Session session = signIn(portOf(data), key, email, password);
    if (id.isEmpty() || session.status != 200 || upload(portOf(data), key, session.access, id + "/kvitto.pdf", pdf) != 200)
        return {};
    return id;
}

// Builds the commit once and keeps the result for later calls. A failed build is kept as well, as
// an empty entry, so it is not tried again.
EarlierBuild Test::earlierBuild(const QString& commit)
{
    if (earlierBuilds.contains(commit))
        return earlierBuilds.value(commit);
    EarlierBuild build{earlierDir.path() + u'/' + commit, {}};
    // Commits that hold backend/instance get the lifecycle build with its folder layout; others
    // are checked out, with the gateway built at the top.
    const bool lifecycle = BackendScript::heldAt(commit, "backend/instance");
    build.gateway = build.root + (lifecycle ? "/build/backend/gateway/telmora-backend" : "/telmora-backend");
    if (!(lifecycle ? BackendScript::buildLifecycleAt(commit, build.root) : BackendScript::checkoutAt(commit, build.root))
        || !BackendScript::buildGatewayAt(commit, build.gateway))
        build = {};
    // Other users run these builds too. The capital X adds execute to folders and to files that
    // already have it, not to plain files.
    QProcess::execute("chmod", {"-R", "a+rX", earlierDir.path()});
    earlierBuilds.insert(commit, build);
    return build;
}

bool Test::checkoutEarlier()
{
    earlierRoot = earlierBuild("cadcad8").root;
    return !earlierRoot.isEmpty();
}

// Checks from outside that the cluster is reachable through its private socket alone. Returns the
// first thing found wrong as text for the test's message, and an empty string when every check
// passes.
QString Test::exposure(const Place& place, const QString& data) const
{
    const QString base = confValue(data, "cluster_base");
    if (base.isEmpty() || confValue(data, "cluster_id").isEmpty())
        return "backend.conf records no cluster_base or no cluster_id: " + readFile(data + "/backend.conf");
    const QStringList lines = postmasterLines(base);
    const qint64 pid = lines.value(0).toLongLong();
    if (pid <= 0 || !alive(pid))
        return "no PostgreSQL runs for " + base;
    // Run by the one the row is about: telmora-db as root, else the owner.
    const QString runner = place.user.isEmpty() ? serviceUser : place.user;
    const passwd* account = ::getpwnam(runner.toLocal8Bit().constData());
    const QByteArray status = readBytes("/proc/" + QString::number(pid) + "/status");
    const QByteArray uid = status.mid(status.indexOf("Uid:")).split('\n').value(0);
    // The line reads "Uid:" and then the real, effective, saved and file system ids, so index 1 is
    // the real one.
    if (!account || uid.simplified().split(' ').value(1).toUInt() != account->pw_uid)
        return "PostgreSQL does not run as " + runner + ": " + QString::fromUtf8(uid);
    if (listensOnTcp(pid))
        return "PostgreSQL (pid " + QString::number(pid) + ") listens on TCP";
    // Tries the recorded port and the default one; as a set, it holds 5432 once when they are
    // equal.
    for (const QString& port : QSet<QString>{lines.value(3), QStringLiteral("5432")}) {
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PGCONNECT_TIMEOUT", "3");
        psql.setProcessEnvironment(env);
        psql.start(pgBin() + "/psql", {"-X", "-At", "-h", "127.0.0.1", "-p", port, "-U", "postgres", "-d", "postgres",
                                       "-c", "show data_directory"});
        psql.waitForFinished(20000);
        // Another PostgreSQL may answer on that port, so an answer counts only if it names this
        // cluster's folder.
        if (psql.exitCode() == 0 && QString::fromUtf8(psql.readAllStandardOutput()).trimmed() == base + "/pgdata")
            return "psql -h 127.0.0.1 -p " + port + " reaches it";
    }
    const Run shown = place.script(
        {"psql", "--data", data, "--", "-At", "-c",
         "select current_setting('listen_addresses') = '', current_setting('max_connections'), "
         "current_setting('shared_buffers'), current_setting('TimeZone'), current_setting('log_min_messages')"});
    // psql joins the columns with bars; the leading t says that listen_addresses is empty.
    if (shown.out.trimmed() != "t|200|64MB|UTC|warning")
        return "its settings: " + shown.out + shown.err;
    for (const QString& line : readFile(base + "/pgdata/pg_hba.conf").split(u'\n')) {
        const QString entry = line.trimmed();
        // The prefix also covers hostssl and the other network entries, while commented lines
        // start with #.
        if (entry.startsWith("host"))
            return "pg_hba.conf holds " + entry;
    }
    struct stat st {};
    const QString socketDir = lines.value(4);
    // A relative socket folder counts from pgdata, the server's working folder; the file's name
    // ends in the port, as in .s.PGSQL.5432.
    const QString socket = (socketDir.startsWith(u'/') ? socketDir : base + "/pgdata/" + socketDir) + "/.s.PGSQL."
        + lines.value(3);
    if (::stat(socket.toLocal8Bit().constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || (st.st_mode & 0777) != 0700)
        return "its socket " + socket + " is not a socket of mode 0700";
    return {};
}

void Test::initTestCase()
{
    key = TestBackend().publishableKey();
    QVERIFY(earlierDir.isValid());
    // A temporary folder is made for its owner alone, but other users must reach the builds inside
    // it.
    QVERIFY(QFile::setPermissions(earlierDir.path(), QFile::permissions(earlierDir.path()) | QFile::ReadOther
                                                         | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
}

} // namespace Lifecycle
