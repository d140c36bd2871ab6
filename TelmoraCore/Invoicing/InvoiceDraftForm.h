#pragma once

#include "TelmoraCore/Backend/JSONValue.h"
#include "TelmoraCore/Invoicing/InvoiceMath.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

// One editable row of the invoice editor: the texts as typed.
struct InvoiceLineForm {
    QUuid id = QUuid::createUuid();
    QString description;
    QString quantity = QStringLiteral("1");
    QString unitPrice;
    double vatRate = 0.25;
    InvoiceSupplyType supplyType = InvoiceSupplyType::goods;
    // A stored line's numbers. While a text stays as it was shown, it stands for the stored
    // number, which the rules for typed amounts (two decimals, no exponent) do not judge again.
    std::optional<double> storedQuantity;
    std::optional<double> storedUnitPrice;

    // A row of a stored line, with a new identity.
    static InvoiceLineForm fromLine(const InvoiceLine& line);
    static const QList<double>& vatRates(); // 0.25, 0.12, 0.06, 0

    // The rates the row's picker offers: the usual ones, and the row's own rate where it is none
    // of them (a stored line's, kept until another is picked).
    QList<double> vatRateChoices() const;
    bool keepsStoredQuantity() const;
    bool keepsStoredUnitPrice() const;
    InvoiceLineInput input() const;
    // The row's amounts while typing: a missing number counts as 0.
    InvoiceLineAmounts preview() const;
    bool operator==(const InvoiceLineForm&) const = default;
};

// A validated draft ready to store.
struct PreparedInvoiceDraft {
    std::optional<QString> customerID;
    QString invoiceDate;
    QString dueDate;
    std::optional<QString> notes;
    QList<BuiltInvoiceLine> lines;
    InvoiceTotals totals;

    // The invoices row body; customer and notes go as null when there are none, so an update
    // clears them.
    JSONValue::Object headerPayload() const;
    // One invoice_lines row per line, numbered from 1.
    QList<JSONValue::Object> lineRows(const QString& invoiceID) const;
    bool operator==(const PreparedInvoiceDraft&) const = default;
};

// The whole editor.
struct InvoiceDraftForm {
    std::optional<QString> customerID;
    QString invoiceDate;
    QString dueDate;
    QString notes;
    QList<InvoiceLineForm> lines;

    // A new invoice dated today, due in 30 days, with one new row.
    static InvoiceDraftForm forToday(const QString& today);
    static InvoiceDraftForm fromDetail(const InvoiceDetail& detail);

    InvoiceTotals previewTotals() const;
    // Throws InvoiceError with the first failing rule's text; the form itself is not changed.
    PreparedInvoiceDraft prepare() const;
    bool operator==(const InvoiceDraftForm&) const = default;
};

namespace InvoiceNumberText {
// A typed quantity or price: spaces and tabs trimmed, then Money::parse; NaN when missing.
double read(const QString& text);
// A stored quantity or price as the editor shows it: 2, 1,5, 1234,56.
QString write(double value);
} // namespace InvoiceNumberText
