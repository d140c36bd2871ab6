/*
 * Turns customers between three forms: the JSON row, the Customer value and the editable
 * CustomerDraft. fromJson() and toJson() name the same columns, so a column added to one must be
 * added to the other. The CustomerKind functions supply the raw text of the type column and its
 * title on screen. A draft is made from a stored customer, and its two name checks answer
 * separately whether there is a name and whether it is too long.
 */
#include "TelmoraCore/Domain/Customer.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/RowReader.h"
#include "TelmoraCore/Domain/TextMetrics.h"

QString toRaw(CustomerKind kind) {
    switch (kind) {
    case CustomerKind::business:
        return QStringLiteral("business");
    case CustomerKind::consumer:
        return QStringLiteral("consumer");
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // that checks enumeration switches can point out a new case left out here.
    return {};
}

// Compares the text with toRaw() of each listed case, so the spellings live in toRaw() alone; a
// new case has to be added to this list and to allCases() too.
template <> std::optional<CustomerKind> fromRaw<CustomerKind>(const QString& raw) {
    return matchingRaw(raw, {CustomerKind::business, CustomerKind::consumer});
}

template <> QList<CustomerKind> allCases<CustomerKind>() {
    return {CustomerKind::business, CustomerKind::consumer};
}

QString title(CustomerKind kind) {
    switch (kind) {
    case CustomerKind::business:
        return L10n::string(QStringLiteral("customers.type.business"));
    case CustomerKind::consumer:
        return L10n::string(QStringLiteral("customers.type.consumer"));
    }
    return {};
}

Customer Customer::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    Customer customer;
    customer.id = row.required<QString>(QStringLiteral("id"));
    customer.businessID = row.required<QString>(QStringLiteral("business_id"));
    customer.name = row.required<QString>(QStringLiteral("name"));
    // The fallbacks here and for "active" and "country_code" repeat the member initialisers in
    // Customer; keep both in step.
    customer.customerType = row.withDefault(QStringLiteral("customer_type"), CustomerKind::business);
    customer.active = row.withDefault(QStringLiteral("active"), true);
    customer.email = row.optional<QString>(QStringLiteral("email"));
    customer.phone = row.optional<QString>(QStringLiteral("phone"));
    customer.contactName = row.optional<QString>(QStringLiteral("contact_name"));
    customer.organizationNumber = row.optional<QString>(QStringLiteral("organization_number"));
    customer.vatNumber = row.optional<QString>(QStringLiteral("vat_number"));
    customer.addressLine = row.optional<QString>(QStringLiteral("address_line"));
    customer.postalCode = row.optional<QString>(QStringLiteral("postal_code"));
    customer.city = row.optional<QString>(QStringLiteral("city"));
    customer.countryCode = row.withDefault<QString>(QStringLiteral("country_code"), QStringLiteral("SE"));
    return customer;
}

// The six members that hold a plain value are written unconditionally, the optional ones through
// writeIfPresent().
QJsonObject Customer::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("id"), id);
    row.write(QStringLiteral("business_id"), businessID);
    row.write(QStringLiteral("name"), name);
    row.write(QStringLiteral("customer_type"), customerType);
    row.write(QStringLiteral("active"), active);
    row.writeIfPresent(QStringLiteral("email"), email);
    row.writeIfPresent(QStringLiteral("phone"), phone);
    row.writeIfPresent(QStringLiteral("contact_name"), contactName);
    row.writeIfPresent(QStringLiteral("organization_number"), organizationNumber);
    row.writeIfPresent(QStringLiteral("vat_number"), vatNumber);
    row.writeIfPresent(QStringLiteral("address_line"), addressLine);
    row.writeIfPresent(QStringLiteral("postal_code"), postalCode);
    row.writeIfPresent(QStringLiteral("city"), city);
    row.write(QStringLiteral("country_code"), countryCode);
    return row.object();
}

// Leaves out id and businessID, so whoever saves the draft must keep them elsewhere. An absent
// e-mail address and an empty one both become the empty text and can't be told apart afterwards.
CustomerDraft::CustomerDraft(const Customer& customer)
    : name(customer.name), customerType(customer.customerType), active(customer.active),
      email(customer.email.value_or(QString())), phone(customer.phone.value_or(QString())),
      contactName(customer.contactName.value_or(QString())),
      organizationNumber(customer.organizationNumber.value_or(QString())),
      vatNumber(customer.vatNumber.value_or(QString())),
      addressLine(customer.addressLine.value_or(QString())),
      postalCode(customer.postalCode.value_or(QString())), city(customer.city.value_or(QString())),
      countryCode(customer.countryCode) {}

bool CustomerDraft::isValid() const {
    return !name.trimmed().isEmpty();
}

bool CustomerDraft::nameIsTooLong(const std::optional<QString>& storedName) const {
    // Both sides are compared trimmed, so adding a space at the end of an overlong stored name
    // doesn't count as editing it. Without a stored name the limit applies at once; a name of
    // exactly the maximum length passes.
    const QString trimmed = name.trimmed();
    if (storedName && trimmed == storedName->trimmed())
        return false;
    return TextMetrics::characterCount(trimmed) > TextMetrics::maximumNameLength;
}
