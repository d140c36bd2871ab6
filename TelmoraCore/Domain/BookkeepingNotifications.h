#pragma once

#include <QObject>

// Process-wide "telmora.bookkeeping.changed": posted after a transaction is posted,
// a receipt is booked or deleted, or a voucher is reversed; ledger screens reload on it.
class BookkeepingNotifications : public QObject {
    Q_OBJECT
public:
    static constexpr const char* name = "telmora.bookkeeping.changed";

    static BookkeepingNotifications& shared();
    void postChanged() {
        ++m_changes;
        emit bookkeepingChanged();
    }
    // How many changes were posted so far: a read that began at another count may hold
    // figures from before the latest change.
    quint64 changes() const { return m_changes; }

signals:
    void bookkeepingChanged();

private:
    BookkeepingNotifications() = default;
    quint64 m_changes = 0;
};
