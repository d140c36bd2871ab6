/*
 * Does the date arithmetic for recurring templates on day texts. An advance compares the booked
 * day with the stored one, and where a step is needed nextDate parses the text, counts in whole
 * months and formats the result. Comparisons are plain text comparisons, which match calendar
 * order only because year, month and day are zero-padded and stand in that order.
 */
#include "TelmoraCore/Transactions/RecurringSchedule.h"

#include <QStringList>

QString twoDigit(int value) {
    return value < 10 ? QStringLiteral("0") + QString::number(value) : QString::number(value);
}

QString todayDayString(std::optional<int> year, std::optional<int> month, std::optional<int> day) {
    return QString::number(year.value_or(1970)) + QLatin1Char('-') + twoDigit(month.value_or(1)) +
           QLatin1Char('-') + twoDigit(day.value_or(1));
}

namespace {

// A decimal number of ASCII digits with an optional leading "+"; nothing else, no blanks.
std::optional<int> readNumber(const QString& piece) {
    qsizetype index = piece.startsWith(QLatin1Char('+')) ? 1 : 0;
    // Rejects an empty piece and a lone "+".
    if (index >= piece.size())
        return std::nullopt;
    int value = 0;
    for (; index < piece.size(); ++index) {
        const QChar c = piece[index];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // Cannot overflow, since parse passes pieces of at most four characters.
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace

namespace RecurringSchedule {

std::optional<Day> parse(const QString& text) {
    // Empty parts are kept so that "2024--01-05" yields four pieces and is refused instead of
    // passing as a date.
    const QStringList pieces = text.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    if (pieces.size() != 3 || pieces[0].size() != 4 || pieces[1].size() != 2 || pieces[2].size() != 2)
        return std::nullopt;
    const auto year = readNumber(pieces[0]);
    const auto month = readNumber(pieces[1]);
    const auto day = readNumber(pieces[2]);
    if (!year || !month || !day)
        return std::nullopt;
    // The month is checked before daysInMonth is asked, because that function answers 31 for a
    // month it does not know.
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*month, *year))
        return std::nullopt;
    return Day{*year, *month, *day};
}

int daysInMonth(int month, int year) {
    switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    case 2: {
        // 2024 and 2000 are leap years, 1900 is not.
        const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        return leap ? 29 : 28;
    }
    default:
        return 31;
    }
}

std::optional<QString> nextDate(const QString& after, RecurringFrequency frequency) {
    const auto day = parse(after);
    if (!day)
        return std::nullopt;
    // Months are counted from zero so that division splits them cleanly: 2024-11-30 plus a quarter
    // is 2024 * 12 + 10 + 3 = 24301, giving year 2025, remainder 1, so February, and the day is
    // cut to 28.
    const qint64 total = qint64(day->year) * 12 + (day->month - 1) + monthsPerStep(frequency);
    const int year = int(total / 12);
    const int month = int(total % 12) + 1;
    const int newDay = std::min(day->day, daysInMonth(month, year));
    // Four digits at least: "999-02-28" would not read as a day again.
    return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0')) + QLatin1Char('-') + twoDigit(month) +
           QLatin1Char('-') + twoDigit(newDay);
}

} // namespace RecurringSchedule

namespace RecurringAdvance {

bool withinEndDate(const QString& next, const std::optional<QString>& endDate) {
    // The end date itself still counts as running.
    return !endDate || next <= *endDate;
}

std::optional<Outcome> advance(const QString& storedNext, const QString& executed, RecurringFrequency frequency,
                               const std::optional<QString>& endDate, bool storedIsActive) {
    if (executed < storedNext)
        return Outcome{storedNext, storedIsActive && withinEndDate(storedNext, endDate)};
    // The step starts from the booked date, not the stored one, so a late booking moves the
    // schedule on from its own day.
    const auto next = RecurringSchedule::nextDate(executed, frequency);
    if (!next)
        return std::nullopt;
    return Outcome{*next, storedIsActive && withinEndDate(*next, endDate)};
}

} // namespace RecurringAdvance
