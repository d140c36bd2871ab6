// telmora-test: backend
// A password is the one typed: create-user and set-password keep what standard input gave,
// or refuse it and keep nothing; the gateway compares what was sent, never a part of it. An
// address the command cannot take is refused before the password is asked for.
#include "support/BackendScript.h"
#include "support/TestBackend.h"

#include <QJsonObject>
#include <QtTest>

class tst_BackendPasswords : public QObject {
    Q_OBJECT

    TestBackend backend;
    QString data;

    BackendScript::Run script(const QStringList& args, const QByteArray& input) const
    {
        return BackendScript::run(args + QStringList{"--data", data}, {.input = input});
    }
    int signIn(const QString& email, const QString& password) const
    {
        const QByteArray body = QJsonDocument(QJsonObject{{"email", email}, {"password", password}}).toJson(QJsonDocument::Compact);
        return backend.request("POST", "/auth/v1/token?grant_type=password",
                               {{"apikey", backend.publishableKey().toUtf8()}, {"Content-Type", "application/json"}}, body)
            .status;
    }

private slots:
    void initTestCase() { data = qEnvironmentVariable("TELMORA_TEST_BACKEND_DIR") + "/data"; }

    void aPasswordIsTheOneTyped_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("why");    // what the refusal says; empty where it is kept
        QTest::addColumn<QStringList>("others"); // what must not sign in after it
        const QByteArray wide = QString(36, QChar(0xe5)).toUtf8(); // 36 å: 72 bytes
        for (const char* command : {"create-user", "set-password"}) {
            QTest::addRow("%s, a NUL byte", command)
                << command << QByteArray("a\0bcdefgh\n", 10) << "NUL" << QStringList{"a", QString::fromUtf8("a\0bcdefgh", 9)};
            QTest::addRow("%s, a carriage return before the line's end", command)
                << command << QByteArray("abcdefgh\r\n") << "carriage return" << QStringList{"abcdefgh", "abcdefgh\r"};
            QTest::addRow("%s, 73 bytes", command)
                << command << QByteArray(73, 'x') + "\n" << "72 bytes" << QStringList{QString(72, u'x'), QString(73, u'x')};
            QTest::addRow("%s, 72 bytes", command) << command << wide + "\n" << "" << QStringList{QString(35, QChar(0xe5))};
            QTest::addRow("%s, 74 bytes in 37 characters", command)
                << command << wide + "\xc3\xa5\n" << "72 bytes" << QStringList{QString::fromUtf8(wide), QString::fromUtf8(wide + "\xc3\xa5")};
        }
    }
    void aPasswordIsTheOneTyped()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, input);
        QFETCH(QString, why);
        QFETCH(QStringList, others);
        const QString email = TestBackend::uniqueEmail("password");
        const QString before = "ursprung-123";
        if (command == "set-password")
            QVERIFY(!backend.createUser(email, before).isEmpty());
        const BackendScript::Run run = script({command, email}, input);
        const QString typed = QString::fromUtf8(input.chopped(1));
        if (why.isEmpty()) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QCOMPARE(signIn(email, typed), 200);
        } else {
            QVERIFY2(run.exitCode != 0, qPrintable(run.out));
            QVERIFY2(run.err.contains("backend: ") && run.err.contains(why)
                         && run.err.contains(command == "create-user" ? "no user was made" : "no password was changed"),
                     qPrintable(run.err));
            // Nothing kept: the user is not there, or keeps the password it had.
            if (command == "set-password")
                QCOMPARE(signIn(email, before), 200);
            else
                QVERIFY(backend.exec("select 1 from auth.users where lower(email) = lower($1)", {email}).isEmpty());
        }
        for (const QString& other : others)
            QCOMPARE(signIn(email, other), 400);
    }

    // The gateway compares the whole password sent: one with a NUL byte in it is no other
    // password's first part.
    void signingInComparesTheWholePassword()
    {
        const QString email = TestBackend::uniqueEmail("nul");
        QVERIFY(!backend.createUser(email, "abcdefgh").isEmpty());
        QCOMPARE(signIn(email, "abcdefgh"), 200);
        QCOMPARE(signIn(email, QString::fromUtf8("abcdefgh\0xyz", 12)), 400);
        QCOMPARE(signIn(email, QString::fromUtf8("abcdefgh\0", 9)), 400);
    }

    // What the command cannot do for the address is said before any password is read: the
    // input here is one it would refuse, which it never gets to.
    void theAddressIsRefusedFirst_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("says");
        QTest::newRow("create-user, an address that has a user") << "create-user" << "already exists";
        QTest::newRow("set-password, an address without a user") << "set-password" << "no user with this e-mail";
    }
    void theAddressIsRefusedFirst()
    {
        QFETCH(QString, command);
        QFETCH(QString, says);
        const QString email = TestBackend::uniqueEmail("first");
        if (command == "create-user")
            QVERIFY(!backend.createUser(email.toUpper(), "ursprung-123").isEmpty());
        const BackendScript::Run run = script({command, email}, "kort\n");
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains(says) && !run.err.contains("at least 6 characters"), qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(tst_BackendPasswords)
#include "tst_BackendPasswords.moc"
