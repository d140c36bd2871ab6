/*
 * Checks two ways of writing a double as text. DoubleText::shortest keeps ".0" on whole numbers
 * and enough digits to read the same value back, while DoubleText::amount drops the decimals of
 * whole numbers and the sign of zero. Two tables pin the exact texts, including where each form
 * switches to an exponent and how it spells values that aren't finite, and roundTrips() parses the
 * text back.
 */
#include "TelmoraCore/Posting/DoubleText.h"

#include <QTest>

#include <cmath>
#include <limits>

class tst_DoubleText : public QObject {
    Q_OBJECT

private slots:
    void shortest_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("whole") << 200.0 << "200.0";
        QTest::newRow("cents") << 200.01 << "200.01";
        QTest::newRow("thousand") << 1000.0 << "1000.0";
        QTest::newRow("zero") << 0.0 << "0.0";
        // The sign of zero survives here, whereas amount() writes plain "0" for the same value.
        QTest::newRow("negative zero") << -0.0 << "-0.0";
        QTest::newRow("rate") << 0.25 << "0.25";
        QTest::newRow("six percent") << 0.06 << "0.06";
        QTest::newRow("sum of tenths") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("rate sum") << 0.1 + 0.02 << "0.12000000000000001";
        QTest::newRow("negative") << -99.99 << "-99.99";
        QTest::newRow("smallest plain") << 0.0001 << "0.0001";
        // Plain notation ends at 0.0001; below that the exponent is used, padded to two digits.
        QTest::newRow("small uses exponent") << 0.00001 << "1e-05";
        QTest::newRow("small with digits") << 0.000012345 << "1.2345e-05";
        // The largest value in this table that is still written out in full; 1e16 in the next row
        // already gets an exponent.
        QTest::newRow("2^53 plain") << 9007199254740992.0 << "9007199254740992.0";
        QTest::newRow("above 2^53") << 1e16 << "1e+16";
        QTest::newRow("large with digits") << 1.5e17 << "1.5e+17";
        QTest::newRow("huge") << 1e300 << "1e+300";
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "nan";
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << "inf";
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << "-inf";
    }

    void shortest() {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(DoubleText::shortest(value), expected);
    }

    void roundTrips() {
        // Besides ordinary amounts, the list holds a third, which has no finite binary or decimal
        // form, and the smallest and largest positive finite doubles.
        for (double value : {123.45, 0.1, 1.0 / 3.0, 98765.4321, 5e-324, 1.7976931348623157e308})
            QCOMPARE(DoubleText::shortest(value).toDouble(), value);
    }

    void amount_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("whole") << 1500.0 << "1500";
        QTest::newRow("negative whole") << -3.0 << "-3";
        QTest::newRow("negative zero") << -0.0 << "0";
        QTest::newRow("half") << 1500.5 << "1500.5";
        QTest::newRow("tenth") << 0.1 << "0.1";
        // This value doesn't fit in a 64-bit integer, so a whole number can't simply be cast to
        // one before printing. Full digits are used up to here, and 1e21 switches to an exponent.
        QTest::newRow("beyond 2^63") << 1e20 << "100000000000000000000";
        QTest::newRow("1e21 uses exponent") << 1e21 << "1e+21";
        QTest::newRow("tiny") << 0.0000001 << "1e-07";
        // The spellings differ from those of shortest(), which gives "nan", "inf" and "-inf", so
        // the two texts are not interchangeable.
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "NaN";
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << "Infinity";
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << "-Infinity";
    }

    void amount() {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(DoubleText::amount(value), expected);
    }
};

QTEST_APPLESS_MAIN(tst_DoubleText)
#include "tst_DoubleText.moc"
