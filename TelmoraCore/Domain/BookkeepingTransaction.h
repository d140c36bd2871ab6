#pragma once

#include "TelmoraCore/Domain/MoneyDirection.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// A posted business event (table "bookkeeping_transactions"), decoded leniently: identity,
// business, date and direction are required; amounts are flexible numbers defaulting to 0.
struct BookkeepingTransaction {
    QString id;
    QString businessID;
    QString transactionDate; // "yyyy-MM-dd"
    QString transactionType = QStringLiteral("manual");
    MoneyDirection direction = MoneyDirection::moneyOut;
    double grossAmount = 0;
    double netAmount = 0;
    double vatAmount = 0;
    QString currency = QStringLiteral("SEK");
    QString description;
    std::optional<QString> counterpartyName;
    std::optional<QString> categoryAccountID;
    std::optional<QString> paymentAccountID;
    std::optional<QString> voucherID;
    std::optional<QString> receiptID;
    std::optional<QString> createdAt;

    static BookkeepingTransaction fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const BookkeepingTransaction&) const = default;
};
