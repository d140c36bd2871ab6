#pragma once

#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/VatProfile.h"
#include "TelmoraCore/Ledger/LedgerRepository.h"
#include "TelmoraCore/Vat/VatReturnMath.h"

#include <QCoro/QCoroTask>

#include <memory>

// The VAT return of a business for a date range.
class VatProviding {
public:
    virtual ~VatProviding() = default;
    virtual QCoro::Task<VatReturnResult> vatReturn(QString businessID, FiscalPeriod period) = 0;
    // The first day the business's books reach back to: the start of its earliest fiscal year
    // or its earliest voucher, whichever is earlier; none when neither is known.
    virtual QCoro::Task<std::optional<QString>> firstBookedDay(QString businessID);
};

// The server's sums of the posted lines from the ledger and the VAT profiles from the backend,
// read together. Caches nothing.
class LiveVatRepository final : public VatProviding {
public:
    LiveVatRepository(SupabaseRESTClient rest, std::shared_ptr<LedgerProviding> ledger);

    QCoro::Task<VatReturnResult> vatReturn(QString businessID, FiscalPeriod period) override;
    QCoro::Task<std::optional<QString>> firstBookedDay(QString businessID) override;
    // Every profile the user may read, active or not.
    QCoro::Task<QList<VatProfile>> fetchProfiles() const;

private:
    SupabaseRESTClient m_rest;
    std::shared_ptr<LedgerProviding> m_ledger;
};
