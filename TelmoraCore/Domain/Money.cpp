/*
 * Rounds, adds, reads and shows amounts. Typed text goes through read(), which strips and
 * normalises it, has NumberText parse it, refuses what is no amount and rounds the rest with
 * round(). parse() keeps just the amount, while failureMessage() turns the reason for a refusal
 * into a text. The two formatting functions use a fixed Swedish locale, whatever the user's own
 * is.
 */
#include "TelmoraCore/Domain/Money.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/NumberText.h"

#include <QLocale>

#include <cmath>

namespace Money {

namespace {

QLocale swedish() {
    return QLocale(QLocale::Swedish, QLocale::Sweden);
}

// The amount's default decimal text, for when the locale gives nothing.
QString plainText(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

double round(double value) {
    if (!std::isfinite(value))
        return value;
    double y = (value + epsilon) * 100;
    // A half goes upwards, also below zero: 0.125 gives 0.13 but -0.125 gives -0.12.
    if (std::isfinite(y))
        y = std::floor(y + 0.5);
    return y / 100;
}

double sum(const QList<double>& values) {
    double total = 0;
    for (double value : values)
        total += value;
    // Rounding each value first would lose small parts: three times 0.004 gives 0.01 here, but 0
    // if each were rounded.
    return round(total);
}

Reading read(const QString& text) {
    QString s;
    s.reserve(text.size());
    // Every kind of space: the locale groups with U+00A0, other programs with U+202F or tabs.
    for (const QChar c : text) {
        if (!c.isSpace())
            s.append(c == QChar(0x2212) ? QLatin1Char('-') : c);
    }
    // Tested before "kr" and ":-" are removed, so a lone "kr" is notANumber and not blank.
    if (s.isEmpty())
        return {};
    s.remove(QStringLiteral("kr"));
    s.remove(QStringLiteral(":-"));
    // The full stops must go before the comma becomes one: "1.234,50" turns into "1234,50" and
    // then "1234.50". Two commas become two full stops, which the parser refuses.
    if (s.contains(QLatin1Char(','))) {
        s.remove(QLatin1Char('.'));
        s.replace(QLatin1Char(','), QLatin1Char('.'));
    }
    const auto number = NumberText::parseDouble(s);
    if (!number)
        return {std::nullopt, ParseFailure::notANumber};
    // The reader takes an exponent; an amount field does not.
    if (s.contains(QLatin1Char('e'), Qt::CaseInsensitive))
        return {std::nullopt, ParseFailure::exponent};
    if (!std::isfinite(*number))
        return {std::nullopt, ParseFailure::notANumber};
    const qsizetype point = s.indexOf(QLatin1Char('.'));
    // Counts the characters after the point: "12.50" has 6 - 1 - 3 = 2 and passes, "12.345" has 3
    // and is refused. "1.234" without a comma is refused too, as its full stop is the decimal
    // point.
    if (point >= 0 && s.size() - point - 1 > 2)
        return {std::nullopt, ParseFailure::tooManyDecimals};
    // With an amount present the failure field says nothing; blank is just its resting value, so
    // test amount first.
    return {round(*number), ParseFailure::blank};
}

std::optional<double> parse(const QString& text) {
    return read(text).amount;
}

std::optional<QString> failureMessage(ParseFailure failure) {
    switch (failure) {
    case ParseFailure::blank:
        return std::nullopt;
    case ParseFailure::notANumber:
        return L10n::string(QStringLiteral("posting.error.invalidAmount"));
    case ParseFailure::exponent:
        return L10n::string(QStringLiteral("amount.error.exponent"));
    case ParseFailure::tooManyDecimals:
        return L10n::string(QStringLiteral("amount.error.decimals"));
    }
    return std::nullopt;
}

QString format(double value) {
    const QString text = swedish().toString(value, 'f', 2);
    return text.isEmpty() ? plainText(value) : text;
}

QString formatCurrency(double value, const QString& currencyCode) {
    const QLocale locale = swedish();
    // The locale knows the symbol of its own currency only; any other code is shown as the code.
    const QString code = currencyCode.toUpper();
    // "sek" matches once upper-cased and gets the Swedish symbol; "eur" is shown as "EUR".
    const QString symbol = code == locale.currencySymbol(QLocale::CurrencyIsoCode)
                               ? locale.currencySymbol(QLocale::CurrencySymbol)
                               : code;
    const QString text = locale.toCurrencyString(value, symbol, 2);
    return text.isEmpty() ? plainText(value) + QStringLiteral(" kr") : text;
}

} // namespace Money
