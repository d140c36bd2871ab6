#pragma once

#include "TelmoraCore/Invoicing/Invoice.h"
#include "TelmoraCore/Invoicing/InvoiceMath.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The facts of one invoice that its PDF shows.
struct InvoicePdfInput {
    InvoicePdfCompany company;
    std::optional<InvoicePdfCustomer> customer;
    qint64 invoiceNumber = 0;
    QString invoiceDate;
    std::optional<QString> dueDate;
    InvoiceDisplayStatus status = InvoiceDisplayStatus::draft;
    InvoiceTotals totals;
    std::optional<QString> notes;
    QList<BuiltInvoiceLine> lines;
};

// The finished texts of the PDF; the renderer only places them.
struct InvoicePdfModel {
    struct Line {
        QString description;
        QString quantity;
        QString unitPrice;
        QString vatRate;
        QString lineTotal;
        bool operator==(const Line&) const = default;
    };
    // The taxable amount and the VAT of one rate.
    struct VatRow {
        QString vatRate;
        QString netAmount;
        QString vatAmount;
        bool operator==(const VatRow&) const = default;
    };

    QString companyName;
    QStringList companyLines;
    std::optional<QString> customerName;
    QStringList customerLines;
    QString invoiceNumberLabel;
    QString invoiceDate;
    QString dueDate;
    QString statusLabel;
    QList<Line> lines;
    QString subtotal;
    QString vatTotal;
    // One row per rate when the lines have more than one; empty otherwise.
    QList<VatRow> vatRows;
    QString total;
    std::optional<QString> notes;

    static InvoicePdfModel make(const InvoicePdfInput& input);
    bool operator==(const InvoicePdfModel&) const = default;
};

// The A4 invoice document, drawn on the client. Everything lies inside 20–190 mm across and
// 10–287 mm down: long texts wrap in their column and continue on further pages.
namespace InvoicePDF {
// "SE" + the organisation number's ten digits + "01"; none unless it has ten (or twelve, a
// personal identity number with its century) digits.
std::optional<QString> vatNumber(const QString& orgNumber);
// Nimbus Sans where it is installed (metric-compatible with Helvetica), else Helvetica.
QString fontFamily();
// Throws InvoiceError "PDF:en kunde inte skapas." when no document can be made.
QByteArray render(const InvoicePdfInput& input);
// 3 gives 3, 2.5 gives 2.5: no locale style for quantities.
QString quantityText(double quantity);
// The lines of a text that fit the width (mm) in the invoice font of that size; at least one.
QStringList wrap(const QString& text, double widthMM, double pointSize, bool bold = false);
} // namespace InvoicePDF
