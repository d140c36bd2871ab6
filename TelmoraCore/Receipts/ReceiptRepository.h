#pragma once

#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Backend/SupabaseStorageClient.h"
#include "TelmoraCore/Domain/Receipt.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The business's receipts, read-only: what the bookkeeping list needs to show each event's receipt.
class ReceiptListing {
public:
    virtual ~ReceiptListing() = default;
    // Newest first.
    virtual QCoro::Task<QList<Receipt>> listReceipts(QString businessID) = 0;
};

// Receipts over the backend: rows of "kvitton" and their files in the documents bucket.
class LiveReceiptRepository final : public ReceiptListing {
public:
    // The signed-in user's id at the moment of the call; none while nobody is signed in.
    using UserID = std::function<std::optional<QString>()>;

    LiveReceiptRepository(SupabaseRESTClient rest, SupabaseStorageClient storage, UserID userID);

    QCoro::Task<QList<Receipt>> listReceipts(QString businessID) override;

    const SupabaseRESTClient& rest() const { return m_rest; }
    const SupabaseStorageClient& storage() const { return m_storage; }

private:
    SupabaseRESTClient m_rest;
    SupabaseStorageClient m_storage;
    UserID m_userID;
};
