#pragma once

#include <QStringView>

#include <optional>

// Numbers typed into fields or sent as JSON texts, read the same way whatever the user's
// locale: optional sign, digits, an optional full stop, an optional exponent. The whole text
// must be the number; surrounding white space, "inf", "nan" and hex forms are refused.
namespace NumberText {

// The value, or none when the text is not such a number. A magnitude beyond the double range
// reads as an infinity, as the C library does; callers that need a finite amount check it.
std::optional<double> parseDouble(QStringView text);

// Whether the double converts to a 64-bit integer without leaving the range (NaN and the
// infinities never do). Guard every double-to-integer conversion with it.
bool fitsInt64(double value);

} // namespace NumberText
