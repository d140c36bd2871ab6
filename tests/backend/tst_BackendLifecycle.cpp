// telmora-test: backend
// A data folder's backend through its life, driven by scripts/backend as its owner drives it:
// as root (PostgreSQL run by its own system user; under a parent closed to that user the
// cluster lies in /var/lib/telmora) and as an ordinary user. A cluster is never reachable over
// TCP, also after a start cut short; a folder moved while it runs stays manageable; a backup
// beside a moved original never takes its books; the application's port is never given to
// another folder's port; a gateway under another file name is still the folder's; the
// backend's refusals are its own sentences and leave nothing behind; and the build before
// this one hands its folders over whole.
#include "support/BackendScript.h"
#include "support/TestBackend.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using BackendScript::alive;
using BackendScript::gatewayBinary;
using BackendScript::readBytes;
using BackendScript::readFile;
using BackendScript::Run;

namespace {

bool isRoot() { return ::geteuid() == 0; }

const QString serviceUser = QStringLiteral("telmora-db");
const QString varLib = QStringLiteral("/var/lib/telmora");

// PostgreSQL's programs, which stock Debian keeps off the PATH.
QString pgBin()
{
    QProcess config;
    config.start("pg_config", {"--bindir"});
    config.waitForFinished();
    const QString dir = QString::fromUtf8(config.readAllStandardOutput()).trimmed();
    return dir.isEmpty() ? QStringLiteral("/usr/lib/postgresql/15/bin") : dir;
}

QString confValue(const QString& data, const char* key) { return QString::fromUtf8(BackendScript::confValue(data, key)); }

// The cluster's folder backend.conf records (the folder's db/ when it records none).
QString clusterBase(const QString& data)
{
    const QString base = confValue(data, "cluster_base");
    return base.isEmpty() ? data + "/db" : base;
}
QStringList postmasterLines(const QString& base) { return readFile(base + "/pgdata/postmaster.pid").split(u'\n'); }
qint64 postmasterPid(const QString& base) { return postmasterLines(base).value(0).toLongLong(); }
bool postgresRuns(const QString& base)
{
    const qint64 pid = postmasterPid(base);
    return pid > 0 && alive(pid);
}
// Whether the cluster's running PostgreSQL, where its postmaster.pid says it listens, holds the
// database telmora (also when it cannot be asked).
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

QString linkTarget(const QString& path)
{
    char target[4096];
    const ssize_t n = ::readlink(path.toLocal8Bit().constData(), target, sizeof target);
    return n > 0 ? QString::fromLocal8Bit(target, n) : QString();
}

// The inodes of the TCP sockets listening at any address (on the port, when given).
QSet<QString> tcpListeners(int port = 0)
{
    QSet<QString> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const QList<QByteArray> lines = readBytes(table).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines[i].simplified().split(' ');
            if (f.size() < 10 || f[3] != "0A")
                continue;
            if (port == 0 || f[1].mid(f[1].lastIndexOf(':') + 1).toInt(nullptr, 16) == port)
                inodes.insert(QString::fromLatin1(f[9]));
        }
    }
    return inodes;
}
bool listensOnTcp(qint64 pid)
{
    const QSet<QString> inodes = tcpListeners();
    const QString fds = "/proc/" + QString::number(pid) + "/fd";
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = linkTarget(fds + u'/' + fd);
        if (target.startsWith("socket:[") && inodes.contains(target.mid(8).chopped(1)))
            return true;
    }
    return false;
}

// A process of the group led by this one (of any group, for 0) works in the folder (its
// command line or working directory names it): another test's start may make a cluster beside
// this one's meanwhile.
bool startWorksIn(qint64 group, const QString& dir)
{
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString proc = "/proc/" + entry;
        const QByteArray stat = readBytes(proc + "/stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (group != 0 && fields.value(2).toLongLong() != group)
            continue;
        const QString cwd = linkTarget(proc + "/cwd");
        if (readBytes(proc + "/cmdline").contains(dir.toUtf8()) || cwd == dir || cwd.startsWith(dir + u'/'))
            return true;
    }
    return false;
}

// What the cluster's control file says of it ("in production", "shut down", ...).
QString clusterState(const QString& base)
{
    QProcess controldata;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");
    controldata.setProcessEnvironment(env);
    controldata.start(pgBin() + "/pg_controldata", {base + "/pgdata"});
    controldata.waitForFinished(20000);
    const QString out = QString::fromUtf8(controldata.readAllStandardOutput());
    return QRegularExpression("Database cluster state: *([^\\n]*)").match(out).captured(1).trimmed();
}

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

// A port another program listens on, for as long as it lives.
struct HeldPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    HeldPort()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 5) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port = ntohs(a.sin_port);
    }
    ~HeldPort() { ::close(fd); }
};

// The backend's own message: it starts with "backend: ", names what it is about (any of these,
// when given) and holds no tool's raw words.
bool ownMessage(const QString& err, const QStringList& names = {})
{
    // Also as the tools write them under the tests' Swedish locale.
    static const QRegularExpression raw("mkdir:|initdb:|\\b(line|rad) \\d+|write error|skrivfel|invalid option|ogiltig flagga");
    if (!err.startsWith("backend: ") || err.contains(raw))
        return false;
    return names.isEmpty() || std::any_of(names.begin(), names.end(), [&](const QString& n) { return err.contains(n); });
}

// The folder's entries, hidden ones too, sorted.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Who runs the backend, and where its folders go:
//   "root": a folder PostgreSQL's user reaches, so the cluster lies in the data folder;
//   "root, closed parent": a parent of mode 0700, so the cluster lies in /var/lib/telmora;
//   "owner": an ordinary user (through runuser when the test runs as root), with a home of its own.
// At the end every folder it made is reset as the same user, and what a failed step left
// running or lying in /var/lib/telmora is ended by its pid or removed.
class Place : public BackendScript::Place {
public:
    explicit Place(const QString& who)
        : BackendScript::Place(who, "run as an ordinary user: PostgreSQL runs as a system user of its own only when "
                                    "the backend is started as root")
    {
    }
    ~Place()
    {
        QStringList bases = m_bases;
        for (const QString& data : m_folders)
            if (QFileInfo::exists(data + "/backend.conf"))
                bases << clusterBase(data);
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
            if (QFileInfo::exists(*it))
                script({"reset", "--yes", "--data", *it});
        QStringList outside;
        for (const QString& base : bases)
            if (base.startsWith(varLib + u'/') && QFileInfo::exists(base))
                outside << base;
        endLeftovers(outside << path);
        for (const QString& base : outside)
            if (base != path)
                QDir(base).removeRecursively();
        for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it)
            QProcess::execute("umount", {"-l", *it});
    }

    bool closedParent() const { return m_who == "root, closed parent"; }

    // A data folder in the place, reset at the end.
    QString folder(const QString& name)
    {
        track(path + u'/' + name);
        return path + u'/' + name;
    }
    void track(const QString& data) { m_folders << data; }
    // A cluster's folder in /var/lib/telmora that no backend.conf may record (a start cut short).
    void trackBase(const QString& base) { m_bases << base; }

    Run script(const QStringList& args, const QByteArray& input = {}, const QString& root = {}) const
    {
        return BackendScript::finish(*launch(args, input, root));
    }
    std::unique_ptr<QProcess> launch(const QStringList& args, const QByteArray& input = {}, const QString& root = {},
                                     bool ownGroup = false) const
    {
        BackendScript::Options o = options;
        o.input = input;
        o.ownProcessGroup = ownGroup;
        if (!root.isEmpty())
            o.root = root;
        return BackendScript::launch(args, o);
    }
    // Runs a program as the cluster's owner would (telmora-db as root, else the owner).
    int asClusterOwner(const QString& program, const QStringList& args) const
    {
        if (!isRoot())
            return QProcess::execute(program, args);
        return QProcess::execute("runuser", QStringList{"-u", user.isEmpty() ? serviceUser : user, "--", program} + args);
    }
    bool mount(const QString& at, const QString& mountOptions)
    {
        if (!QDir().mkpath(at) || QProcess::execute("mount", {"-t", "tmpfs", "-o", mountOptions, "tmpfs", at}) != 0)
            return false;
        m_mounts << at;
        return true;
    }

private:
    // Ends, by their pids, what a failed step left running in these folders: PostgreSQL's
    // processes working in them, gateways started with their paths.
    static void endLeftovers(const QStringList& dirs)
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

    QStringList m_folders, m_bases, m_mounts;
};

struct Session {
    QString access;
    int status = 0;
};
Session signIn(int port, const QString& key, const QString& email, const QString& password)
{
    httplib::Client c("127.0.0.1", port);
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
httplib::Headers authHeaders(const QString& key, const QString& token)
{
    return {{"apikey", key.toStdString()}, {"Authorization", ("Bearer " + token).toStdString()}};
}
int upload(int port, const QString& key, const QString& token, const QString& object, const QByteArray& bytes)
{
    httplib::Client c("127.0.0.1", port);
    auto res = c.Post(("/storage/v1/object/bookkeeping-documents/" + object).toStdString(), authHeaders(key, token),
                      bytes.toStdString(), "application/pdf");
    return res ? res->status : 0;
}
QByteArray download(int port, const QString& key, const QString& token, const QString& object)
{
    httplib::Client c("127.0.0.1", port);
    auto signedUrl = c.Post(("/storage/v1/object/sign/bookkeeping-documents/" + object).toStdString(),
                            authHeaders(key, token), R"({"expiresIn": 60})", "application/json");
    if (!signedUrl || signedUrl->status != 200)
        return {};
    const QString path =
        QJsonDocument::fromJson(QByteArray::fromStdString(signedUrl->body)).object().value("signedURL").toString();
    auto file = c.Get(("/storage/v1" + path).toStdString());
    return file && file->status == 200 ? QByteArray::fromStdString(file->body) : QByteArray();
}
int portOf(const QString& data) { return readFile(data + "/gateway.port").toInt(); }

// Another local user holding a FLOCK on a file (flock -s or -x) until it is ended.
class OtherUsersHold {
public:
    OtherUsersHold(const QString& user, const QString& file, const QString& mode)
    {
        m_p.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_p.start("runuser", {"-u", user, "--", "flock", mode, file, "sh", "-c", "echo held; exec sleep 900"});
        m_p.waitForStarted();
    }
    ~OtherUsersHold()
    {
        if (m_p.processId() > 0)
            ::kill(-pid_t(m_p.processId()), SIGKILL);
        m_p.waitForFinished();
    }
    // Once it holds the lock: true; false when it could not open or lock the file.
    bool held()
    {
        while (!m_out.contains("held") && m_p.state() != QProcess::NotRunning)
            if (m_p.waitForReadyRead(1000) || m_p.state() == QProcess::NotRunning)
                m_out += m_p.readAllStandardOutput();
        return m_out.contains("held");
    }

private:
    QProcess m_p;
    QByteArray m_out;
};

// The command's run, unless it waits for another command (its note says so): then it is
// ended, its exit code -1.
Run unlessItWaits(std::unique_ptr<QProcess> p)
{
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
    return {run.exitCode, run.out, QString::fromUtf8(err) + run.err};
}

// The folder's files and folders (PostgreSQL's db/ aside) that other users than its owner may
// read, write or enter, with their modes; empty when none.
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

} // namespace

class tst_BackendLifecycle : public QObject {
    Q_OBJECT

    QString key;
    const QString password = QStringLiteral("hela-livet");
    const QByteArray pdf = "%PDF-1.4 kvitto genom livet\n";
    QTemporaryDir earlierDir; // the build before this one, readable by every user
    QString earlierRoot;

    QStringList startOptions(const QString& data, const QString& port = QStringLiteral("auto")) const
    {
        return BackendScript::startOptions(data, key, port);
    }
    // Runs the command in a process group of its own and kills that group as soon as what the
    // folders hold shows the step reached: whether it was reached before the command ended.
    static bool killedAt(const Place& place, const QStringList& args, const std::function<bool()>& reached)
    {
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
    // A user made through create-user: its id (empty when it failed).
    QString createUser(const Place& place, const QString& data, const QString& email, const QString& root = {}) const
    {
        const Run created = place.script({"create-user", email, "--data", data}, password.toUtf8() + "\n", root);
        return QRegularExpression("\\(([0-9a-f-]{36})\\)").match(created.out).captured(1);
    }
    // The folder's books: the user signs in on its gateway and reads its document back.
    bool booksServed(const QString& data, const QString& email, const QString& userId) const
    {
        const Session session = signIn(portOf(data), key, email, password);
        return session.status == 200 && download(portOf(data), key, session.access, userId + "/kvitto.pdf") == pdf;
    }
    // A user with a document, on the folder's running backend: the user's id.
    QString fillBooks(const Place& place, const QString& data, const QString& email, const QString& root = {}) const
    {
        const QString id = createUser(place, data, email, root);
        const Session session = signIn(portOf(data), key, email, password);
        if (id.isEmpty() || session.status != 200 || upload(portOf(data), key, session.access, id + "/kvitto.pdf", pdf) != 200)
            return {};
        return id;
    }
    // The build before this one (commit cadcad8): its scripts/backend and SQL, and as its
    // gateway another binary than this build's.
    bool checkoutEarlier()
    {
        if (!earlierRoot.isEmpty())
            return true;
        const QString root = earlierDir.path() + "/cadcad8";
        if (!BackendScript::checkoutAt("cadcad8", root) || !BackendScript::writeEarlierGateway(root + "/telmora-backend"))
            return false;
        QProcess::execute("chmod", {"-R", "a+rX", earlierDir.path()});
        earlierRoot = root;
        return true;
    }

    // What a running cluster of Telmora's is: recorded in backend.conf, run by the row's user,
    // reached on its socket alone, with Telmora's settings. Empty when it is, else what is not.
    QString exposure(const Place& place, const QString& data) const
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
        if (!account || uid.simplified().split(' ').value(1).toUInt() != account->pw_uid)
            return "PostgreSQL does not run as " + runner + ": " + QString::fromUtf8(uid);
        if (listensOnTcp(pid))
            return "PostgreSQL (pid " + QString::number(pid) + ") listens on TCP";
        for (const QString& port : QSet<QString>{lines.value(3), QStringLiteral("5432")}) {
            QProcess psql;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("PGCONNECT_TIMEOUT", "3");
            psql.setProcessEnvironment(env);
            psql.start(pgBin() + "/psql", {"-X", "-At", "-h", "127.0.0.1", "-p", port, "-U", "postgres", "-d", "postgres", "-c",
                                "show data_directory"});
            psql.waitForFinished(20000);
            if (psql.exitCode() == 0 && QString::fromUtf8(psql.readAllStandardOutput()).trimmed() == base + "/pgdata")
                return "psql -h 127.0.0.1 -p " + port + " reaches it";
        }
        const Run shown = place.script(
            {"psql", "--data", data, "--", "-At", "-c",
             "select current_setting('listen_addresses') = '', current_setting('max_connections'), "
             "current_setting('shared_buffers'), current_setting('TimeZone'), current_setting('log_min_messages')"});
        if (shown.out.trimmed() != "t|200|64MB|UTC|warning")
            return "its settings: " + shown.out + shown.err;
        for (const QString& line : readFile(base + "/pgdata/pg_hba.conf").split(u'\n')) {
            const QString entry = line.trimmed();
            if (entry.startsWith("host"))
                return "pg_hba.conf holds " + entry;
        }
        struct stat st {};
        const QString socketDir = lines.value(4);
        const QString socket = (socketDir.startsWith(u'/') ? socketDir : base + "/pgdata/" + socketDir) + "/.s.PGSQL."
            + lines.value(3);
        if (::stat(socket.toLocal8Bit().constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || (st.st_mode & 0777) != 0700)
            return "its socket " + socket + " is not a socket of mode 0700";
        return {};
    }

private slots:
    void initTestCase()
    {
        key = TestBackend().publishableKey();
        QVERIFY(earlierDir.isValid());
        QVERIFY(QFile::setPermissions(earlierDir.path(), QFile::permissions(earlierDir.path()) | QFile::ReadOther
                                                             | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    }

    // A cluster is made whole before it first starts, and no start lets it listen on TCP: a
    // start cut short once PG_VERSION exists, an earlier build's start cut short after initdb,
    // a backend.conf that never recorded its cluster, and settings that ask for TCP all end,
    // at the next start, in a cluster reached on its socket alone; the start says what it
    // found half-made and did about it.
    void clusterIsNeverExposed_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("state");
        for (const char* who : {"root", "root, closed parent", "owner"})
            QTest::addRow("%s, start killed once PG_VERSION exists", who) << who << "killed";
        for (const char* who : {"root", "owner"}) {
            QTest::addRow("%s, an earlier build's start cut short after initdb", who) << who << "initdb only";
            QTest::addRow("%s, an earlier build's start cut short before PG_VERSION", who) << who << "before initdb";
            QTest::addRow("%s, backend.conf without its cluster", who) << who << "unrecorded";
            QTest::addRow("%s, settings asking for TCP", who) << who << "tcp";
        }
    }
    void clusterIsNeverExposed()
    {
        QFETCH(QString, who);
        QFETCH(QString, state);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QString data = place.folder("Bok");

        if (state == "killed") {
            auto start = place.launch(QStringList{"start"} + startOptions(data), {}, {}, true);
            QVERIFY(start->waitForStarted());
            const QStringList before = entries(varLib);
            QString made;
            QElapsedTimer waited;
            waited.start();
            while (made.isEmpty() && waited.elapsed() < 60000 && start->state() == QProcess::Running) {
                QStringList roots{data};
                for (const QString& e : entries(varLib))
                    if (!before.contains(e) && startWorksIn(start->processId(), varLib + u'/' + e))
                        roots << varLib + u'/' + e;
                for (const QString& root : roots) {
                    QDirIterator it(root, {"PG_VERSION"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                    if (it.hasNext()) {
                        made = it.next();
                        if (root != data)
                            place.trackBase(root);
                        break;
                    }
                }
                QThread::msleep(2);
            }
            ::kill(-static_cast<pid_t>(start->processId()), SIGKILL);
            start->waitForFinished();
            QVERIFY2(!made.isEmpty(), "no PG_VERSION appeared before the start ended");
        } else if (state == "initdb only") {
            // As that build left it: the cluster made by initdb in the folder's db/, nothing else.
            const QString base = data + "/db";
            if (isRoot() && place.user.isEmpty())
                QCOMPARE(BackendScript::serviceUser(), serviceUser);
            QVERIFY(QDir().mkpath(base));
            QVERIFY(QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY(QFile(data + "/backend.lock").open(QIODevice::WriteOnly));
            QVERIFY(place.give(data));
            if (isRoot() && place.user.isEmpty())
                QCOMPARE(QProcess::execute("chown", {"-R", serviceUser + u':', base}), 0);
            QCOMPARE(place.asClusterOwner(pgBin() + "/initdb",
                                          {"-D", base + "/pgdata", "-U", "postgres", "--auth=trust", "--encoding=UTF8",
                                           "--locale=C.UTF-8", "--no-sync"}),
                     0);
        } else if (state == "before initdb") {
            // As that build left it when cut short before initdb wrote PG_VERSION: the folder's
            // db/ with its socket folder and a pgdata begun, no cluster in it.
            QVERIFY(QDir().mkpath(data + "/db/sock"));
            QVERIFY(QDir().mkpath(data + "/db/pgdata/global"));
            QVERIFY(QFile(data + "/backend.lock").open(QIODevice::WriteOnly));
            QVERIFY(place.give(data));
        } else {
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            if (state == "tcp") {
                const Run altered = place.script(
                    {"psql", "--data", data, "--", "-c", "alter system set listen_addresses = '127.0.0.1'"});
                QVERIFY2(altered.exitCode == 0, qPrintable(altered.err));
            }
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
            if (state == "unrecorded") {
                QByteArray conf;
                for (const QByteArray& line : readBytes(data + "/backend.conf").split('\n'))
                    if (!line.isEmpty() && !line.startsWith("cluster_base=") && !line.startsWith("cluster_id="))
                        conf += line + '\n';
                QVERIFY(BackendScript::writeFile(data + "/backend.conf", conf));
            }
        }

        const Run again = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        const QString exposed = exposure(place, data);
        QVERIFY2(exposed.isEmpty(), qPrintable(exposed));
        if (state != "tcp")
            QVERIFY2(ownMessage(again.err, {data, varLib + u'/'}), qPrintable(again.err));
        if (place.closedParent())
            QVERIFY2(confValue(data, "cluster_base").startsWith(varLib + u'/'), qPrintable(confValue(data, "cluster_base")));
        QCOMPARE(place.script({"status", "--data", data}).exitCode, 0);
    }

    // A first start killed once its PostgreSQL is up but before it made the database telmora
    // (that PostgreSQL goes on running): the next start, or scripts/run's ensure-running,
    // finishes the folder and says so, and its books work.
    void startCutShortBeforeItsDatabase_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("command");
        for (const char* who : {"root", "root, closed parent", "owner"})
            QTest::addRow("%s, start", who) << who << "start";
        QTest::newRow("owner, ensure-running") << "owner" << "ensure-running";
    }
    void startCutShortBeforeItsDatabase()
    {
        QFETCH(QString, who);
        QFETCH(QString, command);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QString data = place.folder("Bok");
        // The start makes the database as soon as PostgreSQL is ready: a kill that came too late
        // (the database is there) is tried again on a new folder.
        QString base;
        for (int attempt = 0; attempt < 5 && base.isEmpty(); ++attempt) {
            QString made;
            killedAt(place, QStringList{"start"} + startOptions(data), [&] {
                made = confValue(data, "cluster_base");
                return !made.isEmpty() && postmasterLines(made).value(7).trimmed() == "ready";
            });
            if (made.startsWith(varLib + u'/'))
                place.trackBase(made);
            if (!made.isEmpty() && postgresRuns(made) && !holdsTelmora(made))
                base = made;
            else
                place.script({"reset", "--yes", "--data", data});
        }
        QVERIFY2(!base.isEmpty(), "no start was cut short between PostgreSQL's start and the making of its database");

        const Run again = place.script(QStringList{command} + startOptions(data));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY2(ownMessage(again.err, {data}) && again.err.contains("cut short"), qPrintable(again.err));
        QVERIFY(holdsTelmora(base));
        const QString exposed = exposure(place, data);
        QVERIFY2(exposed.isEmpty(), qPrintable(exposed));
        QVERIFY(!fillBooks(place, data, TestBackend::uniqueEmail("avbruten")).isEmpty());
        QCOMPARE(place.script({"status", "--data", data}).exitCode, 0);
    }

    // A reset killed while it deletes the cluster, and a cluster whose stamp (cluster-id) was
    // emptied: the next reset deletes what is left, and the folder starts anew. A cluster in the
    // folder's own db/ is its own whatever is left of its stamp.
    void resetCutShortIsFinished_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("how");
        for (const char* who : {"root", "root, closed parent", "owner"})
            QTest::addRow("%s, killed while it deletes the cluster", who) << who << "killed";
        for (const char* who : {"root", "owner"})
            QTest::addRow("%s, an emptied cluster-id", who) << who << "emptied";
    }
    void resetCutShortIsFinished()
    {
        QFETCH(QString, who);
        QFETCH(QString, how);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QString data = place.folder("Bok");
        QString base;
        bool cut = false;
        for (int attempt = 0; attempt < 5 && !cut; ++attempt) {
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
            base = clusterBase(data);
            if (how == "emptied") {
                QVERIFY(QFile(base + "/cluster-id").resize(0));
                cut = true;
                break;
            }
            // Killed once the deletion of the cluster began: a part of it gone, the rest there.
            cut = killedAt(place, {"reset", "--yes", "--data", data}, [&] {
                return QFileInfo::exists(base)
                    && (!QFileInfo::exists(base + "/pgdata/PG_VERSION") || !QFileInfo::exists(base + "/cluster-id"));
            }) && QFileInfo::exists(base);
            if (!cut)
                place.script({"reset", "--yes", "--data", data}); // it ended before: tried again
        }
        QVERIFY2(cut, "no reset was cut short while it deleted the cluster");

        const Run again = place.script({"reset", "--yes", "--data", data});
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY(!QFileInfo::exists(base));
        QVERIFY(!QFileInfo::exists(data + "/backend.conf"));
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(place.script({"status", "--data", data}).exitCode, 0);
    }

    // What cannot work is refused as given, in one sentence and before anything is made: an
    // empty port, port 0 (a new port at every start), a key with a line break, a gateway that
    // is not there.
    void inputIsRefusedBeforeAnythingIsMade_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("input");
        for (const char* who : {"root", "owner"})
            for (const char* input : {"an empty port", "port 0", "a key with a line break", "a missing gateway"})
                QTest::addRow("%s, %s", who, input) << who << input;
    }
    void inputIsRefusedBeforeAnythingIsMade()
    {
        QFETCH(QString, who);
        QFETCH(QString, input);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QStringList placed = entries(place.path);
        const QString data = place.folder("Bok");
        QStringList options = startOptions(data);
        QString named;
        if (input == "an empty port" || input == "port 0") {
            options[options.indexOf("--port") + 1] = input == "port 0" ? "0" : "";
            named = "--port";
        } else if (input == "a key with a line break") {
            options[options.indexOf("--key") + 1] = key + "\nredirect_prefixes=https://annan.example/";
            named = "--key";
        } else {
            named = place.path + "/saknas/telmora-backend";
            options[options.indexOf("--gateway") + 1] = named;
        }
        const Run run = place.script(QStringList{"start"} + options);
        QVERIFY(run.exitCode != 0);
        QVERIFY2(ownMessage(run.err, {named}) && !run.err.contains("in use"), qPrintable(run.err));
        QVERIFY2(!run.err.trimmed().contains(u'\n'), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(data));
        QCOMPARE(entries(place.path), placed);
    }

    // A start of a new folder that fails at its gateway, or at initdb on a full disk, points at
    // a log that is there afterwards, alone in the folder, and names a full disk as such.
    void failedStartKeepsItsLog_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("failure");
        for (const char* who : {"root", "owner"})
            for (const char* failure : {"a gateway that stops at start", "a full disk at initdb"})
                QTest::addRow("%s, %s", who, failure) << who << failure;
    }
    void failedStartKeepsItsLog()
    {
        QFETCH(QString, who);
        QFETCH(QString, failure);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        if (failure.contains("full disk") && !isRoot())
            QSKIP("a full disk is a tmpfs mounted for the folder, which only root can mount");
        QVERIFY(place.ok());
        QStringList options;
        QString data;
        if (failure.contains("full disk")) {
            const QString disk = place.path + "/liten";
            QString mountOptions = QStringLiteral("size=12m,mode=0755");
            if (const passwd* owner = place.user.isEmpty() ? nullptr : ::getpwnam(place.user.toLocal8Bit().constData()))
                mountOptions += QStringLiteral(",uid=%1,gid=%2").arg(owner->pw_uid).arg(owner->pw_gid);
            QVERIFY(place.mount(disk, mountOptions));
            data = disk + "/Bok";
            place.track(data);
            options = startOptions(data);
        } else {
            const QString gateway = place.path + "/bin/telmora-backend";
            QVERIFY(BackendScript::writeFile(gateway, "#!/bin/sh\necho 'the gateway broke' >&2\nexit 1\n", true));
            QVERIFY(QFile::setPermissions(gateway, QFileInfo(gateway).permissions() | QFile::ExeOther
                                                       | QFile::ReadOther));
            QVERIFY(place.give(place.path + "/bin"));
            data = place.folder("Bok");
            options = startOptions(data);
            options[options.indexOf("--gateway") + 1] = gateway;
        }
        const Run run = place.script(QStringList{"start"} + options);
        QVERIFY(run.exitCode != 0);
        QVERIFY2(ownMessage(run.err, {data}), qPrintable(run.err));
        const QString log = QRegularExpression("(?:log: |output is in )(/[^)]*)\\)").match(run.err).captured(1);
        QVERIFY2(!log.isEmpty() && QFileInfo(log).isFile(), qPrintable(run.err));
        QCOMPARE(entries(data), QStringList{QFileInfo(log).fileName()});
        if (failure.contains("full disk"))
            QVERIFY2(run.err.contains("is full") && !readBytes(log).isEmpty(), qPrintable(run.err));
        else
            QVERIFY2(readBytes(log).contains("the gateway broke"), readBytes(log).constData());
    }

    // After a switch to another gateway (start --gateway), status says which one runs and does
    // not offer to switch back.
    void statusAfterASwitch_data() { BackendScript::whoRows(); }
    void statusAfterASwitch()
    {
        QFETCH(QString, who);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QString data = place.folder("Bok"), other = place.path + "/annan/telmora-backend";
        QVERIFY(BackendScript::writeEarlierGateway(other));
        QVERIFY(place.give(place.path + "/annan"));
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QStringList options = startOptions(data);
        options[options.indexOf("--gateway") + 1] = other;
        const Run switched = place.script(QStringList{"start"} + options);
        QVERIFY2(switched.exitCode == 0, qPrintable(switched.err));
        QCOMPARE(linkTarget("/proc/" + QString::number(gatewayPid(data)) + "/exe"), other);
        const Run status = place.script({"status", "--data", data});
        QVERIFY2(status.exitCode == 0, qPrintable(status.out + status.err));
        QVERIFY2(status.out.contains(other) && !status.out.contains("switch"), qPrintable(status.out));
    }

    // A folder moved while its backend runs stays that backend's: status finds both running,
    // the gateway goes on storing documents, a start finds it running and records the new
    // paths, and a stop ends both and frees the port. The old path is gone and stays gone.
    void folderMovedWhileRunning_data() { BackendScript::whoRows({"root", "root, closed parent", "owner"}); }
    void folderMovedWhileRunning()
    {
        QFETCH(QString, who);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QString data = place.folder("b"), moved = place.folder("b-moved");
        const Run started = place.script(QStringList{"start"} + startOptions(data, QString::number(freePort())));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("moved");
        const QString userId = createUser(place, data, email);
        QVERIFY(!userId.isEmpty());
        const int port = portOf(data);
        const qint64 gateway = gatewayPid(data), postgres = postmasterPid(clusterBase(data));
        QVERIFY(postgres > 0);

        QVERIFY(QDir().rename(data, moved));
        const Run status = place.script({"status", "--data", moved});
        QVERIFY2(status.exitCode == 0, qPrintable(status.out + status.err));
        QVERIFY2(status.out.contains(QString::number(gateway)) && status.out.contains(QString::number(port)),
                 qPrintable(status.out));
        // A new database connection and a new file, both through the moved folder.
        const Session session = signIn(port, key, email, password);
        QCOMPARE(session.status, 200);
        QCOMPARE(upload(port, key, session.access, userId + "/kvitto.pdf", pdf), 200);
        QCOMPARE(download(port, key, session.access, userId + "/kvitto.pdf"), pdf);

        const Run again = place.script(QStringList{"start"} + startOptions(moved, QString::number(port)));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY2(!readBytes(moved + "/backend.conf").contains((data + u'/').toUtf8()), readBytes(moved + "/backend.conf"));
        QVERIFY(booksServed(moved, email, userId));

        const Run stopped = place.script({"stop", "--data", moved});
        QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
        QVERIFY(!alive(gateway) && !gatewayRuns(moved));
        QVERIFY(!alive(postgres) && !postgresRuns(clusterBase(moved)));
        QVERIFY(tcpListeners(port).isEmpty());

        const Run gone = place.script({"status", "--data", data});
        QCOMPARE(gone.exitCode, 3);
        QVERIFY2(gone.out.contains(data) || gone.err.contains(data), qPrintable(gone.out + gone.err));
        QVERIFY(!QFileInfo::exists(data));
    }

    // cp -a books books-backup; mv books books2. As root under a closed parent both copies
    // name the one cluster in /var/lib/telmora: the backup is refused with the way out
    // (scripts/backend adopt), the moved original (same identity) starts on its rows, and the
    // backup's reset deletes none of them. Where the record is an earlier build's (a path, no
    // identity) and that path is gone, every claimant is refused until one is adopted. An
    // ordinary user's backup holds its own copy of the cluster and runs on it.
    void backupBesideMovedOriginal_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("earlierRecord");
        QTest::newRow("root, closed parent, this build's record") << "root, closed parent" << false;
        QTest::newRow("root, closed parent, an earlier build's record") << "root, closed parent" << true;
        QTest::newRow("owner, the cluster in the folder") << "owner" << false;
    }
    void backupBesideMovedOriginal()
    {
        QFETCH(QString, who);
        QFETCH(bool, earlierRecord);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        if (earlierRecord && !checkoutEarlier())
            QSKIP("the cadcad8 build is not in this checkout's history");
        const QString books = place.folder("books"), backup = place.folder("books-backup"), books2 = place.folder("books2");
        const QString root = earlierRecord ? earlierRoot : QString();
        QStringList options = startOptions(books);
        if (earlierRecord)
            options[options.indexOf("--gateway") + 1] = earlierRoot + "/telmora-backend";
        const Run started = place.script(QStringList{"start"} + options, {}, root);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("backup");
        const QString userId = fillBooks(place, books, email, root);
        QVERIFY(!userId.isEmpty());
        QCOMPARE(place.script({"stop", "--data", books}, {}, root).exitCode, 0);
        const QString base = clusterBase(books);
        QCOMPARE(base.startsWith(varLib + u'/'), place.closedParent());

        QCOMPARE(QProcess::execute("cp", {"-a", books, backup}), 0);
        QVERIFY(QDir().rename(books, books2));

        if (!place.closedParent()) {
            const Run copy = place.script(QStringList{"start"} + startOptions(backup));
            QVERIFY2(copy.exitCode == 0, qPrintable(copy.err));
            QVERIFY(booksServed(backup, email, userId));
            QCOMPARE(place.script({"stop", "--data", backup}).exitCode, 0);
            QCOMPARE(place.script({"reset", "--yes", "--data", backup}).exitCode, 0);
            const Run kept = place.script(QStringList{"start"} + startOptions(books2));
            QVERIFY2(kept.exitCode == 0, qPrintable(kept.err));
            QVERIFY(booksServed(books2, email, userId));
            return;
        }

        // Names the database, the folder it was made for, and the way out.
        auto refusedWithTheWayOut = [&](const QString& data, const QString& madeFor) {
            const Run refused = place.script(QStringList{"start"} + startOptions(data));
            const bool ok = refused.exitCode != 0 && ownMessage(refused.err) && refused.err.contains(base)
                && refused.err.contains(QRegularExpression(QRegularExpression::escape(madeFor) + "(?![-\\w])"))
                && refused.err.contains("scripts/backend adopt --data") && !postgresRuns(base);
            if (!ok)
                qWarning().noquote() << data << refused.exitCode << refused.err;
            return ok;
        };
        QVERIFY(refusedWithTheWayOut(backup, books));
        QCOMPARE(place.script({"status", "--data", backup}).exitCode, 3);
        if (earlierRecord) {
            QVERIFY(refusedWithTheWayOut(books2, books));
            const Run adopted = place.script({"adopt", "--data", books2});
            QVERIFY2(adopted.exitCode == 0, qPrintable(adopted.err));
        }
        const Run original = place.script(QStringList{"start"} + startOptions(books2));
        QVERIFY2(original.exitCode == 0, qPrintable(original.err));
        QVERIFY(booksServed(books2, email, userId));
        // Adopting the backup is refused while the original runs the database.
        const Run taken = place.script({"adopt", "--data", backup});
        QVERIFY(taken.exitCode != 0);
        QVERIFY2(ownMessage(taken.err, {backup, books2}), qPrintable(taken.err));
        QVERIFY(booksServed(books2, email, userId));
        QCOMPARE(place.script({"stop", "--data", books2}).exitCode, 0);

        QVERIFY(refusedWithTheWayOut(backup, books2));
        place.script({"reset", "--yes", "--data", backup});
        QVERIFY(QFileInfo::exists(base + "/pgdata/PG_VERSION"));
        const Run again = place.script(QStringList{"start"} + startOptions(books2));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY(booksServed(books2, email, userId));
    }

    // cp -al shares every file of the folder's db/ with the original, so no start runs
    // PostgreSQL on them while both names are there: a start of the copy, or of the stopped
    // original, is refused as a hard-linked copy with the way out (cp -a copies the files), and
    // touches nothing. A stopped original then holds its own rows alone; a running one (its
    // socket under /tmp: a name with a blank) goes on serving and comes back from a crash with
    // every committed row. The real copy cp -a makes starts on its own files.
    void hardLinkedCopyNeverRuns_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("running");
        for (const char* who : {"root", "owner"}) {
            QTest::addRow("%s, stopped original", who) << who << false;
            QTest::addRow("%s, running original, its socket under /tmp", who) << who << true;
        }
    }
    void hardLinkedCopyNeverRuns()
    {
        QFETCH(QString, who);
        QFETCH(bool, running);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QString original = place.folder(running ? "s p" : "b1"), copy = place.folder(running ? "s pc" : "b1c");
        const QString real = place.folder(running ? "s pr" : "b1r");
        // A crash keeps every committed row only where PostgreSQL writes as it does for an owner.
        QStringList options = startOptions(original);
        if (running)
            options.removeAll("--ephemeral");
        const Run started = place.script(QStringList{"start"} + options);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("linked");
        const QString userId = fillBooks(place, original, email);
        QVERIFY(!userId.isEmpty());
        const QString base = clusterBase(original);
        QCOMPARE(base, original + "/db");
        const qint64 postgres = postmasterPid(base);
        if (!running)
            QCOMPARE(place.script({"stop", "--data", original}).exitCode, 0);
        QCOMPARE(QProcess::execute("cp", {"-al", original, copy}), 0);
        auto refusedAsLinked = [&](const Run& run, const QString& data) {
            const bool ok = run.exitCode != 0 && ownMessage(run.err, {data}) && run.err.contains("hard-linked copy")
                && run.err.contains("cp -a ") && !run.err.contains("PostgreSQL did not start");
            if (!ok)
                qWarning().noquote() << data << run.exitCode << run.err;
            return ok;
        };

        const Run copied = place.script(QStringList{"start"} + startOptions(copy, QString::number(freePort())));
        const QString copyEmail = TestBackend::uniqueEmail("linked-copy");
        if (running) {
            QVERIFY(postmasterPid(base) == postgres && alive(postgres));
            QCOMPARE(clusterState(base), QStringLiteral("in production"));
        } else {
            if (copied.exitCode == 0) { // rows and updates of the copy's own
                QVERIFY(!createUser(place, copy, copyEmail).isEmpty());
                QCOMPARE(place.script({"stop", "--data", copy}).exitCode, 0);
            }
            const Run whileLinked = place.script(QStringList{"start"} + startOptions(original));
            if (whileLinked.exitCode == 0) {
                QVERIFY2(signIn(portOf(original), key, copyEmail, password).status != 200, "the original holds the copy's rows");
                QCOMPARE(place.script({"stop", "--data", original}).exitCode, 0);
            }
            QVERIFY(refusedAsLinked(whileLinked, original));
        }
        QVERIFY(refusedAsLinked(copied, copy));
        QCOMPARE(place.script({"status", "--data", copy}).exitCode, 3);
        const QString later = TestBackend::uniqueEmail("linked-later");
        if (running) { // more committed rows, then a crash
            QVERIFY(!createUser(place, original, later).isEmpty());
            QCOMPARE(::kill(pid_t(postgres), SIGKILL), 0);
            QElapsedTimer waited;
            waited.start();
            while (startWorksIn(0, base + "/pgdata") && waited.elapsed() < 30000)
                QThread::msleep(20);
        }

        // The way out: a copy of its own files in place of the hard-linked one.
        QCOMPARE(QProcess::execute("cp", {"-a", copy, real}), 0);
        QVERIFY(QDir(copy).removeRecursively());
        const Run again = place.script(QStringList{"start"} + options);
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        if (running)
            QCOMPARE(signIn(portOf(original), key, later, password).status, 200);
        QVERIFY(booksServed(original, email, userId));
        QVERIFY(signIn(portOf(original), key, copyEmail, password).status != 200);
        const Run ownFiles = place.script(QStringList{"start"} + startOptions(real, QString::number(freePort())));
        QVERIFY2(ownFiles.exitCode == 0, qPrintable(ownFiles.err));
        QVERIFY(booksServed(real, email, userId));
        QVERIFY(booksServed(original, email, userId));
    }

    // As root under a closed parent, a copy (cp -a) records the original's database outside
    // both folders. An adopt of the copy while a start of the original is under way (held here
    // while its PostgreSQL reads its settings) waits for that start and is then refused: the
    // record goes on naming the original, which serves; the copy neither starts on the database
    // nor deletes it with a reset.
    void adoptWaitsForAStartOfTheOriginal_data() { BackendScript::whoRows({"root, closed parent"}); }
    void adoptWaitsForAStartOfTheOriginal()
    {
        QFETCH(QString, who);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QString original = place.folder("ar1"), backup = place.folder("ar1-bk");
        const Run started = place.script(QStringList{"start"} + startOptions(original));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("adopt-race");
        const QString userId = fillBooks(place, original, email);
        QVERIFY(!userId.isEmpty());
        QCOMPARE(place.script({"stop", "--data", original}).exitCode, 0);
        const QString base = clusterBase(original);
        QVERIFY(base.startsWith(varLib + u'/'));
        const QString recorded = readFile(base + "/folder");
        QCOMPARE(QProcess::execute("cp", {"-a", original, backup}), 0);

        // PostgreSQL's settings include a FIFO: the start's server waits on it, before it makes
        // its postmaster.pid, until the test has let the adopt run.
        const QString fifo = base + "/held-settings";
        const QString settings = base + "/pgdata/postgresql.conf";
        const QByteArray conf = readBytes(settings);
        QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0666), 0);
        QCOMPARE(::chmod(fifo.toLocal8Bit().constData(), 0666), 0);
        {
            QFile append(settings);
            QVERIFY(append.open(QIODevice::Append));
            QVERIFY(append.write("\ninclude '" + fifo.toUtf8() + "'\n") > 0);
        }
        auto restore = [&] {
            QFile rewrite(settings);
            if (rewrite.open(QIODevice::WriteOnly | QIODevice::Truncate))
                rewrite.write(conf);
        };
        auto restored = qScopeGuard(restore);
        auto start = place.launch(QStringList{"start"} + startOptions(original));
        QVERIFY(start->waitForStarted());
        int held = -1;
        QElapsedTimer waited;
        waited.start();
        while (held < 0 && start->state() == QProcess::Running && waited.elapsed() < 60000) {
            held = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (held < 0)
                QThread::msleep(5);
        }
        QVERIFY2(held >= 0, "the start's PostgreSQL never read its settings");
        auto adopt = place.launch({"adopt", "--data", backup});
        QString adoptErr;
        while (adopt->state() != QProcess::NotRunning && !adoptErr.contains("waiting") && waited.elapsed() < 120000) {
            adopt->waitForReadyRead(50);
            adoptErr += QString::fromUtf8(adopt->readAllStandardError());
        }
        // PostgreSQL reads its settings again before it starts: without the FIFO, once this read is let go.
        restore();
        restored.dismiss();
        ::close(held);
        const Run startRun = BackendScript::finish(*start), adoptRun = BackendScript::finish(*adopt);
        adoptErr += adoptRun.err;
        QVERIFY2(startRun.exitCode == 0, qPrintable(startRun.err));
        QCOMPARE(readFile(base + "/folder"), recorded);
        QVERIFY2(adoptRun.exitCode != 0, qPrintable(adoptErr));
        QVERIFY2(ownMessage(adoptErr, {backup, original}), qPrintable(adoptErr));
        QVERIFY(booksServed(original, email, userId));

        const Run copy = place.script(QStringList{"start"} + startOptions(backup));
        QVERIFY(copy.exitCode != 0);
        QVERIFY(!gatewayRuns(backup));
        place.script({"reset", "--yes", "--data", backup});
        QVERIFY(QFileInfo::exists(base + "/pgdata/PG_VERSION"));
        QCOMPARE(readFile(base + "/folder"), recorded);
        QVERIFY(booksServed(original, email, userId));
    }

    // The application talks to its backend at its build's URL alone. A launch for it
    // (ensure-running --app-url, as scripts/run does) of a folder set to or serving on another
    // port is refused with the command that mends it; nothing is changed or started, and
    // scripts/run launches no application.
    void launchRefusesAnotherPort_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("throughRun");
        for (const char* who : {"root", "owner"}) {
            QTest::addRow("%s, set to a port of its own", who) << who << "N" << false << false;
            QTest::addRow("%s, set to a free port", who) << who << "auto" << false << false;
            QTest::addRow("%s, serving on a port of its own", who) << who << "N" << true << false;
            QTest::addRow("%s, serving on a free port", who) << who << "auto" << true << false;
            QTest::addRow("%s, serving on a free port, through scripts/run", who) << who << "auto" << true << true;
        }
    }
    void launchRefusesAnotherPort()
    {
        QFETCH(QString, who);
        QFETCH(QString, port);
        QFETCH(bool, running);
        QFETCH(bool, throughRun);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QString appUrl = QStringLiteral("http://127.0.0.1:54321");
        const QString data = throughRun ? place.path + "/run/home/telmora/backend" : place.folder("Bok");
        if (throughRun) {
            place.track(data);
            QVERIFY(BackendScript::writeStandInBuild(place.path + "/run", key, "#!/bin/sh\nexit 0\n",
                                                     "#!/bin/sh\nmktemp \"$XDG_DATA_HOME/launched.XXXXXX\" >/dev/null\n",
                                                     appUrl));
            QVERIFY(QDir().mkpath(data));
            QVERIFY(place.give(place.path + "/run"));
        }
        int own = freePort();
        while (own == 54321)
            own = freePort();
        const QString setting = port == "N" ? QString::number(own) : port;
        const Run started = place.script(QStringList{"start"} + startOptions(data, setting));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        if (!running)
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        const QByteArray conf = readBytes(data + "/backend.conf");
        const QStringList files = entries(data);
        const qint64 gateway = running ? gatewayPid(data) : 0, postgres = running ? postmasterPid(clusterBase(data)) : 0;

        Run launched;
        if (throughRun) {
            BackendScript::Options o = place.options;
            o.program = "run";
            o.vars.insert(BackendScript::runVariables(place.path + "/run"));
            o.vars.insert("HOME", place.path + "/home");
            launched = BackendScript::run({}, o);
            QVERIFY(QDir(place.path + "/run/home").entryList({"launched.*"}, QDir::Files).isEmpty());
        } else {
            launched = place.script({"ensure-running", "--data", data, "--app-url", appUrl});
        }
        QVERIFY(launched.exitCode != 0);
        const QString message = launched.err.mid(throughRun ? launched.err.indexOf("backend: ") : 0);
        QVERIFY2(ownMessage(message, {data}), qPrintable(launched.err));
        QVERIFY2(message.contains("--port") && message.contains("54321"), qPrintable(launched.err));
        QCOMPARE(readBytes(data + "/backend.conf"), conf);
        QCOMPARE(entries(data), files);
        QCOMPARE(gatewayRuns(data), running);
        QCOMPARE(postgresRuns(clusterBase(data)), running);
        if (running) {
            QCOMPARE(gatewayPid(data), gateway);
            QCOMPARE(postmasterPid(clusterBase(data)), postgres);
        }
    }

    // A gateway given under another file name (--gateway .../gw2) is the folder's gateway all
    // the same: status says it runs, a start again finds it running (never "in use by another
    // program"), and a stop ends it.
    void gatewayUnderAnotherName_data() { BackendScript::whoRows({"root", "root, closed parent", "owner"}); }
    void gatewayUnderAnotherName()
    {
        QFETCH(QString, who);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QString data = place.folder("Bok"), gw2 = place.path + "/bin/gw2";
        QVERIFY(QDir().mkpath(place.path + "/bin"));
        QVERIFY(QFile::copy(gatewayBinary(), gw2));
        QVERIFY(place.give(place.path + "/bin"));
        QStringList options = startOptions(data, QString::number(freePort()));
        options[options.indexOf("--gateway") + 1] = gw2;

        const Run started = place.script(QStringList{"start"} + options);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const qint64 gateway = gatewayPid(data);
        QCOMPARE(linkTarget("/proc/" + QString::number(gateway) + "/exe"), gw2);
        const Run status = place.script({"status", "--data", data});
        QVERIFY2(status.exitCode == 0, qPrintable(status.out + status.err));
        QVERIFY2(status.out.contains(QString::number(gateway)), qPrintable(status.out));

        const Run again = place.script(QStringList{"start"} + options);
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY2(!again.err.contains("in use by another program"), qPrintable(again.err));
        QCOMPARE(gatewayPid(data), gateway);
        QVERIFY(alive(gateway));

        const Run stopped = place.script({"stop", "--data", data});
        QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
        QVERIFY(!alive(gateway));
        QVERIFY(!postgresRuns(clusterBase(data)));
        QCOMPARE(place.script({"status", "--data", data}).exitCode, 3);
    }

    // A PostgreSQL that does not follow the stop (here held stopped) leaves the stop failed,
    // saying so, never "stopped"; a reset then deletes nothing.
    void stopNotFollowedFails_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("command");
        QTest::newRow("root, stop") << "root" << "stop";
        QTest::newRow("owner, reset") << "owner" << "reset";
    }
    void stopNotFollowedFails()
    {
        QFETCH(QString, who);
        QFETCH(QString, command);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QString data = place.folder("Bok");
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString base = clusterBase(data);
        const qint64 postgres = postmasterPid(base);
        QVERIFY(postgres > 0);
        QCOMPARE(::kill(pid_t(postgres), SIGSTOP), 0);
        const Run run = place.script(command == "stop" ? QStringList{"stop", "--data", data}
                                                       : QStringList{"reset", "--yes", "--data", data});
        ::kill(pid_t(postgres), SIGCONT);
        QVERIFY2(run.exitCode != 0, qPrintable(run.out + run.err));
        QVERIFY2(ownMessage(run.err, {data}), qPrintable(run.err));
        QVERIFY(QFileInfo::exists(base + "/pgdata/PG_VERSION"));
        QVERIFY(QFileInfo::exists(data + "/backend.conf"));
    }

    // The backend's refusals are its own sentences, naming the folder and the fix, and make
    // nothing; a refused or losing start leaves nothing of its own behind.
    void refusalsAreOwnSentences_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("refusal");
        for (const char* who : {"root", "owner"})
            for (const char* refusal : {"a folder named -dash", "a read-only parent", "a path too long for PostgreSQL",
                                        "a full disk while writing backend.conf", "another port while running",
                                        "two folders starting on one port", "a new folder on a port in use",
                                        "status of a missing folder", "a socket folder another made beforehand"})
                QTest::addRow("%s, %s", who, refusal) << who << refusal;
    }
    void refusalsAreOwnSentences()
    {
        QFETCH(QString, who);
        QFETCH(QString, refusal);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        if (refusal.startsWith("a full disk") && !place.user.isEmpty())
            QSKIP("a full disk is a tmpfs mounted for the folder, which only root can mount");
        QVERIFY(place.ok());
        const QStringList placed = entries(place.path);

        if (refusal == "a folder named -dash") {
            place.track(place.path + "/-dash");
            BackendScript::Options o = place.options;
            o.workingDir = place.path;
            const Run run = BackendScript::run(QStringList{"start"} + startOptions("-dash"), o);
            QVERIFY2(!run.err.contains("mkdir:") && !run.err.contains("invalid option"), qPrintable(run.err));
            if (run.exitCode == 0) {
                QVERIFY(QFileInfo::exists(place.path + "/-dash/backend.conf"));
                o.input.clear();
                QCOMPARE(BackendScript::run({"status", "--data", "-dash"}, o).exitCode, 0);
            } else {
                QVERIFY2(ownMessage(run.err, {"-dash"}), qPrintable(run.err));
                QCOMPARE(entries(place.path), placed);
            }
        } else if (refusal == "a read-only parent") {
            const QString parent = place.path + "/Läst";
            if (place.user.isEmpty()) {
                QVERIFY(place.mount(parent, "ro,size=64k,mode=0755"));
            } else {
                QVERIFY(QDir().mkpath(parent));
                QVERIFY(place.give(parent));
                QVERIFY(QFile::setPermissions(parent, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
            }
            const QString data = parent + "/Bok";
            place.track(data);
            const Run run = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY(run.exitCode != 0);
            QVERIFY2(ownMessage(run.err, {parent}), qPrintable(run.err));
            QCOMPARE(entries(parent), QStringList());
        } else if (refusal == "a path too long for PostgreSQL") {
            QString parent = place.path;
            for (int i = 0; i < 5; ++i)
                parent += u'/' + QString(240, QChar(u'a' + i));
            QVERIFY(QDir().mkpath(parent));
            QVERIFY(place.give(place.path + "/" + QString(240, u'a')));
            const QString data = parent + "/Bok";
            place.track(data);
            const Run run = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY(run.exitCode != 0);
            QVERIFY2(ownMessage(run.err, {data}), qPrintable(run.err.left(2000)));
            QVERIFY(!QFileInfo::exists(data));
            QCOMPARE(entries(parent), QStringList());
        } else if (refusal == "a full disk while writing backend.conf") {
            // The cluster outside (a parent closed to PostgreSQL's user), the folder on a tiny disk.
            const QString closed = place.path + "/stängd";
            QVERIFY(QDir().mkpath(closed));
            QVERIFY(QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            const QString data = closed + "/Bok";
            place.track(data);
            QVERIFY(place.mount(data, "size=256k,mode=0755"));
            Run run = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QVERIFY(confValue(data, "cluster_base").startsWith(varLib + u'/'));
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
            const QByteArray conf = readBytes(data + "/backend.conf");
            {
                QFile filler(data + "/fyllnad");
                QVERIFY(filler.open(QIODevice::WriteOnly));
                const QByteArray block(4096, 'x');
                while (filler.write(block) == block.size() && filler.flush()) {
                }
            }
            // Another key: backend.conf has to be written anew.
            QStringList options = startOptions(data);
            options[options.indexOf("--key") + 1] = key + "-ny";
            run = place.script(QStringList{"start"} + options);
            QFile::remove(data + "/fyllnad");
            QVERIFY(run.exitCode != 0);
            QVERIFY2(ownMessage(run.err, {data}), qPrintable(run.err));
            QCOMPARE(readBytes(data + "/backend.conf"), conf);
            const QStringList left = entries(data).filter(QRegularExpression("^backend\\.conf."));
            QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
        } else if (refusal == "another port while running") {
            const QString data = place.folder("Bok");
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            const int port = portOf(data);
            const qint64 gateway = gatewayPid(data);
            int other = freePort();
            while (other == port)
                other = freePort();
            const Run run = place.script(QStringList{"start"} + startOptions(data, QString::number(other)));
            QVERIFY(run.exitCode != 0);
            QVERIFY2(ownMessage(run.err, {data}), qPrintable(run.err));
            QVERIFY2(run.err.contains(QString::number(port)) && run.err.contains("--port"), qPrintable(run.err));
            QCOMPARE(portOf(data), port);
            QCOMPARE(gatewayPid(data), gateway);
            QVERIFY(alive(gateway));
        } else if (refusal == "two folders starting on one port") {
            const QString a = place.folder("A"), b = place.folder("B");
            const QString port = QString::number(freePort());
            auto first = place.launch(QStringList{"start"} + startOptions(a, port));
            auto second = place.launch(QStringList{"start"} + startOptions(b, port));
            const Run runs[] = {BackendScript::finish(*first), BackendScript::finish(*second)};
            QVERIFY2((runs[0].exitCode == 0) != (runs[1].exitCode == 0),
                     qPrintable(runs[0].err + "\n--\n" + runs[1].err));
            const int winner = runs[0].exitCode == 0 ? 0 : 1;
            const QString won = winner == 0 ? a : b, lost = winner == 0 ? b : a;
            QVERIFY2(ownMessage(runs[1 - winner].err, {port}), qPrintable(runs[1 - winner].err));
            QCOMPARE(readFile(won + "/gateway.port"), port);
            QCOMPARE(place.script({"status", "--data", won}).exitCode, 0);
            QVERIFY(!gatewayRuns(lost));
            QVERIFY2(!postgresRuns(clusterBase(lost)), qPrintable(readFile(clusterBase(lost) + "/pgdata/postmaster.pid")));
        } else if (refusal == "a new folder on a port in use") {
            const HeldPort held;
            QVERIFY(held.port > 0);
            const QString data = place.folder("Bok");
            const Run run = place.script(QStringList{"start"} + startOptions(data, QString::number(held.port)));
            QVERIFY(run.exitCode != 0);
            QVERIFY2(ownMessage(run.err, {QString::number(held.port)}), qPrintable(run.err));
            QVERIFY(!QFileInfo::exists(data));
            QCOMPARE(entries(place.path), placed);
        } else if (refusal == "a socket folder another made beforehand") {
            // A blank in the folder's name puts PostgreSQL's socket folder in /tmp, under a name
            // known beforehand: what another made there (here a link to a folder of the test's)
            // is refused, and neither opened up nor given to PostgreSQL's user.
            const QString data = place.folder("Mina böcker");
            const QString base = QFileInfo(place.path).canonicalFilePath() + "/Mina böcker/db";
            const QString sock = "/tmp/telmora-"
                + QString::fromLatin1(QCryptographicHash::hash(base.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
            const QString target = place.path + "/annans";
            QVERIFY(QDir().mkpath(target));
            const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
            QVERIFY(QFile::setPermissions(target, open));
            const QFile::Permissions mode = QFileInfo(target).permissions();
            const uint owner = QFileInfo(target).ownerId(), group = QFileInfo(target).groupId();
            QVERIFY(!QFileInfo(sock).isSymLink() && !QFileInfo::exists(sock));
            QVERIFY(QFile::link(target, sock));
            const Run run = place.script(QStringList{"start"} + startOptions(data));
            QFile::remove(sock);
            QVERIFY(run.exitCode != 0);
            QVERIFY2(ownMessage(run.err, {sock}), qPrintable(run.err));
            const QFileInfo after(target);
            QCOMPARE(after.permissions(), mode);
            QCOMPARE(after.ownerId(), owner);
            QCOMPARE(after.groupId(), group);
        } else if (refusal == "status of a missing folder") {
            const QString data = place.path + "/Ingen";
            const Run run = place.script({"status", "--data", data});
            QCOMPARE(run.exitCode, 3);
            QVERIFY2((run.out + run.err).contains(data), qPrintable(run.out + run.err));
            QVERIFY(!QFileInfo::exists(data));
            QCOMPARE(entries(place.path), placed);
        }
    }

    // A PostgreSQL that answers nothing (suspended by kill -STOP) holds up no command: each
    // ends with a sentence that says what to do, status does not call it running, and once it
    // is resumed the same command does its work.
    void suspendedPostgresHoldsUpNoCommand_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("command");
        for (const char* who : {"root", "owner"})
            for (const char* command : {"create-user", "start", "stop", "status"})
                QTest::addRow("%s, %s", who, command) << who << command;
    }
    void suspendedPostgresHoldsUpNoCommand()
    {
        QFETCH(QString, who);
        QFETCH(QString, command);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QString data = place.folder("Bok");
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const qint64 pid = postmasterPid(clusterBase(data));
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
        QTRY_VERIFY_WITH_TIMEOUT(readBytes("/proc/" + QString::number(pid) + "/status").contains("State:\tT"), 10000);

        const QStringList args = command == "create-user" ? QStringList{"create-user", "frusen@telmora.local", "--data", data}
            : command == "start"                           ? QStringList{"start"} + startOptions(data)
                                                           : QStringList{command, "--data", data};
        auto running = place.launch(args, password.toUtf8() + "\n", {}, true);
        const bool ended = running->waitForFinished(170000); // bounded, never timed
        if (!ended)
            ::kill(-static_cast<pid_t>(running->processId()), SIGKILL);
        const Run suspended = BackendScript::finish(*running);
        QVERIFY2(ended, qPrintable("scripts/backend " + command + " still waits on the suspended PostgreSQL"));
        QVERIFY(suspended.exitCode != 0);
        const QString resumeIt = "kill -CONT " + QString::number(pid);
        if (command == "status") {
            QVERIFY2(!suspended.out.contains(QRegularExpression("PostgreSQL: +running")), qPrintable(suspended.out));
            QVERIFY2(suspended.out.contains(resumeIt), qPrintable(suspended.out));
        } else {
            QVERIFY2(ownMessage(suspended.err, {resumeIt}), qPrintable(suspended.err));
        }

        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        if (command == "create-user") {
            QVERIFY(!createUser(place, data, "frusen@telmora.local").isEmpty());
        } else if (command == "start") {
            const Run again = place.script(args);
            QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        } else if (command == "stop") {
            const Run stopped = place.script({"stop", "--data", data});
            QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
            QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 30000);
        } else {
            const Run status = place.script({"status", "--data", data});
            QVERIFY2(status.exitCode == 0 && status.out.contains(QRegularExpression("PostgreSQL: +running")),
                     qPrintable(status.out + status.err));
        }
    }

    // Root's PATH may lack the sbin folders (env -i PATH=/usr/local/bin:/usr/bin:/bin): the
    // start still decides by PostgreSQL's user's own reach where the cluster goes, makes and
    // runs it as that user, and leaves no log behind; a PostgreSQL program that is not there is
    // named as such.
    void toolsAreFoundWhateverThePath_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("path");
        QTest::newRow("root, PATH without sbin") << "root" << "no sbin";
        QTest::newRow("root, closed parent, PATH without sbin") << "root, closed parent" << "no sbin";
        QTest::newRow("root, no PostgreSQL programs") << "root" << "no programs";
        QTest::newRow("owner, no PostgreSQL programs") << "owner" << "no programs";
    }
    void toolsAreFoundWhateverThePath()
    {
        QFETCH(QString, who);
        QFETCH(QString, path);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QString data = place.folder("Bok");
        const QStringList before = entries(varLib);
        if (path == "no sbin") {
            place.options.vars.insert("PATH", "/usr/local/bin:/usr/bin:/bin");
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            const QString base = confValue(data, "cluster_base");
            if (place.closedParent())
                QVERIFY2(base.startsWith(varLib + u'/'), qPrintable(base));
            else
                QCOMPARE(base, data + "/db");
            const QString exposed = exposure(place, data);
            QVERIFY2(exposed.isEmpty(), qPrintable(exposed));
        } else {
            const QString bin = place.path + "/bin", nowhere = place.path + "/nowhere";
            QVERIFY(BackendScript::writeFile(bin + "/pg_config", "#!/bin/sh\necho '" + nowhere.toUtf8() + "'\n", true));
            QVERIFY(QFile::setPermissions(bin + "/pg_config", QFile::permissions(bin + "/pg_config") | QFile::ExeOther));
            place.options.vars.insert("PATH", bin + u':' + qEnvironmentVariable("PATH"));
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY(started.exitCode != 0);
            QVERIFY2(ownMessage(started.err, {nowhere + "/initdb cannot be run"}), qPrintable(started.err));
            QVERIFY2(!QFileInfo::exists(data), qPrintable(entries(data).join(u' ')));
        }
        QStringList logs;
        for (const QString& e : entries(varLib))
            if (!before.contains(e) && e.endsWith(".initdb.log"))
                logs << e;
        QVERIFY2(logs.isEmpty(), qPrintable(logs.join(u' ')));
    }

    // No file of a folder is opened through a link: links at the names the backend writes
    // (gateway.pid, gateway.log, backend.conf.tmp; beside a PG_VERSION, the cluster's
    // pg_hba.conf and postgresql.conf) leave their targets as they were, whether the start goes
    // on or refuses; and root refuses a folder another user owns, saying to run it as that user.
    void linksInTheFolderAreNotFollowed_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("othersFolder");
        QTest::addColumn<bool>("cluster");
        for (const bool cluster : {false, true}) {
            const char* links = cluster ? "the cluster's settings" : "files of the folder";
            QTest::addRow("root, another user's folder, %s", links) << "root" << true << cluster;
            QTest::addRow("root, %s", links) << "root" << false << cluster;
            QTest::addRow("owner, %s", links) << "owner" << false << cluster;
        }
    }
    void linksInTheFolderAreNotFollowed()
    {
        QFETCH(QString, who);
        QFETCH(bool, othersFolder);
        QFETCH(bool, cluster);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QString owner = othersFolder ? BackendScript::testOwner() : place.user;
        QVERIFY(!othersFolder || !owner.isEmpty());
        const QString data = place.folder("Bok"), targets = place.path + "/mål";
        QVERIFY(QDir().mkpath(data) && QDir().mkpath(targets));
        const QStringList names = cluster ? QStringList{"db/pgdata/pg_hba.conf", "db/pgdata/postgresql.conf"}
                                          : QStringList{"gateway.pid", "gateway.log", "backend.conf.tmp"};
        const QByteArray kept = "orörd\n";
        for (const QString& name : names) {
            QVERIFY(BackendScript::writeFile(targets + u'/' + QFileInfo(name).fileName(), kept));
            QVERIFY(QDir().mkpath(QFileInfo(data + u'/' + name).path()));
            QVERIFY(QFile::link(targets + u'/' + QFileInfo(name).fileName(), data + u'/' + name));
        }
        if (cluster)
            QVERIFY(BackendScript::writeFile(data + "/db/pgdata/PG_VERSION", "15\n"));
        // The targets are the runner's; the folder, with its links, the folder's owner's.
        QVERIFY(place.give(targets));
        QVERIFY(othersFolder ? BackendScript::giveTo(data, owner) : place.give(data));

        const Run run = place.script(QStringList{"start"} + startOptions(data));
        for (const QString& name : names)
            QVERIFY2(readBytes(targets + u'/' + QFileInfo(name).fileName()) == kept,
                     qPrintable(name + " was written through: " + run.err));
        if (othersFolder) {
            QVERIFY(run.exitCode != 0);
            QVERIFY2(ownMessage(run.err, {data}) && run.err.contains(owner), qPrintable(run.err));
            QVERIFY(!QFileInfo::exists(data + "/backend.conf"));
        } else {
            QVERIFY2(run.exitCode == 0 || ownMessage(run.err, {data}), qPrintable(run.err));
        }
    }

    // Another local user cannot hold up the owner's commands: the folder's lock files open to
    // its owner alone (mode 0600) and so does every other file of the folder; an earlier
    // build's lock, open to others, is closed, and one another user opened before that is
    // replaced, so that no command waits for it, nor takes its holder for the gateway.
    void othersCannotHoldUpTheOwner_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("lock");
        QTest::addColumn<bool>("earlier"); // an earlier build's lock, open to every user
        for (const char* who : {"root", "owner"}) {
            QTest::addRow("%s, backend.lock", who) << who << "backend.lock" << false;
            QTest::addRow("%s, an earlier build's backend.lock", who) << who << "backend.lock" << true;
            QTest::addRow("%s, an earlier build's gateway.lock", who) << who << "gateway.lock" << true;
        }
    }
    void othersCannotHoldUpTheOwner()
    {
        QFETCH(QString, who);
        QFETCH(QString, lock);
        QFETCH(bool, earlier);
        if (!isRoot())
            QSKIP("another local user is played through runuser, which needs root");
        Place place(who);
        QVERIFY(place.ok());
        const QString other = BackendScript::otherUser();
        QVERIFY(!other.isEmpty());
        // As a home is: other users may pass through to the folder.
        QVERIFY(QFile::setPermissions(place.path, QFile::permissions(place.path) | QFile::ExeGroup | QFile::ExeOther));
        const QString data = place.folder("Bok"), lockFile = data + u'/' + lock;
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QString open = openToOthers(data);
        QVERIFY2(open.isEmpty(), qPrintable(open));
        struct stat st {};
        QCOMPARE(::stat(data.toLocal8Bit().constData(), &st), 0);
        // Only PostgreSQL's user, as root, passes through to the cluster in the folder.
        QVERIFY2((st.st_mode & (place.user.isEmpty() ? 066 : 077)) == 0,
                 qPrintable(QString::number(st.st_mode & 0777, 8)));
        if (earlier) {
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
            const QFile::Permissions readable =
                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
            QVERIFY(QFile::setPermissions(data, readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
            QVERIFY(QFile::setPermissions(lockFile, readable));
        }

        OtherUsersHold hold(other, lockFile, lock == "gateway.lock" ? "-x" : "-s");
        QCOMPARE(hold.held(), earlier);
        if (lock == "gateway.lock") {
            const Run status = place.script({"status", "--data", data});
            QVERIFY2(status.out.contains(QRegularExpression("Gateway: +stopped")), qPrintable(status.out));
        }
        const QStringList command =
            earlier ? QStringList{"start"} + startOptions(data) : QStringList{"stop", "--data", data};
        const Run run = unlessItWaits(place.launch(command, {}, {}, true));
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(::stat(lockFile.toLocal8Bit().constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QVERIFY(!OtherUsersHold(other, lockFile, "-s").held());
        open = openToOthers(data);
        QVERIFY2(open.isEmpty(), qPrintable(open));
        if (earlier) {
            const Run stopped = unlessItWaits(place.launch({"stop", "--data", data}, {}, {}, true));
            QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
        }
    }

    // A folder of the owner's whose backend root ran, as an earlier build let it: its cluster (in
    // db/, or outside under a closed parent) PostgreSQL's user's, its gateway root's, made here
    // by root's start of the folder as root's and the folder then given back (db/ and the files
    // in it left as they are). The owner's start says whose the database is and how to get it
    // back, never that it is missing, and changes nothing; the owner's stop fails so, leaving
    // what finds the gateway; root's start is refused with that way back, while root's status
    // and stop end the backend, writing nothing into the folder but its lock; and after the
    // chown the sentences give, the owner's backend serves the books again.
    void backendRootRanIsHandedBack_data()
    {
        QTest::addColumn<bool>("outside");
        QTest::newRow("in the folder") << false;
        QTest::newRow("outside the folder") << true;
    }
    void backendRootRanIsHandedBack()
    {
        QFETCH(bool, outside);
        if (!isRoot())
            QSKIP("root's run of a folder of another user's is played as root only");
        Place place("owner");
        QVERIFY(place.ok());
        const QString owner = place.user;
        if (!outside)
            QVERIFY(QFile::setPermissions(place.path, QFile::permissions(place.path) | QFile::ExeGroup | QFile::ExeOther));
        const QString data = place.folder("Bok");
        BackendScript::Options asRoot = place.options;
        asRoot.asUser.clear();
        auto rootRuns = [&](const QStringList& args, const QByteArray& input = {}) {
            BackendScript::Options o = asRoot;
            o.input = input;
            return BackendScript::run(args, o);
        };
        const Run started = rootRuns(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("handed-back");
        const Run created = rootRuns({"create-user", email, "--data", data}, password.toUtf8() + "\n");
        const QString userId = QRegularExpression("\\(([0-9a-f-]{36})\\)").match(created.out).captured(1);
        QVERIFY2(!userId.isEmpty(), qPrintable(created.err));
        const Session session = signIn(portOf(data), key, email, password);
        QCOMPARE(upload(portOf(data), key, session.access, userId + "/kvitto.pdf", pdf), 200);
        const QString base = clusterBase(data);
        QCOMPARE(base.startsWith(varLib + u'/'), outside);
        const qint64 gateway = gatewayPid(data);
        QVERIFY(gateway > 0 && alive(gateway) && postgresRuns(base));
        const passwd* account = ::getpwnam(owner.toLocal8Bit().constData());
        QVERIFY(account);
        QCOMPARE(::chown(data.toLocal8Bit().constData(), account->pw_uid, account->pw_gid), 0);
        // As the earlier build wrote it, open to every user to read.
        if (outside)
            QVERIFY(QFile::setPermissions(data + "/backend.conf", QFile::permissions(data + "/backend.conf")
                                                                     | QFile::ReadGroup | QFile::ReadOther));
        const QByteArray conf = readBytes(data + "/backend.conf");
        const QString way = "scripts/backend stop --data " + data + "), then give the folder back to " + owner + " (chown -R "
            + owner + u' ' + data + (outside ? u' ' + base : QString()) + u')';

        const Run ownersStart = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY(ownersStart.exitCode != 0);
        QVERIFY2(ownMessage(ownersStart.err, {data}) && ownersStart.err.contains(base + " is " + serviceUser + "'s")
                     && ownersStart.err.contains(way) && !ownersStart.err.contains("missing")
                     && !ownersStart.err.contains("holds none"),
                 qPrintable(ownersStart.err));
        QCOMPARE(readBytes(data + "/backend.conf"), conf);
        QVERIFY(!QFileInfo::exists(data + "/db.new"));
        QVERIFY(alive(gateway) && postgresRuns(base));

        const Run ownersStop = place.script({"stop", "--data", data});
        QVERIFY2(ownersStop.exitCode != 0, qPrintable(ownersStop.err));
        QVERIFY2(ownMessage(ownersStop.err, {data})
                     && ownersStop.err.contains("gateway (pid " + QString::number(gateway) + ") runs as root")
                     && ownersStop.err.contains(way),
                 qPrintable(ownersStop.err));
        QVERIFY(alive(gateway) && postgresRuns(base));
        QCOMPARE(gatewayPid(data), gateway);
        QVERIFY(portOf(data) > 0);

        const Run rootsStart = rootRuns(QStringList{"start"} + startOptions(data));
        QVERIFY(rootsStart.exitCode != 0);
        QVERIFY2(ownMessage(rootsStart.err, {data}) && rootsStart.err.contains("belongs to " + owner)
                     && rootsStart.err.contains(way),
                 qPrintable(rootsStart.err));
        QStringList before = entries(data);
        const Run status = rootRuns({"status", "--data", data});
        QVERIFY2(status.exitCode == 0 && status.out.contains("Gateway:     running (pid " + QString::number(gateway)),
                 qPrintable(status.out + status.err));
        const Run stopped = rootRuns({"stop", "--data", data});
        QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
        QVERIFY(!alive(gateway) && !postgresRuns(base));
        for (const QString& entry : entries(data))
            QVERIFY2(before.contains(entry) || entry == "backend.lock", qPrintable(entry));
        QCOMPARE(readBytes(data + "/backend.conf"), conf);

        QCOMPARE(QProcess::execute("chown", QStringList{"-R", owner, data} + (outside ? QStringList{base} : QStringList{})), 0);
        const Run back = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(back.exitCode == 0, qPrintable(back.err));
        QVERIFY(booksServed(data, email, userId));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
    }

    // The build before this one (today's cadcad8) left a folder running or stopped: this
    // build's start keeps every row and file, and then this build's backend serves it, as
    // its own (it stays manageable when moved while running).
    void upgradeFromTheBuildBefore_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("running");
        for (const char* who : {"root", "root, closed parent", "owner"}) {
            QTest::addRow("%s, running", who) << who << true;
            QTest::addRow("%s, stopped", who) << who << false;
        }
    }
    void upgradeFromTheBuildBefore()
    {
        QFETCH(QString, who);
        QFETCH(bool, running);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        if (!checkoutEarlier())
            QSKIP("the cadcad8 build is not in this checkout's history");
        const QString data = place.folder("Bok"), moved = place.folder("Bok flyttad");
        QStringList options = startOptions(data);
        options[options.indexOf("--gateway") + 1] = earlierRoot + "/telmora-backend";
        const Run started = place.script(QStringList{"start"} + options, {}, earlierRoot);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("upgrade");
        const QString userId = fillBooks(place, data, email, earlierRoot);
        QVERIFY(!userId.isEmpty());
        const int port = portOf(data);
        QMap<QString, QByteArray> files;
        for (const QString& dir : {QStringLiteral("storage"), QStringLiteral("outbox")}) {
            QDirIterator it(data + u'/' + dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                files.insert(file.mid(data.size()), readBytes(file));
            }
        }
        files.insert("/jwt-secret", readBytes(data + "/jwt-secret"));
        QVERIFY(files.size() > 1);
        if (!running)
            QCOMPARE(place.script({"stop", "--data", data}, {}, earlierRoot).exitCode, 0);

        const Run upgraded = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(upgraded.exitCode == 0, qPrintable(upgraded.err));
        QCOMPARE(linkTarget("/proc/" + QString::number(gatewayPid(data)) + "/exe"), gatewayBinary());
        if (running)
            QCOMPARE(portOf(data), port);
        for (auto it = files.begin(); it != files.end(); ++it)
            QVERIFY2(readBytes(data + it.key()) == it.value(), qPrintable(it.key()));
        QVERIFY(booksServed(data, email, userId));
        const Run status = place.script({"status", "--data", data});
        QVERIFY2(status.exitCode == 0, qPrintable(status.out + status.err));

        QVERIFY(QDir().rename(data, moved));
        const Run movedStatus = place.script({"status", "--data", moved});
        QVERIFY2(movedStatus.exitCode == 0, qPrintable(movedStatus.out + movedStatus.err));
        QVERIFY(booksServed(moved, email, userId));
        const qint64 gateway = gatewayPid(moved);
        QCOMPARE(place.script({"stop", "--data", moved}).exitCode, 0);
        QVERIFY(!alive(gateway));
        QVERIFY(!postgresRuns(clusterBase(moved)));
    }
};

QTEST_GUILESS_MAIN(tst_BackendLifecycle)
#include "tst_BackendLifecycle.moc"
