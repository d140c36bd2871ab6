/*
 * Holds the ledger screen's data for one business at a time and answers searches and due checks
 * from it without further requests. load and loadRecurring begin with switchTo, which wipes the
 * data of another business. After an await the loads compare m_businessID with the id they began
 * with, so an answer for a business left meanwhile is dropped. load goes on to the receipt links
 * once the transactions are in place; recurring templates have their own load, loading flag and
 * error.
 */
#include "TelmoraCore/Ledger/BookkeepingViewModel.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Settled.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"
#include "TelmoraCore/Posting/PostingFailureMapper.h"

#include <QPointer>

namespace {

using ViewModelSupport::assign;
using ViewModelSupport::failureMessage;

} // namespace

BookkeepingViewModel::BookkeepingViewModel(std::shared_ptr<LedgerProviding> ledger,
                                           std::shared_ptr<ReceiptListing> receipts,
                                           std::shared_ptr<RecurringProviding> recurring, Today today,
                                           QObject* parent)
    : QObject(parent), m_ledger(std::move(ledger)), m_receipts(std::move(receipts)),
      m_recurring(std::move(recurring)), m_today(std::move(today)) {
    // Only marks the data as old; the next load then fetches even when unforced. With `this` as
    // context, Qt drops the connection when the view model is destroyed.
    connect(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged, this,
            [this] { m_changedSinceLoad = true; });
}

void BookkeepingViewModel::setSearchText(const QString& text) {
    assign(this, m_searchText, text, &BookkeepingViewModel::searchTextChanged);
}

void BookkeepingViewModel::setState(const State& state) {
    assign(this, m_state, state, &BookkeepingViewModel::stateChanged);
}

void BookkeepingViewModel::setReceiptLinks(const QHash<QString, ReceiptLink>& links) {
    assign(this, m_receiptLinks, links, &BookkeepingViewModel::receiptLinksChanged);
}

void BookkeepingViewModel::setRecurringTemplates(const QList<RecurringTemplate>& templates) {
    assign(this, m_recurringTemplates, templates, &BookkeepingViewModel::recurringTemplatesChanged);
}

void BookkeepingViewModel::setLoadingRecurring(bool loading) {
    assign(this, m_isLoadingRecurring, loading, &BookkeepingViewModel::isLoadingRecurringChanged);
}

void BookkeepingViewModel::setRecurringError(const std::optional<QString>& message) {
    assign(this, m_recurringError, message, &BookkeepingViewModel::recurringErrorChanged);
}

void BookkeepingViewModel::switchTo(const std::optional<QString>& businessID) {
    if (m_businessID == businessID)
        return;
    // Another owner signed in: nothing of the previous business may stay on screen.
    m_businessID = businessID;
    setState(Idle{});
    setReceiptLinks({});
    setRecurringTemplates({});
    setRecurringError(std::nullopt);
    // A recurring load still running for the old business returns without lowering this flag, so
    // it has to be lowered here.
    setLoadingRecurring(false);
}

// With no business id, answers still on their way fail the id check and are dropped. The search
// text is cleared separately because switchTo keeps it.
void BookkeepingViewModel::forgetSession() {
    switchTo(std::nullopt);
    setSearchText(QString());
}

QCoro::Task<void> BookkeepingViewModel::load(Business business, bool force) {
    switchTo(business.id);
    // A loaded list is reused only with an empty search and no bookkeeping change since the last
    // load began; text in the search box makes even an unforced call fetch.
    if (!force && std::holds_alternative<Loaded>(m_state) && m_searchText.isEmpty() && !m_changedSinceLoad)
        co_return;
    // Cleared before the request: a change reported while it runs sets the flag again, and the
    // next load fetches once more. Clearing it after the answer would lose that change.
    m_changedSinceLoad = false;
    setState(Loading{});

    QPointer<BookkeepingViewModel> self(this);
    const auto ledger = m_ledger;
    // One page is requested, so the list and its search cover at most the rows of that page.
    auto [page, failure] =
        co_await settled([&] { return ledger->transactions(business.id, pageSize, std::nullopt); });
    // If A's load is waiting when B is switched to, A's answer meets B's id here and is dropped,
    // leaving B's state alone.
    if (!self || m_businessID != business.id)
        co_return;
    if (page)
        setState(Loaded{page->rows});
    else
        setState(Failed{failureMessage(failure, "error.network")});
    // Runs after a failed page too. The rows are already published, so they show without waiting
    // for their links.
    co_await loadReceiptLinks(business);
}

QCoro::Task<void> BookkeepingViewModel::loadReceiptLinks(Business business) {
    if (!m_receipts)
        co_return;
    QPointer<BookkeepingViewModel> self(this);
    const auto receipts = m_receipts;
    std::optional<QList<Receipt>> listed;
    try {
        listed = co_await receipts->listReceipts(business.id);
    } catch (...) {
        // The list stays usable without fresh receipt links; the previous ones are kept.
    }
    // An empty answer still replaces the old links; a failed request leaves `listed` unset and
    // keeps them.
    if (!self || m_businessID != business.id || !listed)
        co_return;
    setReceiptLinks(ReceiptLinkage::linksByTransaction(*listed));
}

QCoro::Task<void> BookkeepingViewModel::loadRecurring(Business business) {
    if (!m_recurring)
        co_return;
    switchTo(business.id);
    // Must follow switchTo, which lowers the flag when the business changes.
    setLoadingRecurring(true);
    setRecurringError(std::nullopt);

    QPointer<BookkeepingViewModel> self(this);
    const auto recurring = m_recurring;
    auto [templates, failure] = co_await settled([&] { return recurring->listTemplates(business.id); });
    if (!self || m_businessID != business.id)
        co_return;
    // On failure the templates from an earlier load stay, with the error beside them.
    if (templates)
        setRecurringTemplates(*templates);
    else
        setRecurringError(PostingFailureMapper::map(failure, PostingFailureMapper::Wording::of(L10n::string(
                                                                 QStringLiteral("recurring.loadFailed"))))
                              .userMessage());
    setLoadingRecurring(false);
}

// None when no receipt is linked to the transaction, or when the links have not been loaded.
std::optional<ReceiptLink> BookkeepingViewModel::receiptLink(const BookkeepingTransaction& transaction) const {
    const auto found = m_receiptLinks.constFind(transaction.id);
    if (found == m_receiptLinks.constEnd())
        return std::nullopt;
    return *found;
}

QList<RecurringTemplate> BookkeepingViewModel::dueRecurringTemplates() const {
    // Calling an empty std::function throws, so without a date source an empty text is passed on
    // instead.
    const QString today = m_today ? m_today() : QString();
    QList<RecurringTemplate> due;
    for (const RecurringTemplate& recurringTemplate : m_recurringTemplates)
        if (recurringTemplate.isDue(today))
            due.append(recurringTemplate);
    return due;
}

// Counted from the same list the screen can ask for, so the two follow the same rule; each call
// goes through the templates again.
int BookkeepingViewModel::dueRecurringCount() const { return static_cast<int>(dueRecurringTemplates().size()); }

// Empty unless the state is Loaded, so a search while loading or after a failure finds nothing.
QList<BookkeepingTransaction> BookkeepingViewModel::transactions() const {
    if (const auto* loaded = std::get_if<Loaded>(&m_state))
        return loaded->transactions;
    return {};
}

QList<BookkeepingTransaction> BookkeepingViewModel::filteredTransactions() const {
    // Spaces around the text and its case do not matter: " Hyra " becomes "hyra" and matches
    // "Kontorshyra". A search of spaces alone becomes empty and returns all rows.
    const QString query = m_searchText.trimmed().toLower();
    const QList<BookkeepingTransaction> rows = transactions();
    if (query.isEmpty())
        return rows;
    QList<BookkeepingTransaction> matching;
    for (const BookkeepingTransaction& row : rows) {
        // One matching field is enough, and a missing counterparty counts as empty text. The date
        // is matched as stored, so part of it can be searched for. Matching rows keep their order.
        if (row.description.toLower().contains(query) || row.counterpartyName.value_or(QString()).toLower().contains(query) ||
            row.transactionType.toLower().contains(query) || row.transactionDate.contains(query))
            matching.append(row);
    }
    return matching;
}
