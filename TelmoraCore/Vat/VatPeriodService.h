#pragma once

#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Domain/FlexibleDouble.h"
#include "TelmoraCore/Domain/VatProfile.h"
#include "TelmoraCore/Vat/VatPeriodRules.h"
#include "TelmoraCore/Vat/VatReturnMath.h"
#include "TelmoraCore/Vat/VatValidation.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The four reads one VAT period is computed from.
struct VatPeriodRows {
    // A posted voucher line with its embedded voucher.
    struct LineRow {
        struct Voucher {
            QString voucherSeries;
            qint64 voucherNumber = 0;
            QString voucherDate;
            bool operator==(const Voucher&) const = default;
        };

        QString id;
        QString accountID;
        FlexibleDouble debit;
        FlexibleDouble credit;
        FlexibleDouble vatAmount;
        std::optional<QString> vatProfileID;
        QString voucherID;
        Voucher vouchers;

        // Every key but the VAT profile is required; amounts may be null (0).
        static LineRow fromJson(const QJsonValue& json);
        bool operator==(const LineRow&) const = default;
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
    QList<LineRow> lines;
    QList<TransactionRow> transactions;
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
    TransitionDecision closeDecision() const { return VatPeriodRules::canClose(state(), computation.readiness.status); }

    bool operator==(const VatPeriodOverview&) const = default;
};

namespace VatPeriodComputer {
// The return, checks and readiness of a period from its rows. Pure; never fails.
VatPeriodComputation compute(const QString& businessID, const QString& periodStart, const QString& periodEnd,
                             const VatPeriodRows& rows);
} // namespace VatPeriodComputer

// The client's access to the server's VAT-period workflow.
class VatPeriodProviding {
public:
    virtual ~VatPeriodProviding() = default;
    virtual QCoro::Task<VatPeriodOverview> overview(QString businessID, VatPeriodDescriptor descriptor) = 0;
    virtual QCoro::Task<PersistedVatPeriod> review(QString businessID, VatPeriodDescriptor descriptor) = 0;
    // Closes with the net VAT the user confirmed; the server refuses it when its ledger says
    // otherwise.
    virtual QCoro::Task<PersistedVatPeriod> close(QString businessID, VatPeriodDescriptor descriptor,
                                                  double confirmedNetVat) = 0;
};

// Registers the period on the server, computes it from fresh reads, and asks the server to
// review or close it once the rules allow. Keeps nothing between calls.
class LiveVatPeriodRepository final : public VatPeriodProviding {
public:
    static inline const QString lineColumns = QStringLiteral(
        "id, account_id, debit, credit, vat_amount, vat_profile_id, voucher_id, "
        "vouchers!inner(voucher_series, voucher_number, voucher_date, description, business_id)");
    static inline const QString transactionColumns = QStringLiteral("id, voucher_id, transaction_date, description");

    explicit LiveVatPeriodRepository(SupabaseRESTClient rest);

    QCoro::Task<VatPeriodOverview> overview(QString businessID, VatPeriodDescriptor descriptor) override;
    QCoro::Task<PersistedVatPeriod> review(QString businessID, VatPeriodDescriptor descriptor) override;
    QCoro::Task<PersistedVatPeriod> close(QString businessID, VatPeriodDescriptor descriptor,
                                          double confirmedNetVat) override;

    QCoro::Task<PersistedVatPeriod> upsertPeriod(QString businessID, VatPeriodDescriptor descriptor) const;
    QCoro::Task<VatPeriodComputation> computePeriod(QString businessID, PersistedVatPeriod period) const;

    QCoro::Task<PostgRESTResult<VatProfile>> fetchProfiles() const;
    QCoro::Task<PostgRESTResult<VatPeriodRows::LineRow>> fetchLines(QString businessID, PersistedVatPeriod period) const;
    QCoro::Task<PostgRESTResult<VatPeriodRows::TransactionRow>> fetchTransactions(QString businessID,
                                                                                  PersistedVatPeriod period) const;
    QCoro::Task<PostgRESTResult<VatPeriodRows::TransactionRow>> fetchPreviousUnposted(QString businessID,
                                                                                      VatPeriodDescriptor previous) const;

private:
    enum class Transition { review, close };
    QCoro::Task<PersistedVatPeriod> transition(QString businessID, VatPeriodDescriptor descriptor,
                                               Transition kind, double confirmedNetVat = 0) const;

    SupabaseRESTClient m_rest;
};
