#pragma once

#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Posting/BookkeepingPosting.h"

// Posts through the server function "post_bookkeeping_transaction", links the customer to the
// new transaction afterwards and reads the new voucher's series and number.
class LiveBookkeepingRepository final : public BookkeepingPosting {
public:
    explicit LiveBookkeepingRepository(SupabaseRESTClient rest);

    // Checks the lines before anything is sent; server failures come back as mapped
    // TelmoraErrors. A failed customer link leaves the posting standing and sets linkWarning;
    // a failed read of the voucher leaves voucherNumberText unset.
    QCoro::Task<PostingReceipt> post(PostingRequest request) override;
    // Fails when the update reports no row: the link did not happen.
    QCoro::Task<void> linkCustomer(QString transactionID, QString businessID, QString customerID) override;

    const SupabaseRESTClient rest;
};
