#pragma once
// A VoucherProviding for view-model and screen tests: answers what the test set up (or a
// queued failure), records every call, and can hold calls until the test releases them.
#include "TelmoraCore/Ledger/VoucherRepository.h"

#include "support/FakeLedgerRepositories.h"

#include <QHash>
#include <QList>

class FakeVoucherRepository final : public VoucherProviding {
public:
    struct ListCall {
        QString businessID;
        qint64 limit = 0;
        bool operator==(const ListCall&) const = default;
    };
    struct DetailCall {
        QString businessID;
        QString voucherID;
        bool operator==(const DetailCall&) const = default;
    };
    struct ReverseCall {
        QString voucherID;
        QString reversalDate;
        std::optional<QString> reason;
        bool operator==(const ReverseCall&) const = default;
    };

    QCoro::Task<QList<VoucherListItem>> list(QString businessID, qint64 limit) override;
    QCoro::Task<VoucherDetail> detail(QString businessID, QString voucherID) override;
    QCoro::Task<QString> reverse(QString voucherID, QString reversalDate, std::optional<QString> reason,
                                 QString requestKey) override;

    // The list answers the first `limit` rows of the business's vouchers.
    QHash<QString, QList<VoucherListItem>> vouchers;
    // Details by voucher id; an id without one fails with the "not found" posting error.
    QHash<QString, VoucherDetail> details;
    // The id the next reversal answers.
    QString nextReversalID = QStringLiteral("v-reversal");

    FailureQueue listFailures, detailFailures, reverseFailures;
    CallGate listGate, detailGate, reverseGate;
    QList<ListCall> listCalls;
    QList<DetailCall> detailCalls;
    QList<ReverseCall> reverseCalls;
    QStringList reverseKeys; // each reversal's request key, in order
};

// A list row of the given number in series A ("v-<number>"), with the given date and total.
VoucherListItem makeVoucherItem(qint64 number, const QString& date, const QString& description = QStringLiteral("Inköp"),
                                double total = 100, const QString& sourceType = QStringLiteral("bookkeeping_transaction"),
                                std::optional<QString> reversedBy = std::nullopt);
// The detail of that row: a balanced voucher of two lines (bank and expense).
VoucherDetail makeVoucherDetail(const VoucherListItem& item);
