#pragma once

#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/RawValue.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// How often a business reports VAT. The raw value is also what the period functions receive.
enum class VatPeriodType { monthly, quarterly, yearly };

QString toRaw(VatPeriodType type);
template <> std::optional<VatPeriodType> fromRaw<VatPeriodType>(const QString& raw);
template <> QList<VatPeriodType> allCases<VatPeriodType>();

namespace VatPeriodTypes {
// 12, 4 or 1.
int periodsPerYear(VatPeriodType type);
// The type's display name from the default string table, looked up on every call.
QString label(VatPeriodType type);
} // namespace VatPeriodTypes

// One concrete period: its type, year, 0-based position in the year, Swedish texts and days.
struct VatPeriodDescriptor {
    VatPeriodType periodType = VatPeriodType::quarterly;
    int year = 0;
    int index = 0;
    QString label;      // "Mars 2025", "Q2 2025", "2025"
    QString rangeLabel; // "1 april 2025 – 30 juni 2025"
    QString periodStart;
    QString periodEnd;

    bool operator==(const VatPeriodDescriptor&) const = default;

    QJsonObject toJson() const;
    // Throws TelmoraError::decoding when a key is missing or of the wrong type.
    static VatPeriodDescriptor fromJson(const QJsonValue& json);
};

size_t qHash(const VatPeriodDescriptor& descriptor, size_t seed = 0);

namespace VatPeriods {

// "januari" ... "december".
const QStringList& monthNames();
// A period's label as written inside a sentence: a month's name in lower case ("Stäng
// november 2025?"); labels written at a sentence's start keep their capital.
QString labelInSentence(const QString& label);

// Monthly and quarterly indexes must lie within the year; other callers go through
// VatPeriodRules::descriptor, which carries them into the neighbouring year first.
VatPeriodDescriptor descriptor(VatPeriodType type, int year, int index);
// Every period of the year, newest first.
QList<VatPeriodDescriptor> descriptors(VatPeriodType type, int year);
FiscalPeriod range(VatPeriodType type, int year, int index);
// Days in the month; 30 when the calendar cannot form it.
int lastDay(int year, int month);

} // namespace VatPeriods
