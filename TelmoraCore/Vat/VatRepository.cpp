#include "TelmoraCore/Vat/VatRepository.h"

namespace {

QCoro::Task<QList<VatProfile>> profiles(SupabaseRESTClient rest) {
    const auto result = co_await rest.select<VatProfile>(QStringLiteral("vat_profiles"), QStringLiteral("*"));
    co_return QList<VatProfile>(result.rows);
}

} // namespace

LiveVatRepository::LiveVatRepository(SupabaseRESTClient rest, std::shared_ptr<LedgerProviding> ledger)
    : m_rest(std::move(rest)), m_ledger(std::move(ledger)) {}

QCoro::Task<QList<VatProfile>> LiveVatRepository::fetchProfiles() const {
    return profiles(m_rest);
}

QCoro::Task<VatReturnResult> LiveVatRepository::vatReturn(QString businessID, FiscalPeriod period) {
    const std::shared_ptr<LedgerProviding> ledger = m_ledger;
    // Both reads start here; the lines are awaited first, so their failure is the one reported,
    // and the profile read is always awaited before this returns.
    auto linesTask = ledger->ledgerSums(businessID, period.start, period.end);
    auto profilesTask = profiles(m_rest);
    QList<LedgerSum> lines;
    std::exception_ptr linesFailure;
    try {
        lines = co_await std::move(linesTask);
    } catch (...) {
        linesFailure = std::current_exception();
    }
    if (linesFailure) {
        try {
            co_await std::move(profilesTask);
        } catch (...) {
        }
        std::rethrow_exception(linesFailure);
    }
    const QList<VatProfile> profileRows = co_await std::move(profilesTask);
    co_return VatReturnMath::calculateFromSums(businessID, period.start, period.end, lines, profileRows);
}
