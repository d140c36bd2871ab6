#pragma once

#include "TelmoraCore/Domain/RawValue.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The invoice method and the cash method. The business row keeps its method as free text;
// this is only a typed reading of it.
enum class AccountingMethod { faktura, kontant };

QString toRaw(AccountingMethod method);
template <> std::optional<AccountingMethod> fromRaw<AccountingMethod>(const QString& raw);
// No text gives none; otherwise the exact raw value, or none.
std::optional<AccountingMethod> accountingMethodFromStoredValue(const std::optional<QString>& storedValue);

// The first and last day of a period, "yyyy-MM-dd".
struct FiscalPeriod {
    QString start;
    QString end;

    // The calendar year of the moment's local date.
    static FiscalPeriod calendarYear(const QDateTime& containing);
    static FiscalPeriod previousCalendarYear(const QDateTime& before);

    // "1 januari 2026 – 31 december 2026"; a text that is no date is shown as it is.
    QString displayLabel() const;

    static FiscalPeriod fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const FiscalPeriod&) const = default;
};

// The signed-in user's company (table "businesses"). Decoded strictly: no defaults.
struct Business {
    QString id;
    QString ownerID;
    QString companyName;
    std::optional<QString> companyType; // e.g. "enskild_firma"
    std::optional<QString> orgNumber;
    std::optional<QString> addressLine;
    std::optional<QString> postalCode;
    std::optional<QString> city;
    QString countryCode;
    QString currency;
    QString fiscalYearStart; // "yyyy-MM-dd", may be empty
    QString fiscalYearEnd;
    bool vatRegistered = false;
    std::optional<QString> vatPeriod;
    std::optional<QString> accountingMethod; // free text ("kontantmetoden", "faktureringsmetoden")
    std::optional<int> accountingYear;
    std::optional<bool> ocrEnabled;
    std::optional<QString> defaultPaymentAccountID;

    // The stored fiscal year when both ends are non-empty (as stored, whatever the date);
    // otherwise the calendar year of the date.
    FiscalPeriod fiscalPeriod(const QDateTime& containing) const;
    std::optional<AccountingMethod> accountingMethodKind() const;

    static Business fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const Business&) const = default;
};
