/*
 * Translates accounts of the chart between JSON rows and the Account struct, and account types
 * between the enum and their raw text. Reading an account type goes through
 * RowValue<AccountType>::read, which takes the strict result of fromRaw and adds the fallback to
 * `other`. fromJson and toJson spell out the same column names separately, so a renamed column has
 * to change in both.
 */
#include "TelmoraCore/Domain/Account.h"

QString toRaw(AccountType type) {
    switch (type) {
    case AccountType::asset:
        return QStringLiteral("asset");
    case AccountType::liability:
        return QStringLiteral("liability");
    case AccountType::equity:
        return QStringLiteral("equity");
    case AccountType::income:
        return QStringLiteral("income");
    case AccountType::expense:
        return QStringLiteral("expense");
    case AccountType::other:
        return QStringLiteral("other");
    }
    // Reached only when the value is none of the enumerators, e.g. after a cast; the caller then
    // gets a null string.
    return {};
}

template <> std::optional<AccountType> fromRaw<AccountType>(const QString& raw) {
    return matchingRaw(raw, {AccountType::asset, AccountType::liability, AccountType::equity,
                             AccountType::income, AccountType::expense, AccountType::other});
}

// Written out by hand, as is the list in fromRaw: a new enumerator has to be added to both, or it
// is neither offered nor recognised.
template <> QList<AccountType> allCases<AccountType>() {
    return {AccountType::asset,  AccountType::liability, AccountType::equity,
            AccountType::income, AccountType::expense,   AccountType::other};
}

QList<AccountType> accountTypeStandardCases() {
    return {AccountType::asset, AccountType::liability, AccountType::equity, AccountType::income,
            AccountType::expense};
}

std::optional<AccountType> RowValue<AccountType>::read(const QJsonValue& json) {
    if (!json.isString())
        return std::nullopt;
    // "asset" gives asset, while an unfamiliar text gives other. That text is not kept, so an
    // account read this way cannot write it back through toJson.
    return fromRaw<AccountType>(json.toString()).value_or(AccountType::other);
}

QString Account::displayName() const {
    return accountNumber + QLatin1Char(' ') + name;
}

Account Account::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    Account account;
    account.id = row.required<QString>(QStringLiteral("id"));
    account.businessID = row.optional<QString>(QStringLiteral("business_id"));
    account.accountNumber = row.required<QString>(QStringLiteral("account_number"));
    account.name = row.required<QString>(QStringLiteral("name"));
    account.accountType = row.required<AccountType>(QStringLiteral("account_type"));
    account.accountClass = row.required<int>(QStringLiteral("account_class"));
    account.active = row.required<bool>(QStringLiteral("active"));
    account.defaultVatProfileID = row.optional<QString>(QStringLiteral("default_vat_profile_id"));
    return account;
}

QJsonObject Account::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("id"), id);
    row.writeIfPresent(QStringLiteral("business_id"), businessID);
    row.write(QStringLiteral("account_number"), accountNumber);
    row.write(QStringLiteral("name"), name);
    row.write(QStringLiteral("account_type"), accountType);
    row.write(QStringLiteral("account_class"), accountClass);
    row.write(QStringLiteral("active"), active);
    row.writeIfPresent(QStringLiteral("default_vat_profile_id"), defaultVatProfileID);
    return row.object();
}
