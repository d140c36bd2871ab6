/*
 * Turns a period type, a year and a 0-based index into concrete dates and Swedish texts, and
 * carries the result to and from JSON. The range function works out the first and last day,
 * descriptor builds the label and range text on top of it, and descriptors repeats that for a
 * whole year. Indexes count from 0 while months count from 1, so the conversions add or subtract
 * one. Dates are handled as yyyy-MM-dd text throughout.
 */
#include "TelmoraCore/Vat/VatPeriods.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/RowReader.h"

#include <QDate>
#include <QHashFunctions>

// This text is the JSON value and also the end of the display name's key, so changing it affects
// both.
QString toRaw(VatPeriodType type) {
    switch (type) {
    case VatPeriodType::monthly: return QStringLiteral("monthly");
    case VatPeriodType::quarterly: return QStringLiteral("quarterly");
    case VatPeriodType::yearly: return QStringLiteral("yearly");
    }
    return {};
}

template <> std::optional<VatPeriodType> fromRaw<VatPeriodType>(const QString& raw) {
    // Only the types listed here are candidates, so a new type must be added here as well as in
    // toRaw and allCases.
    return matchingRaw(raw, {VatPeriodType::monthly, VatPeriodType::quarterly, VatPeriodType::yearly});
}

template <> QList<VatPeriodType> allCases<VatPeriodType>() {
    return {VatPeriodType::monthly, VatPeriodType::quarterly, VatPeriodType::yearly};
}

namespace VatPeriodTypes {

int periodsPerYear(VatPeriodType type) {
    switch (type) {
    case VatPeriodType::monthly: return 12;
    case VatPeriodType::quarterly: return 4;
    case VatPeriodType::yearly: return 1;
    }
    return 1;
}

QString label(VatPeriodType type) {
    // Quarterly, for example, looks up vat.period.quarterly.
    return L10n::string(QStringLiteral("vat.period.") + toRaw(type));
}

} // namespace VatPeriodTypes

// The keys must stay the same as those fromJson requires.
QJsonObject VatPeriodDescriptor::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("period_type"), periodType);
    row.write(QStringLiteral("year"), year);
    row.write(QStringLiteral("index"), index);
    row.write(QStringLiteral("label"), label);
    row.write(QStringLiteral("range_label"), rangeLabel);
    row.write(QStringLiteral("period_start"), periodStart);
    row.write(QStringLiteral("period_end"), periodEnd);
    return row.object();
}

// The texts and days are taken as stored, not worked out again from type, year and index.
VatPeriodDescriptor VatPeriodDescriptor::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    VatPeriodDescriptor descriptor;
    descriptor.periodType = row.required<VatPeriodType>(QStringLiteral("period_type"));
    descriptor.year = row.required<int>(QStringLiteral("year"));
    descriptor.index = row.required<int>(QStringLiteral("index"));
    descriptor.label = row.required<QString>(QStringLiteral("label"));
    descriptor.rangeLabel = row.required<QString>(QStringLiteral("range_label"));
    descriptor.periodStart = row.required<QString>(QStringLiteral("period_start"));
    descriptor.periodEnd = row.required<QString>(QStringLiteral("period_end"));
    return descriptor;
}

// Covers the same fields as the defaulted comparison, so equal descriptors hash alike; a field
// added to the struct belongs here too.
size_t qHash(const VatPeriodDescriptor& d, size_t seed) {
    return qHashMulti(seed, static_cast<int>(d.periodType), d.year, d.index, d.label, d.rangeLabel, d.periodStart,
                      d.periodEnd);
}

namespace VatPeriods {

namespace {

QString twoDigits(int number) {
    // Pads 4 to 04 and leaves 11 alone, which keeps the dates at a fixed width.
    return number <= 9 ? QLatin1Char('0') + QString::number(number) : QString::number(number);
}

// The month or day part of a "yyyy-MM-dd" text; an empty or unreadable part reads as 1.
int datePart(const QString& date, int part) {
    const QStringList parts = date.split(QLatin1Char('-'));
    bool ok = false;
    // For 2025-04-30, part 1 gives 4 and part 2 gives 30. QStringList::value returns an empty text
    // for a part that does not exist, so the conversion fails instead of reading out of bounds.
    const int value = parts.value(part).toInt(&ok);
    return ok ? value : 1;
}

QString monthName(int month) {
    // Gives an empty text for a month outside 1 to 12.
    return monthNames().value(month - 1);
}

} // namespace

const QStringList& monthNames() {
    // The order is the calendar's, since monthName finds a name by its position. The list is built
    // once, on first use, and the returned reference stays valid.
    static const QStringList names{
        QStringLiteral("januari"), QStringLiteral("februari"), QStringLiteral("mars"),     QStringLiteral("april"),
        QStringLiteral("maj"),     QStringLiteral("juni"),     QStringLiteral("juli"),     QStringLiteral("augusti"),
        QStringLiteral("september"), QStringLiteral("oktober"), QStringLiteral("november"), QStringLiteral("december")};
    return names;
}

QString labelInSentence(const QString& label) {
    // The name must be followed by a space: "Mars 2025" becomes "mars 2025", while "Q2 2025" and
    // "2025" match no month and come back unchanged. The size test comes before the character is
    // read, so a label that is only a month name is not read past its end.
    for (const QString& month : monthNames())
        if (label.startsWith(month, Qt::CaseInsensitive) && label.size() > month.size() &&
            label.at(month.size()) == QLatin1Char(' '))
            return month + label.mid(month.size());
    return label;
}

int lastDay(int year, int month) {
    // The year matters for February: 29 days in 2024, 28 in 2025.
    const QDate first(year, month, 1);
    if (!first.isValid())
        return 30;
    return first.daysInMonth();
}

FiscalPeriod range(VatPeriodType type, int year, int index) {
    const QString y = QString::number(year);
    // A yearly period ignores the index.
    if (type == VatPeriodType::yearly)
        return FiscalPeriod{y + QStringLiteral("-01-01"), y + QStringLiteral("-12-31")};
    const int m = type == VatPeriodType::monthly ? 1 : 3;
    // Quarterly index 1 gives first = 1 * 3 + 1 = 4 and last = 4 + 3 - 1 = 6, so 2025 runs from
    // 2025-04-01 to 2025-06-30. For a month, first and last are equal.
    const int first = index * m + 1;
    const int last = first + m - 1;
    return FiscalPeriod{y + QLatin1Char('-') + twoDigits(first) + QStringLiteral("-01"),
                        y + QLatin1Char('-') + twoDigits(last) + QLatin1Char('-') + twoDigits(lastDay(year, last))};
}

VatPeriodDescriptor descriptor(VatPeriodType type, int year, int index) {
    const FiscalPeriod days = range(type, year, index);
    const QString y = QString::number(year);
    VatPeriodDescriptor result;
    result.periodType = type;
    result.year = year;
    result.index = index;
    result.periodStart = days.start;
    result.periodEnd = days.end;
    switch (type) {
    case VatPeriodType::monthly: {
        QString name = monthName(index + 1);
        // An index outside the year yields no name, and an empty text has no first character to
        // change.
        if (!name.isEmpty())
            name[0] = name[0].toUpper();
        result.label = name + QLatin1Char(' ') + y;
        break;
    }
    case VatPeriodType::quarterly:
        result.label = QLatin1Char('Q') + QString::number(index + 1) + QLatin1Char(' ') + y;
        break;
    case VatPeriodType::yearly:
        result.label = y;
        break;
    }
    const QString dash = QStringLiteral(" \u2013 ");
    if (type == VatPeriodType::yearly) {
        result.rangeLabel = QStringLiteral("1 januari ") + y + dash + QStringLiteral("31 december ") + y;
    } else {
        // Read back from the computed days, which drops the leading zero: 2025-04-01 becomes "1
        // april 2025". One year serves both ends because a period never crosses into the next
        // year.
        result.rangeLabel = QString::number(datePart(days.start, 2)) + QLatin1Char(' ') +
                            monthName(datePart(days.start, 1)) + QLatin1Char(' ') + y + dash +
                            QString::number(datePart(days.end, 2)) + QLatin1Char(' ') +
                            monthName(datePart(days.end, 1)) + QLatin1Char(' ') + y;
    }
    return result;
}

QList<VatPeriodDescriptor> descriptors(VatPeriodType type, int year) {
    QList<VatPeriodDescriptor> list;
    // Counts down to give the newest first: for quarters, index 3 (Q4) to index 0 (Q1).
    for (int index = VatPeriodTypes::periodsPerYear(type) - 1; index >= 0; --index)
        list.append(descriptor(type, year, index));
    return list;
}

} // namespace VatPeriods
