/*
 * Checks which text the user sees when an invoicing action fails. A failure is wrapped as an
 * exception pointer and given to the mapper with the task that was under way. The mapper keeps
 * texts already meant for the user, translates known server messages, and otherwise falls back to
 * a text for the task or the kind of failure. Expected texts are either written out in Swedish or
 * looked up by key.
 */
#include "TelmoraCore/Invoicing/InvoiceFailureMapper.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Invoicing/InvoiceMath.h"
#include "TelmoraCore/Posting/PostingFailureMapper.h"

#include <QtTest>
#include <stdexcept>

namespace {

using Task = InvoiceFailureMapper::Task;

// The mapper takes an exception pointer, so the error is wrapped without being thrown. Cases that
// name no task run as saveDraft, which is why error.saveDraft is the fallback they expect.
QString textOf(const TelmoraError& error, Task task = Task::saveDraft) {
    return InvoiceFailureMapper::message(std::make_exception_ptr(error), task);
}

// Looks the key up in the Invoicing table, while key() below uses the default table. The same key
// in the wrong table would compare against another text.
QString invoicing(const char* name) {
    return L10n::string(QString::fromLatin1(name), QStringLiteral("Invoicing"));
}

QString key(const char* name) {
    return L10n::string(QString::fromLatin1(name));
}

} // namespace

// QTest columns need the type known to Qt's meta-type system, and the macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(InvoiceFailureMapper::Task)

class InvoiceFailureMapperTest : public QObject {
    Q_OBJECT
private slots:
    void invoiceErrorsPassWordForWord() {
        QCOMPARE(InvoiceFailureMapper::message(std::make_exception_ptr(InvoiceError("Endast utkast kan skickas")), Task::send),
                 QString("Endast utkast kan skickas"));
    }

    void serverMessages_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("reversed, any case") << 400 << "Voucher A7 has ALREADY BEEN REVERSED"
                                            << "Verifikationen är redan rättad.";
        // The same sentence as above, but with status 500 it is not translated and the task's own
        // text is shown.
        QTest::newRow("reversed, 500") << 500 << "voucher has already been reversed" << invoicing("error.saveDraft");
        // The message holds two known phrases. The mapper's own order decides, not their place in
        // the message: "not authorized" comes first in the text, yet the unbalanced voucher is
        // reported.
        QTest::newRow("earlier pair wins") << 409 << "not authorized and unbalanced"
                                           << "Verifikationen balanserar inte: debet och kredit måste vara lika.";
        // A message that begins with "Fakturan" is taken as Swedish meant for the user. The match
        // is case-sensitive, as the next case shows.
        QTest::newRow("Swedish passes") << 400 << "Fakturan är redan betald" << "Fakturan är redan betald";
        QTest::newRow("lower-case f does not")
            << 400 << "fakturan är redan betald"
            << invoicing("error.saveDraft");
        // With a reason in the message, 401 is reported as missing permission. Without one,
        // otherErrors() expects the expired session instead.
        QTest::newRow("401 not authorized") << 401 << "not authorized" << "Du har inte behörighet till företaget.";
        // Database wording that matches no known phrase must not reach the user.
        QTest::newRow("duplicate key") << 409 << "duplicate key value violates unique constraint"
                                       << invoicing("error.saveDraft");
        // The account phrase decides, even though the message also mentions a foreign key.
        QTest::newRow("account missing") << 400 << "sales account does not exist or is inactive (foreign key)"
                                         << "Ett av kontona finns inte i kontoplanen.";
        // A payment of a line whose rate no Swedish sales profile has names the rate.
        QTest::newRow("no sales profile for the rate")
            << 409 << "invalid vat profile: no sales profile for the VAT rate 0.10"
            << "Fakturan kan inte bokföras: ingen momsmall passar en försäljning i Sverige med 10 % moms.";
        // The rate is cut from the end of the server's message and shown as a percentage, so 0.125
        // becomes "12,5 %" and 0.10 above becomes "10 %", without needless decimals.
        QTest::newRow("no sales profile for a rate with decimals")
            << 409 << "invalid vat profile: no sales profile for the VAT rate 0.125"
            << "Fakturan kan inte bokföras: ingen momsmall passar en försäljning i Sverige med 12,5 % moms.";
        // The same "invalid vat profile" opening, but another cause after the colon, must give
        // another text.
        QTest::newRow("another profile fault") << 409 << "invalid vat profile: profile belongs to another business"
                                               << "Momsmallen gäller inte för företaget.";
    }
    void serverMessages() {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(textOf(TelmoraError::server(status, message)), shown);
    }

    void serverRefusalsPassAsWritten() {
        // The third argument marks the message as a refusal written for the user, so it passes
        // unchanged although it contains an English word in brackets.
        QCOMPARE(textOf(TelmoraError::server(400, QString("Kunden (customer) saknas i företaget."),
                                             QString("telmora.refusal"))),
                 QString("Kunden (customer) saknas i företaget."));
        // This sentence passes without the marker as well, dates included.
        const QString closed = QStringLiteral("Den här momsperioden är stängd för bokföring (2026-01-01 – 2026-03-31).");
        QCOMPARE(textOf(TelmoraError::server(400, closed)), closed);
    }

    void otherErrors() {
        // Errors without a message are told apart by status alone; 400 says nothing more and falls
        // back to the task.
        QCOMPARE(textOf(TelmoraError::server(401)), key("error.sessionExpired"));
        QCOMPARE(textOf(TelmoraError::server(403)), key("error.accessDenied"));
        QCOMPARE(textOf(TelmoraError::server(504)), invoicing("error.timeout"));
        QCOMPARE(textOf(TelmoraError::server(400)), invoicing("error.saveDraft"));
        QCOMPARE(textOf(TelmoraError::network()), key("error.network"));
        // Sending to a backend on this machine that does not answer, or has lost its database.
        const QUrl here(QStringLiteral("http://127.0.0.1:1"));
        // The address added by at() changes the outcome: the same network error without it, three
        // lines up, gives the general network text.
        QCOMPARE(textOf(TelmoraError::network().at(here), Task::send), key("error.localServerStopped"));
        // Here the hint in the third argument decides, not the message "x". A plain 503 gets the
        // task's text in eachActionNamesItself().
        QCOMPARE(textOf(TelmoraError::server(503, QString("x"), QString::fromLatin1(databaseUnreachableHint)).at(here), Task::send),
                 key("error.databaseUnreachable"));
        QCOMPARE(textOf(TelmoraError::decoding()), TelmoraError::decoding().userMessage());
        QCOMPARE(textOf(TelmoraError::rejectedPayload("bad")), key("error.unexpectedResponse"));
        // An exception of a foreign type is shown as a network failure, and its own text is not
        // passed on.
        QCOMPARE(InvoiceFailureMapper::message(std::make_exception_ptr(std::runtime_error("cancelled")), Task::load),
                 key("error.network"));
    }

    // A failure the server gave no reason for names what the invoicing screen was doing, never
    // the posting of a business event.
    void eachActionNamesItself_data() {
        QTest::addColumn<Task>("task");
        QTest::addColumn<QString>("failed");
        QTest::addColumn<QString>("timedOut");
        // The list, the detail view and the PDF use one text for both failure and timeout. Saving,
        // sending, paying and deleting have a separate text for a timeout.
        QTest::newRow("list") << Task::load << invoicing("error.load") << invoicing("error.load");
        QTest::newRow("detail") << Task::detail << invoicing("error.detail") << invoicing("error.detail");
        QTest::newRow("draft saved") << Task::saveDraft << invoicing("error.saveDraft") << invoicing("error.timeout");
        QTest::newRow("sent") << Task::send << invoicing("error.send") << invoicing("error.timeout");
        QTest::newRow("paid") << Task::pay << invoicing("error.pay") << invoicing("error.timeout");
        QTest::newRow("draft deleted") << Task::deleteDraft << invoicing("error.deleteDraft") << invoicing("error.timeout");
        QTest::newRow("PDF") << Task::pdf << invoicing("error.pdf") << invoicing("error.pdf");
    }
    void eachActionNamesItself() {
        QFETCH(Task, task);
        QFETCH(QString, failed);
        QFETCH(QString, timedOut);
        // Three ways of giving no usable reason: no message, a general server message and an
        // unknown one. All must end in the text for the task.
        QCOMPARE(textOf(TelmoraError::server(503), task), failed);
        QCOMPARE(textOf(TelmoraError::server(500, QString("internal error")), task), failed);
        QCOMPARE(textOf(TelmoraError::server(409, QString("something unknown")), task), failed);
        QCOMPARE(textOf(TelmoraError::server(504), task), timedOut);
        // The comparisons above read both sides from the same table, so they cannot notice wrong
        // wording there. This looks at the looked-up texts themselves.
        for (const QString& shown : {failed, timedOut})
            QVERIFY2(!shown.contains(QStringLiteral("händelsen")), qPrintable(shown));
    }
};

QTEST_GUILESS_MAIN(InvoiceFailureMapperTest)
#include "tst_InvoiceFailureMapper.moc"
