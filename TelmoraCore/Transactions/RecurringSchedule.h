#pragma once

#include "TelmoraCore/Transactions/RecurringTemplate.h"

#include <QString>

#include <optional>

// A non-negative number with at least two digits: 7 gives "07", 12 gives "12".
QString twoDigit(int value);

// The day string of a calendar date's components: the year in plain decimal (1970 when
// missing), the month and the day through twoDigit (1 when missing).
QString todayDayString(std::optional<int> year, std::optional<int> month, std::optional<int> day);

// The calendar rule of recurring templates, on "yyyy-MM-dd" texts.
namespace RecurringSchedule {

struct Day {
    int year = 0;
    int month = 0;
    int day = 0;

    bool operator==(const Day&) const = default;
};

// Exactly three pieces of 4, 2 and 2 characters separated by "-", each a decimal number (a
// leading "+" is allowed), a month 1-12 and a day that exists in that month. Any year.
std::optional<Day> parse(const QString& text);
int daysInMonth(int month, int year);
// One step of the frequency after the date, the day cut to the length of the new month.
// The year is written with at least four digits, so the result always reads again.
std::optional<QString> nextDate(const QString& after, RecurringFrequency frequency);

} // namespace RecurringSchedule

// What a booking from a template does to its schedule.
namespace RecurringAdvance {

struct Outcome {
    QString nextExecutionDate;
    bool isActive = true;

    bool operator==(const Outcome&) const = default;
};

// The booked date `executed` against the stored next date: an occurrence earlier than the
// stored date keeps it; otherwise the next date is one step after the booked date. The new
// flag is the stored one and the end-date rule together, so a paused template stays paused.
// None when a step is needed and `executed` is not a valid day.
std::optional<Outcome> advance(const QString& storedNext, const QString& executed, RecurringFrequency frequency,
                               const std::optional<QString>& endDate, bool storedIsActive = true);

// Whether a template with that end date is still running at the next date.
bool withinEndDate(const QString& next, const std::optional<QString>& endDate);

} // namespace RecurringAdvance
