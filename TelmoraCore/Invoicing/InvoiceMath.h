#pragma once

#include "TelmoraCore/Invoicing/Invoice.h"

#include <QList>
#include <QString>
#include <exception>
#include <optional>
#include <string>
#include <utility>

// A finished Swedish user text: validation failures, the repository's refusals, a PDF that
// cannot be made. Shown unchanged.
class InvoiceError : public std::exception {
public:
    explicit InvoiceError(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }
    bool operator==(const InvoiceError& other) const { return m_message == other.m_message; }

private:
    QString m_message;
    std::string m_what;
};

struct InvoiceLineAmounts {
    double netAmount = 0;
    double vatAmount = 0;
    double total = 0;
    bool operator==(const InvoiceLineAmounts&) const = default;
};

struct InvoiceTotals {
    double subtotal = 0;
    double vatTotal = 0;
    double total = 0;
    static InvoiceTotals zero() { return {}; }
    bool operator==(const InvoiceTotals&) const = default;
};

struct InvoiceVatGroup {
    double vatRate = 0;
    double netAmount = 0;
    double vatAmount = 0;
    int lineCount = 0;
    bool operator==(const InvoiceVatGroup&) const = default;
};

// A parsed, unvalidated line; NaN stands for an empty or unreadable number.
struct InvoiceLineInput {
    QString description;
    double quantity = 0;
    double unitPrice = 0;
    double vatRate = 0;
    InvoiceSupplyType supplyType = InvoiceSupplyType::goods;
    bool operator==(const InvoiceLineInput&) const = default;
};

// A validated line with its amounts.
struct BuiltInvoiceLine {
    QString description; // trimmed
    double quantity = 0;
    double unitPrice = 0;
    double vatRate = 0;
    InvoiceSupplyType supplyType = InvoiceSupplyType::goods;
    double netAmount = 0;
    double vatAmount = 0;
    double total = 0;
    bool operator==(const BuiltInvoiceLine&) const = default;
};

// Line amounts, totals and line rules of invoices, to the öre. Every step rounds through
// Money::round; stored invoices are summed from their stored line amounts.
namespace InvoiceMath {

inline constexpr int defaultPaymentDays = 30;

InvoiceLineAmounts lineAmounts(double quantity, double unitPrice, double vatRate);
// (net, VAT) per line, in line order.
InvoiceTotals totals(const QList<std::pair<double, double>>& lines);
InvoiceTotals totals(const QList<BuiltInvoiceLine>& lines);
InvoiceTotals totals(const QList<InvoiceLine>& lines);

struct VatTriple {
    double vatRate = 0;
    double netAmount = 0;
    double vatAmount = 0;
};
// Sums per rate, highest rate first.
QList<InvoiceVatGroup> vatGroups(const QList<VatTriple>& lines);

// Throw InvoiceError with the first failing rule's text.
void validate(const InvoiceLineInput& line);
void validateForSending(const QString& invoiceDate, const QList<InvoiceLineInput>& lines);
QList<BuiltInvoiceLine> build(const QList<InvoiceLineInput>& inputs);

// Spaces and tabs removed from both ends; line breaks stay.
QString trimSpacesAndTabs(const QString& text);

// Calendar days added to a "yyyy-MM-dd" text; an unreadable text comes back unchanged.
QString addDays(const QString& date, int days);

// "<user id>/invoices/<number>.pdf": the user's own folder of the bucket.
QString pdfStoragePath(const QString& userID, qint64 invoiceNumber);
// "faktura-0007.pdf".
QString pdfFileName(qint64 invoiceNumber);
// "25 %", "12,5 %": the percent as it is, with a decimal comma.
QString formatVatRate(double rate);
// At least four digits.
QString formatNumber(qint64 invoiceNumber);

InvoiceDisplayStatus effectiveStatus(InvoiceStatus status, const std::optional<QString>& dueDate,
                                     const QString& today);
bool canEdit(InvoiceStatus status);
bool canSend(InvoiceStatus status);
bool canDelete(InvoiceStatus status);
bool canMarkPaid(InvoiceStatus status);

} // namespace InvoiceMath
