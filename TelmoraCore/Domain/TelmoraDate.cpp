/*
 * Converts between storage texts, timestamps and displayed dates. Date texts run through an
 * anchored pattern and then through QDate, so both the shape and the calendar must fit. Moments
 * become calendar days through local time before they are stored or shown as dates, while parsed
 * and written timestamps are in UTC. The patterns and the Swedish locale are built once, on first
 * use, and shared by later calls.
 */
#include "TelmoraCore/Domain/TelmoraDate.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace {

const QLocale& swedish() {
    static const QLocale locale(QLocale::Swedish, QLocale::Sweden);
    return locale;
}

const QRegularExpression& storagePattern() {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2})")));
    return pattern;
}

const QRegularExpression& isoPattern() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})"
                       "\\.([0-9]{1,9})(Z|([+-])([0-9]{2}):([0-9]{2}))")));
    return pattern;
}

std::optional<QDate> dateOf(const QString& year, const QString& month, const QString& day) {
    // The patterns let only digits through, so toInt() has a number to read; QDate then refuses
    // days that do not exist, such as 2026-02-30.
    const QDate date(year.toInt(), month.toInt(), day.toInt());
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace

namespace TelmoraDate {

QString string(const QDateTime& moment) {
    return string(moment.toLocalTime().date());
}

QString string(const QDate& day) {
    if (!day.isValid())
        return {};
    // Built by hand so no locale or calendar setting can change digits or year.
    return QStringLiteral("%1-%2-%3")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

std::optional<QDate> calendarDate(const QString& text) {
    const auto match = storagePattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return dateOf(match.captured(1), match.captured(2), match.captured(3));
}

std::optional<QDateTime> date(const QString& text) {
    const auto day = calendarDate(text);
    if (!day)
        return std::nullopt;
    // startOfDay() finds the first moment that exists, which matters in zones where a clock change
    // skips midnight.
    return day->startOfDay(Qt::LocalTime).toUTC();
}

QString displayString(const QString& text) {
    const auto day = calendarDate(text);
    if (!day)
        return text;
    return displayString(*day);
}

QString displayString(const QDate& day) {
    return swedish().toString(day, QStringLiteral("d MMMM yyyy"));
}

QString displayString(const QDateTime& moment) {
    return displayString(moment.toLocalTime().date());
}

// The fraction counts by decimal place: .5 is padded to 500 ms and .123456789 is cut to 123 ms.
std::optional<QDateTime> isoDate(const QString& text) {
    const auto match = isoPattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto day = dateOf(match.captured(1), match.captured(2), match.captured(3));
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).toInt();
    // Milliseconds are what a moment holds here; further digits are dropped.
    const int millisecond = match.captured(7).leftJustified(3, QLatin1Char('0')).left(3).toInt();
    // Leap second 60 and hour 24 are refused here, before a QTime is built from the numbers.
    if (!day || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int offsetSeconds = 0;
    if (match.captured(8) != QLatin1String("Z")) {
        const int offsetHours = match.captured(10).toInt();
        const int offsetMinutes = match.captured(11).toInt();
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // +05:30 gives (5 * 60 + 30) * 60 = 19800 seconds; the sign is then applied to hours and
        // minutes together.
        offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60;
        if (match.captured(9) == QLatin1String("-"))
            offsetSeconds = -offsetSeconds;
    }
    const QDateTime moment(*day, QTime(hour, minute, second, millisecond), Qt::OffsetFromUTC, offsetSeconds);
    if (!moment.isValid())
        return std::nullopt;
    return moment.toUTC();
}

QString isoString(const QDateTime& moment) {
    // The Z in the format is fixed text, so the conversion to UTC must come first or the text
    // would name another moment.
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

} // namespace TelmoraDate
