#pragma once

#include "TelmoraCore/Domain/MoneyDirection.h"
#include "TelmoraCore/Posting/PostingVocabulary.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One entry of the built-in category catalogue: what the user picks instead of accounts and
// VAT profiles.
struct BookkeepingCategory {
    QString id;
    QString label;
    std::optional<QString> hint;
    QStringList keywords;
    MoneyDirection direction = MoneyDirection::moneyOut;
    QString accountNumber;
    QMap<QString, QString> accountByRate; // rate text ("0.25") -> account number
    SupplyType supplyType = SupplyType::none;
    double defaultVatRate = 0;
    std::optional<QList<double>> vatRates;
    bool vatRelevant = true;
    bool domesticOnly = false;
    std::optional<QString> profileCode;
    std::optional<QString> unsupported;

    bool operator==(const BookkeepingCategory&) const = default;

    // The account for an event at that rate: the rate's shortest text looked up in
    // accountByRate, else accountNumber.
    QString accountNumberForRate(double rate) const;
};

namespace Categories {

// The 27 categories in catalogue order (built once, thread-safe).
const QList<BookkeepingCategory>& all();
QList<BookkeepingCategory> categories(MoneyDirection direction);
std::optional<BookkeepingCategory> category(const QString& id);
// Categories of the direction matching the query, best first (label prefix 10, anywhere in
// the label/hint/keywords 5, each keyword prefix 3); a blank query gives the whole direction.
QList<BookkeepingCategory> search(const QString& query, MoneyDirection direction);
// An event's stored type as the owner reads it: its category's label, or the name of a kind the
// server books itself (invoice payments, receipts, events without a type); any other as stored.
QString transactionTypeLabel(const QString& transactionType);

} // namespace Categories
