/*
 * Stores and reads the customers of a business through the REST client, and builds the payloads
 * and search filters those requests carry. Reads, updates and deletes are all filtered by business
 * id, and a draft without a valid name is refused before a request goes out. Creating falls back
 * on updating when the insert reports a conflict, so updateCustomer's accessDenied for "no row"
 * also steers createCustomer.
 */
#include "TelmoraCore/Customers/CustomerRepository.h"

#include <QUuid>

namespace {

const QString table = QStringLiteral("customers");

// Both saving methods call this first, so an invalid draft fails without a request.
void requireName(const CustomerDraft& draft) {
    if (!draft.isValid()) throw TelmoraError::rejectedPayload(QStringLiteral("customer name required"));
}

// Both conditions must hold, so a customer id belonging to another business matches no row.
QList<PostgRESTFilter> rowFilters(const QString& customerID, const QString& businessID) {
    return {PostgRESTFilter::eq(QStringLiteral("id"), customerID),
            PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
}

// For ILIKE: the escape character itself, "%" and "_" stand for themselves. A "*" would read as
// any run of characters and has no escape in a filter value, so it matches as one character.
QString likeEscaped(const QString& term) {
    QString escaped;
    escaped.reserve(term.size() + 4);
    for (const QChar c : term) {
        // The term "50%_a*" becomes "50\%\_a_": the first two signs are matched literally, the
        // star as any one character.
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) {
            escaped += QLatin1Char('\\');
            escaped += c;
        } else if (c == QLatin1Char('*')) {
            escaped += QLatin1Char('_');
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// A filter value in double quotes: reserved characters inside lose their meaning.
QString quotedValue(const QString& value) {
    QString quoted(QLatin1Char('"'));
    for (const QChar c : value) {
        // Backslashes added by likeEscaped are doubled here: "\%" travels as "\\%", and unquoting
        // on the server gives ILIKE its "\%" back. This step must therefore come after
        // likeEscaped.
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

} // namespace

// Holds the columns that creating and updating share. Each of them is present every time, so an
// update writes the whole draft, not just what changed. "id" and "created_by" are left out:
// createCustomer adds them, and an update leaves them as stored.
JSONValue::Object customerPayload(const CustomerDraft& draft, const QString& businessID) {
    return {
        {QStringLiteral("business_id"), JSONValue::string(businessID)},
        {QStringLiteral("name"), JSONValue::string(draft.name.trimmed())},
        {QStringLiteral("customer_type"), JSONValue::string(toRaw(draft.customerType))},
        {QStringLiteral("active"), JSONValue::boolean(draft.active)},
        {QStringLiteral("email"), trimmedOrNull(draft.email)},
        {QStringLiteral("phone"), trimmedOrNull(draft.phone)},
        {QStringLiteral("contact_name"), trimmedOrNull(draft.contactName)},
        {QStringLiteral("organization_number"), trimmedOrNull(draft.organizationNumber)},
        {QStringLiteral("vat_number"), trimmedOrNull(draft.vatNumber)},
        {QStringLiteral("address_line"), trimmedOrNull(draft.addressLine)},
        {QStringLiteral("postal_code"), trimmedOrNull(draft.postalCode)},
        {QStringLiteral("city"), trimmedOrNull(draft.city)},
        {QStringLiteral("country_code"), trimmedOrNull(draft.countryCode)},
    };
}

std::optional<QString> normalizedCustomerSearchTerm(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    // Trims the ends and folds inner whitespace: "  Acme   AB " becomes "Acme AB". Text of blanks
    // alone ends up as no term, which lists customers unfiltered.
    const QString term = text->simplified();
    if (term.isEmpty()) return std::nullopt;
    return term;
}

PostgRESTFilter customerSearchFilter(const QString& term) {
    // The outer stars are added after escaping, so they remain wildcards and the term may stand
    // anywhere in the column.
    const QString pattern = quotedValue(QLatin1Char('*') + likeEscaped(term) + QLatin1Char('*'));
    QStringList conditions;
    // One matching column is enough. The term "a,b" gives
    // (name.ilike."*a,b*",email.ilike."*a,b*",...); without the quotes its comma would split the
    // condition in two.
    for (const char* column : {"name", "email", "organization_number", "city"})
        conditions.append(QLatin1String(column) + QStringLiteral(".ilike.") + pattern);
    return PostgRESTFilter::raw(QStringLiteral("or"), QLatin1Char('(') + conditions.join(QLatin1Char(',')) +
                                                          QLatin1Char(')'));
}

LiveCustomerRepository::LiveCustomerRepository(SupabaseRESTClient rest) : m_rest(std::move(rest)) {}

QCoro::Task<QList<Customer>> LiveCustomerRepository::listCustomers(QString businessID,
                                                                   std::optional<QString> search) {
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
    if (const auto term = normalizedCustomerSearchTerm(search)) filters.append(customerSearchFilter(*term));
    // The copy lives in the coroutine's frame, so the request doesn't depend on this repository
    // outliving the wait.
    const SupabaseRESTClient rest = m_rest;
    const auto result =
        co_await rest.select<Customer>(table, QStringLiteral("*"), std::move(filters), QStringLiteral("name.asc"));
    co_return result.rows;
}

QCoro::Task<Customer> LiveCustomerRepository::createCustomer(QString businessID, QString userID,
                                                             CustomerDraft draft, QString customerID) {
    requireName(draft);
    // Text that doesn't parse gives a null UUID, so it is refused together with an empty id and
    // the all-zero UUID.
    if (QUuid::fromString(customerID).isNull())
        throw TelmoraError::rejectedPayload(QStringLiteral("customer id required"));
    JSONValue::Object values = customerPayload(draft, businessID);
    values.insert(QStringLiteral("id"), JSONValue::string(customerID));
    values.insert(QStringLiteral("created_by"), JSONValue::string(userID));
    // Used after the insert has been waited for, when this repository may be gone; the nested
    // updateCustomer call runs on the copy too.
    LiveCustomerRepository self = *this;
    // A handler can't contain co_await, so the conflict is kept here and the fallback runs once
    // the catch block has ended.
    std::exception_ptr refused;
    try {
        co_return co_await self.m_rest.insert<Customer>(table, std::move(values));
    } catch (const TelmoraError& error) {
        if (!SupabaseRESTClient::isConflict(error)) throw;
        refused = std::current_exception();
    }
    // An earlier attempt of this save was stored and its answer lost: that customer takes this
    // attempt's values. No such customer of this business: the conflict was another one's.
    try {
        co_return co_await self.updateCustomer(customerID, businessID, draft);
    } catch (const TelmoraError& error) {
        // Here accessDenied means the update returned no row, so the caller gets the original
        // conflict instead. Other failures of the update, such as a lost connection, are passed on
        // as they are.
        if (error.kind() != TelmoraError::Kind::accessDenied) throw;
    }
    std::rethrow_exception(refused);
}

QCoro::Task<Customer> LiveCustomerRepository::updateCustomer(QString customerID, QString businessID,
                                                             CustomerDraft draft) {
    requireName(draft);
    const SupabaseRESTClient rest = m_rest;
    QList<Customer> rows = co_await rest.update<Customer>(table, customerPayload(draft, businessID),
                                                          rowFilters(customerID, businessID));
    // No row back: not this business's customer, gone, or refused by the row policies.
    if (rows.isEmpty()) throw TelmoraError::accessDenied();
    co_return rows.takeFirst();
}

QCoro::Task<void> LiveCustomerRepository::deleteCustomer(QString customerID, QString businessID) {
    const SupabaseRESTClient rest = m_rest;
    // Nothing here checks that a row matched, so unlike updateCustomer this method raises no
    // accessDenied of its own.
    co_await rest.delete_<Customer>(table, rowFilters(customerID, businessID));
}
