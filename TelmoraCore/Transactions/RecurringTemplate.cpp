/*
 * Defines the repeat frequencies and converts templates between database rows and objects. A
 * frequency's raw text is used in the rows and also forms the key of its display label, while
 * monthsPerStep gives the schedule rule its step length. A new frequency has to be added to toRaw,
 * fromRaw, allCases and monthsPerStep alike, and needs a label text.
 */
#include "TelmoraCore/Transactions/RecurringTemplate.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/RowReader.h"

QString toRaw(RecurringFrequency frequency) {
    switch (frequency) {
    case RecurringFrequency::monthly:
        return QStringLiteral("monthly");
    case RecurringFrequency::quarterly:
        return QStringLiteral("quarterly");
    case RecurringFrequency::yearly:
        return QStringLiteral("yearly");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn about an unhandled new one.
    return {};
}

template <> std::optional<RecurringFrequency> fromRaw<RecurringFrequency>(const QString& raw) {
    return matchingRaw(raw, {RecurringFrequency::monthly, RecurringFrequency::quarterly, RecurringFrequency::yearly});
}

template <> QList<RecurringFrequency> allCases<RecurringFrequency>() {
    return {RecurringFrequency::monthly, RecurringFrequency::quarterly, RecurringFrequency::yearly};
}

int monthsPerStep(RecurringFrequency frequency) {
    switch (frequency) {
    case RecurringFrequency::monthly:
        return 1;
    case RecurringFrequency::quarterly:
        return 3;
    case RecurringFrequency::yearly:
        return 12;
    }
    // A fallback of one month keeps the schedule moving forward; zero would make nextDate return
    // the same day.
    return 1;
}

QString label(RecurringFrequency frequency) {
    // Quarterly, for example, looks up "recurring.frequency.quarterly".
    return L10n::string(QStringLiteral("recurring.frequency.") + toRaw(frequency));
}

bool RecurringTemplate::isDue(const QString& today) const {
    // Compared as text, so `today` must be "yyyy-MM-dd" with zero padding. A template next due on
    // 2024-03-01 is due on that day and after it, but not on 2024-02-29. The end date is not
    // consulted here; it acts through isActive, which an advance updates.
    return isActive && nextExecutionDate <= today;
}

// Identifiers, description, start date and next date are required. Direction, frequency and the
// active flag have defaults, and an amount that yields no value becomes 0.
RecurringTemplate RecurringTemplate::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    RecurringTemplate result;
    result.id = row.required<QString>(QStringLiteral("id"));
    result.businessID = row.required<QString>(QStringLiteral("business_id"));
    result.description = row.required<QString>(QStringLiteral("description"));
    result.direction = row.withDefault(QStringLiteral("direction"), MoneyDirection::moneyOut);
    result.grossAmount = row.decodeFlexibleDoubleIfPresent(QStringLiteral("gross_amount")).value_or(0);
    result.vatProfileID = row.required<QString>(QStringLiteral("vat_profile_id"));
    result.categoryAccountID = row.required<QString>(QStringLiteral("category_account_id"));
    result.paymentAccountID = row.required<QString>(QStringLiteral("payment_account_id"));
    result.counterpartyName = row.optional<QString>(QStringLiteral("counterparty_name"));
    result.frequency = row.withDefault(QStringLiteral("frequency"), RecurringFrequency::monthly);
    result.startDate = row.required<QString>(QStringLiteral("start_date"));
    result.endDate = row.optional<QString>(QStringLiteral("end_date"));
    result.nextExecutionDate = row.required<QString>(QStringLiteral("next_execution_date"));
    result.isActive = row.withDefault(QStringLiteral("is_active"), true);
    return result;
}

// Uses the same column names as fromJson, so a renamed column must change in both. The two
// optional fields, counterparty and end date, go through writeIfPresent.
QJsonObject RecurringTemplate::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("id"), id);
    row.write(QStringLiteral("business_id"), businessID);
    row.write(QStringLiteral("description"), description);
    row.write(QStringLiteral("direction"), direction);
    row.write(QStringLiteral("gross_amount"), grossAmount);
    row.write(QStringLiteral("vat_profile_id"), vatProfileID);
    row.write(QStringLiteral("category_account_id"), categoryAccountID);
    row.write(QStringLiteral("payment_account_id"), paymentAccountID);
    row.writeIfPresent(QStringLiteral("counterparty_name"), counterpartyName);
    row.write(QStringLiteral("frequency"), frequency);
    row.write(QStringLiteral("start_date"), startDate);
    row.writeIfPresent(QStringLiteral("end_date"), endDate);
    row.write(QStringLiteral("next_execution_date"), nextExecutionDate);
    row.write(QStringLiteral("is_active"), isActive);
    return row.object();
}
