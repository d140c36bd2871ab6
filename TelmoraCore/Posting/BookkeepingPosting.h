#pragma once

#include "TelmoraCore/Posting/PostingRequest.h"

#include <QCoro/QCoroTask>
#include <QString>

// Posts one business event through the server function and links its customer.
class BookkeepingPosting {
public:
    virtual ~BookkeepingPosting() = default;

    virtual QCoro::Task<PostingReceipt> post(PostingRequest request) = 0;
    virtual QCoro::Task<void> linkCustomer(QString transactionID, QString businessID, QString customerID) = 0;
};

// The preview mode's repository: it writes nothing and refuses every call.
class ReadOnlyBookkeepingRepository final : public BookkeepingPosting {
public:
    enum class Refusal { postingDisabled };

    QCoro::Task<PostingReceipt> post(PostingRequest request) override;
    QCoro::Task<void> linkCustomer(QString transactionID, QString businessID, QString customerID) override;
};
