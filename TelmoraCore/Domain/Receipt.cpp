/*
 * Maps receipts to and from their JSON rows and decides whether one can be booked. The
 * ReceiptStatus functions supply raw texts and titles, while Receipt itself keeps its status as
 * text. ReceiptValidation works on a separate BookingInput and returns the message for the first
 * thing that is wrong, or none when everything needed is there and the amounts add up.
 */
#include "TelmoraCore/Domain/Receipt.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/RowReader.h"

#include <cmath>

QString toRaw(ReceiptStatus status) {
    switch (status) {
    case ReceiptStatus::draft:
        return QStringLiteral("draft");
    case ReceiptStatus::booked:
        return QStringLiteral("booked");
    }
    return {};
}

// Exact match on the toRaw() texts: "booked" gives booked, "Booked" or an unknown text gives none.
template <> std::optional<ReceiptStatus> fromRaw<ReceiptStatus>(const QString& raw) {
    return matchingRaw(raw, {ReceiptStatus::draft, ReceiptStatus::booked});
}

QString title(ReceiptStatus status) {
    switch (status) {
    case ReceiptStatus::draft:
        return L10n::string(QStringLiteral("receipts.status.draft"));
    case ReceiptStatus::booked:
        return L10n::string(QStringLiteral("receipts.status.booked"));
    }
    return {};
}

// Only id, business_id and file_name are asked for as required. The amounts stay optional, so a
// missing amount can be told from a real 0, which validate() relies on for its own input.
Receipt Receipt::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    Receipt receipt;
    receipt.id = row.required<QString>(QStringLiteral("id"));
    receipt.businessID = row.required<QString>(QStringLiteral("business_id"));
    receipt.fileName = row.required<QString>(QStringLiteral("file_name"));
    // A row without a size counts as 0 bytes, so 0 can also mean that the size is unknown.
    receipt.fileSize = row.decodeFlexibleIntIfPresent(QStringLiteral("file_size")).value_or(0);
    receipt.mimeType = row.withDefault<QString>(QStringLiteral("mime_type"), QString());
    receipt.storagePath = row.withDefault<QString>(QStringLiteral("storage_path"), QString());
    // Kept as the text received, so a status that ReceiptStatus doesn't know is still written back
    // unchanged by toJson().
    receipt.status = row.withDefault<QString>(QStringLiteral("status"), QStringLiteral("draft"));
    receipt.supplierName = row.optional<QString>(QStringLiteral("supplier_name"));
    receipt.receiptDate = row.optional<QString>(QStringLiteral("receipt_date"));
    receipt.grossAmount = row.decodeFlexibleDoubleIfPresent(QStringLiteral("gross_amount"));
    receipt.netAmount = row.decodeFlexibleDoubleIfPresent(QStringLiteral("net_amount"));
    receipt.vatAmount = row.decodeFlexibleDoubleIfPresent(QStringLiteral("vat_amount"));
    receipt.vatRate = row.decodeFlexibleDoubleIfPresent(QStringLiteral("vat_rate"));
    receipt.direction = row.optional<MoneyDirection>(QStringLiteral("direction"));
    receipt.categoryID = row.optional<QString>(QStringLiteral("category_id"));
    receipt.description = row.optional<QString>(QStringLiteral("description"));
    receipt.transactionID = row.optional<QString>(QStringLiteral("transaction_id"));
    receipt.voucherID = row.optional<QString>(QStringLiteral("voucher_id"));
    receipt.uploadedBy = row.optional<QString>(QStringLiteral("uploaded_by"));
    receipt.createdAt = row.optional<QString>(QStringLiteral("created_at"));
    return receipt;
}

// Uses the same column names as fromJson(); a renamed column must change in both. Members with a
// plain value are always written, so defaults filled in while reading, such as the "draft" status,
// appear in the output.
QJsonObject Receipt::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("id"), id);
    row.write(QStringLiteral("business_id"), businessID);
    row.write(QStringLiteral("file_name"), fileName);
    row.write(QStringLiteral("file_size"), fileSize);
    row.write(QStringLiteral("mime_type"), mimeType);
    row.write(QStringLiteral("storage_path"), storagePath);
    row.write(QStringLiteral("status"), status);
    row.writeIfPresent(QStringLiteral("supplier_name"), supplierName);
    row.writeIfPresent(QStringLiteral("receipt_date"), receiptDate);
    row.writeIfPresent(QStringLiteral("gross_amount"), grossAmount);
    row.writeIfPresent(QStringLiteral("net_amount"), netAmount);
    row.writeIfPresent(QStringLiteral("vat_amount"), vatAmount);
    row.writeIfPresent(QStringLiteral("vat_rate"), vatRate);
    row.writeIfPresent(QStringLiteral("direction"), direction);
    row.writeIfPresent(QStringLiteral("category_id"), categoryID);
    row.writeIfPresent(QStringLiteral("description"), description);
    row.writeIfPresent(QStringLiteral("transaction_id"), transactionID);
    row.writeIfPresent(QStringLiteral("voucher_id"), voucherID);
    row.writeIfPresent(QStringLiteral("uploaded_by"), uploadedBy);
    row.writeIfPresent(QStringLiteral("created_at"), createdAt);
    return row.object();
}

namespace ReceiptValidation {

namespace {

// Tab and the Unicode space separators; line breaks are not white space here.
bool isBlankCharacter(QChar ch) {
    return ch == QLatin1Char('\t') || ch.category() == QChar::Separator_Space;
}

// Absent, empty and all-blank texts count alike. A text holding just a line break is not blank, as
// a line break is no blank character here.
bool isBlank(const std::optional<QString>& text) {
    if (!text)
        return true;
    for (const QChar ch : *text) {
        if (!isBlankCharacter(ch))
            return false;
    }
    return true;
}

// NaN fails the comparison; an infinite amount is no amount that can be booked either.
bool isBookableAmount(const std::optional<double>& amount) {
    // Zero passes, which net and VAT need: a receipt without VAT has a VAT amount of 0. The gross
    // amount gets a stricter test in validate().
    return amount && std::isfinite(*amount) && *amount >= 0;
}

} // namespace

// The order matters twice: the first failing check picks the message, and the amounts must be
// known to be present before the sum at the end reads them.
std::optional<QString> validate(const BookingInput& input) {
    if (isBlank(input.storagePath))
        return L10n::string(QStringLiteral("receipts.missingFile"));
    if (!input.direction)
        return L10n::string(QStringLiteral("receipts.notReady"));
    if (isBlank(input.receiptDate))
        return L10n::string(QStringLiteral("receipts.notReady"));
    // Nothing to book without money: a missing or zero gross is refused here, not by the server.
    if (!isBookableAmount(input.grossAmount) || *input.grossAmount <= 0 || !isBookableAmount(input.netAmount) ||
        !isBookableAmount(input.vatAmount))
        return L10n::string(QStringLiteral("receipts.amountMissing"));
    // The rate is a fraction: 0.25 passes, 25 is refused. The range is written as a negated
    // "inside" test so that NaN, which fails every comparison, is refused as well.
    if (!input.vatRate || !(*input.vatRate >= 0 && *input.vatRate <= 1))
        return L10n::string(QStringLiteral("receipts.notReady"));
    if (isBlank(input.categoryID))
        return L10n::string(QStringLiteral("receipts.notReady"));
    // Both sides are rounded because binary sums are inexact: 0.1 + 0.2 gives 0.30000000000000004,
    // which equals 0.3 only after rounding. A real difference of one öre remains: 100 + 25 against
    // 124.99 is refused.
    if (Money::round(*input.netAmount + *input.vatAmount) != Money::round(*input.grossAmount))
        return L10n::string(QStringLiteral("receipts.notReady"));
    return std::nullopt;
}

} // namespace ReceiptValidation
