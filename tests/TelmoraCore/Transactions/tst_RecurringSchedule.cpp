/*
 * Checks the calendar arithmetic behind recurring templates and the JSON form of the templates
 * themselves. Days are texts of the form year-month-day: parse() splits and validates them,
 * nextDate() steps by whole months, and advance() decides whether to step at all and whether the
 * template remains active. Comparing days as text works because year, month and day have fixed
 * widths, and several rows cover texts that break this form. Decoding leaves dates unchecked, so a
 * bad one is first refused by the schedule.
 */
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Transactions/RecurringSchedule.h"
#include "TelmoraCore/Transactions/RecurringTemplate.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Lets the enum be stored in a QVariant and so serve as a data column. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(RecurringFrequency)

namespace {

// Holds just the eight keys a row cannot do without. Direction, amount, frequency and active flag
// are left out so that their defaults can be seen.
QJsonObject templateRow() {
    return QJsonDocument::fromJson(R"({"id": "t-1", "business_id": "b-1", "description": "Hyra",
        "vat_profile_id": "vp-1", "category_account_id": "acc-5010", "payment_account_id": "acc-1930",
        "start_date": "2024-01-01", "next_execution_date": "2024-03-15"})")
        .object();
}

std::optional<QString> none() { return std::nullopt; }

} // namespace

class RecurringScheduleTest : public QObject {
    Q_OBJECT

private slots:
    void nextDate_data() {
        QTest::addColumn<QString>("after");
        QTest::addColumn<RecurringFrequency>("frequency");
        QTest::addColumn<QString>("expected");
        using F = RecurringFrequency;
        QTest::newRow("leap February") << "2024-01-31" << F::monthly << "2024-02-29";
        QTest::newRow("common February") << "2023-01-31" << F::monthly << "2023-02-28";
        // The original day is not remembered: 31 January leads to 28 February, and from there to
        // 28 March, not back to the 31st.
        QTest::newRow("shortened day stays short") << "2023-02-28" << F::monthly << "2023-03-28";
        QTest::newRow("leap day yearly") << "2024-02-29" << F::yearly << "2025-02-28";
        // Three months on from 30 November would be 30 February, so the day is cut to the last one
        // of the target month.
        QTest::newRow("quarter into February") << "2024-11-30" << F::quarterly << "2025-02-28";
        QTest::newRow("year end monthly") << "2024-12-15" << F::monthly << "2025-01-15";
        QTest::newRow("quarter over year end") << "2024-10-31" << F::quarterly << "2025-01-31";
        QTest::newRow("2028 is a leap year") << "2028-01-31" << F::monthly << "2028-02-29";
        QTest::newRow("plain step") << "2026-10-01" << F::monthly << "2026-11-01";
        // Each piece is read as a number, and a plus sign takes the place of the leading zero:
        // "+1" has the required two characters and means January.
        QTest::newRow("month written +1") << "2024-+1-31" << F::monthly << "2024-02-29";
        // Written with four digits so that the template can advance again.
        QTest::newRow("year below 1000") << "0999-01-31" << F::monthly << "0999-02-28";
        // Year 0 is accepted, and the step over the year end must still give a year padded to four
        // digits.
        QTest::newRow("year 0") << "0000-12-01" << F::monthly << "0001-01-01";
    }
    void nextDate() {
        QFETCH(QString, after);
        QFETCH(RecurringFrequency, frequency);
        QFETCH(QString, expected);
        QCOMPARE(RecurringSchedule::nextDate(after, frequency), std::optional<QString>(expected));
        // The result has to be readable again, because it is stored and becomes the input of the
        // next step.
        QVERIFY(RecurringSchedule::parse(expected).has_value());
    }

    void invalidDays_data() {
        QTest::addColumn<QString>("text");
        // 1900 is divisible by 100 but not by 400, so its February has 28 days.
        QTest::newRow("1900 is no leap year") << "1900-02-29";
        QTest::newRow("2023-02-29") << "2023-02-29";
        QTest::newRow("April 31") << "2024-04-31";
        QTest::newRow("month 13") << "2024-13-01";
        QTest::newRow("month 0") << "2024-00-10";
        QTest::newRow("day 0") << "2024-01-00";
        // Each piece must have its full width. "2024-1-05" is refused for that, while "2024-+1-31"
        // passes in nextDate_data().
        QTest::newRow("one-digit month") << "2024-1-05";
        QTest::newRow("no separators") << "20240105";
        // The whole text must be a day; a valid beginning is not enough.
        QTest::newRow("time behind") << "2024-01-05T10:00";
        QTest::newRow("doubled separator") << "2024--01-05";
        QTest::newRow("leading separator") << "-2024-01-05";
        QTest::newRow("empty") << "";
        QTest::newRow("letter") << "2024-0a-05";
        QTest::newRow("blank in piece") << "2024- 1-05";
        QTest::newRow("doubled sign") << "2024-01-++";
    }
    void invalidDays() {
        QFETCH(QString, text);
        QCOMPARE(RecurringSchedule::parse(text), std::nullopt);
        QCOMPARE(RecurringSchedule::nextDate(text, RecurringFrequency::monthly), std::nullopt);
    }

    void validDays() {
        QCOMPARE(RecurringSchedule::parse("2000-02-29"), std::optional(RecurringSchedule::Day{2000, 2, 29}));
        QCOMPARE(RecurringSchedule::parse("0000-01-01"), std::optional(RecurringSchedule::Day{0, 1, 1}));
        QCOMPARE(RecurringSchedule::parse("2024-+1-+5"), std::optional(RecurringSchedule::Day{2024, 1, 5}));
        // The month comes first and the year second. 2000 is a leap year because 400 divides it,
        // 2100 is not.
        QCOMPARE(RecurringSchedule::daysInMonth(2, 2000), 29);
        QCOMPARE(RecurringSchedule::daysInMonth(2, 2100), 28);
        QCOMPARE(RecurringSchedule::daysInMonth(12, 2023), 31);
        QCOMPARE(RecurringSchedule::daysInMonth(9, 2023), 30);
    }

    void advance_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("executed");
        QTest::addColumn<QString>("endDate"); // empty: none
        QTest::addColumn<bool>("storedActive");
        QTest::addColumn<QString>("expectedNext");
        QTest::addColumn<bool>("expectedActive");
        // An occurrence before the stored date leaves the date alone; one on or after it moves the
        // date to a step beyond the occurrence, so 2024-03-20 leads to 2024-04-20.
        QTest::newRow("earlier occurrence keeps the date") << "2024-03-15" << "2024-03-10" << "" << true
                                                           << "2024-03-15" << true;
        QTest::newRow("due occurrence steps") << "2024-03-15" << "2024-03-15" << "" << true << "2024-04-15" << true;
        QTest::newRow("late occurrence steps from itself") << "2024-03-15" << "2024-03-20" << "" << true
                                                           << "2024-04-20" << true;
        // The first advance already moved the date to 2024-04-15, so repeating it for 2024-03-15
        // counts as earlier and changes nothing. A repeated call does not skip a month.
        QTest::newRow("second advance of the same date") << "2024-04-15" << "2024-03-15" << "" << true
                                                         << "2024-04-15" << true;
        QTest::newRow("end date equal stays active") << "2024-03-15" << "2024-03-15" << "2024-04-15" << true
                                                     << "2024-04-15" << true;
        QTest::newRow("end date passed") << "2024-03-15" << "2024-03-15" << "2024-04-14" << true << "2024-04-15"
                                         << false;
        // The end date is checked against a kept date too: 2024-05-01 does not move, but lies
        // after 2024-04-30, so the template is switched off.
        QTest::newRow("kept date after end date") << "2024-05-01" << "2024-03-15" << "2024-04-30" << true
                                                  << "2024-05-01" << false;
        // Advancing can switch a template off but not on, even where no end date stands in the
        // way.
        QTest::newRow("paused template stays paused") << "2024-03-15" << "2024-03-15" << "" << false
                                                      << "2024-04-15" << false;
        QTest::newRow("paused, occurrence kept") << "2024-03-15" << "2024-03-01" << "" << false << "2024-03-15"
                                                 << false;
        // As text "2026-1-5" sorts before "2026-10-01", so it is taken as earlier and its bad form
        // does not matter.
        QTest::newRow("malformed earlier date is not parsed") << "2026-10-01" << "2026-1-5" << "" << true
                                                              << "2026-10-01" << true;
    }
    void advance() {
        QFETCH(QString, stored);
        QFETCH(QString, executed);
        QFETCH(QString, endDate);
        QFETCH(bool, storedActive);
        QFETCH(QString, expectedNext);
        QFETCH(bool, expectedActive);
        const auto end = endDate.isEmpty() ? none() : std::optional<QString>(endDate);
        // The frequency is monthly in all rows; the other steps are covered by nextDate_data().
        const auto outcome =
            RecurringAdvance::advance(stored, executed, RecurringFrequency::monthly, end, storedActive);
        QCOMPARE(outcome, std::optional(RecurringAdvance::Outcome{expectedNext, expectedActive}));
    }

    void advanceWithoutOutcome() {
        // Both texts sort after the stored date, "later" because letters follow digits, so they
        // must be parsed and fail. The empty result leaves it to the caller to choose between an
        // error and keeping the schedule.
        QCOMPARE(RecurringAdvance::advance("2026-10-01", "2026-13-01", RecurringFrequency::monthly, none()),
                 std::nullopt);
        QCOMPARE(RecurringAdvance::advance("2026-10-01", "later", RecurringFrequency::yearly, none()), std::nullopt);
    }

    void dueTest_data() {
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("due");
        // The day itself counts as due, the day after does not. An inactive template is not due
        // however old its date is.
        QTest::newRow("today") << "2026-05-10" << true << true;
        QTest::newRow("past") << "2026-01-01" << true << true;
        QTest::newRow("tomorrow") << "2026-05-11" << true << false;
        QTest::newRow("inactive and long past") << "2020-01-01" << false << false;
    }
    void dueTest() {
        QFETCH(QString, next);
        QFETCH(bool, active);
        QFETCH(bool, due);
        RecurringTemplate t = RecurringTemplate::fromJson(templateRow());
        t.nextExecutionDate = next;
        t.isActive = active;
        QCOMPARE(t.isDue("2026-05-10"), due);
    }

    void decodesWithDefaults() {
        const RecurringTemplate t = RecurringTemplate::fromJson(templateRow());
        QCOMPARE(t.id, QString("t-1"));
        QCOMPARE(t.direction, MoneyDirection::moneyOut);
        QCOMPARE(t.frequency, RecurringFrequency::monthly);
        QCOMPARE(t.grossAmount, 0.0);
        QVERIFY(t.isActive);
        QCOMPARE(t.counterpartyName, std::nullopt);
        QCOMPARE(t.endDate, std::nullopt);

        QJsonObject row = templateRow();
        // An amount may arrive as text and is converted to a number. A text that is no number is
        // refused, as refusesBadRows_data() shows.
        row["gross_amount"] = "1250.50";
        row["direction"] = "money_in";
        row["frequency"] = "quarterly";
        row["is_active"] = false;
        row["end_date"] = "2026-12-31";
        row["next_execution_date"] = "not a date"; // refused only by the schedule
        const RecurringTemplate full = RecurringTemplate::fromJson(row);
        QCOMPARE(full.grossAmount, 1250.5);
        QCOMPARE(full.direction, MoneyDirection::moneyIn);
        QCOMPARE(full.frequency, RecurringFrequency::quarterly);
        QVERIFY(!full.isActive);
        QCOMPARE(full.nextExecutionDate, QString("not a date"));
        // Encoding and decoding again must give an equal template, unreadable date included.
        QCOMPARE(RecurringTemplate::fromJson(full.toJson()), full);
    }

    void encodesOptionalKeysOnlyWhenPresent() {
        const QJsonObject json = RecurringTemplate::fromJson(templateRow()).toJson();
        // The eight keys of templateRow() plus direction, amount, frequency and active flag make
        // 12. Defaults are written out, while the two absent optionals get no key, not even a
        // null.
        QCOMPARE(json.size(), 12);
        QVERIFY(!json.contains("end_date"));
        QVERIFY(!json.contains("counterparty_name"));
        QVERIFY(json.value("gross_amount").isDouble());
        QCOMPARE(json.value("frequency").toString(), QString("monthly"));
        QCOMPARE(json.value("is_active").toBool(), true);
    }

    void refusesBadRows_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("unknown frequency") << "frequency" << QJsonValue("weekly");
        // Raw values are matched with their case, so "Monthly" is as unknown as "weekly".
        QTest::newRow("frequency in capitals") << "frequency" << QJsonValue("Monthly");
        QTest::newRow("unknown direction") << "direction" << QJsonValue("sideways");
        QTest::newRow("amount as word") << "gross_amount" << QJsonValue("lots");
        QTest::newRow("id missing") << "id" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("id null") << "id" << QJsonValue(QJsonValue::Null);
        QTest::newRow("description a number") << "description" << QJsonValue(3);
        QTest::newRow("next date missing") << "next_execution_date" << QJsonValue(QJsonValue::Undefined);
    }
    void refusesBadRows() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QJsonObject row = templateRow();
        // An undefined value stands for a missing key, so the key is taken out. Null is a value of
        // its own and is written into the row, which lets both cases be tested.
        if (value.isUndefined())
            row.remove(key);
        else
            row[key] = value;
        try {
            RecurringTemplate::fromJson(row);
            // Reached when fromJson() returned without throwing, which is the failure here.
            QFAIL("decoded a bad row");
        } catch (const TelmoraError& error) {
            QCOMPARE(error.kind(), TelmoraError::Kind::decoding);
        }
    }

    void frequencies() {
        QCOMPARE(allCases<RecurringFrequency>().size(), 3);
        QCOMPARE(fromRaw<RecurringFrequency>("yearly"), std::optional(RecurringFrequency::yearly));
        QCOMPARE(monthsPerStep(RecurringFrequency::quarterly), 3);
        QCOMPARE(label(RecurringFrequency::monthly), QString("Varje månad"));
    }

    void dayStrings() {
        QCOMPARE(twoDigit(7), QString("07"));
        QCOMPARE(twoDigit(0), QString("00"));
        QCOMPARE(twoDigit(12), QString("12"));
        QCOMPARE(todayDayString(2026, 3, 4), QString("2026-03-04"));
        // Month and day are padded to two digits, the year is not, so year 5 gives "5-12-31".
        QCOMPARE(todayDayString(5, 12, 31), QString("5-12-31"));
        // Missing parts fall back to 1970, 1 and 1, which still gives a well-formed day.
        QCOMPARE(todayDayString(std::nullopt, std::nullopt, std::nullopt), QString("1970-01-01"));
    }
};

QTEST_GUILESS_MAIN(RecurringScheduleTest)
#include "tst_RecurringSchedule.moc"
