// telmora-test: backend
// scripts/backend under the locales owners run it in: the migrations apply in the byte order of
// their names, so a fresh folder under sv_SE.UTF-8 or en_US.UTF-8 ends with exactly the schema
// of one under C; folders left by earlier starts that sorted by the locale start again with that
// schema and everything in them; lengths are counted the same way under every locale.
#include "support/BackendScript.h"
#include "support/BackendSql.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class tst_BackendLocale : public QObject {
    Q_OBJECT

    using Run = BackendScript::Run;
    // scripts/backend of the checkout at root, run under the locale (LANG and LC_ALL).
    static Run script(const QStringList& args, const QString& locale, const QString& root = TELMORA_SOURCE_DIR,
                      const QByteArray& input = {})
    {
        return BackendScript::run(args, {.input = input, .locale = locale, .root = root});
    }

    static QString output(const QString& program, const QStringList& args, const QString& locale = "C.UTF-8")
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LANG", locale);
        env.insert("LC_ALL", locale);
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.waitForFinished(60000);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            throw std::runtime_error((program + " failed: " + QString::fromUtf8(p.readAllStandardError())).toStdString());
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Whether this machine has the locale (see tests/locales.cmake) and it collates as owners'
    // desktops do, ignoring punctuation at first; a row under it shows nothing otherwise.
    static bool ownersCollation(const QString& locale)
    {
        if (!qEnvironmentVariable("TELMORA_TEST_LOCALES").split(u',').contains(locale))
            return false;
        return output("sh", {"-c", "printf '0017_a.sql\\n0017_a_b.sql\\n' | sort | head -n 1"}, locale).trimmed()
               == QStringLiteral("0017_a_b.sql");
    }

    // The whole schema: every object with its definition, owner and grants (pg_dump), the
    // roles with their settings and memberships, and the files recorded as applied.
    static QString schema(const QString& envFile)
    {
        const TestBackend backend(envFile);
        QString bin = QStringLiteral("/usr/lib/postgresql/15/bin");
        try {
            bin = output("pg_config", {"--bindir"}).trimmed();
        } catch (const std::exception&) {
        }
        QString dump = output(bin + "/pg_dump", {"--schema-only", "--create", "--restrict-key=telmora", "-d",
                                                 backend.pgConnInfo()});
        dump += output(bin + "/pg_dumpall", {"--roles-only", "--no-role-passwords", "--restrict-key=telmora", "-d",
                                             backend.pgConnInfo()});
        for (const QStringList& row :
             backend.exec("select file, checksum from backend_meta.applied_files order by file collate \"C\""))
            dump += row.join(u' ') + u'\n';
        return dump;
    }

    // The lines in which two schemas differ (empty when they are equal).
    static QString difference(const QString& expected, const QString& actual)
    {
        QTemporaryDir dir;
        for (const auto& [name, text] : {std::pair{QStringLiteral("expected"), expected}, {"actual", actual}}) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::WriteOnly))
                return QStringLiteral("cannot write ") + f.fileName();
            f.write(text.toUtf8());
        }
        QProcess diff;
        diff.start("diff", {"-u", dir.filePath("expected"), dir.filePath("actual")});
        diff.waitForFinished(60000);
        return QString::fromUtf8(diff.readAllStandardOutput()).left(20000);
    }

    // A stored document as its owner fetches it, through a signed URL (empty when that fails).
    static QByteArray download(const TestBackend& backend, const QString& token, const QString& object)
    {
        const auto signedUrl = backend.request("POST", "/storage/v1/object/sign/bookkeeping-documents/" + object,
                                               backend.apiHeaders(token), QJsonDocument(QJsonObject{{"expiresIn", 60}}).toJson());
        if (signedUrl.status != 200)
            return {};
        const auto file = backend.request("GET", "/storage/v1" + signedUrl.json().object().value("signedURL").toString());
        return file.status == 200 ? file.body : QByteArray();
    }

    QString key;
    QString freshUnderC; // the schema of a fresh folder started under C

    // Starts the folder; the instance's env.json is written beside it.
    Run start(const QString& data, const QString& locale, const QString& root = TELMORA_SOURCE_DIR) const
    {
        return script(QStringList{"start"} + BackendScript::startOptions(data, key) + QStringList{"--env-file", data + ".json"},
                      locale, root);
    }

    // A checkout of an earlier build: this scripts/backend, the platform files and the
    // migrations before 0017, and the given later ones.
    static bool earlierCheckout(const QString& root, const QStringList& later)
    {
        const QString source = TELMORA_SOURCE_DIR;
        if (!QDir().mkpath(root + "/scripts") || !QDir().mkpath(root + "/backend/migrations")
            || !QDir().mkpath(root + "/backend/platform") || !QFile::copy(source + "/scripts/backend", root + "/scripts/backend"))
            return false;
        for (const QString& folder : {QStringLiteral("platform"), QStringLiteral("migrations")}) {
            for (const QString& name : QDir(source + "/backend/" + folder).entryList({"*.sql"}, QDir::Files)) {
                if (folder == "migrations" && name >= "0017" && !later.contains(name))
                    continue;
                if (!QFile::copy(source + "/backend/" + folder + "/" + name, root + "/backend/" + folder + "/" + name))
                    return false;
            }
        }
        return true;
    }
    static bool addMigrations(const QString& root, const QStringList& names)
    {
        for (const QString& name : names)
            if (!QFile::copy(QString(TELMORA_SOURCE_DIR) + "/backend/migrations/" + name, root + "/backend/migrations/" + name))
                return false;
        return true;
    }

private slots:
    void initTestCase()
    {
        key = TestBackend().publishableKey();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath("c");
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}, "C"); });
        const Run started = start(data, "C");
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        freshUnderC = schema(data + ".json");
        QVERIFY(freshUnderC.contains("CREATE FUNCTION public.ledger_sums"));
    }

    void freshStartHasTheSchemaOfOneUnderC_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("sv_SE") << "sv_SE.UTF-8";
        QTest::newRow("en_US") << "en_US.UTF-8";
    }
    void freshStartHasTheSchemaOfOneUnderC()
    {
        QFETCH(QString, locale);
        if (!ownersCollation(locale))
            QSKIP("this machine lacks the locale (and localedef to make it)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath("fresh");
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}, locale); });
        const Run started = start(data, locale);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        // In the byte order of the names: a base file before the files that build on it.
        QVERIFY2(started.err.indexOf("0017_ledger_sums.sql") < started.err.indexOf("0017_ledger_sums_inlined.sql"),
                 qPrintable(started.err));
        const QString diff = difference(freshUnderC, schema(data + ".json"));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // A folder an owner's earlier builds left, started with this build under sv_SE.UTF-8. The
    // earlier builds ran until the file named last (their data made then), then a start that
    // sorted by the locale applied the next files as it did: 0017_ledger_sums_inlined.sql ahead
    // of its base, which was then refused, or nothing of the 0018 pair, whose inlined file
    // drops the base's function first.
    void earlierFolderStartsWithTheSchemaOfAFreshOne_data()
    {
        QTest::addColumn<QStringList>("earlier");
        QTest::addColumn<QStringList>("localeOrdered");
        QTest::addColumn<bool>("repaired");
        QTest::newRow("inlined ahead of its base") << QStringList{} << QStringList{"0017_ledger_sums_inlined.sql"} << true;
        QTest::newRow("the 0017 pair, the 0018 pair refused")
            << QStringList{"0017_ledger_sums.sql"} << QStringList{"0017_ledger_sums_inlined.sql"} << false;
        QTest::newRow("the 0018 base, then its inlined file")
            << QStringList{"0017_ledger_sums.sql", "0017_ledger_sums_inlined.sql", "0018_vat_period_vouchers.sql"}
            << QStringList{"0018_vat_period_vouchers_inlined.sql"} << false;
    }
    void earlierFolderStartsWithTheSchemaOfAFreshOne()
    {
        QFETCH(QStringList, earlier);
        QFETCH(QStringList, localeOrdered);
        QFETCH(bool, repaired);
        const QString locale = QStringLiteral("sv_SE.UTF-8");
        if (!ownersCollation(locale))
            QSKIP("this machine lacks the locale (and localedef to make it)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.filePath("earlier"), data = dir.filePath("data");
        QVERIFY(earlierCheckout(root, earlier));
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}, locale); });

        // The owner's books under the earlier build: a user, a business, a customer, a file.
        Run started = start(data, locale, root);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        BackendSql::Owner owner;
        const QByteArray file = "%PDF-1.4 kvitto";
        const QString path = "/receipts/kvitto.pdf";
        {
            const TestBackend earlierBackend(data + ".json");
            owner = BackendSql::createOwner(earlierBackend, "earlier");
            BackendSql::execAs(earlierBackend, owner.userID,
                               "insert into customers (business_id, name) values (" + BackendSql::literal(owner.businessID)
                                   + ", 'Kund Åkesson')");
            const auto uploaded = earlierBackend.request(
                "POST", "/storage/v1/object/bookkeeping-documents/" + owner.userID + path,
                earlierBackend.apiHeaders(BackendSql::accessToken(earlierBackend, owner))
                    + TestBackend::Headers{{"Content-Type", "application/pdf"}},
                file);
            QVERIFY2(uploaded.status == 200, uploaded.body.constData());
        }
        QCOMPARE(script({"stop", "--data", data}, locale).exitCode, 0);
        // What the locale-ordered start left: its refused file was applied with nothing of it kept.
        QVERIFY(addMigrations(root, localeOrdered));
        started = start(data, locale, root);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(script({"stop", "--data", data}, locale).exitCode, 0);

        started = start(data, locale);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(started.err.contains("repairing"), repaired);
        const QString diff = difference(freshUnderC, schema(data + ".json"));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        const Run again = start(data, locale);
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY2(!again.err.contains("applying") && !again.err.contains("repairing"), qPrintable(again.err));

        // Everything of the owner's is there and in use: sign-in, rows, the file, the sums.
        const TestBackend backend(data + ".json");
        const QString token = BackendSql::accessToken(backend, owner);
        const auto customers = backend.request("GET", "/rest/v1/customers?select=name", backend.apiHeaders(token));
        QCOMPARE(customers.status, 200);
        QCOMPARE(customers.json().array().size(), 1);
        QCOMPARE(customers.json().array().at(0)["name"].toString(), QStringLiteral("Kund Åkesson"));
        QCOMPARE(download(backend, token, owner.userID + path), file);
        const auto sums = backend.request(
            "POST", "/rest/v1/rpc/ledger_sums",
            backend.apiHeaders(token) + TestBackend::Headers{{"Content-Type", "application/json"}},
            QJsonDocument(QJsonObject{{"_business_id", owner.businessID}, {"_from", "2026-01-01"}, {"_to", "2026-12-31"}})
                .toJson());
        QVERIFY2(sums.status == 200, sums.body.constData());
    }

    // The socket path's limit is in bytes and a password's minimum in characters, whatever the
    // locale: a folder whose path has many Swedish letters still starts, and a password of four
    // Swedish letters is too short under C as well.
    void lengthsDoNotFollowTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << "C";
        QTest::newRow("sv_SE") << "sv_SE.UTF-8";
    }
    void lengthsDoNotFollowTheLocale()
    {
        QFETCH(QString, locale);
        if (locale != "C" && !ownersCollation(locale))
            QSKIP("this machine lacks the locale (and localedef to make it)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Reachable by the database's service user when run as root, so the cluster lives in the folder.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeGroup | QFile::ExeOther));
        // 85 characters to the socket folder (data/db/sock), far more than 107 bytes to the socket.
        const QString data = dir.path() + u'/' + QString(85 - dir.path().size() - 9, QChar(0xe4));
        QVERIFY(QDir().mkpath(data));
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}, locale); });
        const Run started = start(data, locale);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));

        const Run tooShort = script({"create-user", TestBackend::uniqueEmail("short"), "--data", data}, locale,
                                    TELMORA_SOURCE_DIR, QStringLiteral("åäöå\n").toUtf8());
        QVERIFY(tooShort.exitCode != 0);
        QVERIFY2(tooShort.err.contains("at least 6 characters"), qPrintable(tooShort.err));
        const Run created = script({"create-user", TestBackend::uniqueEmail("swedish"), "--data", data}, locale,
                                   TELMORA_SOURCE_DIR, QStringLiteral("åäöåäö\n").toUtf8());
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
    }

    // A folder is named as its owner likes: blanks, quotes, a comma or a $ are letters of its
    // path, never words of a command, a connection string or a setting.
    void aFolderNamedAsAnOwnerLikesStarts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("blank") << "Mina böcker";
        QTest::newRow("apostrophe") << "Annas bok'föring";
        QTest::newRow("comma") << "Böcker, 2026";
        QTest::newRow("dollar") << "Kopia $HOME";
        QTest::newRow("double quote") << "\"Firman\"";
    }
    void aFolderNamedAsAnOwnerLikesStarts()
    {
        QFETCH(QString, name);
        const QString locale = qEnvironmentVariable("TELMORA_TEST_LOCALES").split(u',').contains("sv_SE.UTF-8")
                                   ? QStringLiteral("sv_SE.UTF-8")
                                   : QStringLiteral("C.UTF-8");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeGroup | QFile::ExeOther));
        const QString data = dir.filePath(name);
        QVERIFY(QDir().mkpath(data));
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}, locale); });
        Run started = start(data, locale);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const Run status = script({"status", "--data", data}, "C.UTF-8");
        QVERIFY2(status.exitCode == 0 && status.out.contains("PostgreSQL:  running"), qPrintable(status.out + status.err));

        BackendSql::Owner owner;
        const QByteArray file = "%PDF-1.4 kvitto";
        {
            const TestBackend backend(data + ".json");
            owner = BackendSql::createOwner(backend, "named");
            const auto uploaded = backend.request(
                "POST", "/storage/v1/object/bookkeeping-documents/" + owner.userID + "/kvitto.pdf",
                backend.apiHeaders(BackendSql::accessToken(backend, owner))
                    + TestBackend::Headers{{"Content-Type", "application/pdf"}},
                file);
            QVERIFY2(uploaded.status == 200, uploaded.body.constData());
        }
        QCOMPARE(script({"stop", "--data", data}, locale).exitCode, 0);
        started = start(data, locale);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const TestBackend backend(data + ".json");
        const QString token = BackendSql::accessToken(backend, owner);
        const auto businesses = backend.request("GET", "/rest/v1/businesses?select=id", backend.apiHeaders(token));
        QCOMPARE(businesses.status, 200);
        QCOMPARE(businesses.json().array().size(), 1);
        QCOMPARE(download(backend, token, owner.userID + "/kvitto.pdf"), file);
    }
};

QTEST_GUILESS_MAIN(tst_BackendLocale)
#include "tst_BackendLocale.moc"
