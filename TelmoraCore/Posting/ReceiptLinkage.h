#pragma once

#include "TelmoraCore/Domain/Receipt.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// A booked receipt attached to a posted transaction, as the bookkeeping list shows it.
struct ReceiptLink {
    QString receiptID;
    QString transactionID;
    std::optional<QString> voucherID;
    QString fileName;
    std::optional<QString> supplierName;
    std::optional<QString> receiptDate;
    std::optional<double> grossAmount;
    QString status;

    bool operator==(const ReceiptLink&) const = default;

    const QString& id() const { return receiptID; }
    bool isBooked() const { return status == QLatin1String("booked"); }
};

namespace ReceiptLinkage {

// Keyed by transaction id; when several receipts name one transaction, the last one wins.
QHash<QString, ReceiptLink> linksByTransaction(const QList<Receipt>& receipts);
// Throws TelmoraError: posting (missing file, already booked) or accessDenied.
void requireBookable(const std::optional<Receipt>& receipt, const QString& businessID);
QList<Receipt> bookableReceipts(const QList<Receipt>& receipts);

} // namespace ReceiptLinkage
