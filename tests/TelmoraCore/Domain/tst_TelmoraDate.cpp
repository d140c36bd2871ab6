/*
 * Checks the conversions between moments, calendar days, the stored text such as 2026-03-05, the
 * Swedish display text and ISO timestamps. A moment gets its day from the local time zone, so the
 * expected values hold only when the process runs in Stockholm time, which initTestCase confirms.
 * Parsing is strict and reports failure through an empty optional, while displayString hands back
 * text it cannot parse. An invalid QDate or QDateTime in a table stands for input that must be
 * refused.
 */
#include "TelmoraCore/Domain/TelmoraDate.h"

#include <QTimeZone>
#include <QtTest>

// The tests run with TZ=Europe/Stockholm: local time is one hour ahead of UTC in winter, two
// in summer.
class TelmoraDateTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this slot before the others and skips them if it fails, so a wrong time zone
    // gives one clear failure instead of many puzzling ones.
    void initTestCase() {
        QCOMPARE(QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC).toLocalTime().time(), QTime(13, 0));
    }

    // A moment maps to the owner's own calendar day, so a booking just after local midnight
    // gets today's date, not yesterday's (and not last year's).
    void momentToStorageText_data() {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("expected");
        const QTimeZone stockholm("Europe/Stockholm");
        QTest::newRow("00:30 local on 1 January (23:30 UTC the day before)")
            << QDateTime(QDate(2026, 12, 31), QTime(23, 30), Qt::UTC) << "2027-01-01";
        QTest::newRow("00:30 local, written in the Stockholm zone")
            << QDateTime(QDate(2027, 1, 1), QTime(0, 30), stockholm) << "2027-01-01";
        QTest::newRow("23:59:59 local stays that day")
            << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59), stockholm) << "2026-12-31";
        QTest::newRow("00:00 local is the new day")
            << QDateTime(QDate(2026, 7, 1), QTime(0, 0), stockholm) << "2026-07-01";
        QTest::newRow("summer: 01:30 local is 23:30 UTC the day before")
            << QDateTime(QDate(2026, 6, 30), QTime(23, 30), Qt::UTC) << "2026-07-01";
        QTest::newRow("summer: 21:59 UTC is still 23:59 local")
            << QDateTime(QDate(2026, 6, 30), QTime(21, 59), Qt::UTC) << "2026-06-30";
        // 20:00 in New York is 00:00 UTC, as summer time has begun there, and 01:00 in Stockholm,
        // where it has not. The zone a moment is written in does not decide its day.
        QTest::newRow("a moment written in another zone")
            << QDateTime(QDate(2026, 3, 15), QTime(20, 0), QTimeZone("America/New_York")) << "2026-03-16";
        // The year is padded to four digits, which keeps the stored text at a fixed width.
        QTest::newRow("early year with leading zeros")
            << QDateTime(QDate(987, 2, 3), QTime(12, 0), Qt::UTC) << "0987-02-03";
    }
    void momentToStorageText() {
        QFETCH(QDateTime, moment);
        QFETCH(QString, expected);
        QCOMPARE(TelmoraDate::string(moment), expected);
    }

    void dayToStorageText() {
        QCOMPARE(TelmoraDate::string(QDate(2026, 3, 5)), QStringLiteral("2026-03-05"));
        // An invalid day or moment gives an empty text, which calendarDate in turn refuses.
        QCOMPARE(TelmoraDate::string(QDate()), QString());
        QCOMPARE(TelmoraDate::string(QDateTime()), QString());
    }

    // Neither the user's locale nor its calendar reaches the storage or the display text.
    void independentOfTheUsersLocale() {
        // Default-constructed, so it holds the default locale that was in force before the loop.
        const QLocale original;
        for (const QLocale& locale : {QLocale(QLocale::Thai, QLocale::Thailand),
                                      QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Japanese)}) {
            // Formatting through the default locale would, for example, give Arabic-Indic digits
            // under the Egyptian one.
            QLocale::setDefault(locale);
            QCOMPARE(TelmoraDate::string(QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC)),
                     QStringLiteral("2026-03-05"));
            QCOMPARE(TelmoraDate::calendarDate("2026-03-05"), std::optional(QDate(2026, 3, 5)));
            QCOMPARE(TelmoraDate::displayString("2026-03-05"), QStringLiteral("5 mars 2026"));
        }
        // The default locale is process-wide; without this line the Japanese one would stay in
        // force for the later tests.
        QLocale::setDefault(original);
    }

    void storageTextToDate_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("expected"); // invalid: does not parse
        QTest::newRow("plain") << "2026-03-15" << QDate(2026, 3, 15);
        QTest::newRow("leap day") << "2024-02-29" << QDate(2024, 2, 29);
        QTest::newRow("no leap day") << "2026-02-29" << QDate();
        QTest::newRow("month 13") << "2026-13-01" << QDate();
        QTest::newRow("day 0") << "2026-01-00" << QDate();
        QTest::newRow("empty") << "" << QDate();
        QTest::newRow("Swedish slash form") << "15/03/2026" << QDate();
        QTest::newRow("one-digit month") << "2026-3-15" << QDate();
        QTest::newRow("with time") << "2026-03-15T00:00:00Z" << QDate();
        QTest::newRow("leading space") << " 2026-03-15" << QDate();
        // In a regular expression a $ also matches before a final line break, so a pattern ending
        // in it would let this text through.
        QTest::newRow("trailing line break") << "2026-03-15\n" << QDate();
        // QChar::isDigit is true for these digits as well, so a check built on it would accept
        // them.
        QTest::newRow("non-ASCII digits") << QString::fromUtf8("٢٠٢٦-03-15") << QDate();
        // QDate has no year 0; year 1 follows year -1.
        QTest::newRow("year 0") << "0000-01-01" << QDate();
    }
    void storageTextToDate() {
        QFETCH(QString, text);
        QFETCH(QDate, expected);
        // The two parsers have to agree: a text is either refused by both or accepted by both.
        const auto day = TelmoraDate::calendarDate(text);
        const auto moment = TelmoraDate::date(text);
        if (!expected.isValid()) {
            QVERIFY(!day.has_value());
            QVERIFY(!moment.has_value());
            return;
        }
        QCOMPARE(*day, expected);
        // The start of that local day, which maps back to the same text.
        QCOMPARE(moment->toLocalTime(), QDateTime(expected, QTime(0, 0), Qt::LocalTime));
        QCOMPARE(TelmoraDate::string(*moment), text);
    }

    void roundTripsEveryDayOfAYearWithBothDaylightSavingChanges() {
        // addDays moves by calendar days, so the loop is not disturbed by the 23-hour day of 29
        // March or the 25-hour day of 25 October. Code that assumed a fixed offset from UTC could
        // land on a neighbouring date for part of the year.
        for (QDate day(2026, 1, 1); day.year() == 2026; day = day.addDays(1)) {
            const QString text = TelmoraDate::string(day);
            QCOMPARE(TelmoraDate::string(*TelmoraDate::date(text)), text);
            QCOMPARE(TelmoraDate::displayString(text), TelmoraDate::displayString(day));
        }
    }

    void displayText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("new year") << "2026-01-01"
                                  << "1 januari 2026";
        QTest::newRow("one-digit day") << "2026-03-05"
                                       << "5 mars 2026";
        QTest::newRow("end of year") << "2026-12-31"
                                     << "31 december 2026";
        // Text that is not a stored date comes back unchanged instead of being blanked or refused.
        QTest::newRow("not a date") << "idag"
                                    << "idag";
        QTest::newRow("slash form") << "31/12"
                                    << "31/12";
        QTest::newRow("empty") << ""
                               << "";
    }
    void displayText() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(TelmoraDate::displayString(text), expected);
    }

    void displayTextOfAMomentIsItsLocalDay() {
        // 23:30 UTC is 00:30 local time, already the next day and the next year.
        QCOMPARE(TelmoraDate::displayString(QDateTime(QDate(2026, 12, 31), QTime(23, 30), Qt::UTC)),
                 QStringLiteral("1 januari 2027"));
    }

    void isoTimestamps_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: refused
        const QDateTime moment(QDate(2026, 12, 17), QTime(4, 25, 53, 123), Qt::UTC);
        QTest::newRow("Z") << "2026-12-17T04:25:53.123Z" << moment;
        QTest::newRow("plus one hour") << "2026-12-17T05:25:53.123+01:00" << moment;
        // A negative offset is added to reach UTC: 23:55:53 on the 16th plus 4:30 is 04:25:53 on
        // the 17th.
        QTest::newRow("minus with minutes") << "2026-12-16T23:55:53.123-04:30" << moment;
        QTest::newRow("database form, six digits") << "2026-12-17T04:25:53.123456+00:00" << moment;
        // Digits past the third are cut off: .123999999 stays 123 ms, where rounding would give
        // 124 and miss the expected moment.
        QTest::newRow("nine digits") << "2026-12-17T04:25:53.123999999Z" << moment;
        // The digits are read as a decimal fraction, not as a count of milliseconds: .1 is 100 ms.
        QTest::newRow("one digit") << "2026-12-17T04:25:53.1Z"
                                   << QDateTime(QDate(2026, 12, 17), QTime(4, 25, 53, 100), Qt::UTC);
        // The fraction is mandatory and may have up to nine digits; none at all is refused just
        // like ten.
        QTest::newRow("no fraction") << "2026-12-17T04:25:53Z" << QDateTime();
        QTest::newRow("ten digits") << "2026-12-17T04:25:53.1234567890Z" << QDateTime();
        QTest::newRow("no zone") << "2026-12-17T04:25:53.123" << QDateTime();
        QTest::newRow("zone without colon") << "2026-12-17T04:25:53.123+0100" << QDateTime();
        QTest::newRow("space for T") << "2026-12-17 04:25:53.123Z" << QDateTime();
        // ISO 8601 has known 24:00 as the end of a day, and some parsers turn it into the next
        // midnight; here it is refused.
        QTest::newRow("hour 24") << "2026-12-17T24:00:00.000Z" << QDateTime();
        QTest::newRow("no such day") << "2026-02-30T04:25:53.123Z" << QDateTime();
        QTest::newRow("trailing line break") << "2026-12-17T04:25:53.123Z\n" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
    }
    void isoTimestamps() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = TelmoraDate::isoDate(text);
        if (!expected.isValid()) {
            QVERIFY(!parsed.has_value());
            return;
        }
        QVERIFY(parsed.has_value());
        // QDateTime compares the moments themselves, so the offset written in the text need not
        // survive parsing.
        QCOMPARE(*parsed, expected);
    }

    void isoTextOfAMoment() {
        const QDateTime local(QDate(2026, 12, 17), QTime(5, 25, 53, 120), Qt::LocalTime);
        // The fraction keeps three digits even when the last is 0. It cannot be left out, because
        // isoDate refuses a timestamp without one and the round trip below would fail.
        QCOMPARE(TelmoraDate::isoString(local), QStringLiteral("2026-12-17T04:25:53.120Z"));
        QCOMPARE(*TelmoraDate::isoDate(TelmoraDate::isoString(local)), local);
    }
};

QTEST_MAIN(TelmoraDateTest)
#include "tst_TelmoraDate.moc"
