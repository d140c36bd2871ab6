/*
 * Converts invoices, their lines and the customer blocks between JSON rows and structs, and
 * derives the status and number shown to the user. Reading is lenient where a row may be
 * incomplete: missing amounts and numbers become 0, and unknown status or supply texts become a
 * default case instead of an error. Only the identifying columns, the invoice date and customer
 * names are required. The stored status and the displayed one are separate enums, since overdue is
 * worked out from the due date and is not a stored state.
 */
#include "TelmoraCore/Invoicing/Invoice.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/RowReader.h"

namespace {

// Shared by both label functions, which look up their titles in this string table.
const QString invoicingTable = QStringLiteral("Invoicing");

// A row's status: absent or null is a draft, "paid" is paid, every other text is sent.
InvoiceStatus lenientStatus(const std::optional<QString>& text) {
    // Only a missing value becomes a draft here. An empty text is still a value and ends up as
    // sent below.
    const QString raw = text.value_or(QStringLiteral("draft"));
    if (raw == QLatin1String("draft"))
        return InvoiceStatus::draft;
    if (raw == QLatin1String("paid"))
        return InvoiceStatus::paid;
    // The comparisons are case-sensitive, so "Paid" also lands here. The original text is not
    // kept, so an unknown status reads as sent from then on and can even show as overdue.
    return InvoiceStatus::sent;
}

// Gives goods for a missing text and for one it doesn't know, so a line always gets a type. The
// fromRaw below differs: its result is optional, which lets a caller notice an unknown text.
InvoiceSupplyType lenientSupplyType(const std::optional<QString>& text) {
    const QString raw = text.value_or(QStringLiteral("goods"));
    if (raw == QLatin1String("services"))
        return InvoiceSupplyType::services;
    if (raw == QLatin1String("none"))
        return InvoiceSupplyType::none;
    return InvoiceSupplyType::goods;
}

// Lets a row with a missing amount load. The result can't be told from a stored 0.
double flexibleOrZero(const RowReader& row, const QString& key) {
    return row.decodeFlexibleDoubleIfPresent(key).value_or(0);
}

} // namespace

QString toRaw(InvoiceStatus status) {
    switch (status) {
    case InvoiceStatus::draft:
        return QStringLiteral("draft");
    case InvoiceStatus::sent:
        return QStringLiteral("sent");
    case InvoiceStatus::paid:
        return QStringLiteral("paid");
    }
    // Reached only by a value outside the enumerators, such as one made by a cast. With no default
    // case above, compilers can warn when a new status is left out of the switch.
    return {};
}

template <> std::optional<InvoiceStatus> fromRaw<InvoiceStatus>(const QString& raw) {
    // This list is kept by hand: a status missing from it has a text from toRaw that can't be read
    // back. allCases needs the same addition.
    return matchingRaw(raw, {InvoiceStatus::draft, InvoiceStatus::sent, InvoiceStatus::paid});
}

template <> QList<InvoiceStatus> allCases<InvoiceStatus>() {
    return {InvoiceStatus::draft, InvoiceStatus::sent, InvoiceStatus::paid};
}

QString toRaw(InvoiceDisplayStatus status) {
    switch (status) {
    case InvoiceDisplayStatus::draft:
        return QStringLiteral("draft");
    case InvoiceDisplayStatus::sent:
        return QStringLiteral("sent");
    case InvoiceDisplayStatus::paid:
        return QStringLiteral("paid");
    case InvoiceDisplayStatus::overdue:
        return QStringLiteral("overdue");
    }
    return {};
}

template <> std::optional<InvoiceDisplayStatus> fromRaw<InvoiceDisplayStatus>(const QString& raw) {
    return matchingRaw(raw, {InvoiceDisplayStatus::draft, InvoiceDisplayStatus::sent, InvoiceDisplayStatus::paid,
                             InvoiceDisplayStatus::overdue});
}

QString label(InvoiceDisplayStatus status) {
    // The raw text is half of the lookup key, so overdue is found under "status.overdue". Renaming
    // a raw value means renaming its title key too.
    return L10n::string(QStringLiteral("status.") + toRaw(status), invoicingTable);
}

QString toRaw(InvoiceSupplyType type) {
    switch (type) {
    case InvoiceSupplyType::goods:
        return QStringLiteral("goods");
    case InvoiceSupplyType::services:
        return QStringLiteral("services");
    case InvoiceSupplyType::none:
        return QStringLiteral("none");
    }
    return {};
}

template <> std::optional<InvoiceSupplyType> fromRaw<InvoiceSupplyType>(const QString& raw) {
    return matchingRaw(raw, {InvoiceSupplyType::goods, InvoiceSupplyType::services, InvoiceSupplyType::none});
}

template <> QList<InvoiceSupplyType> allCases<InvoiceSupplyType>() {
    return {InvoiceSupplyType::goods, InvoiceSupplyType::services, InvoiceSupplyType::none};
}

QString label(InvoiceSupplyType type) {
    // Works like the status label with its own prefix: services is found under "supply.services".
    return L10n::string(QStringLiteral("supply.") + toRaw(type), invoicingTable);
}

InvoiceCustomerSummary InvoiceCustomerSummary::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    InvoiceCustomerSummary summary;
    summary.name = row.required<QString>(QStringLiteral("name"));
    summary.organizationNumber = row.optional<QString>(QStringLiteral("organization_number"));
    summary.email = row.optional<QString>(QStringLiteral("email"));
    return summary;
}

QJsonObject InvoiceCustomerSummary::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("name"), name);
    row.writeIfPresent(QStringLiteral("organization_number"), organizationNumber);
    row.writeIfPresent(QStringLiteral("email"), email);
    return row.object();
}

// Draft and paid are settled before any date is looked at, so a paid invoice never shows as
// overdue however old its due date is. Only sent goes on to the date check.
InvoiceDisplayStatus Invoice::displayStatus(const QString& today) const {
    switch (status) {
    case InvoiceStatus::draft:
        return InvoiceDisplayStatus::draft;
    case InvoiceStatus::paid:
        return InvoiceDisplayStatus::paid;
    case InvoiceStatus::sent:
        break;
    }
    // Dates compare as text, which follows the calendar only while both are "yyyy-MM-dd":
    // "2024-09-30" sorts before "2024-10-01". An invoice due today is still sent and turns overdue
    // the day after. The empty check matters because an empty text sorts before every date and
    // would make the invoice overdue.
    if (dueDate && !dueDate->isEmpty() && *dueDate != today && *dueDate < today)
        return InvoiceDisplayStatus::overdue;
    return InvoiceDisplayStatus::sent;
}

QString Invoice::numberLabel() const {
    // Pads but doesn't cut: 12345 stays 12345. An invoice whose row had no number holds 0 and
    // shows as 0000.
    return QString::number(invoiceNumber).rightJustified(4, QLatin1Char('0'));
}

Invoice Invoice::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    Invoice invoice;
    invoice.id = row.required<QString>(QStringLiteral("id"));
    invoice.businessID = row.required<QString>(QStringLiteral("business_id"));
    invoice.customerID = row.optional<QString>(QStringLiteral("customer_id"));
    invoice.invoiceNumber = row.decodeFlexibleIntIfPresent(QStringLiteral("invoice_number")).value_or(0);
    invoice.status = lenientStatus(row.optional<QString>(QStringLiteral("status")));
    invoice.invoiceDate = row.required<QString>(QStringLiteral("invoice_date"));
    invoice.dueDate = row.optional<QString>(QStringLiteral("due_date"));
    invoice.subtotal = flexibleOrZero(row, QStringLiteral("subtotal"));
    invoice.vatTotal = flexibleOrZero(row, QStringLiteral("vat_total"));
    invoice.total = flexibleOrZero(row, QStringLiteral("total"));
    invoice.notes = row.optional<QString>(QStringLiteral("notes"));
    invoice.pdfStoragePath = row.optional<QString>(QStringLiteral("pdf_storage_path"));
    invoice.sendRequestID = row.optional<QString>(QStringLiteral("send_request_id"));
    invoice.paidAt = row.optional<QString>(QStringLiteral("paid_at"));
    invoice.transactionID = row.optional<QString>(QStringLiteral("transaction_id"));
    invoice.voucherID = row.optional<QString>(QStringLiteral("voucher_id"));
    // The customer is a nested object under the key "customers", so it is taken from the JSON
    // itself and handed to its own reader.
    const QJsonValue customer = json.toObject().value(QStringLiteral("customers"));
    // An absent key gives undefined and an empty link gives null; both leave the customer unset.
    // Passing either on would fail to supply the name that InvoiceCustomerSummary requires. The
    // customer ID is read separately, so it can be set while this is not.
    if (!customer.isUndefined() && !customer.isNull())
        invoice.customer = InvoiceCustomerSummary::fromJson(customer);
    return invoice;
}

QJsonObject Invoice::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("id"), id);
    row.write(QStringLiteral("business_id"), businessID);
    row.writeIfPresent(QStringLiteral("customer_id"), customerID);
    row.write(QStringLiteral("invoice_number"), invoiceNumber);
    row.write(QStringLiteral("status"), status);
    row.write(QStringLiteral("invoice_date"), invoiceDate);
    row.writeIfPresent(QStringLiteral("due_date"), dueDate);
    row.write(QStringLiteral("subtotal"), subtotal);
    row.write(QStringLiteral("vat_total"), vatTotal);
    row.write(QStringLiteral("total"), total);
    row.writeIfPresent(QStringLiteral("notes"), notes);
    row.writeIfPresent(QStringLiteral("pdf_storage_path"), pdfStoragePath);
    row.writeIfPresent(QStringLiteral("send_request_id"), sendRequestID);
    row.writeIfPresent(QStringLiteral("paid_at"), paidAt);
    row.writeIfPresent(QStringLiteral("transaction_id"), transactionID);
    row.writeIfPresent(QStringLiteral("voucher_id"), voucherID);
    // The nested customer is added to the finished object, under the same key fromJson reads.
    // Without a customer the key is left out and not written as null.
    QJsonObject object = row.object();
    if (customer)
        object.insert(QStringLiteral("customers"), customer->toJson());
    return object;
}

// Net, VAT and total are taken from the row and not recalculated from quantity, price and rate, so
// the line shows the stored figures even where a fresh calculation would round differently.
InvoiceLine InvoiceLine::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    InvoiceLine line;
    line.id = row.required<QString>(QStringLiteral("id"));
    line.invoiceID = row.required<QString>(QStringLiteral("invoice_id"));
    line.lineNo = row.decodeFlexibleIntIfPresent(QStringLiteral("line_no")).value_or(0);
    line.description = row.withDefault<QString>(QStringLiteral("description"), QString());
    line.quantity = flexibleOrZero(row, QStringLiteral("quantity"));
    line.unitPrice = flexibleOrZero(row, QStringLiteral("unit_price"));
    line.vatRate = flexibleOrZero(row, QStringLiteral("vat_rate"));
    line.supplyType = lenientSupplyType(row.optional<QString>(QStringLiteral("supply_type")));
    line.netAmount = flexibleOrZero(row, QStringLiteral("net_amount"));
    line.vatAmount = flexibleOrZero(row, QStringLiteral("vat_amount"));
    line.total = flexibleOrZero(row, QStringLiteral("total"));
    return line;
}

// Writes every field without condition, so an amount that was missing when the line was read goes
// out as 0.
QJsonObject InvoiceLine::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("id"), id);
    row.write(QStringLiteral("invoice_id"), invoiceID);
    row.write(QStringLiteral("line_no"), lineNo);
    row.write(QStringLiteral("description"), description);
    row.write(QStringLiteral("quantity"), quantity);
    row.write(QStringLiteral("unit_price"), unitPrice);
    row.write(QStringLiteral("vat_rate"), vatRate);
    row.write(QStringLiteral("supply_type"), supplyType);
    row.write(QStringLiteral("net_amount"), netAmount);
    row.write(QStringLiteral("vat_amount"), vatAmount);
    row.write(QStringLiteral("total"), total);
    return row.object();
}

// Only the name is required; each other part of the buyer block stays unset when the row lacks it.
InvoicePdfCustomer InvoicePdfCustomer::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    InvoicePdfCustomer customer;
    customer.name = row.required<QString>(QStringLiteral("name"));
    customer.contactName = row.optional<QString>(QStringLiteral("contact_name"));
    customer.organizationNumber = row.optional<QString>(QStringLiteral("organization_number"));
    customer.vatNumber = row.optional<QString>(QStringLiteral("vat_number"));
    customer.addressLine = row.optional<QString>(QStringLiteral("address_line"));
    customer.postalCode = row.optional<QString>(QStringLiteral("postal_code"));
    customer.city = row.optional<QString>(QStringLiteral("city"));
    customer.countryCode = row.optional<QString>(QStringLiteral("country_code"));
    return customer;
}

QJsonObject InvoicePdfCustomer::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("name"), name);
    row.writeIfPresent(QStringLiteral("contact_name"), contactName);
    row.writeIfPresent(QStringLiteral("organization_number"), organizationNumber);
    row.writeIfPresent(QStringLiteral("vat_number"), vatNumber);
    row.writeIfPresent(QStringLiteral("address_line"), addressLine);
    row.writeIfPresent(QStringLiteral("postal_code"), postalCode);
    row.writeIfPresent(QStringLiteral("city"), city);
    row.writeIfPresent(QStringLiteral("country_code"), countryCode);
    return row.object();
}

InvoicePdfCompany InvoicePdfCompany::fromBusiness(const Business& business) {
    // Values are matched to fields by position, so their order must follow the struct. The
    // organisation number, address, postal code and city fields share one type, so the compiler
    // wouldn't notice if two of them were swapped.
    return InvoicePdfCompany{business.companyName, business.orgNumber, business.addressLine, business.postalCode,
                             business.city, business.vatRegistered};
}
