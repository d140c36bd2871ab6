/*
 * Keeps a vouchers screen in step with the repository: each fetch is awaited and its outcome
 * becomes data or a message. load() fills the list and remembers the business, without which
 * loadMore(), loadDetail() and reverse() ask the repository nothing. Changing the selection starts
 * the detail load, and a successful reversal runs through the list load and then the selection.
 * The object may be destroyed during a wait, so members are touched afterwards only if the
 * QPointer still holds.
 */
#include "TelmoraCore/Ledger/VouchersViewModel.h"

#include "TelmoraCore/Domain/BookkeepingDatabaseError.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/Settled.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"

#include <QPointer>

namespace {

using ViewModelSupport::assign;

} // namespace

VouchersViewModel::VouchersViewModel(std::shared_ptr<VoucherProviding> repository, QObject* parent)
    : QObject(parent), m_repository(std::move(repository)) {}

void VouchersViewModel::setListState(const ListState& state) {
    assign(this, m_listState, state, &VouchersViewModel::listStateChanged);
}
void VouchersViewModel::setVouchers(const QList<VoucherListItem>& vouchers) {
    assign(this, m_vouchers, vouchers, &VouchersViewModel::vouchersChanged);
}
void VouchersViewModel::setDetailState(const DetailState& state) {
    assign(this, m_detailState, state, &VouchersViewModel::detailStateChanged);
}
void VouchersViewModel::setCanLoadMore(bool value) {
    assign(this, m_canLoadMore, value, &VouchersViewModel::canLoadMoreChanged);
}
void VouchersViewModel::setReversing(bool value) {
    assign(this, m_isReversing, value, &VouchersViewModel::isReversingChanged);
}
void VouchersViewModel::setReverseError(const std::optional<QString>& message) {
    assign(this, m_reverseError, message, &VouchersViewModel::reverseErrorChanged);
}
void VouchersViewModel::setQuery(const QString& query) {
    assign(this, m_query, query, &VouchersViewModel::queryChanged);
}

void VouchersViewModel::setSelection(const std::optional<QString>& voucherID) {
    // An unchanged value must stop here, or it would fetch the detail again. A cleared selection
    // goes through loadDetail() too, which then sets DetailNone.
    if (m_selection == voucherID)
        return;
    m_selection = voucherID;
    emit selectionChanged();
    loadDetail();
}

void VouchersViewModel::flagSessionExpiry(const std::exception_ptr& error) {
    // The flag is only raised here and not lowered, so its signal is sent once however many calls
    // fail as unauthorized.
    if (!m_sessionExpired && BookkeepingDatabaseError::isUnauthorized(error)) {
        m_sessionExpired = true;
        emit sessionExpiredChanged();
    }
}

QList<VoucherListItem> VouchersViewModel::filteredVouchers() const {
    QList<VoucherListItem> matching;
    for (const VoucherListItem& item : m_vouchers)
        if (VoucherPresentation::matches(item, m_query))
            matching.append(item);
    return matching;
}

QCoro::Task<void> VouchersViewModel::load(QString businessID) {
    m_businessID = businessID;
    if (m_vouchers.isEmpty())
        setListState(ListLoading{});

    QPointer<VouchersViewModel> self(this);
    const auto repository = m_repository;
    auto [items, failure] = co_await settled([&] { return repository->list(businessID, m_limit); });
    if (!self)
        co_return;
    if (!items) {
        // A failure changes the state only: vouchers fetched earlier and the selection stay.
        flagSessionExpiry(failure);
        setListState(ListFailed{BookkeepingDatabaseError::userMessage(failure)});
        co_return;
    }
    setVouchers(*items);
    // A full answer is taken to mean that more may follow: at limit 200, 200 rows give true and
    // 199 give false.
    setCanLoadMore(static_cast<qint64>(items->size()) >= m_limit);
    setListState(ListLoaded{});
    // Clearing a selection that dropped out of the list resets the detail too; one still present
    // keeps its detail without a new fetch.
    if (m_selection) {
        bool present = false;
        for (const VoucherListItem& item : *items)
            present = present || item.id == *m_selection;
        if (!present)
            setSelection(std::nullopt);
    }
}

QCoro::Task<void> VouchersViewModel::loadMore() {
    if (!m_businessID)
        co_return;
    // The larger limit covers the rows already shown: 200 becomes 400, and the answer replaces the
    // list instead of being appended.
    m_limit += pageSize;
    co_await load(*m_businessID);
}

QCoro::Task<void> VouchersViewModel::loadDetail() {
    const std::optional<QString> voucherID = m_selection;
    if (!voucherID || !m_businessID) {
        setDetailState(DetailNone{});
        co_return;
    }
    setDetailState(DetailLoading{});

    QPointer<VouchersViewModel> self(this);
    const auto repository = m_repository;
    auto [detail, failure] = co_await settled([&] { return repository->detail(*m_businessID, *voucherID); });
    if (!self)
        co_return;
    // An expired session concerns the whole screen, so it is flagged even when this voucher is no
    // longer selected.
    if (!detail)
        flagSessionExpiry(failure);
    // A newer selection has started its own load, which decides.
    if (m_selection != voucherID)
        co_return;
    if (detail)
        setDetailState(DetailLoaded{*detail});
    else
        setDetailState(DetailFailed{BookkeepingDatabaseError::userMessage(failure)});
}

QCoro::Task<bool> VouchersViewModel::reverse(QString reason, QString date) {
    const auto* loaded = std::get_if<DetailLoaded>(&m_detailState);
    // The voucher reversed is the one in the loaded detail. The running flag refuses a second call
    // until the first has finished.
    if (!loaded || loaded->detail.voucher.reversedByVoucherID || !m_businessID || m_isReversing)
        co_return false;
    // Copied before the first wait, since `loaded` points into m_detailState, which may change
    // meanwhile.
    const QString voucherID = loaded->detail.voucher.id;
    const QString businessID = *m_businessID;
    setReversing(true);
    setReverseError(std::nullopt);

    const QString trimmed = reason.trimmed();
    const std::optional<QString> sentReason = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);

    // The owner's retry of this very reversal, after a failure, goes with the same key.
    const QString asked = voucherID + QLatin1Char('\n') + date + QLatin1Char('\n') + trimmed;
    const QString key = m_reverseKeys.keyFor(asked);
    QPointer<VouchersViewModel> self(this);
    const auto repository = m_repository;
    auto [reversalID, failure] =
        co_await settled([&] { return repository->reverse(voucherID, date, sentReason, key); });
    if (!self) {
        // The screen went away meanwhile; the other screens must still learn of the reversal.
        if (reversalID)
            BookkeepingNotifications::shared().postChanged();
        co_return reversalID.has_value();
    }
    if (!reversalID) {
        flagSessionExpiry(failure);
        setReverseError(BookkeepingDatabaseError::userMessage(failure));
        setReversing(false);
        co_return false;
    }
    // Reached only on success, so a failed attempt leaves its key for the retry.
    m_reverseKeys.succeeded(asked);
    co_await load(businessID);
    if (!self) {
        BookkeepingNotifications::shared().postChanged();
        co_return true;
    }
    // Selected after the reload, because load() clears a selection its list lacks. A failed reload
    // is handled inside load(), and the reversal still counts as made.
    setSelection(*reversalID);
    BookkeepingNotifications::shared().postChanged();
    setReversing(false);
    co_return true;
}
