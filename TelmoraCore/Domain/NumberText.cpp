/*
 * Reads decimal numbers independently of the process locale. parseDouble() first checks the whole
 * text against a strict grammar and then lets the C library compute the value, since strtod alone
 * would also take leading white space, hex forms, "inf" and "nan".
 */
#include "TelmoraCore/Domain/NumberText.h"

#include <QByteArray>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace NumberText {

namespace {

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// sign? (digits (. digits?)? | . digits) ([eE] sign? digits)?
bool hasDecimalShape(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        ++i;
    qsizetype digits = 0;
    while (i < n && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == QLatin1Char('.')) {
        ++i;
        while (i < n && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "-" fail.
    if (digits == 0)
        return false;
    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ++i;
        if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
            ++i;
        qsizetype exponentDigits = 0;
        while (i < n && isDigit(text[i])) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    // Anything left over, such as a space or a second full stop, refuses the text.
    return i == n;
}

locale_t cLocale() {
    // Made once and kept for the life of the process; plain strtod would follow the process
    // locale, where the decimal sign may be a comma.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

std::optional<double> parseDouble(QStringView text) {
    if (!hasDecimalShape(text))
        return std::nullopt;
    // Loses nothing: the shape check has let through ASCII characters only.
    const QByteArray latin = text.toLatin1();
    char* end = nullptr;
    const double value = strtod_l(latin.constData(), &end, cLocale());
    if (end != latin.constData() + latin.size())
        return std::nullopt;
    return value;
}

bool fitsInt64(double value) {
    // 2^63 is exactly representable; every finite double below it in magnitude fits.
    return std::isfinite(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

} // namespace NumberText
