#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

// Conversions between the backend's date texts, points in time and what the user sees.
// Storage form "yyyy-MM-dd" (Gregorian, locale-independent). A point in time maps to the
// calendar day of the user's own time zone, so a booking at 00:30 local time gets that day.
namespace TelmoraDate {

// The storage text of the local calendar day of a moment (empty for an invalid one).
QString string(const QDateTime& moment);
// The storage text of a calendar day (a picked date).
QString string(const QDate& day);

// The start of that day in the local time zone (as a UTC moment), or none when the text is
// not exactly four-digit year, two-digit month, two-digit day of a real date.
std::optional<QDateTime> date(const QString& text);
// The calendar day of a storage text, same rules.
std::optional<QDate> calendarDate(const QString& text);

// The Swedish long date ("5 mars 2026"); a text that does not parse comes back unchanged.
QString displayString(const QString& text);
QString displayString(const QDate& day);
// The local calendar day of a moment, as the Swedish long date.
QString displayString(const QDateTime& moment);

// Internet date-time with fractional seconds: 1 to 9 fraction digits, then "Z" or ±hh:mm.
// A timestamp without a fraction does not parse.
std::optional<QDateTime> isoDate(const QString& text);
// UTC with milliseconds, as in 2026-12-17T04:25:53.123Z.
QString isoString(const QDateTime& moment);

} // namespace TelmoraDate
