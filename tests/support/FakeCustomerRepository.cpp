/*
 * Plays a customer register from memory. Every operation takes the same path: log the call, wait
 * in enter() if holds are on, throw a queued error, then answer. Create and update build their
 * result from the arguments, and no write changes customers, so a later list shows a write only if
 * the test puts it there.
 */
#include "FakeCustomerRepository.h"

FakeCustomerRepository::HoldAwaiter FakeCustomerRepository::enter(Call call) {
    m_calls.append(std::move(call));
    // An awaiter without a hold is ready at once, so the call runs on without suspending.
    if (!holdCalls) return {};
    auto hold = std::make_shared<Hold>();
    m_holds.append(hold);
    return {hold};
}

void FakeCustomerRepository::throwIfFailing(const QString& operation) {
    auto found = m_failures.find(operation);
    if (found == m_failures.end() || found->isEmpty()) return;
    std::rethrow_exception(found->takeFirst());
}

int FakeCustomerRepository::heldCount() const {
    int count = 0;
    for (const auto& hold : m_holds)
        count += hold->released ? 0 : 1;
    return count;
}

void FakeCustomerRepository::release(int index) {
    for (const auto& hold : m_holds) {
        if (hold->released) continue;
        if (index-- > 0) continue;
        hold->released = true;
        if (hold->handle) hold->handle.resume();
        // Leaves the loop straight after the resume: the resumed code may have started another
        // held call, and its append to m_holds can invalidate the loop's iterators.
        return;
    }
    qFatal("FakeCustomerRepository: no held call to release");
}

void FakeCustomerRepository::releaseAll() {
    // Counts anew each round, so calls that become held during a release are let go too.
    while (heldCount() > 0)
        release();
}

QList<FakeCustomerRepository::Call> FakeCustomerRepository::calls(const QString& operation) const {
    QList<Call> matching;
    for (const Call& call : m_calls)
        if (call.operation == operation) matching.append(call);
    return matching;
}

QCoro::Task<QList<Customer>> FakeCustomerRepository::listCustomers(QString businessID, std::optional<QString> search) {
    // The answer is fixed when the call starts, as a backend would read the table then.
    QList<Customer> answer = m_listAnswers.isEmpty() ? customers : m_listAnswers.takeFirst();
    // The search text is only logged and filters nothing. A queued answer is already used up here,
    // even if the call fails below.
    Call call{QStringLiteral("list"), businessID, {}, {}, search, {}};
    co_await enter(std::move(call));
    throwIfFailing(QStringLiteral("list"));
    co_return answer;
}

QCoro::Task<Customer> FakeCustomerRepository::createCustomer(QString businessID, QString userID,
                                                             CustomerDraft draft, QString customerID) {
    Call call{QStringLiteral("create"), businessID, customerID, userID, std::nullopt, draft};
    co_await enter(std::move(call));
    throwIfFailing(QStringLiteral("create"));
    // The counter moves only after the failure check, so a failed create followed by a good one
    // still answers "new-1". With held calls the numbers follow the order of release; customerID
    // is only logged.
    Customer stored = makeCustomer(QStringLiteral("new-%1").arg(++m_created), draft.name.trimmed(), businessID);
    co_return stored;
}

QCoro::Task<Customer> FakeCustomerRepository::updateCustomer(QString customerID, QString businessID,
                                                             CustomerDraft draft) {
    Call call{QStringLiteral("update"), businessID, customerID, {}, std::nullopt, draft};
    co_await enter(std::move(call));
    throwIfFailing(QStringLiteral("update"));
    Customer stored = makeCustomer(customerID, draft.name.trimmed(), businessID);
    co_return stored;
}

QCoro::Task<void> FakeCustomerRepository::deleteCustomer(QString customerID, QString businessID) {
    Call call{QStringLiteral("delete"), businessID, customerID, {}, std::nullopt, {}};
    co_await enter(std::move(call));
    throwIfFailing(QStringLiteral("delete"));
}

Customer makeCustomer(const QString& id, const QString& name, const QString& businessID) {
    Customer customer;
    customer.id = id;
    customer.businessID = businessID;
    customer.name = name;
    return customer;
}

Business makeBusiness(const QString& id) {
    Business business;
    business.id = id;
    business.companyName = QStringLiteral("Firma ") + id;
    return business;
}
