/*
 * Checks the reading of numbers that a row may hold either as JSON numbers or as texts, first
 * through FlexibleDouble itself and then through the keyed functions of RowReader. The direct
 * reading turns null into zero and accepts C spellings of a double, hexadecimal and infinity among
 * them, but no surrounding blanks or decimal comma. The integer reading adds a range check and
 * cuts off the fraction, so a value can be a good double and still fail as an integer.
 */
#include "TelmoraCore/Domain/FlexibleDouble.h"
#include "TelmoraCore/Domain/RowReader.h"
#include "support/RowFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <limits>

using RowFixtures::failsAsDecoding;
using RowFixtures::json;

class FlexibleDoubleTest : public QObject {
    Q_OBJECT
private slots:
    void reads_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<double>("expected");
        // Inputs are JSON source, so a row with inner quotes is a text and one without is a number
        // or null.
        QTest::newRow("null") << "null" << 0.0;
        QTest::newRow("number") << "12" << 12.0;
        QTest::newRow("fraction number") << "-3.25" << -3.25;
        QTest::newRow("text decimal") << "\"12.50\"" << 12.5;
        QTest::newRow("text exponent") << "\"1e3\"" << 1000.0;
        QTest::newRow("text negative") << "\"-0.5\"" << -0.5;
        QTest::newRow("text plus sign") << "\"+7\"" << 7.0;
        QTest::newRow("text leading point") << "\".5\"" << 0.5;
        QTest::newRow("text hexadecimal") << "\"0x10\"" << 16.0;
        QTest::newRow("text infinity") << "\"inf\"" << std::numeric_limits<double>::infinity();
        // Overflow is not an error here; the integer reading is what turns infinity into a failed
        // row.
        QTest::newRow("text too large reads as infinity")
            << "\"1e999\"" << std::numeric_limits<double>::infinity();
    }
    void reads() {
        QFETCH(QString, input);
        QFETCH(double, expected);
        QCOMPARE(FlexibleDouble::fromJson(json(input)).value, expected);
    }

    void readsNotANumberText() { QVERIFY(std::isnan(FlexibleDouble::fromJson(json("\"nan\"")).value)); }

    void refuses_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("leading space") << "\" 12\"";
        QTest::newRow("leading tab") << "\"\\t12\"";
        QTest::newRow("trailing space") << "\"12 \"";
        QTest::newRow("trailing line break") << "\"12\\n\"";
        QTest::newRow("empty text") << "\"\"";
        QTest::newRow("decimal comma") << "\"12,5\"";
        QTest::newRow("word") << "\"abc\"";
        QTest::newRow("currency suffix") << "\"12 kr\"";
        // A conversion that stops at the first NUL would read this as 1, so the whole text has to
        // be examined.
        QTest::newRow("embedded nul") << "\"1\\u00002\"";
        QTest::newRow("arabic-indic digits") << "\"\\u0661\\u0662\"";
        QTest::newRow("boolean") << "true";
        QTest::newRow("object") << "{}";
        QTest::newRow("array") << "[1]";
    }
    void refuses() {
        QFETCH(QString, input);
        const QJsonValue value = json(input);
        QVERIFY(failsAsDecoding([&] { FlexibleDouble::fromJson(value); }));
    }

    void comparesByValue() {
        QVERIFY(FlexibleDouble{1.5} == FlexibleDouble{1.5});
        QVERIFY(FlexibleDouble{1} < FlexibleDouble{2});
        QVERIFY(FlexibleDouble{2} >= FlexibleDouble{2});
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(!(FlexibleDouble{nan} == FlexibleDouble{nan}));
        QCOMPARE(FlexibleDouble{12.5}.toJson(), QJsonValue(12.5));
    }

    // The keyed readings: absent and null are decided before FlexibleDouble is asked.
    void keyedReadings() {
        const RowReader row(json(R"({"text": "7", "null": null, "fraction": 2048.9, "negative": "-3.7",
                                     "intText": "512"})"));
        QCOMPARE(row.decodeFlexibleDoubleIfPresent("absent"), std::optional<double>());
        QCOMPARE(row.decodeFlexibleDoubleIfPresent("null"), std::optional<double>());
        QCOMPARE(row.decodeFlexibleDoubleIfPresent("text"), std::optional<double>(7.0));
        // Without IfPresent, absent and null both become zero, so a caller that must tell them
        // from a real zero needs the other form.
        QCOMPARE(row.decodeFlexibleDouble("absent"), 0.0);
        QCOMPARE(row.decodeFlexibleDouble("null"), 0.0);
        // The fraction is cut off towards zero: 2048.9 gives 2048 and -3.7 gives -3, where
        // rounding down would give -4.
        QCOMPARE(row.decodeFlexibleIntIfPresent("fraction"), std::optional<qint64>(2048));
        QCOMPARE(row.decodeFlexibleIntIfPresent("negative"), std::optional<qint64>(-3));
        QCOMPARE(row.decodeFlexibleIntIfPresent("intText"), std::optional<qint64>(512));
        QCOMPARE(row.decodeFlexibleIntIfPresent("null"), std::optional<qint64>());
    }

    // A number that has no 64-bit integer fails the row instead of wrapping around.
    void integerReadingRefusesWhatDoesNotFit_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("nan") << "\"nan\"";
        QTest::newRow("infinity") << "\"inf\"";
        QTest::newRow("negative infinity") << "\"-infinity\"";
        // 2^63 is one above the largest qint64. Converting that maximum to double rounds it up to
        // 2^63, so a check written as greater than the maximum would let this value through.
        QTest::newRow("2^63") << "9223372036854775808";
        QTest::newRow("huge") << "\"1e300\"";
        QTest::newRow("below -2^63") << "\"-9.3e18\"";
    }
    void integerReadingRefusesWhatDoesNotFit() {
        QFETCH(QString, input);
        const RowReader row(json("{\"n\": " + input + "}"));
        QVERIFY(failsAsDecoding([&] { row.decodeFlexibleIntIfPresent("n"); }));
    }

    void integerReadingKeepsTheEdgesOfTheRange() {
        // The low edge, -2^63, is exact as a double. The other number is 2^53 + 1, which a double
        // cannot hold, so the test asks only that a value comes back and not which.
        const RowReader row(json(R"({"low": "-9223372036854775808", "high": 9007199254740993})"));
        QCOMPARE(row.decodeFlexibleIntIfPresent("low"),
                 std::optional<qint64>(std::numeric_limits<qint64>::min()));
        // The largest doubles below 2^63 still fit.
        QVERIFY(row.decodeFlexibleIntIfPresent("high").has_value());
    }
};

QTEST_MAIN(FlexibleDoubleTest)
#include "tst_FlexibleDouble.moc"
