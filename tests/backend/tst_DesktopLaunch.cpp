// telmora-test: backend
// Telmora opened as a desktop opens it: the Exec line of the entry scripts/run installs, run in a
// desktop session of its own (no terminal, the session's environment, the home folder) with the
// application itself (offscreen). After a power cut that launch brings the default folder's
// backend up and the application reaches the books, restoring the owner's session or taking a
// sign-in link; a backend that cannot start is handed to the application to show; a second
// launch while Telmora runs hands over to it and says so. The build is a stand-in whose
// application is this build's; the scripts are the real ones.
//
// The application talks to the port its build names (54321): as root the test runs in a network
// of its own, where no other backend holds that port.
#include "Telmora/Shell/AppEnvironment.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"

#include "support/AwaitTask.h"
#include "support/BackendScript.h"
#include "support/DesktopSession.h"
#include "support/GatewayClient.h"
#include "support/HeldPort.h"
#include "support/LifecycleSupport.h"
#include "support/LoopbackSockets.h"
#include "support/TestBackend.h"

#include <httplib.h>

#include <QApplication>
#include <QRegularExpression>
#include <QtTest>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSet>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include <dirent.h>
#include <fcntl.h>

#include <sched.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

using BackendScript::alive;
using BackendScript::readBytes;
using BackendScript::readFile;
using Lifecycle::Run;

namespace {

const QString appUrl = QStringLiteral("https://127.0.0.1:54321");
const QString password = QStringLiteral("bok-efter-strömavbrott");
const QByteArray pdf = "%PDF-1.4 kvitto före strömavbrottet\n";

// Whether a server could listen on the port (connections of an earlier row closing aside).
bool portFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// In the desktop session, as the owner: signs in as the application does (its session kept in
// the keyring, its business made), then, when asked, sends a sign-in link as the login screen
// does (its pending sign-in kept in the keyring too), signed in still or signed out first.
int signInAsTheApplication(int argc, char** argv)
{
    QApplication app(argc, argv);
    AppEnvironment environment{TelmoraConfiguration(Bundle::main())};
    AppModel& model = environment.model();
    const auto signedIn = awaitTask(model.signIn(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3])));
    if (!signedIn.ok() || !model.business()) {
        std::fprintf(stderr, "sign-in: %s %s\n", qPrintable(signedIn.errorText()),
                     qPrintable(model.businessError().value_or(QString())));
        return 1;
    }
    if (argc > 4 && std::strcmp(argv[4], "--signed-out-link") == 0 && !awaitTask(model.signOut()).ok()) {
        std::fprintf(stderr, "sign-out failed\n");
        return 1;
    }
    if (argc > 4 && (std::strcmp(argv[4], "--send-link") == 0 || std::strcmp(argv[4], "--signed-out-link") == 0)) {
        const auto sent = awaitTask(model.sendMagicLink(QString::fromUtf8(argv[2])));
        if (!sent.ok()) {
            std::fprintf(stderr, "link: %s\n", qPrintable(sent.errorText()));
            return 1;
        }
    }
    return 0;
}

// In the desktop session: asks the session bus to open the link the file holds, as a desktop
// that activates the entry over D-Bus does, then keeps the session (and its bus) until ended.
int openOverDBus(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QString link = QString::fromUtf8(file.readAll()).trimmed();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.telmora.Telmora"), QStringLiteral("/com/telmora/Telmora"),
                                                       QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
    call << QStringList{link} << QVariantMap{};
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 120000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "open: %s %s\n", qPrintable(reply.errorName()), qPrintable(reply.errorMessage()));
        return 1;
    }
    std::fprintf(stderr, "open: sent\n");
    ::sleep(300);
    return 0;
}

// Every process's command line (which every local user reads) and environment (its user's and
// root's alone), read again and again while it runs: where the word was seen.
class Watcher {
public:
    explicit Watcher(QByteArray word) : m_word(std::move(word)), m_thread([this] { run(); }) {}
    ~Watcher() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // The command lines (their words joined by blanks) it was seen on, and those of the
    // processes whose environment held it.
    QSet<QByteArray> onCommandLines() const { return m_commandLines; }
    QSet<QByteArray> inEnvironments() const { return m_environments; }

private:
    static QByteArray slurp(const QByteArray& path)
    {
        QByteArray out;
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return out;
        char buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            out.append(buf, n);
        ::close(fd);
        return out;
    }
    void run()
    {
        while (!m_stop) {
            DIR* proc = ::opendir("/proc");
            if (!proc)
                return;
            while (dirent* e = ::readdir(proc)) {
                if (e->d_name[0] < '0' || e->d_name[0] > '9')
                    continue;
                const QByteArray base = QByteArray("/proc/") + e->d_name;
                QByteArray cmdline = slurp(base + "/cmdline");
                cmdline.replace('\0', ' ');
                if (cmdline.contains(m_word))
                    m_commandLines.insert(cmdline.trimmed());
                if (slurp(base + "/environ").contains(m_word))
                    m_environments.insert(cmdline.trimmed());
            }
            ::closedir(proc);
            ::usleep(500);
        }
    }

    QByteArray m_word;
    std::atomic<bool> m_stop{false};
    QSet<QByteArray> m_commandLines, m_environments;
    std::thread m_thread;
};

} // namespace

class tst_DesktopLaunch : public QObject {
    Q_OBJECT

    const QString key = TelmoraConfiguration(Bundle::main()).publishableKey;

    // The stand-in build: each start of its application notes its pid, arguments and the links it
    // is handed (in its environment), one line each, in launches under the data folder, and runs
    // this build's.
    static bool writeBuild(const QString& dir, const QString& key)
    {
        const QByteArray app = "#!/bin/sh\n"
                               "noted=$({ printf 'pid %s\\n' \"$$\"; for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done;"
                               " printf '%s\\n' \"${TELMORA_OPEN_LINKS:-}\" | while IFS= read -r l; do"
                               " [ -z \"$l\" ] || printf 'link %s\\n' \"$l\"; done; })\n"
                               "printf '%s\\n' \"$noted\" >> \"$HOME/.local/share/launches\"\n"
                               "exec '" + qEnvironmentVariable("TELMORA_APP").toUtf8() + "' \"$@\"\n";
        return BackendScript::writeStandInBuild(dir, key, "#!/bin/sh\nexit 0\n", app, appUrl);
    }
    // The launches so far: for each, its pid and its arguments.
    struct Launch {
        qint64 pid = 0;
        QStringList args, links;
    };
    static QList<Launch> launches(const DesktopSession::Folders& f)
    {
        QList<Launch> out;
        for (const QString& line : readFile(f.data + "/launches").split(u'\n', Qt::SkipEmptyParts)) {
            if (line.startsWith("pid "))
                out.append(Launch{line.mid(4).toLongLong(), {}, {}});
            else if (line.startsWith("arg ") && !out.isEmpty())
                out.last().args << line.mid(4);
            else if (line.startsWith("link ") && !out.isEmpty())
                out.last().links << line.mid(5);
        }
        return out;
    }

    // scripts/run as the owner runs it the first time, in a desktop session of its own (its
    // terminal aside): the entry installed, the backend made and started, the application
    // launched.
    static std::unique_ptr<QProcess> firstRun(const Lifecycle::Place& place, const QString& dir,
                                              const DesktopSession::Folders& f)
    {
        return DesktopSession::start(place, f, {QStringLiteral(TELMORA_SOURCE_DIR "/scripts/run")}, dir + "/run.log",
                                     {{"TELMORA_BUILD_DIR", dir + "/build"},
                                      {"PATH", dir + "/bin:/usr/local/bin:/usr/bin:/bin"}});
    }

    // A desktop's place: its session's folders, the backend's default data folder in them and the
    // entry scripts/run installs there; and scripts/run's first run.
    struct Desktop {
        QString dir, data, entry;
        DesktopSession::Folders f;
        std::unique_ptr<QProcess> run;
    };
    // Lays the place out (the stand-in build, the folders, all the owner's) and runs scripts/run
    // the first time; what a row adds of its own is written by prepare, before the folders are
    // given.
    void firstRunIn(Lifecycle::Place& place, Desktop& d, const std::function<bool(const Desktop&)>& prepare = {}) const
    {
        d.dir = place.path;
        d.f = DesktopSession::folders(d.dir);
        d.data = d.f.data + "/telmora/backend";
        d.entry = d.f.data + "/applications/com.telmora.Telmora.desktop";
        place.track(d.data);
        QVERIFY(writeBuild(d.dir, key));
        if (prepare)
            QVERIFY(prepare(d));
        QVERIFY(DesktopSession::make(d.f, place));
        QVERIFY(place.give(d.dir));
        d.run = firstRun(place, d.dir, d.f);
    }

    static void end(std::unique_ptr<QProcess>& session, qint64 app)
    {
        if (app > 0 && alive(app))
            ::kill(pid_t(app), SIGTERM);
        if (session && !session->waitForFinished(20000))
            ::kill(-pid_t(session->processId()), SIGKILL);
        session.reset();
    }

    // The books' rows, table by table (the application's tables, the users and the stored
    // files), as PostgreSQL holds them.
    static QString rows(const Lifecycle::Place& place, const QString& data)
    {
        const Run r = place.script(
            {"psql", "--data", data, "--", "-At", "-v", "ON_ERROR_STOP=1", "-c",
             "select string_agg(table_schema || '.' || table_name || '=' || (xpath('/row/c/text()', query_to_xml("
             "format('select count(*) as c from %I.%I', table_schema, table_name), false, true, '')))[1]::text, ' '"
             " order by table_schema, table_name) from information_schema.tables where table_type = 'BASE TABLE'"
             " and (table_schema in ('public', 'storage') or (table_schema, table_name) = ('auth', 'users'))"});
        return r.exitCode == 0 ? r.out.trimmed() : "psql: " + r.err;
    }

    // The newest e-mail to the address.
    static QString mailTo(const QString& data, const QString& email)
    {
        QDir outbox(data + "/outbox");
        for (const QFileInfo& info : outbox.entryInfoList({"*.eml"}, QDir::Files, QDir::Time)) {
            const QString text = QString::fromUtf8(readBytes(info.filePath()));
            if (text.contains("To: <" + email + ">"))
                return text;
        }
        return {};
    }
    // The link of the newest e-mail to the address, as its text holds it.
    static QString mailedLink(const QString& data, const QString& email)
    {
        return QRegularExpression("\\b[a-z][a-z0-9+.-]*://\\S+").match(mailTo(data, email)).captured();
    }
    // The sign-in link the newest e-mail to the address leads to, as a mail reader opens it.
    static QString followMailedLink(const QString& data, const QString& email)
    {
        const QString mail = mailTo(data, email);
        const QString link = TestBackend::verifyRequestOf(mail);
        if (link.isEmpty())
            return {};
        const auto c = GatewayClient::onPort(Lifecycle::portOf(data));
        auto res = c->Get(link.toStdString());
        return res && res->status / 100 == 3 ? QString::fromStdString(res->get_header_value("Location")) : QString();
    }


private slots:
    // After a power cut (the default folder's PostgreSQL and gateway killed), Telmora opened
    // from the desktop menu, or through a sign-in link, starts its backend and reaches the books
    // with every row: the owner's session restored from the keyring, the link's sign-in taken.
    // The link the e-mail holds, opened as a mail reader opens it (xdg-open, through the entry),
    // signs the owner in who was signed out. Before that, while the first application runs, a
    // second launch hands over to it and says so.
    void powerCutThenDesktopLaunchReachesTheBooks_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("mailed");
        for (const char* who : {"root", "owner"}) {
            QTest::addRow("%s, from the menu", who) << who << false << false;
            QTest::addRow("%s, through a sign-in link", who) << who << true << false;
            QTest::addRow("%s, signed out, through the e-mailed link", who) << who << true << true;
        }
    }
    void powerCutThenDesktopLaunchReachesTheBooks()
    {
        QFETCH(QString, who);
        QFETCH(bool, link);
        QFETCH(bool, mailed);
        if (!portFree(54321)) {
            QSKIP("port 54321, which the application talks to, is held here: run as root (a network of its own) or free it");
        }
        TELMORA_PLACE(Lifecycle::Place, place, who);
        Desktop d;
        firstRunIn(place, d);
        if (QTest::currentTestFailed())
            return;
        const QString &dir = d.dir, &data = d.data, &entry = d.entry;
        const DesktopSession::Folders& f = d.f;
        auto session = std::move(d.run);
        QTRY_VERIFY2_WITH_TIMEOUT(launches(f).size() == 1, qPrintable(readFile(dir + "/run.log")), 120000);
        const qint64 first = launches(f).first().pid;
        qint64 running = first; // the application to end with the session
        auto ending = qScopeGuard([&] { end(session, running); });
        QVERIFY2(Lifecycle::gatewayRuns(data), qPrintable(readFile(dir + "/run.log")));
        const QStringList exec = DesktopSession::execCommand(entry, {"telmora-native://app/invoicing"});
        QVERIFY2(!exec.isEmpty(), qPrintable(readFile(entry)));

        // A second launch while Telmora runs: its link goes to the running one, and it says so.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(f.runtime).entryList({"telmora-*.socket"}, QDir::System).isEmpty(), 20000);
        auto second = DesktopSession::start(place, f, exec, dir + "/second.log");
        QVERIFY(second->waitForFinished(60000));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(readFile(dir + "/second.log").contains("Telmora is running already"), qPrintable(readFile(dir + "/second.log")));
        QCOMPARE(launches(f).size(), 2);
        QCOMPARE(launches(f).last().args, QStringList{});
        QCOMPARE(launches(f).last().links, QStringList{"telmora-native://app/invoicing"});
        QVERIFY(!alive(launches(f).last().pid));
        QVERIFY(alive(first));
        end(session, first);

        // The owner's books: a document, and the business the application made at the first
        // sign-in, whose session the keyring keeps.
        const QString email = "stromavbrott-" + QString::number(::getpid()) + "@telmora.local";
        const Run created = place.script({"create-user", email, "--data", data}, password.toUtf8() + "\n");
        const QString id = QRegularExpression("\\(([0-9a-f-]{36})\\)").match(created.out).captured(1);
        QVERIFY2(!id.isEmpty(), qPrintable(created.err));
        QStringList helper{QCoreApplication::applicationFilePath(), "--sign-in", email, password};
        if (link)
            helper << (mailed ? "--signed-out-link" : "--send-link");
        auto signingIn = DesktopSession::start(place, f, helper, dir + "/sign-in.log");
        QVERIFY(signingIn->waitForFinished(60000));
        QVERIFY2(signingIn->exitCode() == 0, qPrintable(readFile(dir + "/sign-in.log")));
        const int port = Lifecycle::portOf(data);
        const Lifecycle::Session owner = Lifecycle::signIn(port, key, email, password);
        QCOMPARE(owner.status, 200);
        QCOMPARE(Lifecycle::upload(port, key, owner.access, id + "/kvitto.pdf", pdf), 200);
        const QString signInLink = !link ? QString() : mailed ? mailedLink(data, email) : followMailedLink(data, email);
        QVERIFY(!link || signInLink.startsWith("telmora-native://"));
        const QString before = rows(place, data);
        QVERIFY2(before.contains("public.businesses=1"), qPrintable(before));

        // The power cut.
        const QString base = Lifecycle::clusterBase(data);
        const qint64 postgres = Lifecycle::postmasterPid(base), gateway = Lifecycle::gatewayPid(data);
        QVERIFY(postgres > 0 && gateway > 0);
        QCOMPARE(::kill(pid_t(postgres), SIGKILL), 0);
        QCOMPARE(::kill(pid_t(gateway), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(postgres) && !alive(gateway) && !Lifecycle::startWorksIn(0, base), 20000);
        QVERIFY(!Lifecycle::gatewayRuns(data));

        // Telmora opened from the desktop.
        const qsizetype logged = readBytes(data + "/gateway.log").size();
        session = DesktopSession::start(place, f, DesktopSession::execCommand(entry, link ? QStringList{signInLink} : QStringList{}),
                                        dir + "/desktop.log");
        QTRY_VERIFY2_WITH_TIMEOUT(launches(f).size() == 3, qPrintable(readFile(dir + "/desktop.log")), 120000);
        const Launch opened = launches(f).last();
        running = opened.pid;
        QCOMPARE(opened.args, QStringList{});
        QCOMPARE(opened.links, link ? QStringList{signInLink} : QStringList{});
        // It is told the certificate its backend made, which it pins.
        // (Read again while the stand-in's exec of the application is under way.)
        QTRY_VERIFY(readBytes("/proc/" + QString::number(opened.pid) + "/environ")
                        .split('\0')
                        .contains("TELMORA_BACKEND_CERTIFICATE=" + QFile::encodeName(data) + "/tls/certificate.pem"));
        // The application talks to its backend: the business read with the owner's session (and
        // the link's sign-in taken).
        auto served = [&](const QString& request) {
            return readBytes(data + "/gateway.log").mid(logged).contains(request.toUtf8());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(served("GET /rest/v1/businesses 200"),
                                  qPrintable(readFile(dir + "/desktop.log") + "\n" + readBytes(data + "/gateway.log").mid(logged)),
                                  60000);
        if (link)
            QTRY_VERIFY2_WITH_TIMEOUT(served("POST /auth/v1/token 200"), qPrintable(readBytes(data + "/gateway.log").mid(logged)),
                                      30000);
        // The e-mail's own link: its token verified by the application with its backend, once.
        if (mailed)
            QVERIFY2(served("GET /auth/v1/verify 303"), qPrintable(readBytes(data + "/gateway.log").mid(logged)));
        QVERIFY(alive(opened.pid));
        QVERIFY(Lifecycle::gatewayRuns(data));
        QCOMPARE(rows(place, data), before);
        const Lifecycle::Session again = Lifecycle::signIn(Lifecycle::portOf(data), key, email, password);
        QCOMPARE(again.status, 200);
        QCOMPARE(Lifecycle::download(Lifecycle::portOf(data), key, again.access, id + "/kvitto.pdf"), pdf);
    }

    // The entry scripts/run installs shows Telmora's own icon. Opened from the menu once the
    // checkout's build is gone, it launches nothing and says so where a desktop shows it (a
    // notification), as no terminal shows what it writes there.
    void menuEntryHasTheIconAndABuildGoneIsSaid_data() { BackendScript::whoRows(); }
    void menuEntryHasTheIconAndABuildGoneIsSaid()
    {
        QFETCH(QString, who);
        if (!portFree(54321)) {
            QSKIP("port 54321, which the application talks to, is held here: run as root (a network of its own) or free it");
        }
        TELMORA_PLACE(Lifecycle::Place, place, who);
        Desktop d;
        firstRunIn(place, d, [](const Desktop& at) {
            // What the desktop's notification would show, noted.
            return BackendScript::writeFile(at.dir + "/bin/notify-send",
                                            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$HOME/notified\"\n", true);
        });
        if (QTest::currentTestFailed())
            return;
        const QString &dir = d.dir, &entry = d.entry;
        const DesktopSession::Folders& f = d.f;
        auto session = std::move(d.run);
        QTRY_VERIFY2_WITH_TIMEOUT(launches(f).size() == 1, qPrintable(readFile(dir + "/run.log")), 120000);
        end(session, launches(f).first().pid);
        const QStringList lines = readFile(entry).split(u'\n');
        QVERIFY2(lines.contains("Icon=telmora"), qPrintable(readFile(entry)));
        const QByteArray icon = readBytes(f.data + "/icons/hicolor/scalable/apps/telmora.svg");
        QVERIFY(icon.startsWith("<svg"));
        QCOMPARE(icon, readBytes(TELMORA_SOURCE_DIR "/Telmora/Resources/telmora.svg"));

        // The build gone (put back for the backend's stop at the end).
        QVERIFY(QDir().rename(dir + "/build", dir + "/build.gone"));
        auto back = qScopeGuard([&] { QDir().rename(dir + "/build.gone", dir + "/build"); });
        auto menu = DesktopSession::start(place, f, DesktopSession::execCommand(entry), dir + "/menu.log",
                                          {{"PATH", dir + "/bin:/usr/local/bin:/usr/bin:/bin"}});
        QVERIFY(menu->waitForFinished(60000));
        QVERIFY(menu->exitCode() != 0);
        QCOMPARE(launches(f).size(), 1);
        const QString notified = readFile(f.home + "/notified");
        QVERIFY2(notified.contains("Telmora kan inte öppnas")
                     && notified.contains("Telmora är inte byggt i " + dir + "/build. Kör scripts/run i "),
                 qPrintable(notified + "\n" + readFile(dir + "/menu.log")));
    }

    // The backend stopped, and its port taken by another user's program: Telmora opened from
    // the desktop still opens, restores the owner's session from the keyring, and sends that
    // program nothing (no token, no key).
    void aPortHeldByAnotherUserGetsNothing_data() { BackendScript::whoRows(); }
    void aPortHeldByAnotherUserGetsNothing()
    {
        QFETCH(QString, who);
        const QString other = BackendScript::otherUser();
        if (other.isEmpty())
            QSKIP("another local user is played through runuser, which needs root");
        if (!portFree(54321)) {
            QSKIP("port 54321, which the application talks to, is held here: run as root (a network of its own) or free it");
        }
        TELMORA_PLACE(Lifecycle::Place, place, who);
        Desktop d;
        firstRunIn(place, d);
        if (QTest::currentTestFailed())
            return;
        const QString &dir = d.dir, &data = d.data, &entry = d.entry;
        const DesktopSession::Folders& f = d.f;
        auto session = std::move(d.run);
        QTRY_VERIFY2_WITH_TIMEOUT(launches(f).size() == 1, qPrintable(readFile(dir + "/run.log")), 120000);
        qint64 running = launches(f).first().pid;
        auto ending = qScopeGuard([&] { end(session, running); });
        end(session, running);
        const QString email = "porten-" + QString::number(::getpid()) + "@telmora.local";
        const Run created = place.script({"create-user", email, "--data", data}, password.toUtf8() + "\n");
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        auto signingIn = DesktopSession::start(place, f, {QCoreApplication::applicationFilePath(), "--sign-in", email, password},
                                               dir + "/sign-in.log");
        QVERIFY(signingIn->waitForFinished(60000));
        QVERIFY2(signingIn->exitCode() == 0, qPrintable(readFile(dir + "/sign-in.log")));

        const Run stopped = place.script({"stop", "--data", data});
        QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
        QTRY_VERIFY_WITH_TIMEOUT(portFree(54321), 20000);
        HeldPort taker(other, QStringLiteral("127.0.0.1"), 54321);
        QVERIFY(taker.ok());

        session = DesktopSession::start(place, f, DesktopSession::execCommand(entry), dir + "/desktop.log");
        QTRY_VERIFY2_WITH_TIMEOUT(launches(f).size() == 2, qPrintable(readFile(dir + "/desktop.log")), 120000);
        running = launches(f).last().pid;
        // The session restored and the books asked for, which takes the application well under this.
        QTest::qWait(8000);
        QVERIFY2(alive(running), qPrintable(readFile(dir + "/desktop.log")));
        QVERIFY2(taker.connections() == 0, taker.received().constData());
        QCOMPARE(taker.received(), QByteArray());
        QVERIFY(!Lifecycle::gatewayRuns(data));
    }

    // A backend that cannot start (here a backend.conf whose port is no port): scripts/run says
    // so on its terminal and launches nothing, as before; Telmora opened from the desktop, where
    // no terminal is seen, is launched with the backend's reason, to show it: in its environment,
    // which only its user (and root) can read, never on its command line, which every user sees.
    void backendThatCannotStartIsHandedToTheApplication_data() { BackendScript::whoRows(); }
    void backendThatCannotStartIsHandedToTheApplication()
    {
        QFETCH(QString, who);
        if (!portFree(54321)) {
            QSKIP("port 54321, which the application talks to, is held here: run as root (a network of its own) or free it");
        }
        TELMORA_PLACE(Lifecycle::Place, place, who);
        Desktop d;
        firstRunIn(place, d, [](const Desktop& at) {
            // A folder of the backend's whose port was mistyped.
            return BackendScript::writeFile(at.data + "/backend.conf", "# Written by scripts/backend; read by telmora-backend.\nport=vilken\n");
        });
        if (QTest::currentTestFailed())
            return;
        const QString &dir = d.dir, &data = d.data, &entry = d.entry;
        const DesktopSession::Folders& f = d.f;
        auto run = std::move(d.run);
        QVERIFY(run->waitForFinished(120000));
        QVERIFY(run->exitCode() != 0);
        QVERIFY2(readFile(dir + "/run.log").contains("run: Telmora was not started"), qPrintable(readFile(dir + "/run.log")));
        QVERIFY(launches(f).isEmpty());

        std::unique_ptr<QProcess> session = DesktopSession::start(place, f, DesktopSession::execCommand(entry), dir + "/desktop.log");
        QTRY_VERIFY2_WITH_TIMEOUT(launches(f).size() == 1, qPrintable(readFile(dir + "/desktop.log")), 60000);
        const Launch opened = launches(f).first();
        auto ending = qScopeGuard([&] { end(session, opened.pid); });
        QCOMPARE(opened.args, QStringList());
        const QByteArray cmdline = readBytes("/proc/" + QString::number(opened.pid) + "/cmdline");
        QVERIFY2(!cmdline.isEmpty() && !cmdline.contains("vilken") && !cmdline.contains("backend-not-started"),
                 cmdline.constData());
        // The backend's own sentence, without its "backend: ", and what kind of failure it was.
        const QString environ = "/proc/" + QString::number(opened.pid) + "/environ";
        QCOMPARE(QFileInfo(environ).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        const QList<QByteArray> variables = readBytes(environ).split('\0');
        QVERIFY(variables.contains("TELMORA_BACKEND_START=failed"));
        const auto said = std::find_if(variables.begin(), variables.end(),
                                       [](const QByteArray& v) { return v.startsWith("TELMORA_BACKEND_SAID="); });
        QVERIFY(said != variables.end());
        QVERIFY2(said->startsWith("TELMORA_BACKEND_SAID=not started: ") && said->contains(data.toUtf8() + "/backend.conf sets port=vilken, which is no port setting"),
                 said->constData());
        QVERIFY(!said->contains('\n'));
        QTest::qWait(1000);
        QVERIFY2(alive(opened.pid), qPrintable(readFile(dir + "/desktop.log")));
        QVERIFY(!Lifecycle::gatewayRuns(data));
    }

    // An e-mailed sign-in link opened from the desktop signs the owner in, and its token is on no
    // command line another user could read it from: through the entry's Exec line, only the
    // launch's first moment holds it (not the application's, nor any while the backend starts);
    // activated over D-Bus, none at all. Only the owner's launch and application hold it in
    // their environment, which no other user reads; the backend's programs never.
    void aLinksTokenIsOnNoCommandLine_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("dbus");
        for (const char* who : {"root", "owner"}) {
            QTest::addRow("%s, the Exec line", who) << who << false;
            QTest::addRow("%s, activated over D-Bus", who) << who << true;
        }
    }
    void aLinksTokenIsOnNoCommandLine()
    {
        QFETCH(QString, who);
        QFETCH(bool, dbus);
        if (!portFree(54321)) {
            QSKIP("port 54321, which the application talks to, is held here: run as root (a network of its own) or free it");
        }
        TELMORA_PLACE(Lifecycle::Place, place, who);
        Desktop d;
        firstRunIn(place, d);
        if (QTest::currentTestFailed())
            return;
        const QString &dir = d.dir, &data = d.data, &entry = d.entry;
        const DesktopSession::Folders& f = d.f;
        auto session = std::move(d.run);
        QTRY_VERIFY2_WITH_TIMEOUT(launches(f).size() == 1, qPrintable(readFile(dir + "/run.log")), 120000);
        qint64 running = launches(f).first().pid;
        auto ending = qScopeGuard([&] { end(session, running); });
        end(session, running);
        QVERIFY2(readFile(entry).split(u'\n').contains("DBusActivatable=true"), qPrintable(readFile(entry)));

        // Signed out, with a link mailed.
        const QString email = "lanken-" + QString::number(::getpid()) + "@telmora.local";
        const Run created = place.script({"create-user", email, "--data", data}, password.toUtf8() + "\n");
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        auto signingIn = DesktopSession::start(place, f, {QCoreApplication::applicationFilePath(), "--sign-in", email, password,
                                                          "--signed-out-link"},
                                               dir + "/sign-in.log");
        QVERIFY(signingIn->waitForFinished(60000));
        QVERIFY2(signingIn->exitCode() == 0, qPrintable(readFile(dir + "/sign-in.log")));
        const QString link = mailedLink(data, email);
        const QByteArray token = QRegularExpression("[?&]token=([^&]+)").match(link).captured(1).toUtf8();
        QVERIFY2(link.startsWith("telmora-native://") && token.size() >= 16, qPrintable(link));

        const qsizetype logged = readBytes(data + "/gateway.log").size();
        Watcher watcher(token);
        // The desktop is given the link in a file, so that only what it starts shows it.
        QVERIFY(BackendScript::writeFile(dir + "/link", link.toUtf8()));
        QVERIFY(place.give(dir + "/link"));
        if (dbus) {
            // The bus looks for services in the data folder of the user's home as passwd has it,
            // unless told: the session's own is told.
            session = DesktopSession::start(place, f, {QCoreApplication::applicationFilePath(), "--open-over-dbus", dir + "/link"},
                                            dir + "/desktop.log", {{"XDG_DATA_HOME", f.data}});
        } else {
            // The Exec line ends in %u: the link its last word.
            const QStringList exec = DesktopSession::execCommand(entry);
            QVERIFY(!exec.isEmpty());
            session = DesktopSession::start(place, f, QStringList{"/bin/sh", "-c", "exec \"$@\" \"$(cat \"$0\")\"", dir + "/link"} + exec,
                                            dir + "/desktop.log");
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!launches(f).isEmpty() && launches(f).last().links.contains(link),
                                  qPrintable(readFile(dir + "/desktop.log")), 120000);
        running = launches(f)[1].pid;
        auto served = [&](const QString& request) {
            return readBytes(data + "/gateway.log").mid(logged).contains(request.toUtf8());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(served("GET /auth/v1/verify 303") && served("POST /auth/v1/token 200"),
                                  qPrintable(readFile(dir + "/desktop.log") + "\n" + readBytes(data + "/gateway.log").mid(logged)),
                                  60000);
        watcher.stop();
        for (const Launch& l : launches(f).mid(1))
            QCOMPARE(l.args, QStringList{});
        for (const QByteArray& line : watcher.onCommandLines()) {
            // The Exec line's own words, until the launch's first lines have run.
            QVERIFY2(!dbus && (line.startsWith("env ") || line.contains("bash ")) && line.contains("/scripts/launch ")
                         && line.endsWith(link.toUtf8()),
                     line.constData());
        }
        for (const QByteArray& line : watcher.inEnvironments())
            QVERIFY2(line.contains("/scripts/launch") || line.contains("/Telmora/telmora"), line.constData());
    }
};

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--sign-in") == 0)
        return signInAsTheApplication(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--open-over-dbus") == 0)
        return openOverDBus(argc, argv);
    // As root, a network of the test's own: its loopback alone, where port 54321 is free.
    if (!LoopbackSockets::ownNetworkAsRoot())
        return 1;
    QCoreApplication app(argc, argv);
    tst_DesktopLaunch test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DesktopLaunch.moc"
