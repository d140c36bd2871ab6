#pragma once

#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/RawValue.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

// The stored state of an invoice (invoices.status).
enum class InvoiceStatus { draft, sent, paid };
QString toRaw(InvoiceStatus status);
template <> std::optional<InvoiceStatus> fromRaw<InvoiceStatus>(const QString& raw);
template <> QList<InvoiceStatus> allCases<InvoiceStatus>();

// The state shown to the user: a sent invoice past its due date is overdue.
enum class InvoiceDisplayStatus { draft, sent, paid, overdue };
QString toRaw(InvoiceDisplayStatus status);
template <> std::optional<InvoiceDisplayStatus> fromRaw<InvoiceDisplayStatus>(const QString& raw);
// The title from the "Invoicing" table.
QString label(InvoiceDisplayStatus status);

// What a line sells; the editor offers goods and services only.
enum class InvoiceSupplyType { goods, services, none };
QString toRaw(InvoiceSupplyType type);
template <> std::optional<InvoiceSupplyType> fromRaw<InvoiceSupplyType>(const QString& raw);
template <> QList<InvoiceSupplyType> allCases<InvoiceSupplyType>();
QString label(InvoiceSupplyType type);

// The customer embedded in a listed invoice row.
struct InvoiceCustomerSummary {
    QString name;
    std::optional<QString> organizationNumber;
    std::optional<QString> email;

    static InvoiceCustomerSummary fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const InvoiceCustomerSummary&) const = default;
};

// One row of "invoices". Amounts and dates are taken as the server sends them.
struct Invoice {
    QString id;
    QString businessID;
    std::optional<QString> customerID;
    qint64 invoiceNumber = 0;
    InvoiceStatus status = InvoiceStatus::draft;
    QString invoiceDate; // "yyyy-MM-dd"
    std::optional<QString> dueDate;
    double subtotal = 0;
    double vatTotal = 0;
    double total = 0;
    std::optional<QString> notes;
    std::optional<QString> pdfStoragePath;
    // The request key of the send that made it sent.
    std::optional<QString> sendRequestID;
    std::optional<QString> paidAt;
    std::optional<QString> transactionID;
    std::optional<QString> voucherID;
    std::optional<InvoiceCustomerSummary> customer;

    InvoiceDisplayStatus displayStatus(const QString& today) const;
    // At least four digits: 7 gives 0007.
    QString numberLabel() const;

    static Invoice fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const Invoice&) const = default;
};

// One row of "invoice_lines".
struct InvoiceLine {
    QString id;
    QString invoiceID;
    qint64 lineNo = 0;
    QString description;
    double quantity = 0;
    double unitPrice = 0;
    double vatRate = 0; // fraction
    InvoiceSupplyType supplyType = InvoiceSupplyType::goods;
    double netAmount = 0;
    double vatAmount = 0;
    double total = 0;

    static InvoiceLine fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const InvoiceLine&) const = default;
};

struct InvoiceDetail {
    Invoice invoice;
    QList<InvoiceLine> lines; // line_no ascending
    bool operator==(const InvoiceDetail&) const = default;
};

// The buyer block of the PDF, from the customers row.
struct InvoicePdfCustomer {
    QString name;
    std::optional<QString> contactName;
    std::optional<QString> organizationNumber;
    std::optional<QString> vatNumber;
    std::optional<QString> addressLine;
    std::optional<QString> postalCode;
    std::optional<QString> city;
    std::optional<QString> countryCode;

    static InvoicePdfCustomer fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const InvoicePdfCustomer&) const = default;
};

// The seller block of the PDF.
struct InvoicePdfCompany {
    QString companyName;
    std::optional<QString> orgNumber;
    std::optional<QString> addressLine;
    std::optional<QString> postalCode;
    std::optional<QString> city;
    bool vatRegistered = false;

    static InvoicePdfCompany fromBusiness(const Business& business);
    bool operator==(const InvoicePdfCompany&) const = default;
};
