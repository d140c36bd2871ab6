/*
 * Serves ledger lines, monthly sums, transactions, receipts and recurring templates from lists the
 * test fills. Most reads log their arguments, copy the answer, wait at a CallGate and then check
 * for a planned failure, so changes made to the lists during a hold do not reach the held call.
 * Lines and sums share one log, gate and failure source, apart from those of transactions. The
 * make functions at the end build the rows.
 */
#include "FakeLedgerRepositories.h"

#include "TelmoraCore/Domain/Money.h"

#include <QHash>
#include <QtGlobal>

CallGate::Awaiter CallGate::enter() {
    // Unlike a hold, this default awaiter lets the caller go on without suspending. The gate logs
    // nothing itself; callers do so before they enter, so a waiting call is already visible to the
    // test.
    if (!holdCalls)
        return {};
    auto hold = std::make_shared<Hold>();
    m_holds.append(hold);
    return {hold};
}

int CallGate::heldCount() const {
    int count = 0;
    for (const auto& hold : m_holds)
        count += hold->released ? 0 : 1;
    return count;
}

void CallGate::release(int index) {
    for (const auto& hold : m_holds) {
        if (hold->released)
            continue;
        if (index-- > 0)
            continue;
        hold->released = true;
        if (hold->handle)
            hold->handle.resume();
        // Must not go on looping: the resumed code may have entered the gate again and made
        // m_holds grow.
        return;
    }
    qFatal("CallGate: no held call to release");
}

void CallGate::releaseAll() {
    while (heldCount() > 0)
        release();
}

QCoro::Task<QList<LedgerLine>> FakeLedger::ledgerLines(QString businessID, QString from, QString to) {
    lineCalls.append({businessID, from, to});
    // Answers all the lines whatever the dates, which are only logged; ledgerSums() is the one
    // that applies the range.
    QList<LedgerLine> answer = lines;
    co_await lineGate.enter();
    lineFailures.throwIfFailing();
    co_return answer;
}

// Answers at once with no rows, past the log, the gate and the failures.
QCoro::Task<QList<ReportableLine>> FakeLedger::vatLines(QString, QString, QString) { co_return {}; }

QCoro::Task<QList<LedgerSum>> FakeLedger::ledgerSums(QString businessID, QString from, QString to) {
    lineCalls.append({businessID, from, to});
    QList<LedgerSum> answer = sumsOf(lines, from, to);
    co_await lineGate.enter();
    lineFailures.throwIfFailing();
    co_return answer;
}

// Adds lines up per account and calendar month, in the order each pair first appears. Both ends of
// the range count. Dates are compared as text, which matches time order only for the form
// 2026-03-17. Two lines on one account, 2026-03-02 with debit 100 and 2026-03-20 with debit 25,
// give one sum for month 2026-03-01 with debit 125 and lineCount 2.
QList<LedgerSum> sumsOf(const QList<LedgerLine>& lines, const QString& from, const QString& to) {
    QList<LedgerSum> sums;
    QHash<QString, qsizetype> positions;
    for (const LedgerLine& line : lines) {
        if (line.voucherDate < from || line.voucherDate > to)
            continue;
        const QString month = line.voucherDate.left(7) + QStringLiteral("-01");
        const QString key = line.accountID + QLatin1Char('|') + month;
        auto found = positions.constFind(key);
        if (found == positions.constEnd()) {
            // Stores the index the new sum is about to get, so this must come before the append.
            // An index stays valid when the list grows, where a pointer might not.
            found = positions.insert(key, sums.size());
            sums.append(LedgerSum{line.accountID, line.accountNumber, line.accountName, line.accountType,
                                  std::nullopt, month, 0, 0, 0});
        }
        LedgerSum& sum = sums[*found];
        // Rounded after each addition, so the running total is a rounded amount at every step.
        sum.debit = Money::round(sum.debit + line.debit);
        sum.credit = Money::round(sum.credit + line.credit);
        ++sum.lineCount;
    }
    return sums;
}

QCoro::Task<PostgRESTResult<BookkeepingTransaction>>
FakeLedger::transactions(QString businessID, std::optional<qint64> limit, std::optional<qint64> offset) {
    calls.append({businessID, limit, offset});
    // limit and offset are only logged: every page request gets all rows, together with their full
    // number.
    PostgRESTResult<BookkeepingTransaction> answer{rows, static_cast<qint64>(rows.size())};
    co_await gate.enter();
    failures.throwIfFailing();
    co_return answer;
}

QCoro::Task<QList<Receipt>> FakeReceiptListing::listReceipts(QString businessID) {
    calls.append(businessID);
    QList<Receipt> answer = receipts;
    co_await gate.enter();
    failures.throwIfFailing();
    co_return answer;
}

QCoro::Task<QList<RecurringTemplate>> FakeRecurringRepository::listTemplates(QString businessID) {
    calls.append(businessID);
    QList<RecurringTemplate> answer = templates;
    co_await gate.enter();
    failures.throwIfFailing();
    co_return answer;
}

// Echoes the given date and reports true without a wait, a log entry or any change to templates.
QCoro::Task<RecurringAdvance::Outcome> FakeRecurringRepository::advanceTemplate(QString, QString executedOn) {
    co_return RecurringAdvance::Outcome{executedOn, true};
}

BookkeepingTransaction makeTransaction(const QString& id, const QString& date, const QString& description,
                                       std::optional<QString> counterparty) {
    BookkeepingTransaction transaction;
    transaction.id = id;
    transaction.businessID = QStringLiteral("b-1");
    transaction.transactionDate = date;
    transaction.description = description;
    transaction.counterpartyName = std::move(counterparty);
    transaction.grossAmount = 125;
    return transaction;
}

RecurringTemplate makeTemplate(const QString& id, const QString& description, const QString& nextDate, bool active) {
    RecurringTemplate recurringTemplate;
    recurringTemplate.id = id;
    recurringTemplate.businessID = QStringLiteral("b-1");
    recurringTemplate.description = description;
    recurringTemplate.grossAmount = 1000;
    recurringTemplate.vatProfileID = QStringLiteral("p-25");
    recurringTemplate.categoryAccountID = QStringLiteral("a-5010");
    recurringTemplate.paymentAccountID = QStringLiteral("a-1930");
    recurringTemplate.startDate = QStringLiteral("2026-01-01");
    recurringTemplate.nextExecutionDate = nextDate;
    recurringTemplate.isActive = active;
    return recurringTemplate;
}

Receipt makeReceipt(const QString& id, std::optional<QString> transactionID, std::optional<QString> supplier) {
    Receipt receipt;
    receipt.id = id;
    receipt.businessID = QStringLiteral("b-1");
    // The path is built from the file name, so id "r-1" gives "u-1/b-1/r-1.pdf".
    receipt.fileName = id + QStringLiteral(".pdf");
    receipt.storagePath = QStringLiteral("u-1/b-1/") + receipt.fileName;
    receipt.status = QStringLiteral("booked");
    receipt.transactionID = std::move(transactionID);
    receipt.supplierName = std::move(supplier);
    return receipt;
}
