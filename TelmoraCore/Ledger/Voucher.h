#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The posted, numbered vouchers ("verifikationer") as the vouchers screen reads them, and the
// small presentation rules the list, the detail pane and the search share. Plain values.

// Ordinary, a reversal ("rättelse") of another voucher, or reversed by one.
enum class VoucherKind { normal, reversal, reversed };

// The series immediately followed by the number: "A12".
QString voucherNumberText(const QString& series, qint64 number);

// The kind of a voucher from its source type and its reversing voucher: a reversal stays a
// reversal even when it has been reversed itself.
VoucherKind voucherKind(const QString& sourceType, const std::optional<QString>& reversedByVoucherID);

// One row of the voucher list: the voucher with the sum of its embedded lines' debits.
struct VoucherListItem {
    QString id;
    QString voucherSeries;
    qint64 voucherNumber = 0;
    QString voucherDate;
    QString description;
    QString sourceType;
    std::optional<QString> reversedByVoucherID;
    double total = 0;

    // Missing or null "description" reads as empty; each embedded line must carry "debit".
    static VoucherListItem fromJson(const QJsonValue& json);

    QString numberText() const { return voucherNumberText(voucherSeries, voucherNumber); }
    VoucherKind kind() const { return voucherKind(sourceType, reversedByVoucherID); }
    bool operator==(const VoucherListItem&) const = default;
};

// The full voucher row the detail reads. Unlike the list row, "description" is required.
struct VoucherRecord {
    QString id;
    QString voucherSeries;
    qint64 voucherNumber = 0;
    QString voucherDate;
    QString description;
    QString sourceType;
    std::optional<QString> sourceID;
    std::optional<QString> reversedByVoucherID;

    static VoucherRecord fromJson(const QJsonValue& json);

    VoucherKind kind() const { return voucherKind(sourceType, reversedByVoucherID); }
    bool operator==(const VoucherRecord&) const = default;
};

// A short reference to another voucher.
struct VoucherRef {
    QString id;
    QString voucherSeries;
    qint64 voucherNumber = 0;

    static VoucherRef fromJson(const QJsonValue& json);

    QString numberText() const { return voucherNumberText(voucherSeries, voucherNumber); }
    bool operator==(const VoucherRef&) const = default;
};

// One line as the detail shows it; the repository fills in "?" and "Okänt konto" for a line
// without an account.
struct VoucherDetailLine {
    QString id;
    qint64 lineNumber = 0;
    double debit = 0;
    double credit = 0;
    std::optional<QString> description;
    QString accountNumber;
    QString accountName;

    bool operator==(const VoucherDetailLine&) const = default;
};

// One voucher with its lines, its reversal links and the documents it came from.
struct VoucherDetail {
    VoucherRecord voucher;
    QList<VoucherDetailLine> lines;
    std::optional<VoucherRef> reverses;
    std::optional<VoucherRef> reversedBy;
    std::optional<QString> counterpartyName;
    std::optional<QString> transactionType;
    std::optional<QString> receiptName;
    std::optional<qint64> invoiceNumber;

    double totalDebit() const;
    double totalCredit() const;
    // Only a voucher that nothing reverses yet may be reversed.
    bool canReverse() const { return !voucher.reversedByVoucherID.has_value(); }
    bool operator==(const VoucherDetail&) const = default;
};

namespace VoucherPresentation {

// The Swedish label of a source type ("Manuell", "Händelse", ...; "Verifikation" otherwise).
QString sourceLabel(const QString& sourceType);

// Whether the row's number, date, description, source label and amount, joined by spaces,
// contain the query trimmed of spaces and tabs, ignoring letter case and diacritics.
bool matches(const VoucherListItem& item, const QString& query);

} // namespace VoucherPresentation
