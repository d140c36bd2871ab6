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

// Why a typed text is no amount.
enum class ParseFailure {
    blank,           // nothing typed
    notANumber,      // letters, two commas, "nan", ...
    exponent,        // "1e9": nobody types an amount that way
    tooManyDecimals, // "12,345": a thousands separator typed as a comma, or a slip
};

struct Reading {
    std::optional<double> amount; // none when the text is refused
    ParseFailure failure = ParseFailure::blank;
};

// The one reader of amounts the user types, for every amount field. Spaces of any kind,
// "kr" and ":-" go; a comma is the decimal point (full stops are then thousands
// separators), else a full stop is; the minus sign U+2212 that format() writes reads as
// "-". At most two decimals, no exponent, finite.
Reading read(const QString& text);

// read(text).amount: "1 234,50 kr", "1.234,50", "100:-", "12.5", "−5,50".
std::optional<double> parse(const QString& text);

// The Swedish text that tells the owner why a text is no amount; none for a blank text.
std::optional<QString> failureMessage(ParseFailure failure);

// Swedish decimal text with two decimals ("1 234,50", U+00A0 grouping, U+2212 minus).
QString format(double value);

// Swedish currency text with two decimals ("1 234,50 kr").
QString formatCurrency(double value, const QString& currencyCode);

} // namespace Money
