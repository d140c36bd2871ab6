/*
 * Checks how a TelmoraError becomes the words a user reads, and which parts of an error count when
 * errors are compared. The tables in the slots ending in _data pair an error with its expected
 * result, and Qt Test runs the slot of the same name once per row. The plain errors come first,
 * then the same errors placed at a backend address, where the wording depends on whether that
 * address is this build's own backend, another port on this machine or somewhere else. The last
 * slots cover server refusals that may be shown as they stand, equality, and catching the error as
 * a std::exception.
 */
#include "TelmoraCore/Backend/URLComponents.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QtTest>

#include <optional>

// addColumn and QFETCH carry their values through Qt's meta-type system, so the error type is
// registered here. The macro has to stand outside namespaces and before the first template that
// uses the type.
Q_DECLARE_METATYPE(TelmoraError)

namespace {
// Expected texts are looked up by key in the table, so rewording an entry does not break a row.
// The keys are plain ASCII, which makes Latin-1 enough; Swedish text written out below goes
// through QString's UTF-8 constructor instead.
QString text(const char* key) {
    return L10n::string(QString::fromLatin1(key));
}
} // namespace

class TelmoraErrorTest : public QObject {
    Q_OBJECT
private slots:
    void userMessage_data() {
        QTest::addColumn<TelmoraError>("error");
        QTest::addColumn<QString>("expected");
        // Stands for raw text from the database. The 401, 403 and 503 rows carry it to show that
        // it is replaced, the 404, 409 and 0 rows to show that it comes through.
        const QString serverText = QStringLiteral("duplicate key value violates unique constraint");
        QTest::newRow("server 401") << TelmoraError::server(401, serverText) << text("error.sessionExpired");
        QTest::newRow("server 403") << TelmoraError::server(403, serverText) << text("error.accessDenied");
        // With and without a server message, the 5xx rows give the same general text.
        QTest::newRow("server 500") << TelmoraError::server(500) << text("error.serverUnavailable");
        QTest::newRow("server 503 hides its message")
            << TelmoraError::server(503, serverText) << text("error.serverUnavailable");
        // A status without wording of its own shows the server's message if there is one,
        // otherwise the general text. So 404 alone gives error.server, while 404 with serverText
        // gives serverText.
        QTest::newRow("server 404 without message") << TelmoraError::server(404) << text("error.server");
        QTest::newRow("server 404 with message") << TelmoraError::server(404, serverText) << serverText;
        QTest::newRow("server 409 with message") << TelmoraError::server(409, serverText) << serverText;
        // Numbers that are no HTTP status take the same path as 404: 0 with a message shows the
        // message, and -1 without one gives the general text.
        QTest::newRow("server 0 with message") << TelmoraError::server(0, serverText) << serverText;
        QTest::newRow("server negative without message") << TelmoraError::server(-1) << text("error.server");
        // The argument is an internal reason in English and must not reach the user.
        // deepLinkRejected("state") below follows the same rule.
        QTest::newRow("rejectedPayload")
            << TelmoraError::rejectedPayload("update requires a filter") << text("error.unexpectedResponse");
        // The expected text is the table entry as it stands, with no size filled in.
        QTest::newRow("fileTooLarge without the number")
            << TelmoraError::fileTooLarge(20971520) << text("error.fileTooLarge");
        QTest::newRow("unsupportedFileType shows its text")
            << TelmoraError::unsupportedFileType("Filtypen stöds inte.") << QString("Filtypen stöds inte.");
        QTest::newRow("deepLinkRejected")
            << TelmoraError::deepLinkRejected("state") << text("error.deepLinkRejected");
        QTest::newRow("keychain") << TelmoraError::keychain(-25308) << text("error.sessionStorage");
        QTest::newRow("posting shows its message") << TelmoraError::posting("Verifikationen balanserar inte.")
                                                   << QString("Verifikationen balanserar inte.");
        QTest::newRow("notAuthenticated")
            << TelmoraError::notAuthenticated() << text("error.notAuthenticated");
        QTest::newRow("sessionExpired") << TelmoraError::sessionExpired() << text("error.sessionExpired");
        QTest::newRow("accessDenied") << TelmoraError::accessDenied() << text("error.accessDenied");
        QTest::newRow("invalidCredentials")
            << TelmoraError::invalidCredentials() << text("error.invalidCredentials");
        QTest::newRow("emailNotConfirmed")
            << TelmoraError::emailNotConfirmed() << text("error.emailNotConfirmed");
        QTest::newRow("network") << TelmoraError::network() << text("error.network");
        QTest::newRow("decoding") << TelmoraError::decoding() << text("error.unexpectedResponse");
        QTest::newRow("fileUnreadable") << TelmoraError::fileUnreadable() << text("error.fileUnreadable");
        QTest::newRow("fileWriteFailed") << TelmoraError::fileWriteFailed() << text("error.fileWriteFailed");
        QTest::newRow("cancelled") << TelmoraError::cancelled() << text("error.cancelled");
        // Who holds the port, that nothing went there, and the ways to free it.
        QTest::newRow("portHeld by another user's program")
            << TelmoraError::portHeld(54321, "lisa")
            << QString("Porten 54321 på den här datorn, där Telmora når sin egen server, hålls av ett program som "
                       "användaren lisa kör. Därför skickades ingenting dit, varken inloggning eller uppgifter. Be lisa "
                       "eller datorns administratör att avsluta programmet så att porten blir ledig. Öppna sedan Telmora "
                       "igen så startas servern, eller starta den med scripts/backend start.");
        // Knowing the program's name changes two places: "ett program" becomes "programmet nc",
        // and the advice becomes to end nc oneself or ask lisa, instead of turning to lisa or the
        // administrator. These texts are written out because port, user and program are filled in.
        QTest::newRow("portHeld by a program the owner sees")
            << TelmoraError::portHeld(54321, "lisa", QString("nc"))
            << QString("Porten 54321 på den här datorn, där Telmora når sin egen server, hålls av programmet nc som "
                       "användaren lisa kör. Därför skickades ingenting dit, varken inloggning eller uppgifter. Avsluta "
                       "nc, eller be lisa göra det, så att porten blir ledig. Öppna sedan Telmora igen så startas "
                       "servern, eller starta den med scripts/backend start.");
        // The program on the port could not prove it is the owner's backend: nothing went there.
        QTest::newRow("backendUnproven")
            << TelmoraError::backendUnproven(54321)
            << QString("Programmet på port 54321 på den här datorn kunde inte visa att det är Telmoras egen server. "
                       "Därför skickades ingenting dit, varken inloggning eller uppgifter. Öppna Telmora igen så "
                       "startas servern, eller starta den med scripts/backend start.");
        QTest::newRow("noBackendCertificate") << TelmoraError::noBackendCertificate() << text("error.noBackendCertificate");
    }
    void userMessage() {
        QFETCH(TelmoraError, error);
        QFETCH(QString, expected);
        const QString message = error.userMessage();
        QCOMPARE(message, expected);
        // Every keyed text exists in the table: a bare key would reach the user otherwise.
        QVERIFY2(!message.startsWith(QStringLiteral("error.")), qPrintable(message));
        // An empty table entry would equal itself in the comparison above, so emptiness is checked
        // separately.
        QVERIFY(!message.isEmpty());
    }

    // A backend that does not answer, or answers that its database is gone, is said as where it
    // runs: this build's own on this machine with the way to start it, another port here as a
    // local server without that way, anywhere else as the internet. Only the origin is kept.
    void wordsOfABackendAway_data() {
        QTest::addColumn<TelmoraError>("error");
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("expected");
        // The port is taken from the built-in address so that the rows follow the build's
        // configuration; 80 is used if the address names none. With a port of 54321, "at" is
        // ":54321" and "other" is ":54322", the same machine but not this build's backend.
        const int port = TelmoraConfiguration::builtInSupabaseURL().port(80);
        const QString at = QStringLiteral(":%1").arg(port);
        const QString other = QStringLiteral(":%1").arg(port + 1);
        // This build's own scheme: https, the only one it speaks to a backend on this machine.
        const QString own = TelmoraConfiguration::builtInSupabaseURL().scheme() + "://";
        const TelmoraError network = TelmoraError::network();
        // The hint, not the status alone, tells a lost database from a server that is merely
        // unavailable. Compare the row "503 without the hint".
        const TelmoraError gone = TelmoraError::server(503, QStringLiteral("The database cannot be reached"),
                                                       QString::fromLatin1(databaseUnreachableHint));
        // Path and query are there to be dropped: the check in wordsOfABackendAway expects scheme,
        // host and port alone to remain.
        QTest::newRow("own, 127.0.0.1") << network << own + "127.0.0.1" + at + "/rest/v1/x?id=eq.1" << text("error.localBackendStopped");
        QTest::newRow("own, localhost") << network << own + "localhost" + at << text("error.localBackendStopped");
        // An IPv6 host needs brackets in a URL, or its colons would be read as the start of a
        // port.
        QTest::newRow("own, ::1") << network << own + "[::1]" + at << text("error.localBackendStopped");
        QTest::newRow("another port here") << network << own + "127.0.0.1" + other << text("error.localServerStopped");
        QTest::newRow("another port, localhost") << network << own + "localhost" + other << text("error.localServerStopped");
        QTest::newRow("hosted") << network << "https://project.example" << text("error.network");
        // The same port number is not enough: a neighbour on the local network is another machine
        // and gets the general network text.
        QTest::newRow("the local network") << network << "http://192.168.1.20" + at << text("error.network");
        QTest::newRow("not said where") << network << "" << text("error.network");
        // busy() gives a variant of the network error, worded differently on this machine; for a
        // hosted backend the text stays error.network.
        QTest::newRow("busy, own") << network.busy() << own + "127.0.0.1" + at << text("error.localBackendBusy");
        QTest::newRow("busy, another port here") << network.busy() << own + "127.0.0.1" + other << text("error.localServerBusy");
        QTest::newRow("busy, hosted") << network.busy() << "https://project.example" << text("error.network");
        // A server that answered 503 was reached, so busy() leaves its wording alone.
        QTest::newRow("busy is no server's answer") << TelmoraError::server(503).busy() << own + "127.0.0.1" + at
                                                   << text("error.serverUnavailable");
        // Only the build's own backend gets the local database text. Another port here shares its
        // wording with a hosted server, unlike the network error, which tells those two apart.
        QTest::newRow("database gone, own") << gone << own + "127.0.0.1" + at << text("error.localDatabaseUnreachable");
        QTest::newRow("database gone, another port") << gone << own + "127.0.0.1" + other << text("error.databaseUnreachable");
        QTest::newRow("database gone, hosted") << gone << "https://project.example" << text("error.databaseUnreachable");
        QTest::newRow("503 without the hint") << TelmoraError::server(503) << own + "127.0.0.1" + at << text("error.serverUnavailable");
        // The hint does not turn a 400 into a lost database; the server's own message is shown.
        QTest::newRow("the hint on a refusal") << TelmoraError::server(400, QStringLiteral("Fel"), QString::fromLatin1(databaseUnreachableHint))
                                            << own + "127.0.0.1" + at << QStringLiteral("Fel");
        QTest::newRow("a refusal stays") << TelmoraError::accessDenied() << own + "127.0.0.1" + at << text("error.accessDenied");
    }
    void wordsOfABackendAway() {
        QFETCH(TelmoraError, error);
        QFETCH(QString, backend);
        QFETCH(QString, expected);
        // The rows pair loopback hosts with the built-in port, which describes this build's own
        // backend only if that backend runs here. QSKIP in a table-driven test skips the current
        // row, so it is reached once per row.
        if (!URLComponents::isOnThisMachine(TelmoraConfiguration::builtInSupabaseURL()))
            QSKIP("this build talks to a backend on another machine");
        const TelmoraError placed = error.at(QUrl(backend));
        QCOMPARE(placed.userMessage(), expected);
        // Placing an error must not change its equality, so code that compares against a plain
        // TelmoraError::network() still matches after at().
        QVERIFY(placed == error);
        if (!backend.isEmpty())
            QCOMPARE(placed.backend(), std::optional<QUrl>(QUrl(backend).adjusted(QUrl::RemovePath | QUrl::RemoveQuery)));
        else
            QVERIFY(!placed.backend());
        // what() must not carry the address that at() stored.
        QVERIFY(!QByteArray(placed.what()).contains("127.0.0.1"));
    }

    void refusal_data() {
        QTest::addColumn<TelmoraError>("error");
        // An empty optional means that the error is not a refusal to be shown in the server's
        // words.
        QTest::addColumn<std::optional<QString>>("refusal");
        using T = std::optional<QString>;
        // Passed as the hint, this marks a message as written for the user.
        const QString mark = QStringLiteral("telmora.refusal");
        // Within this slot the name hides the text() lookup function above.
        const QString text = QStringLiteral("Räkenskapsåret 2025 är stängt.");
        const QString closed = QStringLiteral("Den här momsperioden är stängd för bokföring (2026-01-01 – 2026-03-31).");
        QTest::newRow("marked") << TelmoraError::server(400, text, mark) << T(text);
        QTest::newRow("marked conflict") << TelmoraError::server(409, text, mark) << T(text);
        // Recognised without the mark, from its wording: the row "unmarked Swedish" differs just
        // in its sentence and gives no refusal.
        QTest::newRow("closed VAT period unmarked") << TelmoraError::server(400, closed) << T(closed);
        QTest::newRow("other hint") << TelmoraError::server(400, text, QString("Double check")) << T();
        QTest::newRow("unmarked Swedish") << TelmoraError::server(400, text) << T();
        QTest::newRow("marked without text") << TelmoraError::server(400, std::nullopt, mark) << T();
        // Text made up of spaces counts as no text, even with the mark.
        QTest::newRow("marked blank text") << TelmoraError::server(400, QString("  "), mark) << T();
        // The mark does not override 401 and 403, which keep their session and access meanings.
        QTest::newRow("401 is never a refusal") << TelmoraError::server(401, text, mark) << T();
        QTest::newRow("403 is never a refusal") << TelmoraError::server(403, text, mark) << T();
        // A posting error shows its message to the user, yet it does not come from a server and so
        // is no refusal.
        QTest::newRow("posting text") << TelmoraError::posting(text) << T();
    }
    void refusal() {
        QFETCH(TelmoraError, error);
        QFETCH(std::optional<QString>, refusal);
        QCOMPARE(error.refusal(), refusal);
        // A refusal and the user message must agree, or two places could word the same error
        // differently.
        if (refusal)
            QCOMPARE(error.userMessage(), *refusal);
    }

    void equality() {
        QVERIFY(TelmoraError::server(404, QString("x")) == TelmoraError::server(404, QString("x")));
        QVERIFY(TelmoraError::server(404) == TelmoraError::server(404));
        QVERIFY(!(TelmoraError::server(404, QString("x")) == TelmoraError::server(404)));
        QVERIFY(!(TelmoraError::server(404) == TelmoraError::server(400)));
        QVERIFY(!(TelmoraError::server(404, QString("x")) == TelmoraError::server(404, QString("y"))));
        QVERIFY(!(TelmoraError::posting("x") == TelmoraError::unsupportedFileType("x")));
        // Both give the same words to the user, but equality looks at the kind and not at the
        // wording.
        QVERIFY(!(TelmoraError::sessionExpired() == TelmoraError::server(401)));
        QVERIFY(TelmoraError::fileTooLarge(10) == TelmoraError::fileTooLarge(10));
        QVERIFY(!(TelmoraError::keychain(1) == TelmoraError::keychain(2)));
        // The hint takes part in equality, unlike the backend address set by at().
        QVERIFY(!(TelmoraError::server(400, QString("x"), QString("h")) == TelmoraError::server(400, QString("x"))));
    }

    void thrownAndCaughtAsStdException() {
        try {
            throw TelmoraError::server(422, QString("bad input"));
        } catch (const std::exception& error) {
            const auto* telmora = dynamic_cast<const TelmoraError*>(&error);
            QVERIFY(telmora);
            QCOMPARE(telmora->kind(), TelmoraError::Kind::server);
            QCOMPARE(telmora->status(), 422);
            QCOMPARE(telmora->message(), std::optional<QString>("bad input"));
            QVERIFY(QByteArray(error.what()).contains("422"));
        }
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The .moc include has to
// follow the class because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TelmoraErrorTest)
#include "tst_TelmoraError.moc"
