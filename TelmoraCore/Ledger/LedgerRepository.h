#pragma once

#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Domain/BookkeepingTransaction.h"
#include "TelmoraCore/Reports/FinancialReport.h"
#include "TelmoraCore/Vat/VatReturnMath.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// The read side of the posted ledger of one business. Never writes.
class LedgerProviding {
public:
    virtual ~LedgerProviding() = default;
    // The voucher lines of vouchers dated from `from` to `to` (both "yyyy-MM-dd", inclusive),
    // with each line's account.
    virtual QCoro::Task<QList<LedgerLine>> ledgerLines(QString businessID, QString from, QString to) = 0;
    // The same lines with their VAT fields and voucher numbers, for the VAT return.
    virtual QCoro::Task<QList<ReportableLine>> vatLines(QString businessID, QString from, QString to) = 0;
    // The same lines summed by the server per account, VAT profile and month: what the reports,
    // the VAT return and the dashboard compute from.
    virtual QCoro::Task<QList<LedgerSum>> ledgerSums(QString businessID, QString from, QString to) = 0;
    // The business events, newest first; with a limit the server also counts them all.
    virtual QCoro::Task<PostgRESTResult<BookkeepingTransaction>>
    transactions(QString businessID, std::optional<qint64> limit, std::optional<qint64> offset) = 0;
};

// The ledger reads over PostgREST. Fetches, decodes strictly and reshapes; computes nothing,
// keeps nothing between calls. Sum reads of the same business and range that overlap share one
// request, so a screen whose parts each ask for the period's sums reads them once; a read
// begun after a bookkeeping change never shares one begun before it.
class LiveLedgerRepository final : public LedgerProviding {
public:
    // One line of the ledger-lines answer. Every key is required; amounts may be null (0).
    struct LedgerRow {
        struct EmbeddedAccount {
            QString accountNumber;
            QString name;
            AccountType accountType = AccountType::other;
            bool operator==(const EmbeddedAccount&) const = default;
        };
        struct EmbeddedVoucher {
            QString voucherDate;
            bool operator==(const EmbeddedVoucher&) const = default;
        };
        struct EmbeddedVoucherNumbered {
            QString voucherDate;
            std::optional<qint64> voucherNumber;
            bool operator==(const EmbeddedVoucherNumbered&) const = default;
        };

        QString id;
        QString accountID;
        QString voucherID;
        double debit = 0;
        double credit = 0;
        EmbeddedAccount accounts;
        EmbeddedVoucher vouchers;

        static LedgerRow fromJson(const QJsonValue& json);
        LedgerLine ledgerLine() const;
        bool operator==(const LedgerRow&) const = default;
    };

    // One line of the VAT-lines answer.
    struct VatRow {
        QString id;
        QString accountID;
        QString voucherID;
        double debit = 0;
        double credit = 0;
        double vatAmount = 0;
        std::optional<QString> vatProfileID;
        LedgerRow::EmbeddedVoucherNumbered vouchers;

        static VatRow fromJson(const QJsonValue& json);
        ReportableLine reportableLine() const;
        bool operator==(const VatRow&) const = default;
    };

    static inline const QString ledgerLineColumns = QStringLiteral(
        "id, account_id, debit, credit, voucher_id, accounts!inner(account_number, name, account_type), "
        "vouchers!inner(voucher_date, business_id)");
    static inline const QString vatLineColumns =
        QStringLiteral("id, account_id, debit, credit, vat_amount, vat_profile_id, voucher_id, "
                       "vouchers!inner(voucher_date, voucher_number, business_id)");
    static inline const QString transactionOrder = QStringLiteral("transaction_date.desc,created_at.desc");

    explicit LiveLedgerRepository(SupabaseRESTClient rest);

    QCoro::Task<QList<LedgerLine>> ledgerLines(QString businessID, QString from, QString to) override;
    QCoro::Task<QList<ReportableLine>> vatLines(QString businessID, QString from, QString to) override;
    QCoro::Task<QList<LedgerSum>> ledgerSums(QString businessID, QString from, QString to) override;
    QCoro::Task<PostgRESTResult<BookkeepingTransaction>>
    transactions(QString businessID, std::optional<qint64> limit, std::optional<qint64> offset) override;

    const SupabaseRESTClient& rest() const { return m_rest; }

    static inline const QString sumsFunction = QStringLiteral("ledger_sums");

private:
    struct SumsRead;
    using SumsReads = QHash<QString, std::weak_ptr<SumsRead>>;

    SupabaseRESTClient m_rest;
    // The sum reads under way, by business and range; shared with the calls themselves.
    std::shared_ptr<SumsReads> m_sumsReads;
};
