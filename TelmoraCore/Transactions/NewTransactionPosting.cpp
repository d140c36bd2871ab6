// Sends a prepared business event to the books: the request that posts, the key that makes a
// retry known as one, and the recurring template moved on once the event is posted.
#include "TelmoraCore/Transactions/NewTransactionPosting.h"

#include <QUuid>

NewTransactionPosting::NewTransactionPosting(std::shared_ptr<BookkeepingPosting> posting,
                                             std::shared_ptr<RecurringProviding> recurring)
    : m_posting(std::move(posting)), m_recurring(std::move(recurring)) {}

// With an advanced plan the request is built anew from the preview and input; otherwise the
// prepared one is copied. The links set below replace what either carried, so a missing customer
// or template clears its fields.
PostingRequest NewTransactionPosting::request(const PostingRequest& prepared, const PreparedPosting& preview,
                                              const PrepareInput& input,
                                              const std::optional<AdvancedPostingPlan>& plan,
                                              const std::optional<Customer>& customer,
                                              const std::optional<RecurringPrefill>& recurring) {
    PostingRequest request = plan ? PostingRequest::make(preview, input, plan) : prepared;
    request.customerID = customer ? std::optional<QString>(customer->id) : std::nullopt;
    request.recurringTransactionID = recurring ? std::optional<QString>(recurring->templateID) : std::nullopt;
    request.recurringExecutionDate =
        recurring ? std::optional<QString>(recurring->executionDate) : std::nullopt;
    request.receiptID = std::nullopt;
    return request;
}

// Sending the same content again reuses its key, while a changed amount or a fresh call makes a
// new one. Only the latest content is remembered: posting A, then B, then A again gives three
// keys.
QString NewTransactionPosting::key(const PostingRequest& request, bool fresh) {
    PostingRequest unkeyed = request;
    // The key must not be part of the content it is compared by, or a request already carrying one
    // could differ from its own retry.
    unkeyed.clientRequestID.reset();
    QByteArray content;
    try {
        content = JSONValue::object(unkeyed.rpcParameters()).encoded();
    } catch (...) {
        fresh = true; // not sendable anyway; never reuse a key for it
    }
    if (fresh || !m_key || m_key->content != content)
        m_key = Key{content, QUuid::createUuid().toString(QUuid::WithoutBraces)};
    return m_key->key;
}

QCoro::Task<PostingReceipt> NewTransactionPosting::send(PostingRequest request) {
    // The local pointer keeps the service alive through the await, even if this object is
    // destroyed meanwhile.
    std::shared_ptr<BookkeepingPosting> posting = m_posting;
    PostingReceipt receipt = co_await posting->post(std::move(request));
    co_return receipt;
}

// A failure is returned as false, not thrown, so the caller can tell it from a failed posting.
// Without a repository there is nothing to advance, which counts as success.
QCoro::Task<bool> NewTransactionPosting::advanceTemplate(RecurringPrefill prefill) {
    if (!m_recurring)
        co_return true;
    std::shared_ptr<RecurringProviding> repository = m_recurring;
    bool failed = false;
    try {
        co_await repository->advanceTemplate(prefill.templateID, prefill.executionDate);
    } catch (...) {
        failed = true;
    }
    co_return !failed;
}
