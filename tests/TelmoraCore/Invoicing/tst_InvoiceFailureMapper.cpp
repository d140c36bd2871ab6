#include "TelmoraCore/Invoicing/InvoiceFailureMapper.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Invoicing/InvoiceMath.h"
#include "TelmoraCore/Posting/PostingFailureMapper.h"

#include <QtTest>
#include <stdexcept>

namespace {

QString textOf(const TelmoraError& error) {
    return InvoiceFailureMapper::message(std::make_exception_ptr(error));
}

QString key(const char* name) {
    return L10n::string(QString::fromLatin1(name));
}

} // namespace

class InvoiceFailureMapperTest : public QObject {
    Q_OBJECT
private slots:
    void invoiceErrorsPassWordForWord() {
        QCOMPARE(InvoiceFailureMapper::message(std::make_exception_ptr(InvoiceError("Endast utkast kan skickas"))),
                 QString("Endast utkast kan skickas"));
    }

    void serverMessages_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("reversed, any case") << 400 << "Voucher A7 has ALREADY BEEN REVERSED"
                                            << "Verifikationen är redan rättad.";
        QTest::newRow("reversed, 500") << 500 << "voucher has already been reversed" << key("posting.error.serverRetry");
        QTest::newRow("earlier pair wins") << 409 << "not authorized and unbalanced"
                                           << "Verifikationen balanserar inte: debet och kredit måste vara lika.";
        QTest::newRow("Swedish passes") << 400 << "Fakturan är redan betald" << "Fakturan är redan betald";
        QTest::newRow("lower-case f does not")
            << 400 << "fakturan är redan betald"
            << PostingFailureMapper::map(400, QString("fakturan är redan betald")).userMessage();
        QTest::newRow("401 not authorized") << 401 << "not authorized" << "Du har inte behörighet till företaget.";
        QTest::newRow("duplicate key") << 409 << "duplicate key value violates unique constraint"
                                       << key("posting.error.duplicate");
        QTest::newRow("account missing") << 400 << "sales account does not exist or is inactive (foreign key)"
                                         << "Ett av kontona finns inte i kontoplanen.";
        // A payment of a line whose rate no Swedish sales profile has names the rate.
        QTest::newRow("no sales profile for the rate")
            << 409 << "invalid vat profile: no sales profile for the VAT rate 0.10"
            << "Fakturan kan inte bokföras: ingen momsmall passar en försäljning i Sverige med 10 % moms.";
        QTest::newRow("no sales profile for a rate with decimals")
            << 409 << "invalid vat profile: no sales profile for the VAT rate 0.125"
            << "Fakturan kan inte bokföras: ingen momsmall passar en försäljning i Sverige med 12,5 % moms.";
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
        QCOMPARE(textOf(TelmoraError::server(400, QString("Kunden (customer) saknas i företaget."),
                                             QString("telmora.refusal"))),
                 QString("Kunden (customer) saknas i företaget."));
        const QString closed = QStringLiteral("Den här momsperioden är stängd för bokföring (2026-01-01 – 2026-03-31).");
        QCOMPARE(textOf(TelmoraError::server(400, closed)), closed);
    }

    void otherErrors() {
        QCOMPARE(textOf(TelmoraError::server(401)), key("error.sessionExpired"));
        QCOMPARE(textOf(TelmoraError::server(403)), key("error.accessDenied"));
        QCOMPARE(textOf(TelmoraError::server(504)), key("posting.error.timeout"));
        QCOMPARE(textOf(TelmoraError::server(400)), key("posting.error.generic"));
        QCOMPARE(textOf(TelmoraError::network()), key("error.network"));
        QCOMPARE(textOf(TelmoraError::decoding()), TelmoraError::decoding().userMessage());
        QCOMPARE(textOf(TelmoraError::rejectedPayload("bad")), key("error.unexpectedResponse"));
        QCOMPARE(InvoiceFailureMapper::message(std::make_exception_ptr(std::runtime_error("cancelled"))),
                 key("error.network"));
    }
};

QTEST_GUILESS_MAIN(InvoiceFailureMapperTest)
#include "tst_InvoiceFailureMapper.moc"
