/*
 * Answers voucher calls from what the test has set up, with a separate gate and failure queue for
 * each operation. The answer is picked before the wait, so a held call returns the data as it was
 * when the call started, even if the test changes it meanwhile. That lets two calls released out
 * of order bring back different, older and newer, answers.
 */
#include "FakeVoucherRepository.h"

QCoro::Task<QList<VoucherListItem>> FakeVoucherRepository::list(QString businessID, qint64 limit) {
    listCalls.append({businessID, limit});
    // An unknown business gives an empty list, and a limit above the row count gives all rows.
    const QList<VoucherListItem> answer = vouchers.value(businessID).mid(0, limit);
    co_await listGate.enter();
    listFailures.throwIfFailing();
    co_return answer;
}

QCoro::Task<VoucherDetail> FakeVoucherRepository::detail(QString businessID, QString voucherID) {
    detailCalls.append({businessID, voucherID});
    // A missing detail is noted here but thrown after the gate, so a queued failure takes
    // precedence over "not found". The business id is recorded but plays no part in the lookup.
    const std::optional<VoucherDetail> answer =
        details.contains(voucherID) ? std::optional<VoucherDetail>(details.value(voucherID)) : std::nullopt;
    co_await detailGate.enter();
    detailFailures.throwIfFailing();
    if (!answer)
        throw TelmoraError::posting(QStringLiteral("Verifikationen hittades inte."));
    co_return *answer;
}

QCoro::Task<QString> FakeVoucherRepository::reverse(QString voucherID, QString reversalDate,
                                                    std::optional<QString> reason, QString requestKey) {
    reverseCalls.append({voucherID, reversalDate, reason});
    reverseKeys.append(requestKey);
    // Reversing does not mark the voucher or add a new one; a test that reloads afterwards must
    // change `vouchers` and `details` itself.
    const QString answer = nextReversalID;
    co_await reverseGate.enter();
    reverseFailures.throwIfFailing();
    co_return answer;
}

VoucherListItem makeVoucherItem(qint64 number, const QString& date, const QString& description, double total,
                                const QString& sourceType, std::optional<QString> reversedBy) {
    return VoucherListItem{QStringLiteral("v-") + QString::number(number), QStringLiteral("A"), number, date,
                           description, sourceType, std::move(reversedBy), total};
}

VoucherDetail makeVoucherDetail(const VoucherListItem& item) {
    VoucherDetail detail;
    detail.voucher = VoucherRecord{item.id, item.voucherSeries, item.voucherNumber, item.voucherDate,
                                   item.description, item.sourceType, std::nullopt, item.reversedByVoucherID};
    // The same total stands on opposite sides: for 100 the lines are 100 / 0 and 0 / 100. Line ids
    // extend the voucher's, as in "v-7-1" and "v-7-2".
    detail.lines = {{item.id + QStringLiteral("-1"), 1, item.total, 0, std::nullopt, QStringLiteral("5410"),
                     QStringLiteral("Förbrukningsinventarier")},
                    {item.id + QStringLiteral("-2"), 2, 0, item.total, std::nullopt, QStringLiteral("1930"),
                     QStringLiteral("Företagskonto")}};
    return detail;
}
