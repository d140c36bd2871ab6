/*
 * Checks which text a user sees when a bookkeeping call fails. For a server error, statuses 401,
 * 403 and 500 settle the text whatever the message says; with the other statuses here the message
 * is translated from a known English phrase, shown as it stands if it has an accepted Swedish
 * opening, or replaced by a general text. Messages that carry a refusal code skip that filter. The
 * tests also cover errors wrapped in an exception_ptr, and which errors count as a lost sign-in.
 */
#include "TelmoraCore/Domain/BookkeepingDatabaseError.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Domain/VatPeriodRefusal.h"

#include <QtTest>

#include <stdexcept>

namespace {
// General texts are looked up by key, so those rows follow a change of wording, while the rows
// with Swedish literals pin the wording itself.
QString text(const char* key) {
    return L10n::string(QString::fromLatin1(key));
}
// Pads with x up to the given length and never cuts: "Momsperioden" has 12 characters, so a length
// of 299 adds 287. The length must be at least that of start for the result to have it.
QString withLength(const QString& start, qsizetype length) {
    return start + QString(length - start.size(), QLatin1Char('x'));
}
} // namespace

class BookkeepingDatabaseErrorTest : public QObject {
    Q_OBJECT
private slots:
    void serverFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("reversed") << 400 << "Voucher has already been reversed"
                                  << "Verifikationen är redan rättad.";
        // English phrases are matched without regard to case.
        QTest::newRow("reversed in capitals") << 400 << "VOUCHER HAS ALREADY BEEN REVERSED"
                                              << "Verifikationen är redan rättad.";
        QTest::newRow("voucher not found") << 404 << "voucher not found"
                                           << "Verifikationen finns inte längre.";
        // The phrase may stand anywhere in the message, here after "ERROR: ".
        QTest::newRow("voucher does not exist") << 400 << "ERROR: voucher does not exist"
                                                << "Verifikationen finns inte längre.";
        // The message gives two reasons. The balance text wins although "not authorized" comes
        // first in the message, so the order of the lookup table decides, not the position in the
        // text. Reordering that table can change what users see.
        QTest::newRow("table order decides")
            << 400 << "not authorized: unbalanced voucher"
            << "Verifikationen balanserar inte: debet och kredit måste vara lika.";
        QTest::newRow("two lines") << 400 << "a voucher needs at least two lines"
                                   << "En verifikation måste ha minst två konteringsrader.";
        QTest::newRow("inactive account") << 400 << "Account is inactive"
                                          << "Ett av kontona är inaktivt.";
        QTest::newRow("missing account") << 400 << "account does not exist"
                                         << "Ett av kontona finns inte i kontoplanen.";
        QTest::newRow("foreign account") << 400 << "account belongs to another business"
                                         << "Ett av kontona tillhör ett annat företag.";
        QTest::newRow("vat profile") << 400 << "Invalid VAT profile"
                                     << "Momsmallen gäller inte för företaget.";
        QTest::newRow("vat period") << 404 << "VAT period not found"
                                    << "Momsperioden finns inte.";
        QTest::newRow("not authorized") << 400 << "not authorized"
                                        << "Du har inte behörighet till företaget.";
        // From here on the messages are already Swedish and pass through unchanged because of how
        // they begin.
        QTest::newRow("own Swedish prefix") << 409 << "Momsperioden är redan stängd."
                                            << "Momsperioden är redan stängd.";
        QTest::newRow("closed period prefix") << 400 << "Den här momsperioden är stängd för bokföring."
                                              << "Den här momsperioden är stängd för bokföring.";
        QTest::newRow("fiscal year prefix") << 400 << "Räkenskapsåret är låst."
                                            << "Räkenskapsåret är låst.";
        QTest::newRow("booked prefix") << 400 << "Bokförda verifikationer kan inte ändras."
                                       << "Bokförda verifikationer kan inte ändras.";
        QTest::newRow("closing prefix") << 400 << "Gör bokslut först."
                                        << "Gör bokslut först.";
        // Unlike the English phrases, a Swedish opening must match in case: a small m is enough to
        // get the general text.
        QTest::newRow("prefix is case-sensitive")
            << 409 << "momsperioden är redan stängd." << text("error.server");
        QTest::newRow("unknown English text") << 422 << "check constraint violated" << text("error.server");
        // This row and the next fix the limit for unmarked messages: 299 characters are shown, 300
        // are replaced by the general text.
        QTest::newRow("299 characters shown")
            << 400 << withLength("Momsperioden", 299) << withLength("Momsperioden", 299);
        QTest::newRow("300 characters refused")
            << 400 << withLength("Momsperioden", 300) << text("error.server");
        // The words come from the "reversed" row, which is translated at status 400. At 500 the
        // status is decisive and the message isn't used.
        QTest::newRow("500 whatever the message")
            << 500 << "already been reversed" << text("error.serverUnavailable");
        // "Momsperioden" is an accepted opening, but a 403 still gives the access text.
        QTest::newRow("403 whatever the message") << 403 << "Momsperioden" << text("error.accessDenied");
        QTest::newRow("401") << 401 << "already been reversed" << text("error.sessionExpired");
    }
    void serverFailures() {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(BookkeepingDatabaseError::userMessage(TelmoraError::server(status, message)), expected);
    }

    void markedRefusalsPassAsWritten_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("any Swedish sentence") << 400 << "Verifikationen ligger i ett stängt räkenskapsår.";
        QTest::newRow("conflict status") << 409 << "Kvittot är redan bokfört.";
        // 300 characters would be refused without the refusal code, so this row shows that the
        // length limit doesn't apply to marked messages.
        QTest::newRow("longer than the unmarked limit") << 400 << withLength("Räkenskapsåret", 300);
    }
    void markedRefusalsPassAsWritten() {
        QFETCH(int, status);
        QFETCH(QString, message);
        QCOMPARE(BookkeepingDatabaseError::userMessage(TelmoraError::server(status, message, QString("telmora.refusal"))),
                 message);
    }

    void otherErrors() {
        using BookkeepingDatabaseError::userMessage;
        const QString refusal = QStringLiteral("Momsperioden måste granskas innan den kan stängas.");
        QCOMPARE(userMessage(VatPeriodRefusal(refusal)), refusal);
        QCOMPARE(userMessage(TelmoraError::decoding()), text("error.unexpectedResponse"));
        // A 404 with no message gets the general text; the status alone doesn't mean that a
        // voucher or period is missing.
        QCOMPARE(userMessage(TelmoraError::server(404)), text("error.server"));
        QCOMPARE(userMessage(TelmoraError::network()), text("error.network"));
        QCOMPARE(userMessage(std::runtime_error("boom")), text("error.server"));
        // The exception_ptr overload must find the same text as a direct call with the exception
        // it holds.
        QCOMPARE(userMessage(std::make_exception_ptr(VatPeriodRefusal(refusal))), refusal);
        // An int isn't derived from std::exception, so a handler for that base class alone would
        // let it escape.
        QCOMPARE(userMessage(std::make_exception_ptr(42)), text("error.server"));
        // A null pointer holds nothing to rethrow and must be handled before any attempt to do so;
        // it gets the general text.
        QCOMPARE(userMessage(std::exception_ptr()), text("error.server"));
    }

    void unicodeLengthCountsCharacters() {
        // 299 user-perceived characters written with combining accents are still under the limit.
        QString message = QStringLiteral("Momsperioden");
        // Each added "e" with its accent is one visible character but two UTF-16 units. The loop
        // adds 287 of them to the 12 plain letters: 299 characters, though size() is 586. A limit
        // based on size() would refuse this message.
        while (message.size() < 12 + 287 * 2)
            message += QStringLiteral("e\u0301");
        QCOMPARE(BookkeepingDatabaseError::serverMessage(message), std::optional<QString>(message));
    }

    void isUnauthorized() {
        using BookkeepingDatabaseError::isUnauthorized;
        QVERIFY(isUnauthorized(TelmoraError::server(401)));
        QVERIFY(isUnauthorized(TelmoraError::notAuthenticated()));
        QVERIFY(isUnauthorized(TelmoraError::sessionExpired()));
        // A 403 means access is denied to a known user, so it must not be treated like a lost
        // session.
        QVERIFY(!isUnauthorized(TelmoraError::server(403)));
        QVERIFY(!isUnauthorized(TelmoraError::accessDenied()));
        QVERIFY(!isUnauthorized(TelmoraError::server(500)));
        QVERIFY(!isUnauthorized(VatPeriodRefusal("x")));
        QVERIFY(isUnauthorized(std::make_exception_ptr(TelmoraError::sessionExpired())));
        // With no exception to look at, the answer is false rather than a crash.
        QVERIFY(!isUnauthorized(std::exception_ptr()));
    }
};

// Runs with a QCoreApplication only, so tests added here can't use GUI classes.
QTEST_GUILESS_MAIN(BookkeepingDatabaseErrorTest)
#include "tst_BookkeepingDatabaseError.moc"
