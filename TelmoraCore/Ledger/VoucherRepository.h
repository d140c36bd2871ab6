#pragma once

#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Ledger/Voucher.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The vouchers view model's access to the backend: the list, one voucher's detail and the
// reversal through the backend function. Vouchers are only read here; the backend writes them.
class VoucherProviding {
public:
    virtual ~VoucherProviding() = default;
    // The business's newest vouchers (by date, then number, both descending), at most `limit`.
    virtual QCoro::Task<QList<VoucherListItem>> list(QString businessID, qint64 limit) = 0;
    // The voucher of that business with its lines, reversal links and source documents.
    virtual QCoro::Task<VoucherDetail> detail(QString businessID, QString voucherID) = 0;
    // Reverses the voucher on `reversalDate` ("yyyy-MM-dd"); the new reversal voucher's id. A
    // voucher already reversed under `requestKey` (may be empty) answers that reversal's id.
    virtual QCoro::Task<QString> reverse(QString voucherID, QString reversalDate, std::optional<QString> reason,
                                         QString requestKey) = 0;
};

// VoucherProviding over PostgREST. Keeps nothing between calls; copies are interchangeable.
class LiveVoucherRepository final : public VoucherProviding {
public:
    // One "voucher_lines" row with its account. "debit" and "credit" must be there (null is 0).
    struct LineRow {
        struct Account {
            QString accountNumber;
            QString name;
            bool operator==(const Account&) const = default;
        };
        QString id;
        qint64 lineNo = 0;
        double debit = 0;
        double credit = 0;
        std::optional<QString> description;
        std::optional<Account> accounts;

        static LineRow fromJson(const QJsonValue& json);
        VoucherDetailLine detailLine() const;
        bool operator==(const LineRow&) const = default;
    };
    struct TransactionRow {
        std::optional<QString> counterpartyName;
        std::optional<QString> transactionType;
        static TransactionRow fromJson(const QJsonValue& json);
    };
    struct ReceiptRow {
        std::optional<QString> supplierName;
        std::optional<QString> fileName;
        static ReceiptRow fromJson(const QJsonValue& json);
        // The supplier (an empty one counts), else the file name, else "Kvitto".
        QString displayName() const;
    };
    struct InvoiceRow {
        qint64 invoiceNumber = 0;
        static InvoiceRow fromJson(const QJsonValue& json);
    };

    static inline const QString listColumns =
        QStringLiteral("id, voucher_series, voucher_number, voucher_date, description, source_type, "
                       "reversed_by_voucher_id, voucher_lines(debit)");
    static inline const QString listOrder = QStringLiteral("voucher_date.desc,voucher_number.desc");
    static inline const QString lineColumns =
        QStringLiteral("id, line_no, debit, credit, description, accounts(account_number, name)");
    static inline const QString referenceColumns = QStringLiteral("id, voucher_series, voucher_number");

    explicit LiveVoucherRepository(SupabaseRESTClient rest);

    QCoro::Task<QList<VoucherListItem>> list(QString businessID, qint64 limit) override;
    QCoro::Task<VoucherDetail> detail(QString businessID, QString voucherID) override;
    QCoro::Task<QString> reverse(QString voucherID, QString reversalDate, std::optional<QString> reason,
                                 QString requestKey) override;

    // The referenced voucher, or none without an id and on any failure; asks nothing without an id.
    static QCoro::Task<std::optional<VoucherRef>> fetchReference(SupabaseRESTClient rest, std::optional<QString> id);

    const SupabaseRESTClient& rest() const { return m_rest; }

private:
    SupabaseRESTClient m_rest;
};
