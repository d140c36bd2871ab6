/*
 * Refuses both calls; the unreachable co_return makes each a coroutine, so the refusal surfaces on
 * awaiting.
 */
#include "TelmoraCore/Posting/BookkeepingPosting.h"

QCoro::Task<PostingReceipt> ReadOnlyBookkeepingRepository::post(PostingRequest) {
    throw Refusal::postingDisabled;
    co_return PostingReceipt{};
}

QCoro::Task<void> ReadOnlyBookkeepingRepository::linkCustomer(QString, QString, QString) {
    throw Refusal::postingDisabled;
    co_return;
}
