#pragma once

#include "TelmoraCore/Domain/RowReader.h"

#include <QJsonObject>
#include <QString>

#include <optional>

enum class AccountType { asset, liability, equity, income, expense, other };

QString toRaw(AccountType type);
template <> std::optional<AccountType> fromRaw<AccountType>(const QString& raw);
template <> QList<AccountType> allCases<AccountType>();
// asset to expense, without other.
QList<AccountType> accountTypeStandardCases();

// A row's account type: any text that is no raw value is `other`; a non-text fails the row.
template <> struct RowValue<AccountType> { static std::optional<AccountType> read(const QJsonValue& json); };

// One account of the chart (table "accounts"). Decoded strictly: no defaults.
struct Account {
    QString id;
    std::optional<QString> businessID; // none for the shared chart
    QString accountNumber;             // BAS number as text, e.g. "1930"
    QString name;
    AccountType accountType = AccountType::other;
    int accountClass = 0;
    bool active = false;
    std::optional<QString> defaultVatProfileID;

    // "1930 Företagskonto"
    QString displayName() const;

    static Account fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const Account&) const = default;
};
