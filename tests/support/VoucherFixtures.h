#pragma once
// Vouchers on the throwaway backend, booked the way the application books them: through the
// posting server function, as the owner.
#include "BackendSql.h"

#include <QString>

namespace VoucherFixtures {

struct Posted {
    QString transactionID;
    QString voucherID;
};

// A software purchase of `gross` kr with 25 % VAT paid from the bank account (lines: 5420
// debit, 2641 debit, 1930 credit), dated `date`, booking the receipt when one is given.
Posted postPurchase(const TestBackend& backend, const BackendSql::Owner& owner, const QString& description,
                    double gross = 100, const QString& date = QStringLiteral("2026-03-15"),
                    const QString& receiptID = QString());

// A draft receipt ready to book, as the application leaves it after upload and save: its file
// stored in the owner's folder, a 125 kr office purchase (100 net, 25 % VAT) on `date`.
QString readyReceipt(const TestBackend& backend, const BackendSql::Owner& owner,
                     const QString& date = QStringLiteral("2026-03-15"),
                     const QString& supplier = QStringLiteral("Kontorsvaror AB"));

// Books the receipt through its server function as the owner, or throws std::runtime_error
// with PostgreSQL's message.
Posted bookReceipt(const TestBackend& backend, const BackendSql::Owner& owner, const QString& receiptID);

// The server function's answer to reversing the voucher as the user (the new id), or throws
// std::runtime_error with PostgreSQL's message.
QString reverse(const TestBackend& backend, const QString& userID, const QString& voucherID,
                const QString& date = QStringLiteral("2026-03-20"), const QString& reason = QString());

// The primary message of a PostgreSQL error text as the gateway passes it on.
QString primaryMessage(const QString& what);

} // namespace VoucherFixtures
