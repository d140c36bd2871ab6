#include "TelmoraCore/Domain/FlexibleDouble.h"

#include "TelmoraCore/Domain/TelmoraError.h"

#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isCSpace(QChar ch) {
    switch (ch.unicode()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return true;
    default:
        return false;
    }
}

// The whole text as the C library's strtod reads it in the "C" locale (sign, digits, full stop,
// exponent, inf/infinity/nan, hexadecimal); leading white space or anything left over fails.
std::optional<double> readCNumber(const QString& text) {
    if (text.isEmpty() || isCSpace(text.front()))
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    if (bytes.contains('\0'))
        return std::nullopt;
    const char* begin = bytes.constData();
    char* end = nullptr;
    const double value = strtod_l(begin, &end, cLocale());
    if (end != begin + bytes.size())
        return std::nullopt;
    return value;
}

} // namespace

FlexibleDouble FlexibleDouble::fromJson(const QJsonValue& json) {
    if (json.isNull())
        return {0};
    if (json.isDouble())
        return {json.toDouble()};
    if (json.isString()) {
        if (const auto number = readCNumber(json.toString()))
            return {*number};
    }
    throw TelmoraError::decoding();
}
