#pragma once
// A data folder's backend through its life, driven by scripts/backend as its owner drives it,
// for the lifecycle tests: who runs it and where its folders go (Place), what its cluster and
// gateway do, and the books an owner keeps there (Test, which every lifecycle test derives from).
#include "support/BackendScript.h"

#include <QMap>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <initializer_list>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace Lifecycle {

class Place;
using BackendScript::alive;
using BackendScript::gatewayBinary;
using BackendScript::readBytes;
using BackendScript::readFile;
using BackendScript::Run;

inline bool isRoot() { return ::geteuid() == 0; }

extern const QString serviceUser; // PostgreSQL's system user as root runs the backend
extern const QString varLib;      // where root's clusters go under a parent closed to that user

// PostgreSQL's programs, which stock Debian keeps off the PATH.
QString pgBin();

QString confValue(const QString& data, const char* key);

// The cluster's folder backend.conf records (the folder's db/ when it records none).
QString clusterBase(const QString& data);
QStringList postmasterLines(const QString& base);
qint64 postmasterPid(const QString& base);
bool postgresRuns(const QString& base);
// Whether the cluster's running PostgreSQL, where its postmaster.pid says it listens, holds the
// database telmora (also when it cannot be asked).
bool holdsTelmora(const QString& base);
qint64 gatewayPid(const QString& data);
bool gatewayRuns(const QString& data);

QString linkTarget(const QString& path);

// The inodes of the TCP sockets listening at any address (on the port, when given).
QSet<QString> tcpListeners(int port = 0);
bool listensOnTcp(qint64 pid);

// A process of the group led by this one (of any group, for 0) works in the folder (its
// command line or working directory names it): another test's start may make a cluster beside
// this one's meanwhile.
bool startWorksIn(qint64 group, const QString& dir);

// What the cluster's control file says of it ("in production", "shut down", ...).
QString clusterState(const QString& base);

int freePort();

// A port another program listens on, for as long as it lives.
struct HeldPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    HeldPort();
    ~HeldPort() { ::close(fd); }
};

// The backend's own message: it starts with "backend: ", names what it is about (any of these,
// when given) and holds no tool's raw words.
bool ownMessage(const QString& err, const QStringList& names = {});

// A word as a sentence's command gives it: in single quotes where a shell would read more in it.
QString pasted(const QString& word);
// Runs the command a sentence gives, pasted into sh in the folder, as the place's user: its exit code.
int pasteAs(const Place& place, const QString& command, const QString& dir);

// The columns who and column, and a row "who, case" for root and for the owner each.
void rowsForEachUser(const char* column, std::initializer_list<const char*> cases);

// The folder's entries, hidden ones too, sorted.
QStringList entries(const QString& dir);
// Lets others pass through the folder to the folders in it, as a home does.
bool passable(const QString& path);

// Who runs the backend, and where its folders go:
//   "root": a folder PostgreSQL's user reaches, so the cluster lies in the data folder;
//   "root, closed parent": a parent of mode 0700, so the cluster lies in /var/lib/telmora;
//   "owner": an ordinary user (through runuser when the test runs as root), with a home of its own.
// At the end every folder it made is reset as the same user, and what a failed step left
// running or lying in /var/lib/telmora is ended by its pid or removed.
class Place : public BackendScript::Place {
public:
    explicit Place(const QString& who);
    ~Place();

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

    Run script(const QStringList& args, const QByteArray& input = {}, const QString& root = {}) const;
    std::unique_ptr<QProcess> launch(const QStringList& args, const QByteArray& input = {}, const QString& root = {},
                                     bool ownGroup = false) const;
    // Runs a program as the cluster's owner would (telmora-db as root, else the owner).
    int asClusterOwner(const QString& program, const QStringList& args) const;
    bool mount(const QString& at, const QString& mountOptions);
    // A folder at `at` that nothing may be made in: a read-only mount as root, the owner's own
    // folder closed to its writes otherwise.
    bool readOnlyFolder(const QString& at);

private:
    // Ends, by their pids, what a failed step left running in these folders: PostgreSQL's
    // processes working in them, gateways started with their paths.
    static void endLeftovers(const QStringList& dirs);

    QStringList m_folders, m_bases, m_mounts;
};

// These talk to the gateway on the port trusting its data folder's certificate alone
// (GatewayClient::onPort).
struct Session {
    QString access;
    int status = 0;
};
Session signIn(int port, const QString& key, const QString& email, const QString& password);
int upload(int port, const QString& key, const QString& token, const QString& object, const QByteArray& bytes);
QByteArray download(int port, const QString& key, const QString& token, const QString& object);
int portOf(const QString& data);
// A business of the user's holding customers of these names, written through the gateway on
// the port: its id, empty when a write was refused.
QString writeCustomers(int port, const QString& key, const QString& token, const QString& userId, const QStringList& names);
// The names of the customers the user reads through the gateway on the port, by name.
QStringList customerNames(int port, const QString& key, const QString& token);

// Another local user holding a FLOCK on a file (flock -s or -x) until it is ended.
class OtherUsersHold {
public:
    OtherUsersHold(const QString& user, const QString& file, const QString& mode);
    ~OtherUsersHold();
    // Once it holds the lock: true; false when it could not open or lock the file.
    bool held();

private:
    QProcess m_p;
    QByteArray m_out;
};

// The command's run, unless it waits for another command (its note says so): then it is
// ended, its exit code -1.
Run unlessItWaits(std::unique_ptr<QProcess> p);

// The folder's files and folders (PostgreSQL's db/ aside) that other users than its owner may
// read, write or enter, with their modes; empty when none.
QString openToOthers(const QString& data);

// An earlier build, as it was at a commit of this checkout's history: its scripts/backend and SQL,
// its own lifecycle program where it had one (in root/build, which a Place's script of root runs),
// and its own gateway, which spoke plain HTTP. root is empty where it cannot be had here (a
// shallow clone).
struct EarlierBuild {
    QString root, gateway;
};

// What the lifecycle tests share: the backend's key, an owner's password and document, and the
// earlier builds.
class Test : public QObject {
    Q_OBJECT

protected:
    QString key;
    const QString password = QStringLiteral("hela-livet");
    const QByteArray pdf = "%PDF-1.4 kvitto genom livet\n";
    QTemporaryDir earlierDir; // the earlier builds, readable by every user
    QString earlierRoot;
    QMap<QString, EarlierBuild> earlierBuilds; // by commit: each built once for the test

    QStringList startOptions(const QString& data, const QString& port = QStringLiteral("auto")) const
    {
        return BackendScript::startOptions(data, key, port);
    }
    // Runs the command in a process group of its own and kills that group as soon as what the
    // folders hold shows the step reached: whether it was reached before the command ended.
    static bool killedAt(const Place& place, const QStringList& args, const std::function<bool()>& reached);
    // A user made through create-user: its id (empty when it failed).
    QString createUser(const Place& place, const QString& data, const QString& email, const QString& root = {}) const;
    // The folder's books: the user signs in on its gateway and reads its document back.
    bool booksServed(const QString& data, const QString& email, const QString& userId) const;
    // A user with a document, on the folder's running backend: the user's id.
    QString fillBooks(const Place& place, const QString& data, const QString& email, const QString& root = {}) const;
    // The build of the commit, built the first time it is asked for.
    EarlierBuild earlierBuild(const QString& commit);
    // The build before this one (commit cadcad8), at earlierRoot.
    bool checkoutEarlier();

    // What a running cluster of Telmora's is: recorded in backend.conf, run by the row's user,
    // reached on its socket alone, with Telmora's settings. Empty when it is, else what is not.
    QString exposure(const Place& place, const QString& data) const;

private slots:
    void initTestCase();
};

} // namespace Lifecycle
