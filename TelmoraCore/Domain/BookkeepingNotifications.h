#pragma once

#include <QObject>

// Process-wide "telmora.bookkeeping.changed": posted after a transaction is posted,
// a receipt is booked or deleted, or a voucher is reversed; ledger screens reload on it.
class BookkeepingNotifications : public QObject {
    Q_OBJECT
public:
    static constexpr const char* name = "telmora.bookkeeping.changed";

    static BookkeepingNotifications& shared();
    void postChanged() { emit bookkeepingChanged(); }

signals:
    void bookkeepingChanged();

private:
    BookkeepingNotifications() = default;
};
