#pragma once

#include <QList>
#include <QString>

#include <optional>

// The one place that says how an amount of kronor is rounded, added, read and shown.
// Every stored, compared or shown amount goes through round(); code elsewhere that rounds
// an amount repeats exactly its expression, never a library rounding function.
namespace Money {

// Machine epsilon 2^-52: the nudge that lets 1.005 round to 1.01.
inline constexpr double epsilon = 2.220446049250313e-16;

// floor((value + epsilon) * 100 + 0.5) / 100; non-finite values pass through unchanged.
double round(double value);

// Plain left-to-right sum from 0, rounded once at the end.
double sum(const QList<double>& values);

// An amount typed by the user ("1 234,50 kr", "1.234,50", "100:-", "12.5"), rounded; none
// when the text is blank, not a number or not finite.
std::optional<double> parse(const QString& text);

// Swedish decimal text with two decimals ("1 234,50", U+00A0 grouping, U+2212 minus).
QString format(double value);

// Swedish currency text with two decimals ("1 234,50 kr").
QString formatCurrency(double value, const QString& currencyCode);

} // namespace Money
