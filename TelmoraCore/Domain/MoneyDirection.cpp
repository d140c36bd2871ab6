/*
 * Ties the two money directions to their raw texts and their titles. toRaw() holds the spellings,
 * and fromRaw() searches them through matchingRaw(), so "money_in" gives moneyIn and "Money_In"
 * gives none. A new direction must be added to both switches and both lists.
 */
#include "TelmoraCore/Domain/MoneyDirection.h"

#include "TelmoraCore/Domain/L10n.h"

QString toRaw(MoneyDirection direction) {
    switch (direction) {
    case MoneyDirection::moneyIn:
        return QStringLiteral("money_in");
    case MoneyDirection::moneyOut:
        return QStringLiteral("money_out");
    }
    return {};
}

template <> std::optional<MoneyDirection> fromRaw<MoneyDirection>(const QString& raw) {
    return matchingRaw(raw, {MoneyDirection::moneyIn, MoneyDirection::moneyOut});
}

template <> QList<MoneyDirection> allCases<MoneyDirection>() {
    return {MoneyDirection::moneyIn, MoneyDirection::moneyOut};
}

QString title(MoneyDirection direction) {
    switch (direction) {
    case MoneyDirection::moneyIn:
        return L10n::string(QStringLiteral("bookkeeping.in"));
    case MoneyDirection::moneyOut:
        return L10n::string(QStringLiteral("bookkeeping.out"));
    }
    return {};
}
