#pragma once

#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Domain/FlexibleDouble.h"
#include "TelmoraCore/Domain/VatProfile.h"
#include "TelmoraCore/Ledger/LedgerRepository.h"
#include "TelmoraCore/Vat/VatPeriodRules.h"
#include "TelmoraCore/Vat/VatReturnMath.h"
#include "TelmoraCore/Vat/VatValidation.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The reads one VAT period is computed from.
struct VatPeriodRows {
    // The lines of one voucher under one VAT profile (or none), summed by the server: sent only
    // for the vouchers the panel may name. A voucher named only through a listed profile comes
    // as one group under that profile without lines (lineCount 0, no amounts or event).
    struct VoucherGroup {
        QString voucherID;
        QString voucherSeries;
        qint64 voucherNumber = 0;
        QString voucherDate;
        // The event booked into the voucher, if any.
        std::optional<QString> transactionID;
        std::optional<QString> vatProfileID;
        FlexibleDouble debit;
        FlexibleDouble credit;
        FlexibleDouble vatAmount;
        qint64 lineCount = 0;

        // Every key is required; the event and the profile may be null, amounts null (0).
        static VoucherGroup fromJson(const QJsonValue& json);
        bool operator==(const VoucherGroup&) const = default;
    };

    // A bookkeeping transaction, with only what the period needs.
    struct TransactionRow {
        QString id;
        std::optional<QString> voucherID;
        QString transactionDate;
        std::optional<QString> description;

        static TransactionRow fromJson(const QJsonValue& json);
        bool operator==(const TransactionRow&) const = default;
    };

    QList<VatProfile> profiles;
    // The period's lines summed per account, VAT profile and month: the return.
    QList<LedgerSum> sums;
    // In the order the checks name vouchers: voucher date, then number.
    QList<VoucherGroup> vouchers;
    // The period's events without a voucher, and how many events the period has in all.
    QList<TransactionRow> unposted;
    int transactionCount = 0;
    QList<TransactionRow> previousUnposted;

    bool operator==(const VatPeriodRows&) const = default;
};

struct VatPeriodComputation {
    VatReturnResult result;
    QList<VatCheck> checks;
    VatReadiness readiness;
    QStringList euVoucherIDs;
    int transactionCount = 0;

    bool operator==(const VatPeriodComputation&) const = default;
};

struct VatPeriodOverview {
    PersistedVatPeriod period;
    QString label;
    QString rangeLabel;
    VatPeriodComputation computation;

    VatPeriodState state() const { return period.state(); }
    double netVat() const { return computation.result.netVat; }
    TransitionDecision reviewDecision() const { return VatPeriodRules::canReview(state(), computation.readiness.status); }
    // On the local day `today`: the period must have ended.
    TransitionDecision closeDecision(const QDate& today) const {
        return VatPeriodRules::canClose(state(), computation.readiness.status, period.periodEnd, today);
    }

    bool operator==(const VatPeriodOverview&) const = default;
};

namespace VatPeriodComputer {
// The return, checks and readiness of a period from its rows. Pure; never fails.
VatPeriodComputation compute(const QString& businessID, const QString& periodStart, const QString& periodEnd,
                             const VatPeriodRows& rows);
// The profiles whose vouchers the panel names: those reported as EU sales and those lacking a
// box their treatment needs.
QStringList namedProfileIDs(const QList<VatProfile>& profiles);
// Of those, the ones whose vouchers are only listed (EU sales with every box): a voucher named
// through them alone needs no amounts.
QStringList listedProfileIDs(const QList<VatProfile>& profiles);
} // namespace VatPeriodComputer

// The client's access to the server's VAT-period workflow.
class VatPeriodProviding {
public:
    virtual ~VatPeriodProviding() = default;
    virtual QCoro::Task<VatPeriodOverview> overview(QString businessID, VatPeriodDescriptor descriptor) = 0;
    virtual QCoro::Task<PersistedVatPeriod> review(QString businessID, VatPeriodDescriptor descriptor) = 0;
    // Closes with the net VAT the user confirmed; the server refuses it when its ledger says
    // otherwise. A period already closed under `requestKey` (may be empty) is this close done.
    virtual QCoro::Task<PersistedVatPeriod> close(QString businessID, VatPeriodDescriptor descriptor,
                                                  double confirmedNetVat, QString requestKey) = 0;
};

// Registers the period on the server, computes it from fresh reads, and asks the server to
// review or close it once the rules allow. Keeps nothing between calls. The return comes from
// the ledger's sums; only the vouchers the panel may name are read one by one.
class LiveVatPeriodRepository final : public VatPeriodProviding {
public:
    static inline const QString transactionColumns = QStringLiteral("id, voucher_id, transaction_date, description");
    static inline const QString vouchersFunction = QStringLiteral("vat_period_vouchers");

    // Without a ledger, the sums are read through one of its own over the same client.
    explicit LiveVatPeriodRepository(SupabaseRESTClient rest, std::shared_ptr<LedgerProviding> ledger = nullptr);

    QCoro::Task<VatPeriodOverview> overview(QString businessID, VatPeriodDescriptor descriptor) override;
    QCoro::Task<PersistedVatPeriod> review(QString businessID, VatPeriodDescriptor descriptor) override;
    QCoro::Task<PersistedVatPeriod> close(QString businessID, VatPeriodDescriptor descriptor,
                                          double confirmedNetVat, QString requestKey) override;

    QCoro::Task<PersistedVatPeriod> upsertPeriod(QString businessID, VatPeriodDescriptor descriptor) const;
    QCoro::Task<VatPeriodComputation> computePeriod(QString businessID, PersistedVatPeriod period) const;

    QCoro::Task<PostgRESTResult<VatProfile>> fetchProfiles() const;
    QCoro::Task<QList<VatPeriodRows::VoucherGroup>> fetchVouchers(QString businessID, PersistedVatPeriod period,
                                                                  QStringList profileIDs,
                                                                  QStringList listedProfileIDs = {}) const;
    QCoro::Task<PostgRESTResult<VatPeriodRows::TransactionRow>> fetchUnposted(QString businessID,
                                                                              PersistedVatPeriod period) const;
    QCoro::Task<qint64> countTransactions(QString businessID, PersistedVatPeriod period) const;
    QCoro::Task<PostgRESTResult<VatPeriodRows::TransactionRow>> fetchPreviousUnposted(QString businessID,
                                                                                      VatPeriodDescriptor previous) const;

private:
    enum class Transition { review, close };
    QCoro::Task<PersistedVatPeriod> transition(QString businessID, VatPeriodDescriptor descriptor,
                                               Transition kind, double confirmedNetVat = 0,
                                               QString requestKey = {}) const;

    SupabaseRESTClient m_rest;
    std::shared_ptr<LedgerProviding> m_ledger;
};
