// telmora-test: backend
// scripts/backend under the locales owners run it in: the migrations apply in the byte order of
// their names, so a fresh folder under sv_SE.UTF-8 or en_US.UTF-8 ends with exactly the schema
// of one under C, and lengths are counted the same way under every locale.
#include "support/TestBackend.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class tst_BackendLocale : public QObject {
    Q_OBJECT

    struct Run {
        int exitCode = -1;
        QString out, err;
    };
    // scripts/backend of the checkout at root, run under the locale (LANG and LC_ALL).
    static Run script(const QStringList& args, const QString& locale, const QString& root = TELMORA_SOURCE_DIR,
                      const QByteArray& input = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TELMORA_BUILD_DIR", TELMORA_BINARY_DIR);
        env.insert("LANG", locale);
        env.insert("LC_ALL", locale);
        p.setProcessEnvironment(env);
        p.start(root + "/scripts/backend", args);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(180000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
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

    QString gateway = QString(TELMORA_BINARY_DIR) + "/backend/gateway/telmora-backend";
    QString key;
    QString freshUnderC; // the schema of a fresh folder started under C

    // Starts the folder; the instance's env.json is written beside it.
    Run start(const QString& data, const QString& locale, const QString& root = TELMORA_SOURCE_DIR) const
    {
        return script({"start", "--data", data, "--port", "auto", "--ephemeral", "--gateway", gateway, "--key", key,
                       "--env-file", data + ".json"},
                      locale, root);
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
};

QTEST_GUILESS_MAIN(tst_BackendLocale)
#include "tst_BackendLocale.moc"
