// Sends a prepared business event to the books: the request that posts, the key that makes a
// retry known as one, and the recurring template moved on once the event is posted.
#pragma once

#include "TelmoraCore/Domain/Customer.h"
#include "TelmoraCore/Posting/AdvancedPosting.h"
#include "TelmoraCore/Posting/BookkeepingPosting.h"
#include "TelmoraCore/Posting/PostingPreparation.h"
#include "TelmoraCore/Posting/PostingRequest.h"
#include "TelmoraCore/Transactions/RecurringPrefill.h"
#include "TelmoraCore/Transactions/RecurringRepository.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class NewTransactionPosting {
public:
    NewTransactionPosting(std::shared_ptr<BookkeepingPosting> posting,
                          std::shared_ptr<RecurringProviding> recurring);

    // What posts: the prepared request, or the edited lines' plan made into one; with the chosen
    // customer and the template this event executes.
    static PostingRequest request(const PostingRequest& prepared, const PreparedPosting& preview,
                                  const PrepareInput& input, const std::optional<AdvancedPostingPlan>& plan,
                                  const std::optional<Customer>& customer,
                                  const std::optional<RecurringPrefill>& recurring);
    // The posting key of this request: kept while what is booked stays the same (a retry),
    // new once anything sent changes; `fresh` starts a new event.
    QString key(const PostingRequest& request, bool fresh = false);
    QCoro::Task<PostingReceipt> send(PostingRequest request);
    // Moves the template on past the day this event executed; false when that failed (the
    // posting stands). Without a template repository there is nothing to move.
    QCoro::Task<bool> advanceTemplate(RecurringPrefill prefill);

private:
    std::shared_ptr<BookkeepingPosting> m_posting;
    std::shared_ptr<RecurringProviding> m_recurring;
    struct Key {
        QByteArray content;
        QString key;
    };
    std::optional<Key> m_key;
};
