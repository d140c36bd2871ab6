/*
 * Checks the handling of amounts held as doubles: rounding and summing to two decimals, reading
 * what a user typed, and writing it in Swedish form. Reading has two entrances, parse for the
 * amount alone and read for the reason of a refusal as well, with failureMessage turning that
 * reason into a text. The reader refuses doubtful input, yet it has to accept what format and
 * formatCurrency write, including their minus sign and no-break spaces. The read-back test holds
 * the two sides together, so a change to one may need a change to the other.
 */
#include "TelmoraCore/Domain/Money.h"

#include <QtTest>

#include <cmath>
#include <limits>

class MoneyTest : public QObject {
    Q_OBJECT
private slots:
    void round_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("expected");
        // 1.005 is stored slightly below its written value, and times 100 it comes out as
        // 100.49999999999999, so plain rounding would give 1.00. Money::round has to make up for
        // that error.
        QTest::newRow("1.005 up despite its binary value") << 1.005 << 1.01;
        QTest::newRow("2.675 up despite its binary value") << 2.675 << 2.68;
        QTest::newRow("half goes up") << 0.125 << 0.13;
        // -0.125 scales to -12.5, and the half goes up to -12; rounding away from zero would give
        // -0.13.
        QTest::newRow("negative half towards plus infinity") << -0.125 << -0.12;
        QTest::newRow("-1.005") << -1.005 << -1.0;
        QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << 0.3;
        QTest::newRow("already two decimals") << 1234.5 << 1234.5;
        QTest::newRow("zero") << 0.0 << 0.0;
        QTest::newRow("large amount") << 12345678.994 << 12345678.99;
    }
    void round() {
        QFETCH(double, value);
        QFETCH(double, expected);
        // QCOMPARE allows doubles a relative difference of about 1e-12, so binary noise passes but
        // a whole öre is caught even in the largest row.
        QCOMPARE(Money::round(value), expected);
    }

    void roundPassesNonFiniteThrough() {
        const double inf = std::numeric_limits<double>::infinity();
        QCOMPARE(Money::round(inf), inf);
        QCOMPARE(Money::round(-inf), -inf);
        QVERIFY(std::isnan(Money::round(std::numeric_limits<double>::quiet_NaN())));
        // Scaling overflows to infinity: the division brings back infinity, not a crash or NaN.
        QCOMPARE(Money::round(std::numeric_limits<double>::max()), inf);
    }

    void sum_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("expected");
        QTest::newRow("tenths") << QList<double>{0.1, 0.2, 0.3} << 0.6;
        QTest::newRow("empty") << QList<double>{} << 0.0;
        // Rounded once at the end: rounding each first would give 0.02.
        QTest::newRow("rounded once") << QList<double>{0.004, 0.004, 0.004} << 0.01;
        QTest::newRow("mixed signs") << QList<double>{100.0, -25.5, -74.5} << 0.0;
    }
    void sum() {
        QFETCH(QList<double>, values);
        QFETCH(double, expected);
        QCOMPARE(Money::sum(values), expected);
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("expected");
        QTest::newRow("ordinary spaces and kr") << "1 234,50 kr" << true << 1234.5;
        QTest::newRow("no-break space") << QString("1\u00A0234,50\u00A0kr") << true << 1234.5;
        // With a comma in the text, full stops are separators and are dropped: 1.234,50 becomes
        // 1234,50. Without one, as in the next row, the full stop is the decimal point.
        QTest::newRow("full stops as thousands") << "1.234,50" << true << 1234.5;
        QTest::newRow("full stop as decimal point") << "12.5" << true << 12.5;
        // A colon and a dash is a Swedish way to write an even amount, and is accepted as an
        // ending just as kr is.
        QTest::newRow("colon dash") << "100:-" << true << 100.0;
        QTest::newRow("negative with comma") << "-5,5" << true << -5.5;
        QTest::newRow("minus sign as the formatting writes it") << QString("\u22121\u00A0234,50") << true << -1234.5;
        QTest::newRow("narrow no-break space") << QString("12\u202F500") << true << 12500.0;
        QTest::newRow("surrounding blanks and newline") << "  42,10\n" << true << 42.1;
        QTest::newRow("one decimal") << "0,5" << true << 0.5;
        QTest::newRow("plus sign") << "+7" << true << 7.0;
        // A comma with three digits after it is a thousands separator or a typing slip:
        // never read as a rounded amount.
        QTest::newRow("comma present drops the full stop") << "1,234.50" << false << 0.0;
        // 1,005 could mean a thousand and five or just over one, so it is refused rather than
        // guessed.
        QTest::newRow("three decimals") << "1,005" << false << 0.0;
        QTest::newRow("exponent") << "1e3" << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("blank") << "  \t " << false << 0.0;
        QTest::newRow("kr alone") << "kr" << false << 0.0;
        QTest::newRow("letters") << "abc" << false << 0.0;
        // Lower-case kr is accepted as a unit; a currency code or a capital Kr stays in the text
        // and makes it no number.
        QTest::newRow("SEK stays") << "5 SEK" << false << 0.0;
        QTest::newRow("capital Kr stays") << "Kr 5" << false << 0.0;
        QTest::newRow("inf") << "inf" << false << 0.0;
        QTest::newRow("nan") << "nan" << false << 0.0;
        QTest::newRow("overflow to infinity") << "1e400" << false << 0.0;
        QTest::newRow("hex form") << "0x10" << false << 0.0;
        QTest::newRow("two commas") << "1,2,3" << false << 0.0;
        QTest::newRow("sign alone") << "-" << false << 0.0;
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(double, expected);
        const auto amount = Money::parse(text);
        // QCOMPARE leaves the function on a mismatch, so the amount below is dereferenced only
        // when it is there.
        QCOMPARE(amount.has_value(), valid);
        if (valid)
            QCOMPARE(*amount, expected);
    }

    // Why a text is no amount: each refusal has its own Swedish text, so the owner learns what
    // to type instead; a blank text is no refusal (the field decides whether it may be empty).
    void readNamesWhatIsWrong_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("message");
        // The failures go through the table as int, which needs no metatype declaration of its
        // own.
        const int exponent = int(Money::ParseFailure::exponent);
        const int decimals = int(Money::ParseFailure::tooManyDecimals);
        const int notANumber = int(Money::ParseFailure::notANumber);
        const QString exponentText = "Skriv beloppet med siffror utan exponent, till exempel 1000000 i stället för 1e6.";
        const QString decimalsText = "Ett belopp har högst två decimaler. Skriv tusental utan komma, till exempel 12 345.";
        const QString invalidText = "Beloppet är ogiltigt. Kontrollera beloppet och försök igen.";
        QTest::newRow("exponent") << "1e9" << exponent << exponentText;
        QTest::newRow("capital exponent with sign") << "2,5E+3" << exponent << exponentText;
        // The exponent is reported even though the value would overflow a double, so the message
        // still tells what to type instead.
        QTest::newRow("exponent past the double range") << "1e400" << exponent << exponentText;
        QTest::newRow("thousands typed with a comma") << "12,345" << decimals << decimalsText;
        QTest::newRow("three decimals with a point") << "0.125" << decimals << decimalsText;
        // Digits are counted as typed, so 12,500 is refused although its value, 12.5, would fit in
        // two decimals.
        QTest::newRow("trailing zero is a third decimal too") << "12,500 kr" << decimals << decimalsText;
        QTest::newRow("letters") << "abc" << notANumber << invalidText;
        QTest::newRow("letters with an e") << "tre" << notANumber << invalidText;
        QTest::newRow("nan") << "nan" << notANumber << invalidText;
        QTest::newRow("two commas") << "1,2,3" << notANumber << invalidText;
        // A blank text, no-break spaces included, has a failure of its own but no message.
        QTest::newRow("blank") << " \u00A0 " << int(Money::ParseFailure::blank) << QString();
    }
    void readNamesWhatIsWrong() {
        QFETCH(QString, text);
        QFETCH(int, failure);
        QFETCH(QString, message);
        const Money::Reading reading = Money::read(text);
        QVERIFY(!reading.amount);
        QCOMPARE(int(reading.failure), failure);
        QCOMPARE(Money::failureMessage(reading.failure).value_or(QString()), message);
    }

    // What the application writes it reads back, whatever the sign and size.
    void formattedAmountsReadBack_data() {
        QTest::addColumn<double>("value");
        QTest::newRow("negative") << -100.0;
        QTest::newRow("negative with grouping") << -1234567.89;
        QTest::newRow("positive with grouping") << 1234567.89;
        QTest::newRow("small negative") << -0.05;
        QTest::newRow("zero") << 0.0;
    }
    void formattedAmountsReadBack() {
        QFETCH(double, value);
        // The rows have at most two decimals, otherwise format would round and the comparison
        // fail. The negative ones pass only if the parser knows U+2212, the grouped ones only if
        // it drops U+00A0.
        QCOMPARE(Money::parse(Money::format(value)), std::optional<double>(value));
        QCOMPARE(Money::parse(Money::formatCurrency(value, "SEK")), std::optional<double>(value));
    }

    void format_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        // The separator between thousands is U+00A0; an ordinary space looks much the same in a
        // failure message but does not compare equal.
        QTest::newRow("grouping and comma") << 1234.5 << QString("1\u00A0234,50");
        QTest::newRow("zero") << 0.0 << QString("0,00");
        QTest::newRow("millions") << 1234567.5 << QString("1\u00A0234\u00A0567,50");
        QTest::newRow("negative uses the minus sign") << -1234.5 << QString("\u22121\u00A0234,50");
        QTest::newRow("small") << 0.05 << QString("0,05");
    }
    void format() {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(Money::format(value), expected);
    }

    void formatCurrency_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("kronor") << 1234.5 << "SEK" << QString("1\u00A0234,50\u00A0kr");
        QTest::newRow("zero") << 0.0 << "SEK" << QString("0,00\u00A0kr");
        QTest::newRow("negative") << -99.9 << "SEK" << QString("\u221299,90\u00A0kr");
        // SEK becomes kr while EUR stays as its code, in both cases after the amount and a
        // no-break space.
        QTest::newRow("another currency shows its code") << 10.0 << "EUR" << QString("10,00\u00A0EUR");
    }
    void formatCurrency() {
        QFETCH(double, value);
        QFETCH(QString, code);
        QFETCH(QString, expected);
        QCOMPARE(Money::formatCurrency(value, code), expected);
    }
};

QTEST_GUILESS_MAIN(MoneyTest)
#include "tst_Money.moc"
