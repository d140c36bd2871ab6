/*
 * Turns doubles into text in two fixed forms without using the locale. The digits come from
 * shortestDigits(), which splits a number into significant digits and a decimal exponent;
 * shortest() then places the point or writes an exponent. Whole amounts are written directly by
 * amount(), which leaves the rest to shortest().
 */
#include "TelmoraCore/Posting/DoubleText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace DoubleText {

namespace {

// Shortest round-trip digits of |value| and the decimal exponent of the first digit.
void shortestDigits(double magnitude, std::string& digits, int& exponent) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    const auto e = text.find('e');
    const std::string mantissa = text.substr(0, e);
    // For 200.01 the text is "2.0001e+02", which gives the digits "20001" and the exponent 2; atoi
    // copes with the sign and the leading zero.
    exponent = std::atoi(text.c_str() + e + 1);
    digits.clear();
    for (char c : mantissa)
        if (c != '.')
            digits.push_back(c);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
}

} // namespace

QString shortest(double value) {
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    std::string out;
    // Tests the sign bit because -0.0 < 0 is false; negative zero comes out as "-0.0".
    if (std::signbit(value))
        out.push_back('-');
    const double magnitude = std::fabs(value);
    if (magnitude == 0) {
        out += "0.0";
        return QString::fromStdString(out);
    }

    std::string digits;
    int exponent = 0;
    shortestDigits(magnitude, digits, exponent);

    // Both limits themselves stay in plain form: 0.0001 has exponent -4, and 2^53 is not above the
    // bound.
    if (exponent < -4 || magnitude > 9007199254740992.0) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int absExponent = std::abs(exponent);
        // Pads the exponent to at least two digits, as in "1e-05".
        if (absExponent < 10)
            out.push_back('0');
        out += std::to_string(absExponent);
        return QString::fromStdString(out);
    }

    // 0.06 has the digit "6" and exponent -2, so one zero goes in between.
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // 200 has the digit "2" and exponent 2: three integer digits, so two zeros are added
        // before ".0".
        const size_t integerDigits = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            out += digits;
            out.append(integerDigits - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, integerDigits);
            out.push_back('.');
            out.append(digits, integerDigits, std::string::npos);
        }
    }
    return QString::fromStdString(out);
}

QString amount(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    if (value == std::round(value) && std::fabs(value) < 1e21) {
        // Catches -0.0 as well, which to_chars would write as "-0".
        if (value == 0)
            return QStringLiteral("0");
        // Exact integer digits without going through a 64-bit integer.
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
        return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
    }
    return shortest(value);
}

} // namespace DoubleText
