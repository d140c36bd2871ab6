/*
 * Posts a bookkeeping transaction through a server function and completes the receipt. The steps
 * in post() run in a fixed order: check the lines, book, link the customer, read the voucher
 * reference. Linking needs the transaction id from the booking, and once that has succeeded a
 * failed link becomes a warning instead of an error.
 */
#include "TelmoraCore/Posting/LiveBookkeepingRepository.h"

#include "TelmoraCore/Domain/BookkeepingTransaction.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Ledger/VoucherRepository.h"
#include "TelmoraCore/Posting/PostingFailureMapper.h"

#include <exception>

// Inside the parentheses rest is the parameter, which hides the member of the same name.
LiveBookkeepingRepository::LiveBookkeepingRepository(SupabaseRESTClient rest) : rest(std::move(rest)) {}

QCoro::Task<PostingReceipt> LiveBookkeepingRepository::post(PostingRequest request) {
    // Stands outside the try block, so a rejected line reaches the caller with its own error,
    // unmapped.
    request.validateLines();

    std::optional<PostingReceipt> receipt;
    std::exception_ptr failure;
    try {
        JSONValue::Object parameters = request.rpcParameters();
        const QString function = QStringLiteral("post_bookkeeping_transaction");
        receipt = co_await rest.rpc<PostingReceipt>(function, std::move(parameters));
    } catch (...) {
        failure = std::current_exception();
    }
    // Past this check receipt holds a value, since it stays empty only when the call throws.
    if (failure)
        throw PostingFailureMapper::map(failure);

    // An empty customer id counts as no customer.
    if (request.customerID && !request.customerID->isEmpty()) {
        bool linked = false;
        // An exception leaving here would report a failure for an entry that is already booked,
        // and a retry could book it twice.
        try {
            co_await linkCustomer(receipt->transactionID, request.businessID, *request.customerID);
            linked = true;
        } catch (...) {
            // The posting stands; the user is told the customer is not linked.
        }
        if (!linked)
            receipt->linkWarning = L10n::string(QStringLiteral("posting.warning.customerLink"));
    }
    // The server answers with ids; the owner finds the voucher by its series and number.
    const SupabaseRESTClient client = rest;
    const std::optional<QString> voucherID = receipt->voucherID;
    const std::optional<VoucherRef> voucher =
        co_await LiveVoucherRepository::fetchReference(client, voucherID);
    if (voucher)
        receipt->voucherNumberText = voucherNumberText(voucher->voucherSeries, voucher->voucherNumber);
    co_return *receipt;
}

// The parameters are taken by value so that they live in the coroutine across the suspension.
QCoro::Task<void> LiveBookkeepingRepository::linkCustomer(QString transactionID, QString businessID,
                                                          QString customerID) {
    JSONValue::Object values{{QStringLiteral("customer_id"), JSONValue::string(customerID)}};
    // Both filters must hold, so a transaction id belonging to another business changes no row.
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("id"), transactionID),
                                   PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
    const QString table = QStringLiteral("bookkeeping_transactions");
    const QList<BookkeepingTransaction> rows =
        co_await rest.update<BookkeepingTransaction>(table, std::move(values), std::move(filters));
    // No row back means no row was changed (not found, or not visible to this user).
    if (rows.isEmpty())
        throw TelmoraError::accessDenied();
}
