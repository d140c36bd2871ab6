/*
 * Converts posted business events between JSON rows and BookkeepingTransaction. fromJson has three
 * grades of strictness: required columns, columns with a fallback value, and optional columns that
 * stay empty. toJson writes the resulting fields, so a fallback filled in while reading is written
 * out like a stored value: a row without a currency comes back with "SEK".
 */
#include "TelmoraCore/Domain/BookkeepingTransaction.h"

#include "TelmoraCore/Domain/RowReader.h"

BookkeepingTransaction BookkeepingTransaction::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    BookkeepingTransaction transaction;
    transaction.id = row.required<QString>(QStringLiteral("id"));
    transaction.businessID = row.required<QString>(QStringLiteral("business_id"));
    transaction.transactionDate = row.required<QString>(QStringLiteral("transaction_date"));
    transaction.transactionType =
        row.withDefault<QString>(QStringLiteral("transaction_type"), QStringLiteral("manual"));
    // Required although the struct starts at moneyOut: that initial value must not stand in for a
    // missing direction, which would turn an unknown event into an expense.
    transaction.direction = row.required<MoneyDirection>(QStringLiteral("direction"));
    // The three amounts are read independently and never checked against each other here, so net
    // plus VAT need not equal gross.
    transaction.grossAmount = row.decodeFlexibleDouble(QStringLiteral("gross_amount"));
    transaction.netAmount = row.decodeFlexibleDouble(QStringLiteral("net_amount"));
    transaction.vatAmount = row.decodeFlexibleDouble(QStringLiteral("vat_amount"));
    transaction.currency = row.withDefault<QString>(QStringLiteral("currency"), QStringLiteral("SEK"));
    // A missing description becomes an empty text, whereas a missing counterparty below stays
    // distinguishable from an empty one.
    transaction.description = row.withDefault<QString>(QStringLiteral("description"), QString());
    transaction.counterpartyName = row.optional<QString>(QStringLiteral("counterparty_name"));
    transaction.categoryAccountID = row.optional<QString>(QStringLiteral("category_account_id"));
    transaction.paymentAccountID = row.optional<QString>(QStringLiteral("payment_account_id"));
    transaction.voucherID = row.optional<QString>(QStringLiteral("voucher_id"));
    transaction.receiptID = row.optional<QString>(QStringLiteral("receipt_id"));
    transaction.createdAt = row.optional<QString>(QStringLiteral("created_at"));
    return transaction;
}

QJsonObject BookkeepingTransaction::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("id"), id);
    row.write(QStringLiteral("business_id"), businessID);
    row.write(QStringLiteral("transaction_date"), transactionDate);
    row.write(QStringLiteral("transaction_type"), transactionType);
    row.write(QStringLiteral("direction"), direction);
    row.write(QStringLiteral("gross_amount"), grossAmount);
    row.write(QStringLiteral("net_amount"), netAmount);
    row.write(QStringLiteral("vat_amount"), vatAmount);
    row.write(QStringLiteral("currency"), currency);
    row.write(QStringLiteral("description"), description);
    // These fields go through writeIfPresent because they may hold no value; the fields above
    // always hold one, so they are written unconditionally.
    row.writeIfPresent(QStringLiteral("counterparty_name"), counterpartyName);
    row.writeIfPresent(QStringLiteral("category_account_id"), categoryAccountID);
    row.writeIfPresent(QStringLiteral("payment_account_id"), paymentAccountID);
    row.writeIfPresent(QStringLiteral("voucher_id"), voucherID);
    row.writeIfPresent(QStringLiteral("receipt_id"), receiptID);
    row.writeIfPresent(QStringLiteral("created_at"), createdAt);
    return row.object();
}
