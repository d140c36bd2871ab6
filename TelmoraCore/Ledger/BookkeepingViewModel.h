#pragma once

#include "TelmoraCore/Domain/BookkeepingTransaction.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"
#include "TelmoraCore/Ledger/LedgerRepository.h"
#include "TelmoraCore/Posting/ReceiptLinkage.h"
#include "TelmoraCore/Receipts/ReceiptRepository.h"
#include "TelmoraCore/Transactions/RecurringRepository.h"
#include "TelmoraCore/Transactions/RecurringTemplate.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// What the bookkeeping list holds once loaded.
struct LoadedTransactions {
    QList<BookkeepingTransaction> transactions;
    bool operator==(const LoadedTransactions&) const = default;
};

// The bookkeeping list: the business's events newest first with a local search, the receipt
// of each event and the recurring templates with how many are due. Lives on the GUI thread;
// every property signals only when its value really changes.
class BookkeepingViewModel : public QObject, public ViewModelSupport::LoadStates<LoadedTransactions> {
    Q_OBJECT
public:
    // Today's date as "yyyy-MM-dd", read afresh at every use.
    using Today = std::function<QString()>;

    // The most recent events one load reads.
    static constexpr qint64 pageSize = 300;

    // Without receipts no receipt links are loaded; without recurring no templates.
    BookkeepingViewModel(std::shared_ptr<LedgerProviding> ledger, std::shared_ptr<ReceiptListing> receipts,
                         std::shared_ptr<RecurringProviding> recurring, Today today, QObject* parent = nullptr);

    const State& state() const { return m_state; }
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    const QHash<QString, ReceiptLink>& receiptLinks() const { return m_receiptLinks; }
    const QList<RecurringTemplate>& recurringTemplates() const { return m_recurringTemplates; }
    bool isLoadingRecurring() const { return m_isLoadingRecurring; }
    const std::optional<QString>& recurringError() const { return m_recurringError; }

    // Skipped when a list of this business is loaded, force is false, the search text is
    // empty and no bookkeeping change was announced since that list was read (the screen that
    // reloads on the announcement is not alive on every route). Otherwise reads the newest events, then refreshes the receipt links. Overlapping
    // loads of one business: the last to finish wins. Switching to another business clears
    // what was held at once, and answers that arrive later for the previous one are dropped.
    QCoro::Task<void> load(Business business, bool force);
    QCoro::Task<void> loadRecurring(Business business);
    // The owner's session ended: drops the rows, links, templates and search at once, and any
    // answer still on its way for that owner's business.
    void forgetSession();

    std::optional<ReceiptLink> receiptLink(const BookkeepingTransaction& transaction) const;
    // Active templates dated today or earlier, in their stored order.
    QList<RecurringTemplate> dueRecurringTemplates() const;
    int dueRecurringCount() const;
    // The loaded rows; empty while loading and after a failure.
    QList<BookkeepingTransaction> transactions() const;
    // The rows whose description, counterparty, type (all case-blind) or date contain the
    // trimmed search text. Never asks the backend.
    QList<BookkeepingTransaction> filteredTransactions() const;

signals:
    void stateChanged();
    void searchTextChanged();
    void receiptLinksChanged();
    void recurringTemplatesChanged();
    void isLoadingRecurringChanged();
    void recurringErrorChanged();

private:
    QCoro::Task<void> loadReceiptLinks(Business business);
    // Called by every load: forgets what belongs to another business than this one.
    void switchTo(const std::optional<QString>& businessID);

    void setState(const State& state);
    void setReceiptLinks(const QHash<QString, ReceiptLink>& links);
    void setRecurringTemplates(const QList<RecurringTemplate>& templates);
    void setLoadingRecurring(bool loading);
    void setRecurringError(const std::optional<QString>& message);

    State m_state = Idle{};
    QString m_searchText;
    QHash<QString, ReceiptLink> m_receiptLinks;
    QList<RecurringTemplate> m_recurringTemplates;
    bool m_isLoadingRecurring = false;
    std::optional<QString> m_recurringError;

    std::shared_ptr<LedgerProviding> m_ledger;
    std::shared_ptr<ReceiptListing> m_receipts;
    std::shared_ptr<RecurringProviding> m_recurring;
    Today m_today;

    // The business whose data the properties hold (or are being loaded for).
    std::optional<QString> m_businessID;
    // A bookkeeping change was announced after the last load started.
    bool m_changedSinceLoad = false;
};
