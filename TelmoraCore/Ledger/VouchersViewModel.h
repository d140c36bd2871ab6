#pragma once

#include "TelmoraCore/Domain/ActionKeys.h"
#include "TelmoraCore/Ledger/Voucher.h"
#include "TelmoraCore/Ledger/VoucherRepository.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <variant>

// The state of the vouchers screen: the business's vouchers, paged by a growing limit and
// searched locally, the selected voucher's detail and its reversal. Lives on the GUI thread,
// never throws: failures become messages. Every property signals only on a real change.
class VouchersViewModel : public QObject {
    Q_OBJECT
public:
    struct ListFailed {
        QString message;
        bool operator==(const ListFailed&) const = default;
    };
    struct ListIdle {
        bool operator==(const ListIdle&) const = default;
    };
    struct ListLoading {
        bool operator==(const ListLoading&) const = default;
    };
    struct ListLoaded {
        bool operator==(const ListLoaded&) const = default;
    };
    using ListState = std::variant<ListFailed, ListIdle, ListLoading, ListLoaded>;

    struct DetailLoaded {
        VoucherDetail detail;
        bool operator==(const DetailLoaded&) const = default;
    };
    struct DetailFailed {
        QString message;
        bool operator==(const DetailFailed&) const = default;
    };
    struct DetailNone {
        bool operator==(const DetailNone&) const = default;
    };
    struct DetailLoading {
        bool operator==(const DetailLoading&) const = default;
    };
    using DetailState = std::variant<DetailLoaded, DetailFailed, DetailNone, DetailLoading>;

    // Rows per page: the first fetch asks for this many, each loadMore() for this many more.
    static constexpr qint64 pageSize = 200;

    explicit VouchersViewModel(std::shared_ptr<VoucherProviding> repository, QObject* parent = nullptr);

    const ListState& listState() const { return m_listState; }
    const QList<VoucherListItem>& vouchers() const { return m_vouchers; }
    const DetailState& detailState() const { return m_detailState; }
    bool canLoadMore() const { return m_canLoadMore; }
    bool isReversing() const { return m_isReversing; }
    const std::optional<QString>& reverseError() const { return m_reverseError; }
    void setReverseError(const std::optional<QString>& message);
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    const std::optional<QString>& selection() const { return m_selection; }
    // A different value starts loadDetail() without waiting for it.
    void setSelection(const std::optional<QString>& voucherID);
    bool sessionExpired() const { return m_sessionExpired; }
    const std::optional<QString>& businessID() const { return m_businessID; }
    qint64 limit() const { return m_limit; }

    // The loaded vouchers that match the query, in list order.
    QList<VoucherListItem> filteredVouchers() const;

    // Fetches the business's newest `limit` vouchers. A list already on screen stays while
    // it is fetched again; a selection the new list lacks is cleared.
    QCoro::Task<void> load(QString businessID);
    // Asks for `pageSize` more by fetching the whole list again with a larger limit.
    QCoro::Task<void> loadMore();
    // Loads the selected voucher's detail; an answer for a voucher no longer selected is dropped.
    QCoro::Task<void> loadDetail();
    // Reverses the voucher shown in the detail, dated `date` ("yyyy-MM-dd"); a blank reason is
    // sent as none. True when the reversal was made; then the list is reloaded, the new
    // reversal voucher selected and the bookkeeping change announced.
    QCoro::Task<bool> reverse(QString reason, QString date);

signals:
    void listStateChanged();
    void vouchersChanged();
    void detailStateChanged();
    void canLoadMoreChanged();
    void isReversingChanged();
    void reverseErrorChanged();
    void queryChanged();
    void selectionChanged();
    void sessionExpiredChanged();

private:
    void flagSessionExpiry(const std::exception_ptr& error);
    void setListState(const ListState& state);
    void setVouchers(const QList<VoucherListItem>& vouchers);
    void setDetailState(const DetailState& state);
    void setCanLoadMore(bool value);
    void setReversing(bool value);

    ListState m_listState = ListIdle{};
    QList<VoucherListItem> m_vouchers;
    DetailState m_detailState = DetailNone{};
    bool m_canLoadMore = false;
    bool m_isReversing = false;
    ActionKeys m_reverseKeys;
    std::optional<QString> m_reverseError;
    QString m_query;
    std::optional<QString> m_selection;
    bool m_sessionExpired = false;
    std::shared_ptr<VoucherProviding> m_repository;
    std::optional<QString> m_businessID;
    qint64 m_limit = pageSize;
};
