#pragma once
// A customer repository for view-model and screen tests: records every call, answers from
// what the test set up, and can hold calls until the test releases them (to see the states
// in between, or to end calls in another order than they started).

#include "TelmoraCore/Customers/CustomerRepository.h"
#include "TelmoraCore/Domain/Business.h"

#include <QHash>
#include <QList>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

class FakeCustomerRepository final : public CustomerProviding {
public:
    struct Call {
        QString operation; // "list", "create", "update", "delete"
        QString businessID;
        QString customerID;            // update, delete; create: the id it chose
        QString userID;                // create
        std::optional<QString> search; // list
        CustomerDraft draft;           // create, update

        bool operator==(const Call&) const = default;
    };

    QCoro::Task<QList<Customer>> listCustomers(QString businessID, std::optional<QString> search) override;
    QCoro::Task<Customer> createCustomer(QString businessID, QString userID, CustomerDraft draft,
                                         QString customerID) override;
    QCoro::Task<Customer> updateCustomer(QString customerID, QString businessID, CustomerDraft draft) override;
    QCoro::Task<void> deleteCustomer(QString customerID, QString businessID) override;

    // What a list answers when no answer is queued.
    QList<Customer> customers;
    // The next list call answers these rows (queued, first in first out).
    void answerNextList(QList<Customer> rows) { m_listAnswers.append(std::move(rows)); }
    // The next call of the operation throws the error.
    void failNext(const QString& operation, std::exception_ptr error) { m_failures[operation].append(error); }
    void failNext(const QString& operation, const TelmoraError& error) {
        failNext(operation, std::make_exception_ptr(error));
    }

    // While set, each call waits after being recorded until the test releases it.
    bool holdCalls = false;
    int heldCount() const;
    // Lets the index-th call still waiting go on; it runs to its next wait before this returns.
    void release(int index = 0);
    void releaseAll();

    const QList<Call>& calls() const { return m_calls; }
    QList<Call> calls(const QString& operation) const;

private:
    struct Hold {
        std::coroutine_handle<> handle;
        bool released = false;
    };
    struct HoldAwaiter {
        std::shared_ptr<Hold> hold;
        bool await_ready() const noexcept { return !hold || hold->released; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { hold->handle = handle; }
        void await_resume() const noexcept {}
    };

    HoldAwaiter enter(Call call);
    void throwIfFailing(const QString& operation);

    QList<Call> m_calls;
    QList<QList<Customer>> m_listAnswers;
    QHash<QString, QList<std::exception_ptr>> m_failures;
    QList<std::shared_ptr<Hold>> m_holds;
    int m_created = 0;
};

// A stored customer for tests: the given id and name in business "b-1", everything else default.
Customer makeCustomer(const QString& id, const QString& name, const QString& businessID = QStringLiteral("b-1"));

// A loaded business as the screens pass it: only the id matters to the register.
Business makeBusiness(const QString& id = QStringLiteral("b-1"));
