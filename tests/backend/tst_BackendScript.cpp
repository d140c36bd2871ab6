// telmora-test: backend
// scripts/backend: a second instance beside the fixture's, create-user from standard input,
// status, a reset that asks first, starts of one folder at the same time, a gateway of an
// earlier build, folders moved or copied, and the rebuild of its two programs, which stands in
// the way of no running backend nor of --help.
#include "support/BackendScript.h"
#include "support/GatewayClient.h"
#include "support/LifecycleSupport.h"
#include "support/TestBackend.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <unistd.h>

using BackendScript::alive;
using BackendScript::finish;
using BackendScript::gatewayBinary;
using BackendScript::readBytes;
using BackendScript::readFile;
using BackendScript::startOptions;

class tst_BackendScript : public QObject {
    Q_OBJECT

    using Run = BackendScript::Run;
    static Run script(const QStringList& args, const QByteArray& input = {})
    {
        return BackendScript::run(args, {.input = input});
    }
    // The script started with this input, not waited for.
    static std::unique_ptr<QProcess> launch(const QStringList& args, const QByteArray& input = {})
    {
        return BackendScript::launch(args, {.input = input});
    }
    static QString confValue(const QString& data, const QString& key)
    {
        return QString::fromUtf8(BackendScript::confValue(data, key.toUtf8()));
    }
    static bool isRoot() { return geteuid() == 0; }
    struct Session {
        QString access, refresh;
    };
    static Session signIn(const QString& url, const QString& key, const QString& email, const QString& password)
    {
        const auto client = GatewayClient::onUrl(url);
        httplib::Client& c = *client;
        const QByteArray body =
            QJsonDocument(QJsonObject{{"email", email}, {"password", password}}).toJson(QJsonDocument::Compact);
        auto res = c.Post("/auth/v1/token?grant_type=password", {{"apikey", key.toStdString()}}, body.toStdString(),
                          "application/json");
        if (!res || res->status != 200)
            return {};
        const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
        return {reply.value("access_token").toString(), reply.value("refresh_token").toString()};
    }
private slots:
    void secondInstanceRunsBesideTheFirst()
    {
        TestBackend first;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.path() + "/data", envFile = dir.path() + "/env.json";
        const QString gateway = gatewayBinary();

        Run start = script({"start", "--data", data, "--port", "auto", "--ephemeral", "--gateway", gateway,
                            "--key", first.publishableKey(), "--env-file", envFile});
        QVERIFY2(start.exitCode == 0, qPrintable(start.err));
        QVERIFY(start.out.contains("URL:") && start.out.contains("Outbox:"));
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });

        QFile f(envFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString url = QJsonDocument::fromJson(f.readAll()).object().value("url").toString();
        QVERIFY(!url.isEmpty() && url != first.url());
        QVERIFY(start.out.contains(url));

        // A user created from standard input signs in on this instance only.
        const QString email = TestBackend::uniqueEmail("script");
        Run created = script({"create-user", email, "--data", data}, "lösen-från-stdin\n");
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        QVERIFY(!created.out.contains("lösen-från-stdin"));
        Run again = script({"create-user", email, "--data", data}, "lösen-från-stdin\n");
        QVERIFY(again.exitCode != 0);
        QVERIFY(again.err.contains("already exists"));
        const Run tooShort = script({"create-user", TestBackend::uniqueEmail("short"), "--data", data}, "kort\n");
        QVERIFY(tooShort.exitCode != 0);
        QVERIFY2(tooShort.err.contains("at least 6 characters; no user was made."), qPrintable(tooShort.err));

        auto signIn = [&](const QString& base, const QString& password = QStringLiteral("lösen-från-stdin")) {
            const auto client = GatewayClient::onUrl(base);
            httplib::Client& c = *client;
            const QByteArray body = QJsonDocument(QJsonObject{{"email", email}, {"password", password}})
                                        .toJson(QJsonDocument::Compact);
            auto res = c.Post("/auth/v1/token?grant_type=password", {{"apikey", first.publishableKey().toStdString()}},
                              body.toStdString(), "application/json");
            return res ? res->status : 0;
        };
        QCOMPARE(signIn(url), 200);
        QCOMPARE(signIn(first.url()), 400);

        // A new password for a user who forgot theirs, chosen here as no web serves it: the old
        // one signs in no more, and the sessions signed in before end (a refresh token is
        // refused, an access token soon after). An address without a user, or a short password,
        // changes nothing.
        const Session before = tst_BackendScript::signIn(url, first.publishableKey(), email, "lösen-från-stdin");
        QVERIFY(!before.refresh.isEmpty());
        const auto answers = [&](const QString& method, const QString& path, const Session& session) {
            const auto c = GatewayClient::onUrl(url);
            const httplib::Headers headers{{"apikey", first.publishableKey().toStdString()},
                                           {"Authorization", "Bearer " + session.access.toStdString()}};
            const QByteArray body = QJsonDocument(QJsonObject{{"refresh_token", session.refresh}}).toJson(QJsonDocument::Compact);
            auto res = method == "GET" ? c->Get(path.toStdString(), headers)
                                       : c->Post(path.toStdString(), headers, body.toStdString(), "application/json");
            return res ? res->status : 0;
        };
        QCOMPARE(answers("GET", "/auth/v1/user", before), 200);
        const Run changed = script({"set-password", email, "--data", data}, "nytt-lösen-123\n");
        QVERIFY2(changed.exitCode == 0, qPrintable(changed.err));
        QVERIFY(!changed.out.contains("nytt-lösen-123"));
        QCOMPARE(signIn(url), 400);
        QCOMPARE(signIn(url, "nytt-lösen-123"), 200);
        QCOMPARE(answers("POST", "/auth/v1/token?grant_type=refresh_token", before), 400);
        QTRY_COMPARE_WITH_TIMEOUT(answers("GET", "/auth/v1/user", before), 403, 10000);
        const Run nobody = script({"set-password", TestBackend::uniqueEmail("nobody"), "--data", data}, "nytt-lösen-123\n");
        QVERIFY(nobody.exitCode != 0);
        QVERIFY2(nobody.err.contains("no user with this e-mail"), qPrintable(nobody.err));
        const Run shortOne = script({"set-password", email, "--data", data}, "kort\n");
        QVERIFY(shortOne.exitCode != 0);
        QVERIFY2(shortOne.err.contains("at least 6 characters"), qPrintable(shortOne.err));
        QCOMPARE(signIn(url, "nytt-lösen-123"), 200);
        // And back, for what follows.
        QCOMPARE(script({"set-password", email, "--data", data}, "lösen-från-stdin\n").exitCode, 0);
        QCOMPARE(signIn(url), 200);

        // An instance left running by an earlier build gets this build's schema when the
        // application is launched again: here it lacks the closed-period lock.
        const QString newest = QStringLiteral("0011_closed_vat_period_lock.sql");
        auto psql = [&](const QString& sql) {
            return script({"psql", "--data", data, "--", "-At", "-v", "ON_ERROR_STOP=1", "-c", sql});
        };
        Run dropped = psql("drop trigger vouchers_refuse_closed_vat_period on vouchers; "
                           "drop function refuse_voucher_in_closed_vat_period(); "
                           "delete from backend_meta.applied_files where file = 'migrations/" + newest + "'");
        QVERIFY2(dropped.exitCode == 0, qPrintable(dropped.err));
        Run ensured = script({"ensure-running", "--data", data});
        QVERIFY2(ensured.exitCode == 0, qPrintable(ensured.err));
        QVERIFY2(ensured.err.contains("applying migrations/" + newest), qPrintable(ensured.err));
        QCOMPARE(psql("select count(*) from pg_trigger where tgname = 'vouchers_refuse_closed_vat_period'").out.trimmed(),
                 QStringLiteral("1"));
        QVERIFY(!script({"ensure-running", "--data", data}).err.contains("applying"));

        Run status = script({"status", "--data", data});
        QCOMPARE(status.exitCode, 0);
        QVERIFY(status.out.contains("running"));

        // Without a terminal and without --yes, reset refuses and deletes nothing.
        Run refused = script({"reset", "--data", data});
        QVERIFY(refused.exitCode != 0);
        QVERIFY2(refused.err.contains("nothing was deleted. Pass --yes to confirm."), qPrintable(refused.err));
        QCOMPARE(signIn(url), 200);

        QCOMPARE(script({"stop", "--data", data}).exitCode, 0);
        QCOMPARE(script({"status", "--data", data}).exitCode, 3);
        // Nothing is asked for where no user can be made: the stopped backend is said first.
        const Run notRunning = script({"create-user", TestBackend::uniqueEmail("stopped"), "--data", data}, "kort\n");
        QVERIFY(notRunning.exitCode != 0);
        QVERIFY2(notRunning.err.contains("the backend is not running") && !notRunning.err.contains("password"),
                 qPrintable(notRunning.err));
        // The data survives a stop and start.
        start = script({"start", "--data", data, "--port", "auto", "--gateway", gateway, "--key", first.publishableKey(),
                        "--env-file", envFile});
        QVERIFY2(start.exitCode == 0, qPrintable(start.err));
        QVERIFY(!start.err.contains("applying"));
        f.close();
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(signIn(QJsonDocument::fromJson(f.readAll()).object().value("url").toString()), 200);

        QCOMPARE(script({"reset", "--yes", "--data", data}).exitCode, 0);
        QCOMPARE(script({"status", "--data", data}).exitCode, 3);
        QVERIFY(!QFile::exists(data + "/jwt-secret"));
    }

    // The first launch creates the demo user and prints its one-time password as the last
    // thing, after the instance's details, so it is not lost among the build's output.
    void demoPasswordIsPrintedLastAndOnlyOnce()
    {
        TestBackend first;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.path() + "/data";
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });

        Run launched = script({"ensure-running", "--data", data, "--port", "auto"});
        QVERIFY2(launched.exitCode == 0, qPrintable(launched.err));
        QStringList lines = launched.out.split(u'\n', Qt::SkipEmptyParts);
        const auto passwordLine = std::find_if(lines.begin(), lines.end(),
                                               [](const QString& line) { return line.contains("Password:"); });
        QVERIFY2(passwordLine != lines.end(), qPrintable(launched.out));
        const QString password = passwordLine->section(u':', 1).trimmed();
        QVERIFY(password.size() >= 16);
        const qsizetype urlAt = lines.indexOf(QRegularExpression("URL:.*")); // an exact match
        QVERIFY(urlAt >= 0 && urlAt < passwordLine - lines.begin());
        // Nothing but the closing lines of the notice after it; they name the command for an own user.
        const QString tail = QStringList(lines.mid(passwordLine - lines.begin())).join(u'\n');
        QVERIFY(tail.contains("scripts/backend create-user"));
        QVERIFY(lines.size() - (passwordLine - lines.begin()) <= 3);
        QVERIFY(launched.out.contains("demo@telmora.local"));

        const auto gateway = GatewayClient::onUrl(lines.at(urlAt).mid(4).trimmed());
        httplib::Client& client = *gateway;
        const QByteArray body = QJsonDocument(QJsonObject{{"email", "demo@telmora.local"}, {"password", password}})
                                    .toJson(QJsonDocument::Compact);
        auto res = client.Post("/auth/v1/token?grant_type=password", {{"apikey", first.publishableKey().toStdString()}},
                               body.toStdString(), "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 200);

        Run again = script({"ensure-running", "--data", data, "--port", "auto"});
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY(!again.out.contains(password));
        QVERIFY(!again.out.contains("Password:"));
    }

    // Two starts of a fresh folder at once (two launches of the application, or a start while
    // another one still applies the schema): one makes and fills the database, the other waits
    // for it and finds it done; both end with the one running backend.
    void startsAtOnceBothEndRunning_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("two starts") << "start" << "start";
        QTest::newRow("a start and a launch") << "start" << "ensure-running";
        QTest::newRow("two launches") << "ensure-running" << "ensure-running";
    }
    void startsAtOnceBothEndRunning()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        TestBackend fixture;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.path() + "/data";
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });

        auto a = launch(QStringList{first} + startOptions(data, fixture.publishableKey()));
        auto b = launch(QStringList{second} + startOptions(data, fixture.publishableKey()));
        const Run runs[] = {finish(*a), finish(*b)};
        int applied = 0, created = 0, passwords = 0;
        for (const Run& run : runs) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QVERIFY2(!run.err.contains("failed"), qPrintable(run.err));
            applied += run.err.contains("applying migrations/") ? 1 : 0;
            created += run.err.contains("creating the database cluster") ? 1 : 0;
            passwords += run.out.contains("Password:") ? 1 : 0;
        }
        QCOMPARE(applied, 1);
        QCOMPARE(created, 1);
        // The demo user is made once, by whichever launch came first.
        const bool launched = first == "ensure-running" || second == "ensure-running";
        QCOMPARE(passwords, launched ? 1 : 0);

        Run status = script({"status", "--data", data});
        QVERIFY2(status.exitCode == 0, qPrintable(status.out + status.err));
        // One gateway serves the folder, and its schema is whole.
        QProcess pgrep;
        pgrep.start("pgrep", {"-f", "-c", "--", "--config " + data + "/backend.conf"});
        pgrep.waitForFinished();
        QCOMPARE(QString::fromUtf8(pgrep.readAllStandardOutput()).trimmed(), QStringLiteral("1"));
        QVERIFY(!script({"start", "--data", data, "--key", fixture.publishableKey()}).err.contains("applying"));
    }
    // A launch or a start while a gateway of an earlier build serves the folder makes this
    // build's gateway serve, on the same port; the session signed in before keeps working.
    void earlierBuildsGatewayGivesWay_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("rebuiltInPlace");
        QTest::newRow("launch, another binary") << "ensure-running" << false;
        QTest::newRow("start, another binary") << "start" << false;
        QTest::newRow("launch, rebuilt since") << "ensure-running" << true;
        QTest::newRow("start, rebuilt since") << "start" << true;
    }
    void earlierBuildsGatewayGivesWay()
    {
        QFETCH(QString, command);
        QFETCH(bool, rebuiltInPlace);
        TestBackend fixture;
        const QString key = fixture.publishableKey();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.path() + "/data", earlier = dir.path() + "/earlier/telmora-backend";
        // Another binary than this build's, written anew for a rebuild.
        QVERIFY(BackendScript::writeEarlierGateway(earlier, "1"));
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });
        // Failed once under a full parallel run and not since: the gateways' own account is shown
        // before the reset removes it.
        auto showLog = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qWarning().noquote() << "gateway.log:\n" + BackendScript::readBytes(data + "/gateway.log");
        });
        QStringList options = startOptions(data, key);
        options[options.indexOf("--gateway") + 1] = earlier;
        Run started = script(QStringList{"start"} + options);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString port = readFile(data + "/gateway.port"), earlierPid = readFile(data + "/gateway.pid");
        const QString url = "https://127.0.0.1:" + port;

        const QString email = TestBackend::uniqueEmail("switch");
        QCOMPARE(script({"create-user", email, "--data", data}, "byte-av-bygge\n").exitCode, 0);
        const Session session = signIn(url, key, email, "byte-av-bygge");
        QVERIFY(!session.access.isEmpty() && !session.refresh.isEmpty());

        // The build this command belongs to: the build folder's own, or the earlier binary's
        // path once rebuilt.
        QStringList thisBuild;
        if (rebuiltInPlace) {
            QVERIFY(BackendScript::writeEarlierGateway(earlier, "2"));
            thisBuild = {"--gateway", earlier};
        }
        Run status = script(QStringList{"status", "--data", data} + thisBuild);
        QCOMPARE(status.exitCode, 0);
        QVERIFY2(status.out.contains(rebuiltInPlace
                                         ? "an earlier build of this one (" + earlier + ", replaced since it started)"
                                         : "another build's (" + earlier + ")"),
                 qPrintable(status.out));
        QVERIFY2(!status.out.contains("(deleted)"), qPrintable(status.out));

        Run switched = script(QStringList{command, "--data", data, "--key", key} + thisBuild);
        QVERIFY2(switched.exitCode == 0, qPrintable(switched.err));
        QVERIFY2(switched.err.contains("switching to this build's on the same port"), qPrintable(switched.err));
        QCOMPARE(readFile(data + "/gateway.port"), port);
        const QString pid = readFile(data + "/gateway.pid");
        QVERIFY(pid != earlierPid);
        QCOMPARE(QFileInfo("/proc/" + pid + "/exe").symLinkTarget(), rebuiltInPlace ? earlier : gatewayBinary());
        status = script(QStringList{"status", "--data", data} + thisBuild);
        QVERIFY2(status.out.contains("this build's ("), qPrintable(status.out));

        // The stored session: its access token is taken, and its refresh token renews it.
        const auto client = GatewayClient::onPort(port.toInt());
        httplib::Client& c = *client;
        auto user = c.Get("/auth/v1/user", {{"apikey", key.toStdString()},
                                            {"Authorization", ("Bearer " + session.access).toStdString()}});
        QVERIFY(user);
        QCOMPARE(user->status, 200);
        auto renewed = c.Post("/auth/v1/token?grant_type=refresh_token", {{"apikey", key.toStdString()}},
                              QJsonDocument(QJsonObject{{"refresh_token", session.refresh}})
                                  .toJson(QJsonDocument::Compact)
                                  .toStdString(),
                              "application/json");
        QVERIFY(renewed);
        QCOMPARE(renewed->status, 200);

        Run again = script(QStringList{command, "--data", data, "--key", key} + thisBuild);
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY(!again.err.contains("switching"));
        QCOMPARE(readFile(data + "/gateway.pid"), pid);
    }
    // A data folder is the whole instance: moved (stopped first) it starts with its users, rows
    // and files; copied, the copy runs a database of its own and the original is untouched.
    // Where the cluster cannot live in the folder (PostgreSQL's user cannot reach it), a moved
    // folder finds it again and a copy is refused with where the data is. An earlier build
    // named such a cluster after the folder's path and recorded nothing in it; its
    // backend.conf names the folder (in the outbox's path) only once a gateway has served it,
    // so a folder whose first start stopped at the schema tells no move from a copy, nor does one
    // whose recorded path is gone: it is refused, with where its data is, until the owner says it
    // is the one to keep.
    void folderIsTheWholeInstance_data()
    {
        QTest::addColumn<bool>("outside");
        QTest::addColumn<bool>("earlierBuild");
        QTest::addColumn<bool>("served");
        QTest::addColumn<QString>("then");
        QTest::newRow("in the folder, moved") << false << false << true << "moved";
        QTest::newRow("in the folder, copied") << false << false << true << "copied";
        // cp -r as root makes the copy root's: it is still this folder's own database.
        QTest::newRow("in the folder, copied without its owners") << false << false << true << "copied by cp -r";
        QTest::newRow("outside, moved") << true << false << true << "moved";
        QTest::newRow("outside, copied") << true << false << true << "copied";
        QTest::newRow("outside, copied, the original moved") << true << false << true << "copied, the original moved";
        QTest::newRow("outside, an earlier build's, where it was") << true << true << true << "stays";
        QTest::newRow("outside, an earlier build's, moved") << true << true << true << "moved";
        QTest::newRow("outside, an earlier build's, copied") << true << true << true << "copied";
        QTest::newRow("outside, an earlier build's never served, where it was") << true << true << false << "stays";
        QTest::newRow("outside, an earlier build's never served, moved") << true << true << false << "moved";
        QTest::newRow("outside, an earlier build's never served, copied") << true << true << false << "copied";
    }
    void folderIsTheWholeInstance()
    {
        QFETCH(bool, outside);
        QFETCH(bool, earlierBuild);
        QFETCH(bool, served);
        QFETCH(QString, then);
        const bool copied = then.startsWith("copied");
        if (outside && !isRoot())
            QSKIP("the cluster goes outside the folder only as root");
        TestBackend fixture;
        const QString key = fixture.publishableKey();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A temporary folder is closed to others, so to PostgreSQL's user too.
        if (!outside)
            QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther));
        const QString original = dir.path() + "/a/data", other = dir.path() + "/b/data";
        QVERIFY(QDir().mkpath(dir.path() + "/b"));
        auto cleanup = qScopeGuard([&] {
            script({"reset", "--yes", "--data", other});
            script({"reset", "--yes", "--data", original});
        });

        Run started = script(QStringList{"start"} + startOptions(original, key));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QString base = confValue(original, "cluster_base");
        QCOMPARE(base == original + "/db", !outside);
        const QString email = TestBackend::uniqueEmail("folder"), password = "hela-mappen";
        Run created = script({"create-user", email, "--data", original}, password.toUtf8() + "\n");
        const QString userId = QRegularExpression("\\(([0-9a-f-]{36})\\)").match(created.out).captured(1);
        QVERIFY2(!userId.isEmpty(), qPrintable(created.out + created.err));
        const QString document = "/bookkeeping-documents/" + userId + "/kvitto.pdf";
        const QByteArray pdf = "%PDF-1.4 kvitto från mappen\n";
        auto headers = [&](const Session& session) {
            return httplib::Headers{{"apikey", key.toStdString()},
                                    {"Authorization", ("Bearer " + session.access).toStdString()}};
        };
        {
            const QString port = readFile(original + "/gateway.port");
            const Session session = signIn("https://127.0.0.1:" + port, key, email, password);
            const auto client = GatewayClient::onPort(port.toInt());
            httplib::Client& c = *client;
            auto up = c.Post(("/storage/v1/object" + document).toStdString(), headers(session), pdf.toStdString(),
                             "application/pdf");
            QVERIFY(up);
            QCOMPARE(up->status, 200);
        }
        // Signs in on the folder's running instance and fetches the document: 0 when signing
        // in fails, else the download's status.
        auto books = [&](const QString& data, const QString& who) {
            const QString port = readFile(data + "/gateway.port");
            const Session session = signIn("https://127.0.0.1:" + port, key, who, password);
            if (session.access.isEmpty())
                return 0;
            const auto client = GatewayClient::onPort(port.toInt());
            httplib::Client& c = *client;
            auto signedUrl = c.Post(("/storage/v1/object/sign" + document).toStdString(), headers(session),
                                    R"({"expiresIn": 60})", "application/json");
            if (!signedUrl || signedUrl->status != 200)
                return signedUrl ? signedUrl->status : -1;
            const QString path = QJsonDocument::fromJson(QByteArray::fromStdString(signedUrl->body))
                                     .object()
                                     .value("signedURL")
                                     .toString();
            auto file = c.Get(("/storage/v1" + path).toStdString());
            return file && QByteArray::fromStdString(file->body) == pdf ? file->status : -1;
        };
        QCOMPARE(books(original, email), 200);
        QCOMPARE(script({"stop", "--data", original}).exitCode, 0);

        if (earlierBuild) {
            const QString named = "/var/lib/telmora/"
                + QCryptographicHash::hash(original.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
            QVERIFY(base == named || QDir().rename(base, named));
            QFile::remove(named + "/folder");
            QString conf = readFile(original + "/backend.conf");
            conf.replace("cluster_base=" + base + "\n", "cluster_base=" + named + "\n");
            if (!served)
                conf = "cluster_base=" + named;
            QFile f(original + "/backend.conf");
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(conf.toUtf8() + "\n");
            f.close();
            base = named;
        }
        if (then == "stays") {
            Run again = script(QStringList{"start"} + startOptions(original, key));
            QVERIFY2(again.exitCode == 0, qPrintable(again.err));
            QCOMPARE(confValue(original, "cluster_base"), base);
            QCOMPARE(books(original, email), 200);
            return;
        }
        if (copied)
            QCOMPARE(QProcess::execute("cp", {then.endsWith("cp -r") ? "-r" : "-a", original, other}), 0);
        else
            QVERIFY(QDir().rename(original, other));

        Run second = script(QStringList{"start"} + startOptions(other, key));
        // An earlier build's record names the folder by its path alone: gone from there, the
        // folder tells no move from a copy, so the owner says which is the one to keep.
        if (earlierBuild && served && then == "moved") {
            QVERIFY(second.exitCode != 0);
            QVERIFY2(second.err.contains("backend: not started: the database of " + other + " lies outside the folder, in "
                                         + base + ", ")
                         && second.err.contains("scripts/backend adopt --data " + other),
                     qPrintable(second.err));
            QVERIFY(!second.err.contains("creating the database cluster"));
            const Run adopted = script({"adopt", "--data", other});
            QVERIFY2(adopted.exitCode == 0, qPrintable(adopted.err));
            second = script(QStringList{"start"} + startOptions(other, key));
        }
        if (!served) {
            QVERIFY(second.exitCode != 0);
            QVERIFY2(second.err.contains("backend: not started: the database of " + other + " lies outside the folder, in "
                                         + base + ", ")
                         && second.err.contains("write " + other + " into " + base + "/folder"),
                     qPrintable(second.err));
            QVERIFY(!second.err.contains("creating the database cluster"));
            QCOMPARE(script({"status", "--data", other}).exitCode, 3);
            if (copied) {
                // The copy's reset leaves the database it may not own; the original goes on with it.
                QCOMPARE(script({"reset", "--yes", "--data", other}).exitCode, 0);
                QVERIFY(QFileInfo::exists(base + "/pgdata/PG_VERSION"));
                Run again = script(QStringList{"start"} + startOptions(original, key));
                QVERIFY2(again.exitCode == 0, qPrintable(again.err));
                QCOMPARE(books(original, email), 200);
                return;
            }
            // The owner says this is the folder moved: it goes on with its books.
            QFile folder(base + "/folder");
            QVERIFY(folder.open(QIODevice::WriteOnly));
            folder.write(other.toUtf8() + "\n");
            folder.close();
            Run again = script(QStringList{"start"} + startOptions(other, key));
            QVERIFY2(again.exitCode == 0, qPrintable(again.err));
            QCOMPARE(books(other, email), 200);
            return;
        }
        if (copied && outside) {
            QVERIFY(second.exitCode != 0);
            QVERIFY2(second.err.contains("backend: not started: " + other + " is a copy of " + original)
                         && second.err.contains("lies outside the folders, in " + base + " "),
                     qPrintable(second.err));
            QCOMPARE(script({"status", "--data", other}).exitCode, 3);
            // The original goes on with its books, also after the copy is reset, and also when
            // it was moved before that reset and not started since.
            QString kept = original;
            if (then == "copied, the original moved") {
                kept = dir.path() + "/c/data";
                QVERIFY(QDir().mkpath(dir.path() + "/c"));
                QVERIFY(QDir().rename(original, kept));
            }
            QCOMPARE(script({"reset", "--yes", "--data", other}).exitCode, 0);
            Run again = script(QStringList{"start"} + startOptions(kept, key));
            QVERIFY2(again.exitCode == 0, qPrintable(again.err));
            QCOMPARE(books(kept, email), 200);
            if (kept != original)
                script({"reset", "--yes", "--data", kept});
            return;
        }
        QVERIFY2(second.exitCode == 0, qPrintable(second.err));
        QVERIFY2(!second.err.contains("creating the database cluster"), qPrintable(second.err));
        QCOMPARE(books(other, email), 200);
        QCOMPARE(confValue(other, "cluster_base"), outside ? base : other + "/db");
        if (!copied) {
            QVERIFY(!QFileInfo::exists(original));
            return;
        }
        // The copy's database is its own: a user made there is unknown to the original.
        const QString copyOnly = TestBackend::uniqueEmail("copy");
        QCOMPARE(script({"create-user", copyOnly, "--data", other}, password.toUtf8() + "\n").exitCode, 0);
        QVERIFY(books(other, copyOnly) != 0); // signs in there
        QCOMPARE(script({"stop", "--data", other}).exitCode, 0);
        Run again = script(QStringList{"start"} + startOptions(original, key));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QCOMPARE(books(original, email), 200);
        QCOMPARE(books(original, copyOnly), 0);
    }

    // A start never makes an empty database where the folder records one: a missing one, or
    // one in the folder that PostgreSQL's user cannot reach, is refused with where it is.
    void recordedDatabaseIsNeverMadeAnew_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("in the folder, removed") << "removed";
        QTest::newRow("outside, removed") << "removed outside";
        QTest::newRow("moved where PostgreSQL's user cannot reach it") << "closed";
    }
    void recordedDatabaseIsNeverMadeAnew()
    {
        QFETCH(QString, change);
        if (change != "removed" && !isRoot())
            QSKIP("only as root is the cluster run by a user of its own");
        TestBackend fixture;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (change != "removed outside")
            QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther));
        QString data = dir.path() + "/a/data";
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });
        Run started = script(QStringList{"start"} + startOptions(data, fixture.publishableKey()));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(script({"stop", "--data", data}).exitCode, 0);
        const QString base = confValue(data, "cluster_base");
        QString expected;
        if (change == "closed") {
            QVERIFY(QDir().mkpath(dir.path() + "/closed"));
            QVERIFY(QFile::setPermissions(dir.path() + "/closed", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY(QDir().rename(data, dir.path() + "/closed/data"));
            data = dir.path() + "/closed/data";
            expected = "the database of " + data + " is in the folder (" + data + "/db), and PostgreSQL's user";
        } else {
            QVERIFY(QDir(base).removeRecursively());
            expected = "the database of " + data + " is missing: backend.conf records it in " + base
                + (change == "removed" ? ", and " + base + " holds none" : ", which holds none");
        }
        Run refused = script(QStringList{"start"} + startOptions(data, fixture.publishableKey()));
        QVERIFY(refused.exitCode != 0);
        QVERIFY2(refused.err.contains("backend: not started: " + expected), qPrintable(refused.err));
        if (change != "closed")
            QVERIFY2(refused.err.contains(" holds none. No empty database is made in its place."), qPrintable(refused.err));
        QVERIFY(!refused.err.contains("creating the database cluster"));
        QVERIFY(!QFileInfo::exists(base + "/pgdata/PG_VERSION") || change == "closed");
        QCOMPARE(script({"status", "--data", data}).exitCode, 3);
    }
    // scripts/backend rebuilds its two programs when the sources of either are newer than the
    // build, and only then: the lifecycle program's, the gateway's, and what else of backend/
    // they are built from, never for the SQL the backend applies; once rebuilt, the next
    // command builds nothing, also where the build relinked neither program (as after a change
    // to a build file alone). The build is a stand-in that records what it is asked and relinks
    // nothing.
    void rebuildFollowsTheSources_data()
    {
        QTest::addColumn<QString>("changed"); // under the copy of the checkout; none when empty
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("nothing changed") << "" << false;
        QTest::newRow("the lifecycle program's sources") << "backend/instance/Instance.cpp" << true;
        QTest::newRow("the gateway's sources") << "backend/gateway/Rest.cpp" << true;
        QTest::newRow("a library both programs link") << "backend/common/Files.cpp" << true;
        QTest::newRow("the backend's build file") << "backend/CMakeLists.txt" << true;
        QTest::newRow("a migration") << "backend/migrations/0001_schema.sql" << false;
        QTest::newRow("the platform's SQL") << "backend/platform/0001_roles_auth_storage.sql" << false;
    }
    void rebuildFollowsTheSources()
    {
        QFETCH(QString, changed);
        QFETCH(bool, rebuilt);
        TestBackend fixture;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString calls = dir.path() + "/cmake-calls";
        QVERIFY(BackendScript::copyCheckout(dir.path()));
        QVERIFY(BackendScript::writeStandInBuild(dir.path(), fixture.publishableKey(),
                                                 "#!/bin/sh\necho \"$*\" >> '" + calls.toUtf8() + "'\n",
                                                 "#!/bin/sh\nexit 0\n"));
        if (!changed.isEmpty()) {
            const QString source = dir.path() + "/checkout/" + changed;
            QVERIFY(BackendScript::writeFile(source, readBytes(source) + "\n"));
        }
        BackendScript::Options o{.root = dir.path() + "/checkout", .vars = BackendScript::runVariables(dir.path())};
        const QString data = dir.path() + "/Ingen";
        const Run first = BackendScript::run({"status", "--data", data}, o);
        QVERIFY2((first.out + first.err).contains(data), qPrintable(first.out + first.err));
        const QString built = readFile(calls);
        QCOMPARE(built.contains("--build"), rebuilt);
        if (rebuilt)
            QVERIFY2(built.contains("telmora-instance") && built.contains("telmora-backend"), qPrintable(built));
        const Run second = BackendScript::run({"status", "--data", data}, o);
        QVERIFY2((second.out + second.err).contains(data), qPrintable(second.out + second.err));
        QCOMPARE(readFile(calls), built);
    }

    // --help is the usage of the build already there: sources newer than it are built for the
    // command that runs them, and a build that fails never stands in for the usage.
    void helpComesFromTheBuildThere_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("--help") << QStringList{"--help"};
        QTest::newRow("-h") << QStringList{"-h"};
        QTest::newRow("help") << QStringList{"help"};
        QTest::newRow("a command's --help") << QStringList{"reset", "--help"};
    }
    void helpComesFromTheBuildThere()
    {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString calls = dir.path() + "/cmake-calls";
        QVERIFY(BackendScript::copyCheckout(dir.path()));
        QVERIFY(BackendScript::writeStandInBuild(dir.path(), "key",
                                                 "#!/bin/sh\necho \"$*\" >> '" + calls.toUtf8() + "'\nexit 1\n",
                                                 "#!/bin/sh\nexit 0\n"));
        const QString source = dir.path() + "/checkout/backend/instance/Commands.cpp";
        QVERIFY(BackendScript::writeFile(source, readBytes(source) + "inte kod\n"));
        BackendScript::Options o{.root = dir.path() + "/checkout", .vars = BackendScript::runVariables(dir.path())};
        const Run r = BackendScript::run(args, o);
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains("scripts/backend create-user EMAIL"), qPrintable(r.out));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        QVERIFY2(!QFileInfo::exists(calls), qPrintable(readFile(calls)));
        // A command still runs what its sources build.
        const Run status = BackendScript::run({"status", "--data", dir.path() + "/Ingen"}, o);
        QVERIFY2(QFileInfo::exists(calls), qPrintable(status.err));
    }

    // A rebuild that fails, or that is not the user's to make (a build folder of root's, the
    // command run by its owner, or one closed to writing), stands in the way of no running
    // backend: status, psql and stop run the build already there and say so in one sentence;
    // a start, a launch or a new user is refused in one sentence that names the build log, or
    // the build folder when there is none to write, and the backend goes on running.
    void runningBackendOutlivesAFailedBuild_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("build"); // "fails", "root's" or "closed"
        QTest::newRow("root, sources that do not build") << "root" << "fails";
        QTest::newRow("owner, sources that do not build") << "owner" << "fails";
        QTest::newRow("owner, a build folder of root's") << "owner" << "root's";
        QTest::newRow("owner, a build folder of its own closed to writing") << "owner" << "closed";
    }
    void runningBackendOutlivesAFailedBuild()
    {
        QFETCH(QString, who);
        QFETCH(QString, build);
        const bool rootsBuild = build == "root's";
        if (rootsBuild && !isRoot())
            QSKIP("a build folder of another user's is played as root only");
        TELMORA_PLACE(BackendScript::Place, place, who);
        TestBackend fixture;
        const QString data = place.path + "/Bok", copy = place.path + "/kopia";
        auto cleanup = qScopeGuard([&] { place.script({"reset", "--yes", "--data", data}); });
        const Run started = place.script(QStringList{"start"} + startOptions(data, fixture.publishableKey()));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const qint64 gateway = readFile(data + "/gateway.pid").toLongLong();
        QVERIFY(alive(gateway));

        // The lifecycle program's sources changed since the build, and do not build.
        const QString calls = copy + "/cmake-calls";
        QVERIFY(BackendScript::copyCheckout(copy));
        QVERIFY(BackendScript::writeStandInBuild(
            copy, fixture.publishableKey(),
            "#!/bin/sh\necho \"$*\" >> '" + calls.toUtf8() + "'\n[ \"$1\" = --build ] || exit 0\n"
            "echo 'Instance.cpp:1:1: error: expected unqualified-id' >&2\nexit 1\n",
            "#!/bin/sh\nexit 0\n"));
        const QString source = copy + "/checkout/backend/instance/Instance.cpp";
        QVERIFY(BackendScript::writeFile(source, readBytes(source) + "inte kod\n"));
        const QString folder = copy + "/build", log = folder + "/instance-build.log";
        if (!rootsBuild)
            QVERIFY(place.give(copy));
        const QFile::Permissions open = QFileInfo(folder).permissions();
        auto reopen = qScopeGuard([&] { QFile::setPermissions(folder, open); }); // for the temporary folder's removal
        if (build == "closed")
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                                      | QFile::ReadOther | QFile::ExeOther));
        const QString named = build == "fails" ? log : folder;
        BackendScript::Options o = place.options;
        o.root = copy + "/checkout";
        o.vars.insert("TELMORA_BUILD_DIR", folder);
        o.vars.insert("PATH", copy + "/bin:" + qEnvironmentVariable("PATH"));
        auto run = [&](const QStringList& args, const QByteArray& input = {}) {
            BackendScript::Options withInput = o;
            withInput.input = input;
            return BackendScript::run(args, withInput);
        };
        // The backend's own lines alone, one of them naming the log or the build folder.
        auto oneSentence = [&](const Run& r) {
            const QStringList lines = r.err.trimmed().split(u'\n');
            const bool ok = Lifecycle::ownMessage(r.err, {named})
                && std::all_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("backend: "); })
                && lines.filter(named).size() == 1 && !r.err.contains("Permission denied") && !r.err.contains("Åtkomst nekas");
            if (!ok)
                qWarning().noquote() << r.err;
            return ok;
        };

        const Run status = run({"status", "--data", data});
        QVERIFY2(status.exitCode == 0 && status.out.contains(QString::number(gateway)), qPrintable(status.out + status.err));
        QVERIFY(oneSentence(status));
        const Run psql = run({"psql", "--data", data, "--", "-At", "-c", "select 1"});
        QVERIFY2(psql.exitCode == 0 && psql.out.trimmed() == "1", qPrintable(psql.out + psql.err));
        QVERIFY(oneSentence(psql));
        if (build == "fails")
            QVERIFY2(readBytes(log).contains("error: expected unqualified-id"), readBytes(log).constData());
        else
            QVERIFY2(!QFileInfo::exists(calls), qPrintable(readFile(calls)));

        const QList<QStringList> refused{QStringList{"start"} + startOptions(data, fixture.publishableKey()),
                                         {"ensure-running", "--data", data},
                                         {"create-user", "ny@telmora.local", "--data", data}};
        for (const QStringList& args : refused) {
            const Run r = run(args, "lösen-som-räcker\n");
            QVERIFY2(r.exitCode != 0, qPrintable(args.first() + ": " + r.out + r.err));
            QVERIFY2(oneSentence(r), qPrintable(args.first()));
            QVERIFY(alive(gateway));
        }

        const Run stopped = run({"stop", "--data", data});
        QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
        QVERIFY(oneSentence(stopped));
        QTRY_VERIFY_WITH_TIMEOUT(!alive(gateway), 10000);
    }

    // Two launches of the application at once (scripts/run twice): the second waits for the
    // first one's build, as a build folder takes one build at a time, and both end with the
    // one backend and the application started. The build is a stand-in that refuses a second
    // build in its folder, as ninja's fails; the rest is the real script.
    void twoRunsAtOnceBothLaunch()
    {
        TestBackend fixture;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString home = dir.path() + "/home", data = home + "/telmora/backend";
        QVERIFY(BackendScript::writeStandInBuild(
            dir.path(), fixture.publishableKey(),
            "#!/bin/sh\n"
            "[ \"$1\" = --build ] || exit 0\n"
            "mkdir \"$2/.building\" 2>/dev/null || { echo 'ninja: error: the build folder is busy' >&2; exit 1; }\n"
            "sleep 3; rmdir \"$2/.building\"\n",
            "#!/bin/sh\nmktemp \"$XDG_DATA_HOME/launched.XXXXXX\" >/dev/null\n"));
        QVERIFY(BackendScript::writeFile(data + "/backend.conf", "# Written by scripts/backend; read by telmora-backend.\nport=auto\n")); // never the default port
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });

        auto run = [&] { return BackendScript::launch({}, {.program = "run", .vars = BackendScript::runVariables(dir.path())}); };
        auto a = run(), b = run();
        const Run runs[] = {finish(*a), finish(*b)};
        for (const Run& r : runs) {
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
            QVERIFY2(r.out.contains("URL:"), qPrintable(r.out));
        }
        QCOMPARE(QDir(home).entryList({"launched.*"}, QDir::Files).size(), 2);
        QCOMPARE(script({"status", "--data", data}).exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(tst_BackendScript)
#include "tst_BackendScript.moc"
