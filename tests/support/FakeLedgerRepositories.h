#pragma once
// The three repositories the bookkeeping list reads through, for view-model and screen tests:
// each records its calls, answers what the test set up (or a queued failure), and can hold
// calls until the test releases them, to see the states in between or end calls out of order.

#include "TelmoraCore/Ledger/LedgerRepository.h"
#include "TelmoraCore/Receipts/ReceiptRepository.h"
#include "TelmoraCore/Transactions/RecurringRepository.h"

#include <QList>

#include <coroutine>
#include <exception>
#include <memory>

// Holds calls at their start while `holdCalls` is set.
class CallGate {
public:
    struct Hold {
        std::coroutine_handle<> handle;
        bool released = false;
    };
    struct Awaiter {
        std::shared_ptr<Hold> hold;
        bool await_ready() const noexcept { return !hold || hold->released; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { hold->handle = handle; }
        void await_resume() const noexcept {}
    };

    bool holdCalls = false;
    Awaiter enter();
    int heldCount() const;
    // Lets the index-th waiting call go on; it runs to its next wait before this returns.
    void release(int index = 0);
    void releaseAll();

private:
    QList<std::shared_ptr<Hold>> m_holds;
};

// The answer of the next call: queued failures first, otherwise the current value.
class FailureQueue {
public:
    void failNext(std::exception_ptr error) { m_failures.append(error); }
    void failNext(const TelmoraError& error) { failNext(std::make_exception_ptr(error)); }
    void throwIfFailing() {
        if (!m_failures.isEmpty())
            std::rethrow_exception(m_failures.takeFirst());
    }

private:
    QList<std::exception_ptr> m_failures;
};

class FakeLedger final : public LedgerProviding {
public:
    struct TransactionsCall {
        QString businessID;
        std::optional<qint64> limit;
        std::optional<qint64> offset;
        bool operator==(const TransactionsCall&) const = default;
    };

    QCoro::Task<QList<LedgerLine>> ledgerLines(QString businessID, QString from, QString to) override;
    QCoro::Task<QList<ReportableLine>> vatLines(QString businessID, QString from, QString to) override;
    // Answered from `lines`, summed as the server does, and recorded with the line reads.
    QCoro::Task<QList<LedgerSum>> ledgerSums(QString businessID, QString from, QString to) override;
    QCoro::Task<PostgRESTResult<BookkeepingTransaction>>
    transactions(QString businessID, std::optional<qint64> limit, std::optional<qint64> offset) override;

    struct LinesCall {
        QString businessID;
        QString from;
        QString to;
        bool operator==(const LinesCall&) const = default;
    };

    // What the events read answers; the value when the call starts counts.
    QList<BookkeepingTransaction> rows;
    FailureQueue failures;
    CallGate gate;
    QList<TransactionsCall> calls;

    // What the ledger-lines read answers, all of them whatever the period (the reports filter);
    // the sums read sums those of the period.
    QList<LedgerLine> lines;
    FailureQueue lineFailures;
    CallGate lineGate;
    QList<LinesCall> lineCalls;
};

// The lines dated from `from` to `to`, summed per account and month as the server sums them.
QList<LedgerSum> sumsOf(const QList<LedgerLine>& lines, const QString& from, const QString& to);

class FakeReceiptListing final : public ReceiptListing {
public:
    QCoro::Task<QList<Receipt>> listReceipts(QString businessID) override;

    QList<Receipt> receipts;
    FailureQueue failures;
    CallGate gate;
    QStringList calls; // business ids
};

class FakeRecurringRepository final : public RecurringProviding {
public:
    QCoro::Task<QList<RecurringTemplate>> listTemplates(QString businessID) override;
    QCoro::Task<RecurringAdvance::Outcome> advanceTemplate(QString templateID, QString executedOn) override;

    QList<RecurringTemplate> templates;
    FailureQueue failures;
    CallGate gate;
    QStringList calls; // business ids of list calls
};

// A posted event of business "b-1" with the given id, date and description.
BookkeepingTransaction makeTransaction(const QString& id, const QString& date, const QString& description,
                                       std::optional<QString> counterparty = std::nullopt);
// A monthly outgoing template of business "b-1".
RecurringTemplate makeTemplate(const QString& id, const QString& description, const QString& nextDate,
                               bool active = true);
// A receipt of business "b-1", linked to the transaction when one is given.
Receipt makeReceipt(const QString& id, std::optional<QString> transactionID, std::optional<QString> supplier);
