#pragma once

#include "TelmoraCore/Domain/MoneyDirection.h"
#include "TelmoraCore/Domain/RawValue.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// How often a recurring template comes due.
enum class RecurringFrequency { monthly, quarterly, yearly };

QString toRaw(RecurringFrequency frequency);
template <> std::optional<RecurringFrequency> fromRaw<RecurringFrequency>(const QString& raw);
template <> QList<RecurringFrequency> allCases<RecurringFrequency>();
// The calendar months one step moves the next date: 1, 3 or 12.
int monthsPerStep(RecurringFrequency frequency);
// "recurring.frequency.<raw value>" from the default string table.
QString label(RecurringFrequency frequency);

// A business event booked again and again (table "recurring_transactions"). Dates are
// "yyyy-MM-dd" texts kept as stored: a malformed date decodes and is refused only when the
// next date is computed.
struct RecurringTemplate {
    QString id;
    QString businessID;
    QString description;
    MoneyDirection direction = MoneyDirection::moneyOut;
    double grossAmount = 0;
    QString vatProfileID;
    QString categoryAccountID;
    QString paymentAccountID;
    std::optional<QString> counterpartyName;
    RecurringFrequency frequency = RecurringFrequency::monthly;
    QString startDate;
    std::optional<QString> endDate;
    QString nextExecutionDate;
    bool isActive = true;

    // Active and the next date on or before today (text comparison of day strings).
    bool isDue(const QString& today) const;

    // Throws TelmoraError::decoding for a missing required key or an unknown direction or
    // frequency.
    static RecurringTemplate fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const RecurringTemplate&) const = default;
};
