/*
 * Holds the receipt side of posting: which receipts already hang on a transaction, and which may
 * still be booked. None of the functions keeps state. One builds a lookup from a list, one stops a
 * single booking by throwing at the first condition that fails, and one filters a list without
 * throwing. The single check looks at ownership, status and file, while the list filter runs the
 * wider field rules of ReceiptValidation.
 */
#include "TelmoraCore/Posting/ReceiptLinkage.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"

namespace ReceiptLinkage {

namespace {

// QChar::isSpace also accepts these characters, so the trimming below has to exclude them by hand.
// A path holding just a line feed therefore does not count as empty.
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Trims spaces and tabs but keeps line breaks.
QString trimmedOfBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c.isSpace() && !isLineBreak(c); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

QHash<QString, ReceiptLink> linksByTransaction(const QList<Receipt>& receipts) {
    QHash<QString, ReceiptLink> links;
    for (const Receipt& receipt : receipts) {
        // An absent and an empty id both mean no transaction. Without the skip, receipts with an
        // empty id would overwrite one another under one empty key.
        if (!receipt.transactionID || receipt.transactionID->isEmpty())
            continue;
        links.insert(*receipt.transactionID,
                     ReceiptLink{receipt.id, *receipt.transactionID, receipt.voucherID, receipt.fileName,
                                 receipt.supplierName, receipt.receiptDate, receipt.grossAmount,
                                 receipt.status});
    }
    return links;
}

void requireBookable(const std::optional<Receipt>& receipt, const QString& businessID) {
    if (!receipt)
        throw TelmoraError::posting(L10n::string(QStringLiteral("receipts.missingFile")));
    // Ownership is compared before the status, so a caller from another business gets accessDenied
    // whether or not the receipt is booked.
    if (receipt->businessID != businessID)
        throw TelmoraError::accessDenied();
    if (receipt->status == QLatin1String("booked"))
        throw TelmoraError::posting(L10n::string(QStringLiteral("receipts.alreadyBooked")));
    if (trimmedOfBlanks(receipt->storagePath).isEmpty())
        throw TelmoraError::posting(L10n::string(QStringLiteral("receipts.missingFile")));
}

QList<Receipt> bookableReceipts(const QList<Receipt>& receipts) {
    QList<Receipt> bookable;
    for (const Receipt& receipt : receipts) {
        if (receipt.status == QLatin1String("booked"))
            continue;
        const ReceiptValidation::BookingInput input{
            receipt.storagePath, receipt.direction, receipt.receiptDate, receipt.grossAmount,
            receipt.netAmount,   receipt.vatAmount, receipt.vatRate,     receipt.categoryID};
        // A result that tests false means the rules found no objection.
        if (!ReceiptValidation::validate(input))
            bookable.append(receipt);
    }
    return bookable;
}

} // namespace ReceiptLinkage
