/*
 * Pins down how single columns of a JSON row are read and written, and how a whole reply of rows
 * is decoded. RowReader is tried directly with required, optional and defaulted reads; after that
 * SupabaseRESTClient::decode turns the bytes of a reply into a list of Account or
 * BookkeepingTransaction. Calls that must fail are wrapped in a lambda and handed to
 * failsAsDecoding. The RowWriter test covers the opposite direction, from values to a JSON object.
 */
#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Domain/BookkeepingTransaction.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/MoneyDirection.h"
#include "TelmoraCore/Domain/RowReader.h"
#include "support/RowFixtures.h"

#include <QtTest>

using RowFixtures::failsAsDecoding;
using RowFixtures::json;

// The decoding classes every row shares, and replies of many rows.
class RowReaderTest : public QObject {
    Q_OBJECT
private slots:
    // Absent and null are the same to optional and withDefault: both give no value, or the
    // default.
    void classes() {
        const RowReader row(json(R"({"text": "a", "null": null, "flag": true, "number": 3, "Text": "b"})"));
        QCOMPARE(row.required<QString>("text"), QStringLiteral("a"));
        QCOMPARE(row.optional<QString>("absent"), std::optional<QString>());
        QCOMPARE(row.optional<QString>("null"), std::optional<QString>());
        QCOMPARE(row.withDefault<QString>("absent", "x"), QStringLiteral("x"));
        QCOMPARE(row.withDefault<QString>("null", "x"), QStringLiteral("x"));
        QCOMPARE(row.withDefault("flag", false), true);
        QCOMPARE(row.required<int>("number"), 3);
        // Keys match exactly.
        QCOMPARE(row.required<QString>("Text"), QStringLiteral("b"));
    }

    void failures_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("reading");
        // These names exist only in this function; failures() switches on the plain numbers 0 to
        // 5. A name inserted in the middle shifts the later ones and makes rows run the wrong
        // read, so both lists must change together.
        enum { requiredText, optionalText, defaultText, requiredBool, requiredInt, requiredDirection };
        QTest::newRow("required absent") << R"({})" << int(requiredText);
        QTest::newRow("required null") << R"({"k": null})" << int(requiredText);
        QTest::newRow("required text given a number") << R"({"k": 1})" << int(requiredText);
        QTest::newRow("optional text given a number") << R"({"k": 1})" << int(optionalText);
        // A default stands in for an absent or null value, not for one of the wrong type.
        QTest::newRow("default text given a boolean") << R"({"k": false})" << int(defaultText);
        QTest::newRow("boolean given a text") << R"({"k": "true"})" << int(requiredBool);
        QTest::newRow("boolean given a number") << R"({"k": 1})" << int(requiredBool);
        // An int column takes neither a fraction nor text, unlike the file size of Receipt, which
        // accepts both 2048.7 and "2048".
        QTest::newRow("integer given a fraction") << R"({"k": 1.5})" << int(requiredInt);
        QTest::newRow("integer given a text") << R"({"k": "1"})" << int(requiredInt);
        // 4294967296 is 2 to the power of 32, so a cast that kept the low 32 bits would quietly
        // give 0.
        QTest::newRow("integer beyond 32 bits") << R"({"k": 4294967296})" << int(requiredInt);
        QTest::newRow("direction in capitals") << R"({"k": "MONEY_IN"})" << int(requiredDirection);
        QTest::newRow("direction with a space") << R"({"k": "money in"})" << int(requiredDirection);
        QTest::newRow("direction as a number") << R"({"k": 0})" << int(requiredDirection);
    }
    void failures() {
        QFETCH(QString, row);
        QFETCH(int, reading);
        // Built outside the lambda, so a row that the constructor refused would not count as the
        // expected failure.
        const RowReader reader(json(row));
        QVERIFY(failsAsDecoding([&] {
            switch (reading) {
            case 0:
                reader.required<QString>("k");
                break;
            case 1:
                reader.optional<QString>("k");
                break;
            case 2:
                reader.withDefault<QString>("k", "x");
                break;
            case 3:
                reader.required<bool>("k");
                break;
            case 4:
                reader.required<int>("k");
                break;
            case 5:
                reader.required<MoneyDirection>("k");
                break;
            }
        }));
    }

    // The constructor itself refuses a list, a text and null, so a bad row is caught before a
    // column is asked for.
    void rowMustBeAnObject() {
        QVERIFY(failsAsDecoding([] { RowReader(json("[]")); }));
        QVERIFY(failsAsDecoding([] { RowReader(json("\"row\"")); }));
        QVERIFY(failsAsDecoding([] { RowReader(json("null")); }));
    }

    void moneyDirectionRawValues() {
        QCOMPARE(fromRaw<MoneyDirection>("money_out"), std::optional(MoneyDirection::moneyOut));
        QCOMPARE(fromRaw<MoneyDirection>("money_in"), std::optional(MoneyDirection::moneyIn));
        QCOMPARE(fromRaw<MoneyDirection>("Money_In"), std::optional<MoneyDirection>());
        QCOMPARE(toRaw(MoneyDirection::moneyIn), QStringLiteral("money_in"));
        // The order is checked too, moneyIn first. The extra parentheses keep the macro from
        // splitting the list at its comma.
        QCOMPARE(allCases<MoneyDirection>(), (QList{MoneyDirection::moneyIn, MoneyDirection::moneyOut}));
        QCOMPARE(title(MoneyDirection::moneyIn), L10n::string("bookkeeping.in"));
        QVERIFY(title(MoneyDirection::moneyOut) != QStringLiteral("bookkeeping.out"));
        QVERIFY(title(MoneyDirection::moneyIn) != title(MoneyDirection::moneyOut));
    }

    // Strict rows (accounts) and lenient rows (transactions): one bad row fails the whole
    // reply, whichever position it has; nothing is skipped.
    void oneBadRowFailsTheWholeReply_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expectedRows"); // -1: the reply fails
        const QByteArray account = R"({"id": "a1", "account_number": "1930", "name": "Företagskonto",
                                       "account_type": "asset", "account_class": 1, "active": true})";
        // Has the same columns as the good account except active, so that one gap is what fails
        // it: the column has no default.
        const QByteArray accountWithoutActive = R"({"id": "a2", "account_number": "1910", "name": "Kassa",
                                                    "account_type": "asset", "account_class": 1})";
        QTest::newRow("two good accounts") << "[" + account + "," + account + "]" << 2;
        // The wrapping is needed: a bare literal streamed into a row is stored as a QString and
        // would not match the QByteArray column.
        QTest::newRow("empty reply") << QByteArray("[]") << 0;
        QTest::newRow("bad account last") << "[" + account + "," + accountWithoutActive + "]" << -1;
        QTest::newRow("bad account first") << "[" + accountWithoutActive + "," + account + "]" << -1;
        QTest::newRow("an object, not a list") << account << -1;
        QTest::newRow("not JSON") << QByteArray("[{") << -1;
        // A reply without bytes is a failure, whereas "[]" is a valid list of 0 rows.
        QTest::newRow("empty body") << QByteArray() << -1;
        QTest::newRow("null element") << "[" + account + ", null]" << -1;
    }
    void oneBadRowFailsTheWholeReply() {
        QFETCH(QByteArray, body);
        QFETCH(int, expectedRows);
        if (expectedRows < 0) {
            QVERIFY(failsAsDecoding([&] { SupabaseRESTClient::decode<QList<Account>>(body); }));
            return;
        }
        QCOMPARE(SupabaseRESTClient::decode<QList<Account>>(body).size(), expectedRows);
    }

    void lenientRowsWithFlexibleNumbers_data() {
        QTest::addColumn<QByteArray>("secondAmount");
        QTest::addColumn<double>("expected"); // NaN: the reply fails
        // The amount is pasted into the reply as raw JSON, so the text cases carry their own
        // quotes: 1250.5 arrives as a number, "1250.00" as a string.
        QTest::newRow("number") << QByteArray("1250.5") << 1250.5;
        QTest::newRow("numeric text") << QByteArray("\"1250.00\"") << 1250.0;
        // A null amount becomes 0 here, whereas Receipt keeps a null gross_amount absent.
        QTest::newRow("null") << QByteArray("null") << 0.0;
        QTest::newRow("decimal comma") << QByteArray("\"1250,00\"") << qQNaN();
        QTest::newRow("boolean") << QByteArray("true") << qQNaN();
        // The text is not trimmed before the conversion, so a leading space makes it invalid.
        QTest::newRow("padded text") << QByteArray("\" 12\"") << qQNaN();
    }
    void lenientRowsWithFlexibleNumbers() {
        QFETCH(QByteArray, secondAmount);
        QFETCH(double, expected);
        // The first row is good in each case, so a failing reply shows that a bad second row also
        // discards the row before it.
        const QByteArray body = R"([
            {"id": "t1", "business_id": "b", "transaction_date": "2026-01-02", "direction": "money_in",
             "gross_amount": "100"},
            {"id": "t2", "business_id": "b", "transaction_date": "2026-01-03", "direction": "money_out",
             "gross_amount": )" +
                                secondAmount + "}]";
        // NaN is unequal to itself, so a comparison with == could not recognise the marker.
        if (qIsNaN(expected)) {
            QVERIFY(
                failsAsDecoding([&] { SupabaseRESTClient::decode<QList<BookkeepingTransaction>>(body); }));
            return;
        }
        const auto rows = SupabaseRESTClient::decode<QList<BookkeepingTransaction>>(body);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].grossAmount, 100.0);
        QCOMPARE(rows[1].grossAmount, expected);
    }

    void writerLeavesOutAbsentOptionals() {
        RowWriter writer;
        writer.write("text", QStringLiteral("a"));
        writer.write("direction", MoneyDirection::moneyOut);
        writer.writeIfPresent("absent", std::optional<QString>());
        writer.writeIfPresent("present", std::optional<double>(1.5));
        const QJsonObject object = writer.object();
        // QJsonObject returns its keys sorted, so the expected order is alphabetical, not the
        // order of writing. An empty optional leaves no key behind, not even one holding null.
        QCOMPARE(object.keys(), (QStringList{"direction", "present", "text"}));
        QCOMPARE(object.value("direction"), QJsonValue("money_out"));
        QCOMPARE(object.value("present"), QJsonValue(1.5));
    }
};

QTEST_MAIN(RowReaderTest)
#include "tst_RowReader.moc"
