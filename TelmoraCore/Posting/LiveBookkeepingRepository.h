#pragma once

#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Posting/BookkeepingPosting.h"

// Posts through the server function "post_bookkeeping_transaction" and links the customer to
// the new transaction afterwards.
class LiveBookkeepingRepository final : public BookkeepingPosting {
public:
    explicit LiveBookkeepingRepository(SupabaseRESTClient rest);

    // Checks the lines before anything is sent; server failures come back as mapped
    // TelmoraErrors. A failed customer link leaves the posting standing and sets linkWarning.
    QCoro::Task<PostingReceipt> post(PostingRequest request) override;
    // Fails when the update reports no row: the link did not happen.
    QCoro::Task<void> linkCustomer(QString transactionID, QString businessID, QString customerID) override;

    const SupabaseRESTClient rest;
};
