#pragma once

#include "TelmoraCore/Ledger/Voucher.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStyledItemDelegate>

// The rows of the voucher table: number, date, description, amount and status.
class VoucherTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { number, date, description, amount, status, columnCount_ };
    // The kind of the row, for the status cell's badge.
    static constexpr int kindRole = Qt::UserRole + 1;

    // One key of the table's order: a column (never the status) and its direction. The keys
    // are applied in order, each breaking the ties of the one before.
    struct SortKey {
        Column column = date;
        Qt::SortOrder order = Qt::DescendingOrder;
        bool operator==(const SortKey&) const = default;
    };

    explicit VoucherTableModel(QObject* parent = nullptr);

    // The rows in the given order; a stable sort, so rows equal under every key keep the
    // order they came in.
    void setRows(const QList<VoucherListItem>& rows, const QList<SortKey>& order);
    const QList<VoucherListItem>& rows() const { return m_rows; }
    int rowOf(const QString& id) const;
    static QList<VoucherListItem> sorted(QList<VoucherListItem> rows, const QList<SortKey>& order);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<VoucherListItem> m_rows;
};

// Draws the status cell's kind badge.
class VoucherKindDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
