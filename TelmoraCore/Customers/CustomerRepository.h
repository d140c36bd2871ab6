#pragma once

#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Domain/Customer.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

// The body of a create or an update: all 13 keys, emptied optional texts as null.
JSONValue::Object customerPayload(const CustomerDraft& draft, const QString& businessID);

// The business's customers, read-only: the customer pickers need no more.
class CustomerListing {
public:
    virtual ~CustomerListing() = default;
    // Ordered by name; a search matches name, e-mail, organisation number or city.
    virtual QCoro::Task<QList<Customer>> listCustomers(QString businessID, std::optional<QString> search) = 0;
};

// The customer register: listing plus the writes.
class CustomerProviding : public CustomerListing {
public:
    // `customerID` is chosen by the caller once per save and kept for every retry of it: a save
    // that reaches the server twice stores one customer, with the values of the last attempt.
    virtual QCoro::Task<Customer> createCustomer(QString businessID, QString userID, CustomerDraft draft,
                                                 QString customerID) = 0;
    // Throws accessDenied when no row of that business changed.
    virtual QCoro::Task<Customer> updateCustomer(QString customerID, QString businessID, CustomerDraft draft) = 0;
    // Deleting a customer that is already gone succeeds.
    virtual QCoro::Task<void> deleteCustomer(QString customerID, QString businessID) = 0;
};

// The text to search for: trimmed, inner white space runs as one blank; none when nothing remains.
std::optional<QString> normalizedCustomerSearchTerm(const std::optional<QString>& text);

// The "or" filter matching the term anywhere in name, e-mail, organisation number or city. The
// term is sent as a quoted value with every pattern character escaped, so whatever was typed is
// searched for as text and never changes the filter itself.
PostgRESTFilter customerSearchFilter(const QString& term);

// The only writer of the table "customers". Keeps nothing between calls.
class LiveCustomerRepository final : public CustomerProviding {
public:
    explicit LiveCustomerRepository(SupabaseRESTClient rest);

    QCoro::Task<QList<Customer>> listCustomers(QString businessID, std::optional<QString> search) override;
    QCoro::Task<Customer> createCustomer(QString businessID, QString userID, CustomerDraft draft,
                                         QString customerID) override;
    QCoro::Task<Customer> updateCustomer(QString customerID, QString businessID, CustomerDraft draft) override;
    QCoro::Task<void> deleteCustomer(QString customerID, QString businessID) override;

    const SupabaseRESTClient& rest() const { return m_rest; }

private:
    SupabaseRESTClient m_rest;
};
