/*
 * Checks how a receipt row is decoded from JSON and written back, and when a receipt may be
 * booked. The decoding tests start from minimalRow, add or replace one column through minimalWith,
 * and look at what Receipt::fromJson makes of it. The booking tests start from complete(), a
 * bookable input, spoil a field or more, and compare the answer of ReceiptValidation::validate
 * with a message key. Where a slot has a partner ending in _data, Qt Test runs it once per row of
 * that partner's table.
 */
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Receipt.h"
#include "support/RowFixtures.h"

#include <QtTest>

#include <limits>

using ReceiptValidation::BookingInput;
using RowFixtures::failsAsDecoding;
using RowFixtures::json;

namespace {

// Holds just the three columns that have no default: failures_data shows that a row lacking id or
// file_name, or with a null business_id, is refused.
const char* minimalRow = R"({"id": "r1", "business_id": "b1", "file_name": "kvitto.pdf"})";

QJsonObject minimalWith(const QString& key, const QJsonValue& value) {
    return RowFixtures::withColumn(minimalRow, key, value);
}

// The list fills BookingInput by position, so swapping two amounts would still compile. The values
// satisfy the sum rule, 100.00 + 25.00 = 125.00, so a row of validation_data that changes this
// input passes or fails because of its change alone.
BookingInput complete() {
    return {"u1/receipts/1-ab-kvitto.pdf",
            MoneyDirection::moneyOut,
            "2026-03-15",
            125.00,
            100.00,
            25.00,
            0.25,
            "cat"};
}

} // namespace

class ReceiptTest : public QObject {
    Q_OBJECT
private slots:
    // The whole-object comparison covers fields not listed here; the lines after it pin the values
    // themselves, because a wrong default shared by both objects would pass unseen.
    void minimalRowGetsTheDefaults() {
        const Receipt receipt = Receipt::fromJson(json(minimalRow));
        Receipt expected;
        expected.id = "r1";
        expected.businessID = "b1";
        expected.fileName = "kvitto.pdf";
        QCOMPARE(receipt, expected);
        QCOMPARE(receipt.fileSize, 0);
        QCOMPARE(receipt.status, QStringLiteral("draft"));
        QCOMPARE(receipt.mimeType, QString());
        QCOMPARE(receipt.storagePath, QString());
        QCOMPARE(receipt.grossAmount, std::optional<double>());
        QCOMPARE(receipt.direction, std::optional<MoneyDirection>());
    }

    void fileSize_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("text") << QJsonValue("2048") << qint64(2048);
        // The fraction is cut off, not rounded: rounding would give 2049.
        QTest::newRow("fraction") << QJsonValue(2048.7) << qint64(2048);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << qint64(0);
        QTest::newRow("large") << QJsonValue(qint64(20971520)) << qint64(20971520);
    }
    void fileSize() {
        QFETCH(QJsonValue, value);
        QFETCH(qint64, expected);
        QCOMPARE(Receipt::fromJson(minimalWith("file_size", value)).fileSize, expected);
    }

    // Absent has to stay apart from zero, since validate accepts a VAT rate of 0 but refuses a
    // missing one. Numeric text is read as a number, so "0.25" gives 0.25.
    void optionalAmountsStayAbsent() {
        const Receipt receipt = Receipt::fromJson(minimalWith("gross_amount", QJsonValue::Null));
        QCOMPARE(receipt.grossAmount, std::optional<double>());
        QCOMPARE(Receipt::fromJson(minimalWith("vat_rate", "0.25")).vatRate, std::optional<double>(0.25));
        QCOMPARE(Receipt::fromJson(minimalWith("direction", QJsonValue::Null)).direction,
                 std::optional<MoneyDirection>());
        QCOMPARE(Receipt::fromJson(minimalWith("direction", "money_in")).direction,
                 std::optional(MoneyDirection::moneyIn));
    }

    void failures_data() {
        QTest::addColumn<QString>("row");
        QTest::newRow("no id") << R"({"business_id": "b1", "file_name": "k.pdf"})";
        QTest::newRow("business null") << R"({"id": "r1", "business_id": null, "file_name": "k.pdf"})";
        QTest::newRow("no file name") << R"({"id": "r1", "business_id": "b1"})";
        QTest::newRow("gross with a comma") << R"({"id": "r1", "business_id": "b1", "file_name": "k.pdf",
                                                  "gross_amount": "125,00"})";
        QTest::newRow("direction out") << R"({"id": "r1", "business_id": "b1", "file_name": "k.pdf",
                                             "direction": "out"})";
        QTest::newRow("size as a word") << R"({"id": "r1", "business_id": "b1", "file_name": "k.pdf",
                                              "file_size": "stor"})";
        // 1e19 is a valid JSON number but lies above the largest qint64, about 9.22e18, so a plain
        // cast would have no defined result.
        QTest::newRow("size beyond 64 bits") << R"({"id": "r1", "business_id": "b1", "file_name": "k.pdf",
                                                   "file_size": 1e19})";
        QTest::newRow("size not a number") << R"({"id": "r1", "business_id": "b1", "file_name": "k.pdf",
                                                 "file_size": "nan"})";
    }
    void failures() {
        QFETCH(QString, row);
        // Parsing happens outside the lambda, so only Receipt::fromJson can supply the expected
        // failure.
        const QJsonValue value = json(row);
        QVERIFY(failsAsDecoding([&] { Receipt::fromJson(value); }));
    }

    void status_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("booked");
        QTest::newRow("booked") << "booked" << true;
        QTest::newRow("draft") << "draft" << false;
        // Status is free text in a row: "Booked" decodes without an error, does not match "booked"
        // exactly, and so counts as a draft.
        QTest::newRow("capital B") << "Booked" << false;
        QTest::newRow("empty") << "" << false;
    }
    void status() {
        QFETCH(QString, status);
        QFETCH(bool, booked);
        const Receipt receipt = Receipt::fromJson(minimalWith("status", status));
        QCOMPARE(receipt.isBooked(), booked);
        QCOMPARE(receipt.isDraft(), !booked);
    }

    // The enum conversion is stricter than the row: unknown text gives no value here, whereas
    // Receipt keeps it and treats it as a draft.
    void statusEnumeration() {
        QCOMPARE(fromRaw<ReceiptStatus>("Booked"), std::optional<ReceiptStatus>());
        QCOMPARE(fromRaw<ReceiptStatus>("booked"), std::optional(ReceiptStatus::booked));
        QCOMPARE(title(ReceiptStatus::draft), L10n::string("receipts.status.draft"));
        QVERIFY(title(ReceiptStatus::booked) != QStringLiteral("receipts.status.booked"));
    }

    // The size arrives as text and leaves as a number. An absent optional writes no key, which the
    // key count checks, so a new non-optional column changes that count.
    void encoding() {
        const QJsonObject encoded = Receipt::fromJson(minimalWith("file_size", "2048")).toJson();
        QCOMPARE(encoded.value("file_size"), QJsonValue(2048));
        QCOMPARE(encoded.value("status"), QJsonValue("draft"));
        QCOMPARE(encoded.keys().size(), 7); // the non-optional fields only
    }

    void validation_data() {
        QTest::addColumn<BookingInput>("input");
        QTest::addColumn<QString>("expectedKey"); // empty: bookable
        // Works on a fresh copy of complete() each time, so one row's change cannot leak into the
        // next.
        const auto with = [](auto change) {
            BookingInput input = complete();
            change(input);
            return input;
        };
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double infinity = std::numeric_limits<double>::infinity();
        QTest::newRow("complete") << complete() << "";
        // The sum is rounded, not its parts: 100.004 + 25.004 = 125.008 becomes 125.01 and differs
        // from 125.00. Rounding each part first would give 100.00 + 25.00 and match.
        QTest::newRow("sum rounds up past gross") << with([](auto& i) {
            i.netAmount = 100.004;
            i.vatAmount = 25.004;
        }) << "receipts.notReady";
        // The gross is rounded too: 125.005 becomes 125.01, which equals 100.00 + 25.01.
        QTest::newRow("gross rounds up to the sum") << with([](auto& i) {
            i.grossAmount = 125.005;
            i.vatAmount = 25.01;
        }) << "";
        QTest::newRow("sum rounds down to gross") << with([](auto& i) { i.vatAmount = 25.0049; }) << "";
        // Everything is missing, yet the answer names the file, so that check comes first.
        QTest::newRow("nothing at all") << BookingInput{} << "receipts.missingFile";
        QTest::newRow("blank path") << with([](auto& i) {
            i.storagePath = QStringLiteral(" \t\u00a0\u2003");
        }) << "receipts.missingFile";
        // Blankness covers the spaces and tab of the row above but not a line break;
        // QString::trimmed would strip "\n" as well and change this result.
        QTest::newRow("path of a line break passes") << with([](auto& i) { i.storagePath = "\n"; }) << "";
        // The answer is about the direction although an amount is bad as well, so the direction is
        // judged before the amounts.
        QTest::newRow("no direction before a negative VAT") << with([](auto& i) {
            i.direction.reset();
            i.vatAmount = -1;
        }) << "receipts.notReady";
        QTest::newRow("blank date") << with([](auto& i) { i.receiptDate = "  "; }) << "receipts.notReady";
        QTest::newRow("any date text") << with([](auto& i) { i.receiptDate = "idag"; }) << "";
        QTest::newRow("negative gross")
            << with([](auto& i) { i.grossAmount = -1; }) << "receipts.amountMissing";
        QTest::newRow("no net") << with([](auto& i) { i.netAmount.reset(); }) << "receipts.amountMissing";
        // Comparisons such as vat < 0 are false for NaN, so a range check alone would let it
        // through.
        QTest::newRow("VAT not a number")
            << with([&](auto& i) { i.vatAmount = nan; }) << "receipts.amountMissing";
        // Infinity equals infinity + 25, so the sum rule alone would accept these amounts; they
        // have to be refused for not being finite.
        QTest::newRow("infinite amounts") << with([&](auto& i) {
            i.grossAmount = infinity;
            i.netAmount = infinity;
        }) << "receipts.amountMissing";
        QTest::newRow("zero amounts") << with([](auto& i) {
            i.grossAmount = 0;
            i.netAmount = 0;
            i.vatAmount = 0;
        }) << "receipts.amountMissing";
        QTest::newRow("no gross") << with([](auto& i) { i.grossAmount.reset(); }) << "receipts.amountMissing";
        // The lower edge: 0.01 with a VAT of 0 is bookable, while three zeros are not.
        QTest::newRow("a cent is an amount") << with([](auto& i) {
            i.grossAmount = 0.01;
            i.netAmount = 0.01;
            i.vatAmount = 0;
        }) << "";
        QTest::newRow("rate 1") << with([](auto& i) { i.vatRate = 1; }) << "";
        QTest::newRow("rate 0") << with([](auto& i) { i.vatRate = 0; }) << "";
        // Both ends of the range 0 to 1 are allowed, with no tolerance beyond them.
        QTest::newRow("rate just above 1")
            << with([](auto& i) { i.vatRate = 1.0000001; }) << "receipts.notReady";
        QTest::newRow("rate below 0") << with([](auto& i) { i.vatRate = -0.0001; }) << "receipts.notReady";
        QTest::newRow("rate not a number") << with([&](auto& i) { i.vatRate = nan; }) << "receipts.notReady";
        QTest::newRow("no rate") << with([](auto& i) { i.vatRate.reset(); }) << "receipts.notReady";
        QTest::newRow("category of spaces")
            << with([](auto& i) { i.categoryID = "   "; }) << "receipts.notReady";
        QTest::newRow("category of a tab and a letter") << with([](auto& i) { i.categoryID = "\tx"; }) << "";
        QTest::newRow("no category") << with([](auto& i) { i.categoryID.reset(); }) << "receipts.notReady";
    }
    void validation() {
        QFETCH(BookingInput, input);
        QFETCH(QString, expectedKey);
        const auto message = ReceiptValidation::validate(input);
        if (expectedKey.isEmpty()) {
            QCOMPARE(message, std::optional<QString>());
            return;
        }
        QVERIFY(message.has_value());
        QCOMPARE(*message, L10n::string(expectedKey));
        // If the lookup handed back the key for a missing text, the comparison above would still
        // pass; this line rejects that.
        QVERIFY2(*message != expectedKey, "the message has a Swedish text");
    }
};

QTEST_MAIN(ReceiptTest)
#include "tst_Receipt.moc"
