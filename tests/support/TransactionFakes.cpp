#include "support/TransactionFakes.h"

#include "TelmoraCore/Transactions/PostingPreviewMode.h"

QCoro::Task<PostingReceipt> FakePosting::post(PostingRequest request) {
    requests.append(request);
    co_await gate.wait();
    if (failure)
        std::rethrow_exception(*failure);
    co_return PostingReceipt{"tx-0123456789", "vo-abcdefghijk", linkWarning, QStringLiteral("A7")};
}

QCoro::Task<void> FakePosting::linkCustomer(QString, QString, QString) { co_return; }

QCoro::Task<QList<RecurringTemplate>> FakeRecurring::listTemplates(QString) { co_return {}; }

QCoro::Task<RecurringAdvance::Outcome> FakeRecurring::advanceTemplate(QString id, QString executedOn) {
    advances.append({id, executedOn});
    if (fails)
        throw TelmoraError::network();
    co_return RecurringAdvance::Outcome{"2026-11-01", true};
}

QCoro::Task<Business> CountingBusinesses::currentBusiness() { co_return sampleBusiness(); }

QCoro::Task<QList<Account>> CountingBusinesses::accounts() {
    ++accountLoads;
    if (fails)
        throw TelmoraError::server(500);
    co_return PostingPreviewMode::accounts();
}

QCoro::Task<QList<VatProfile>> CountingBusinesses::vatProfiles() { co_return PostingPreviewMode::vatProfiles(); }

QCoro::Task<Business> CountingBusinesses::updateBusiness(QString, JSONValue::Object) {
    throw TelmoraError::accessDenied();
    co_return Business{};
}
