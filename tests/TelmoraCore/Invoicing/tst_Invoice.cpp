/*
 * Checks how invoices and invoice lines are decoded from JSON rows, and what the decoded invoice
 * then reports: its shown status, its number label and its JSON form. Small helpers build a
 * minimal valid row and lay a test's own columns over it, so a table row states just what it
 * varies. Unknown words for status and supply type fall back to a value, whereas bad amounts,
 * wrong types and missing required columns raise a decoding error.
 */
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Invoicing/Invoice.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// Malformed JSON gives an empty object here, not a failure, so a typo in a literal would behave
// like a row with no extra columns.
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Extra columns win over the base ones because insert replaces an existing key. Columns can be
// added or changed this way but not removed, which is why the "no invoice date" row is written out
// in full.
QJsonObject invoiceRow(const QJsonObject& extra) {
    QJsonObject row{{"id", "i1"}, {"business_id", "b1"}, {"invoice_date", "2024-01-01"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        row.insert(it.key(), it.value());
    return row;
}

// The same overlay for a line; invoice_id is part of the base because a line does not decode
// without it.
QJsonObject lineRow(const QJsonObject& extra) {
    QJsonObject row{{"id", "l1"}, {"invoice_id", "i1"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        row.insert(it.key(), it.value());
    return row;
}

// True just for a TelmoraError of the decoding kind. A successful decode and another kind both
// give false, and an exception of another type passes through and fails the test.
bool failsToDecode(const QJsonObject& row, bool line = false) {
    try {
        if (line)
            InvoiceLine::fromJson(row);
        else
            Invoice::fromJson(row);
    } catch (const TelmoraError& error) {
        return error.kind() == TelmoraError::Kind::decoding;
    }
    return false;
}

} // namespace

class InvoiceTest : public QObject {
    Q_OBJECT
private slots:
    // A missing or null status means draft, while a word that is not recognised means sent. "SENT"
    // becomes sent by that fallback and not by ignoring case, as fromRaw in the last slot shows.
    void statusIsLenient_data() {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<InvoiceStatus>("status");
        QTest::newRow("missing") << QJsonObject() << InvoiceStatus::draft;
        QTest::newRow("null") << object(R"({"status":null})") << InvoiceStatus::draft;
        QTest::newRow("draft") << object(R"({"status":"draft"})") << InvoiceStatus::draft;
        QTest::newRow("paid") << object(R"({"status":"paid"})") << InvoiceStatus::paid;
        QTest::newRow("sent") << object(R"({"status":"sent"})") << InvoiceStatus::sent;
        QTest::newRow("capitals") << object(R"({"status":"SENT"})") << InvoiceStatus::sent;
        QTest::newRow("cancelled") << object(R"({"status":"cancelled"})") << InvoiceStatus::sent;
        QTest::newRow("empty") << object(R"({"status":""})") << InvoiceStatus::sent;
    }
    void statusIsLenient() {
        QFETCH(QJsonObject, extra);
        QFETCH(InvoiceStatus, status);
        QCOMPARE(Invoice::fromJson(invoiceRow(extra)).status, status);
    }

    void flexibleFields_data() {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<double>("subtotal");
        // The type of a value must match its column exactly, hence the qint64 casts in the rows; a
        // plain int would stop the test.
        QTest::addColumn<qint64>("number");
        QTest::newRow("text amount, text number") << object(R"({"subtotal":"1234.50","invoice_number":"12"})") << 1234.5
                                                  << qint64(12);
        // A fraction is cut off and not rounded: 12.9 gives 12. A null amount reads as 0.
        QTest::newRow("null amount, fraction number") << object(R"({"subtotal":null,"invoice_number":12.9})") << 0.0
                                                      << qint64(12);
        QTest::newRow("missing both") << QJsonObject() << 0.0 << qint64(0);
    }
    void flexibleFields() {
        QFETCH(QJsonObject, extra);
        QFETCH(double, subtotal);
        QFETCH(qint64, number);
        const Invoice invoice = Invoice::fromJson(invoiceRow(extra));
        QCOMPARE(invoice.subtotal, subtotal);
        QCOMPARE(invoice.invoiceNumber, number);
    }

    void rowsThatFail_data() {
        QTest::addColumn<QJsonObject>("row");
        // Missing or null amounts read as 0, but text that is no number must fail, so that a
        // damaged amount does not pass as zero.
        QTest::newRow("amount abc") << invoiceRow(object(R"({"subtotal":"abc"})"));
        QTest::newRow("no invoice date") << object(R"({"id":"i1","business_id":"b1"})");
        // The customer may be absent, but once the object is there its name is required.
        QTest::newRow("customer without name") << invoiceRow(object(R"({"customers":{"email":"a@b.se"}})"));
        // 1e30 lies far beyond the largest qint64, about 9.2e18, so it must be refused before
        // conversion.
        QTest::newRow("number out of range") << invoiceRow(object(R"({"invoice_number":1e30})"));
        QTest::newRow("notes a number") << invoiceRow(object(R"({"notes":5})"));
    }
    void rowsThatFail() {
        QFETCH(QJsonObject, row);
        QVERIFY(failsToDecode(row));
    }

    void embeddedCustomer() {
        QCOMPARE(Invoice::fromJson(invoiceRow(object(R"({"customers":null})"))).customer, std::nullopt);
        const Invoice invoice =
            Invoice::fromJson(invoiceRow(object(R"({"customers":{"name":"Kund AB","organization_number":"556"}})")));
        // The extra parentheses keep the commas inside the braces from being taken as separate
        // macro arguments. The email was not sent and stays empty.
        QCOMPARE(invoice.customer, (InvoiceCustomerSummary{"Kund AB", QString("556"), std::nullopt}));
    }

    void lineDecoding_data() {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<InvoiceSupplyType>("supply");
        QTest::newRow("missing") << QJsonObject() << InvoiceSupplyType::goods;
        // Matching is case-sensitive, so "Services" falls back to goods just as a missing value
        // does. "none" is a value of its own and not a fallback.
        QTest::newRow("Services") << object(R"({"supply_type":"Services"})") << InvoiceSupplyType::goods;
        QTest::newRow("other") << object(R"({"supply_type":"other"})") << InvoiceSupplyType::goods;
        QTest::newRow("services") << object(R"({"supply_type":"services"})") << InvoiceSupplyType::services;
        QTest::newRow("none") << object(R"({"supply_type":"none"})") << InvoiceSupplyType::none;
    }
    void lineDecoding() {
        QFETCH(QJsonObject, extra);
        QFETCH(InvoiceSupplyType, supply);
        const InvoiceLine line = InvoiceLine::fromJson(lineRow(extra));
        QCOMPARE(line.supplyType, supply);
        // The base line has neither description nor number, so these checks cover their defaults
        // in each row.
        QCOMPARE(line.description, QString());
        QCOMPARE(line.lineNo, qint64(0));
    }

    void lineWithTextAmounts() {
        const InvoiceLine line = InvoiceLine::fromJson(
            lineRow(object(R"({"line_no":"2","quantity":"1.5","unit_price":1000,"vat_rate":"0.25","total":1875})")));
        QCOMPARE(line.lineNo, qint64(2));
        QCOMPARE(line.quantity, 1.5);
        QCOMPARE(line.vatRate, 0.25);
        QCOMPARE(line.total, 1875.0);
        // Fails because invoice_id is missing; the second argument selects line decoding.
        QVERIFY(failsToDecode(object(R"({"id":"l1"})"), true));
    }

    void displayStatus_data() {
        QTest::addColumn<InvoiceStatus>("status");
        // A QJsonValue lets a row tell an empty due date from none at all, which a QString column
        // would blur.
        QTest::addColumn<QJsonValue>("due");
        QTest::addColumn<QString>("today");
        QTest::addColumn<InvoiceDisplayStatus>("shown");
        QTest::newRow("day after") << InvoiceStatus::sent << QJsonValue("2024-01-31") << "2024-02-01"
                                   << InvoiceDisplayStatus::overdue;
        // The due date itself still counts as in time: with 2024-01-31 due, overdue starts on
        // 2024-02-01.
        QTest::newRow("due today") << InvoiceStatus::sent << QJsonValue("2024-01-31") << "2024-01-31"
                                   << InvoiceDisplayStatus::sent;
        QTest::newRow("day before") << InvoiceStatus::sent << QJsonValue("2024-01-31") << "2024-01-30"
                                    << InvoiceDisplayStatus::sent;
        QTest::newRow("empty due") << InvoiceStatus::sent << QJsonValue("") << "2024-02-01"
                                   << InvoiceDisplayStatus::sent;
        QTest::newRow("no due") << InvoiceStatus::sent << QJsonValue() << "2024-02-01" << InvoiceDisplayStatus::sent;
        // Drafts and paid invoices keep their status however old the due date is; of the three, a
        // sent invoice alone can turn overdue.
        QTest::newRow("draft past due") << InvoiceStatus::draft << QJsonValue("2020-01-01") << "2024-02-01"
                                        << InvoiceDisplayStatus::draft;
        QTest::newRow("paid past due") << InvoiceStatus::paid << QJsonValue("2020-01-01") << "2024-02-01"
                                       << InvoiceDisplayStatus::paid;
    }
    void displayStatus() {
        QFETCH(InvoiceStatus, status);
        QFETCH(QJsonValue, due);
        QFETCH(QString, today);
        QFETCH(InvoiceDisplayStatus, shown);
        Invoice invoice;
        invoice.status = status;
        // A null value is no string, so dueDate keeps its unset state for the "no due" row.
        if (due.isString())
            invoice.dueDate = due.toString();
        // The day is passed in, so the result does not depend on the clock of the machine running
        // the test.
        QCOMPARE(invoice.displayStatus(today), shown);
    }

    void numberLabel_data() {
        QTest::addColumn<qint64>("number");
        QTest::addColumn<QString>("label");
        // Labels are padded with zeros to four digits, and a longer number is shown whole: 7 gives
        // "0007", 10000 stays "10000".
        QTest::newRow("0") << qint64(0) << "0000";
        QTest::newRow("7") << qint64(7) << "0007";
        QTest::newRow("9999") << qint64(9999) << "9999";
        QTest::newRow("10000") << qint64(10000) << "10000";
    }
    void numberLabel() {
        QFETCH(qint64, number);
        QFETCH(QString, label);
        Invoice invoice;
        invoice.invoiceNumber = number;
        QCOMPARE(invoice.numberLabel(), label);
    }

    void encodingLeavesAbsentOptionalsOut() {
        const Invoice invoice = Invoice::fromJson(invoiceRow(object(R"({"invoice_number":3,"status":"sent"})")));
        const QJsonObject json = invoice.toJson();
        // Absent optionals must be left out altogether, not written as null; on failure the key is
        // printed as the message.
        for (const char* key : {"customer_id", "due_date", "notes", "pdf_storage_path", "paid_at", "transaction_id",
                                "voucher_id", "customers"})
            QVERIFY2(!json.contains(key), key);
        QCOMPARE(json.value("status").toString(), QString("sent"));
        // Decoding the encoded form must give an equal invoice, so nothing that equality looks at
        // is lost on the way.
        QCOMPARE(Invoice::fromJson(json), invoice);
    }

    void labelsComeFromTheInvoicingTable() {
        // The Swedish words are written out here, so a changed or missing table entry fails the
        // test.
        QCOMPARE(label(InvoiceDisplayStatus::overdue), QString("Förfallen"));
        QCOMPARE(label(InvoiceSupplyType::services), QString("Tjänster"));
        QCOMPARE(fromRaw<InvoiceDisplayStatus>("overdue"), std::optional(InvoiceDisplayStatus::overdue));
        // fromRaw is strict and gives nothing for an unknown word; the fallback to sent belongs to
        // Invoice::fromJson.
        QCOMPARE(fromRaw<InvoiceStatus>("SENT"), std::nullopt);
    }
};

// A QCoreApplication is enough, since decoding and labels need no GUI.
QTEST_GUILESS_MAIN(InvoiceTest)
#include "tst_Invoice.moc"
