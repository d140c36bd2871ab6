#pragma once
// scripts/backend, and the other scripts of a checkout, run as an owner runs them, for the
// tests of the local backend's own commands; and the files of a data folder as bytes.
#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include <sys/types.h>

namespace BackendScript {

struct Run {
    int exitCode = -1; // -1: crashed or still running when given up
    QString out, err;
};

struct Options {
    QByteArray input{};                                // standard input, closed after it
    QString locale{};                                  // LANG and LC_ALL; the tests' own when empty
    QString root = QStringLiteral(TELMORA_SOURCE_DIR); // the checkout whose script runs
    QString program = QStringLiteral("backend");       // the script under scripts/
    QString workingDir{};                              // the test's own when empty
    QMap<QString, QString> vars{};                     // added to the environment, after TELMORA_BUILD_DIR
    QString asUser{};                                  // run as this user (through runuser: root only); the test's own when empty
    bool ownProcessGroup = false;                      // a process group of its own, led by the started process
};

// The script started with this build's folder as TELMORA_BUILD_DIR, not waited for.
std::unique_ptr<QProcess> launch(const QStringList& args, const Options& options = {});
Run finish(QProcess& process);
Run run(const QStringList& args, const Options& options = {});

// An ordinary user to run scripts/backend as an owner does: as root telmora-test-owner, made
// when missing (a system user without a home; a test gives it one through HOME), else the
// user running the test. Empty when it cannot be made.
QString testOwner();
// Another ordinary user, for what a local user other than the owner can do: as root
// telmora-test-other, made as testOwner() is; empty when not root (only root can be another).
QString otherUser();
// PostgreSQL's system user as root runs the backend (telmora-db), made as the backend makes it
// when missing; empty when not root.
QString serviceUser();
// Gives the file or folder, and all in it, to the user.
bool giveTo(const QString& path, const QString& user);

// The rows of a data-driven test, one for each of these in its column "who" (for Place).
void whoRows(const QStringList& who = {QStringLiteral("root"), QStringLiteral("owner")});

// A temporary folder for one row of a test, and who runs the scripts in it:
//   "root..." rows the test itself, as root only ("root" opens the folder to PostgreSQL's
//   user; others leave it 0700); run as an ordinary user they are to be skipped, skip() says why;
//   "owner" testOwner() (through runuser when the test runs as root), with a home of its own
//   in the folder, the folder and all in it the owner's.
class Place {
public:
    explicit Place(const QString& who,
                   const QString& whyRootOnly = QStringLiteral("run as an ordinary user: the row runs the backend as root"));
    Place(const Place&) = delete;

    QString skip() const { return m_skip; }
    bool ok() const { return m_ok; }
    Run script(const QStringList& args, const QByteArray& input = {}) const;
    // Gives what the test made to the one who runs the backend here.
    bool give(const QString& p) const;
    // For a program the test starts itself, in the child before it runs (a child process
    // modifier, or after fork): it goes on as the place's user, its /proc files its own.
    void become() const;
    // Whether the process runs as the place's user (root rows: as the test).
    bool runs(qint64 pid) const;

    QString path, user; // user: the owner's name, empty for a root row
    Options options;

protected:
    QString m_who, m_skip;
    bool m_ok = true;
    QTemporaryDir m_dir;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// Opens a test in a place of who's: the test skips where that user cannot be played here.
#define TELMORA_PLACE(Type, place, who)                                                                        \
    Type place(who);                                                                                            \
    if (!place.skip().isEmpty())                                                                               \
        QSKIP(qPrintable(place.skip()));                                                                       \
    QVERIFY(place.ok())

// Whether the commit in this checkout's history holds the file or folder.
bool heldAt(const QString& commit, const QString& path);
// A checkout of the build at the commit in this checkout's history, at root: its
// scripts/backend and SQL.
bool checkoutAt(const QString& commit, const QString& root);
// That checkout with the commit's own lifecycle program (telmora-instance, plain C++ on libpq and
// OpenSSL then), built in root/build, where the commit's scripts/backend finds it when run with
// TELMORA_BUILD_DIR root/build. Its gateway is given with --gateway.
bool buildLifecycleAt(const QString& commit, const QString& root);

// The gateway of the commit in this checkout's history (plain C++ on libpq, cpp-httplib, libjwt
// and OpenSSL then), built at path: an earlier build's gateway as it ran, in plain HTTP.
bool buildGatewayAt(const QString& commit, const QString& path);

// This build's gateway.
QString gatewayBinary();
// start's options for a throwaway instance of this build's gateway on a free port, or this one.
QStringList startOptions(const QString& data, const QString& key, const QString& port = QStringLiteral("auto"));

// The file's bytes (empty when it cannot be read), or its text trimmed.
QByteArray readBytes(const QString& path);
QString readFile(const QString& path);
// Writes the file anew, making its folder first.
bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false);
// The value backend.conf records for the key, as bytes (the last line of the key wins).
QByteArray confValue(const QString& data, const QByteArray& key);
// Whether the process runs (ended or a zombie: no).
bool alive(qint64 pid);
// Ends the process by its pid (SIGTERM) and waits up to 10 s for it to go.
void end(qint64 pid);

// Another build's gateway at the path: this build's bytes and these after them, which the
// loader ignores; written as a build writes it, as a new file in place of any old one.
bool writeEarlierGateway(const QString& path, const QByteArray& tail = "1");

// A stand-in build folder for scripts/run, dir/build: its cmake (dir/bin, first on the PATH
// of runVariables) and its application are these shell scripts, its gateway and lifecycle
// program (telmora-instance) this build's; the application talks to the backend at url (none
// recorded when empty).
bool writeStandInBuild(const QString& dir, const QString& key, const QByteArray& cmake, const QByteArray& application,
                       const QString& url = {});
// A copy of this checkout's scripts/backend and backend/ at dir/checkout, their times kept, so
// that a stand-in build made after it (writeStandInBuild) is newer than every source.
bool copyCheckout(const QString& dir);

// The variables that run scripts/run with that build, its home under dir (XDG_DATA_HOME
// dir/home, so the data folder dir/home/telmora/backend).
QMap<QString, QString> runVariables(const QString& dir);

} // namespace BackendScript
