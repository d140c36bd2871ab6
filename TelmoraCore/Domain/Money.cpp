#include "TelmoraCore/Domain/Money.h"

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
    if (std::isfinite(y))
        y = std::floor(y + 0.5);
    return y / 100;
}

double sum(const QList<double>& values) {
    double total = 0;
    for (double value : values)
        total += value;
    return round(total);
}

std::optional<double> parse(const QString& text) {
    QString s = text.trimmed();
    if (s.isEmpty())
        return std::nullopt;
    s.remove(QChar(0x00A0));
    s.remove(QLatin1Char(' '));
    s.remove(QStringLiteral("kr"));
    s.remove(QStringLiteral(":-"));
    if (s.contains(QLatin1Char(','))) {
        s.remove(QLatin1Char('.'));
        s.replace(QLatin1Char(','), QLatin1Char('.'));
    }
    const auto number = NumberText::parseDouble(s);
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    return round(*number);
}

QString format(double value) {
    const QString text = swedish().toString(value, 'f', 2);
    return text.isEmpty() ? plainText(value) : text;
}

QString formatCurrency(double value, const QString& currencyCode) {
    const QLocale locale = swedish();
    // The locale knows the symbol of its own currency only; any other code is shown as the code.
    const QString code = currencyCode.toUpper();
    const QString symbol = code == locale.currencySymbol(QLocale::CurrencyIsoCode)
                               ? locale.currencySymbol(QLocale::CurrencySymbol)
                               : code;
    const QString text = locale.toCurrencyString(value, symbol, 2);
    return text.isEmpty() ? plainText(value) + QStringLiteral(" kr") : text;
}

} // namespace Money
