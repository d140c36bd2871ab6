/*
 * Checks how a JSON row becomes a BookkeepingTransaction and is written back. Id, business, date
 * and direction are required; the other columns tested here take a default when they are missing
 * or null. Amounts may arrive as numbers or as numeric text, but a value of a wrong kind still
 * fails. Nearly every test changes one column of the same minimal row.
 */
#include "TelmoraCore/Domain/BookkeepingTransaction.h"
#include "support/RowFixtures.h"

#include <QtTest>

using RowFixtures::failsAsDecoding;
using RowFixtures::json;

namespace {

// Holds just the four required columns. Adding another one would hide its default from
// minimalRowGetsTheDefaults.
const char* minimalRow = R"({"id": "t1", "business_id": "b1", "transaction_date": "2026-03-15",
    "direction": "money_out"})";

QJsonObject minimalWith(const QString& key, const QJsonValue& value) {
    return RowFixtures::withColumn(minimalRow, key, value);
}

} // namespace

class BookkeepingTransactionTest : public QObject {
    Q_OBJECT
private slots:
    void minimalRowGetsTheDefaults() {
        const auto transaction = BookkeepingTransaction::fromJson(json(minimalRow));
        // Starts from a default-constructed object, so the comparison shows that decoding and the
        // member initialisers agree on the defaults. The checks after it pin the values
        // themselves, which could otherwise change in both places unnoticed.
        BookkeepingTransaction expected;
        expected.id = "t1";
        expected.businessID = "b1";
        expected.transactionDate = "2026-03-15";
        expected.direction = MoneyDirection::moneyOut;
        QCOMPARE(transaction, expected);
        QCOMPARE(transaction.transactionType, QStringLiteral("manual"));
        QCOMPARE(transaction.currency, QStringLiteral("SEK"));
        QCOMPARE(transaction.description, QString());
        QCOMPARE(transaction.grossAmount, 0.0);
        QCOMPARE(transaction.counterpartyName, std::optional<QString>());
    }

    void lenientColumns_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        // Names the member to read back. QVariant lets one data column hold amounts, texts and the
        // direction, which is stored as an int.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        // The text "1250.00" must come out as the number 1250.0.
        QTest::newRow("gross as text")
            << "gross_amount" << QJsonValue("1250.00") << "gross" << QVariant(1250.0);
        QTest::newRow("gross as number") << "gross_amount" << QJsonValue(99.5) << "gross" << QVariant(99.5);
        QTest::newRow("net null") << "net_amount" << QJsonValue(QJsonValue::Null) << "net" << QVariant(0.0);
        QTest::newRow("vat absent") << "vat_amount" << QJsonValue(QJsonValue::Undefined) << "vat"
                                    << QVariant(0.0);
        // Decoding keeps all decimals: 12.3456 must not become 12.35.
        QTest::newRow("vat unrounded") << "vat_amount" << QJsonValue("12.3456") << "vat" << QVariant(12.3456);
        QTest::newRow("type null") << "transaction_type" << QJsonValue(QJsonValue::Null) << "type"
                                   << QVariant("manual");
        QTest::newRow("currency null")
            << "currency" << QJsonValue(QJsonValue::Null) << "currency" << QVariant("SEK");
        QTest::newRow("description null")
            << "description" << QJsonValue(QJsonValue::Null) << "description" << QVariant("");
        QTest::newRow("direction in")
            << "direction" << QJsonValue("money_in") << "direction" << QVariant(int(MoneyDirection::moneyIn));
    }
    void lenientColumns() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        const auto t = BookkeepingTransaction::fromJson(minimalWith(key, value));
        // Any field name not listed falls through to direction, so a row for another member needs
        // its own branch here.
        const QVariant actual = field == "gross"         ? QVariant(t.grossAmount)
                                : field == "net"         ? QVariant(t.netAmount)
                                : field == "vat"         ? QVariant(t.vatAmount)
                                : field == "type"        ? QVariant(t.transactionType)
                                : field == "currency"    ? QVariant(t.currency)
                                : field == "description" ? QVariant(t.description)
                                                         : QVariant(int(t.direction));
        QCOMPARE(actual, expected);
    }

    void failures_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        // Gives eight rows, four columns each absent and null, because a required column must fail
        // in both cases.
        for (const char* key : {"id", "business_id", "transaction_date", "direction"}) {
            QTest::addRow("%s absent", key) << key << QJsonValue(QJsonValue::Undefined);
            QTest::addRow("%s null", key) << key << QJsonValue(QJsonValue::Null);
        }
        // Direction has no fallback value: a shortened or differently capitalised text fails
        // instead of being guessed.
        QTest::newRow("direction in") << "direction" << QJsonValue("in");
        QTest::newRow("direction Money_In") << "direction" << QJsonValue("Money_In");
        QTest::newRow("gross as true") << "gross_amount" << QJsonValue(true);
        // Numeric text is accepted for amounts, but a word must fail and not count as 0.
        QTest::newRow("gross as a word") << "gross_amount" << QJsonValue("noll");
        // Null gives an empty description, but a number isn't converted to text.
        QTest::newRow("description as a number") << "description" << QJsonValue(5);
        QTest::newRow("currency as a number") << "currency" << QJsonValue(752);
    }
    void failures() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        const QJsonObject row = minimalWith(key, value);
        QVERIFY(failsAsDecoding([&] { BookkeepingTransaction::fromJson(row); }));
    }

    void equality() {
        const auto first =
            BookkeepingTransaction::fromJson(minimalWith("created_at", "2026-03-15T10:00:00.000Z"));
        const auto second =
            BookkeepingTransaction::fromJson(minimalWith("created_at", "2026-03-15T10:00:01.000Z"));
        // The rows differ by one second in created_at alone, so this column takes part in
        // equality.
        QVERIFY(!(first == second));
        // Writing and reading back must give an equal object, which requires toJson to keep
        // created_at as well.
        QVERIFY(first == BookkeepingTransaction::fromJson(first.toJson()));
    }

    void encoding() {
        const auto encoded = BookkeepingTransaction::fromJson(minimalWith("gross_amount", "125.5")).toJson();
        QCOMPARE(encoded.value("direction"), QJsonValue("money_out"));
        // The amount was read from the text "125.5" but is written as a JSON number, so the output
        // needn't match the input row.
        QCOMPARE(encoded.value("gross_amount"), QJsonValue(125.5));
        QCOMPARE(encoded.value("transaction_type"), QJsonValue("manual"));
        // Optional columns without a value are left out, not written as null. QVERIFY2 prints the
        // key that was wrongly present.
        for (const char* key : {"counterparty_name", "category_account_id", "payment_account_id",
                                "voucher_id", "receipt_id", "created_at"})
            QVERIFY2(!encoded.contains(key), key);
    }
};

QTEST_MAIN(BookkeepingTransactionTest)
#include "tst_BookkeepingTransaction.moc"
