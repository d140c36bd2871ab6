#pragma once

#include "TelmoraCore/Domain/BookkeepingTransaction.h"

#include <QAbstractTableModel>
#include <QList>

// The three cells the bookkeeping list shares with the dashboard's table of recent events.
namespace TransactionCells {

// The long Swedish date of the event.
QString transactionDateCell(const BookkeepingTransaction& transaction);
QString transactionDescriptionCell(const BookkeepingTransaction& transaction);
// The counterparty, or an em dash when there is none.
QString transactionCounterpartyCell(const BookkeepingTransaction& transaction);

} // namespace TransactionCells

// The rows of the bookkeeping list, in the view model's order. The receipt column holds the
// em dash only for rows without a receipt; the screen puts its button over the others.
class BookkeepingTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { date, description, counterparty, type, direction, amount, voucher, receipt, columnCount_ };

    explicit BookkeepingTableModel(QObject* parent = nullptr);

    // `hasReceipt` tells, per row, whether a receipt is linked.
    void setRows(const QList<BookkeepingTransaction>& rows, const QList<bool>& hasReceipt);
    const QList<BookkeepingTransaction>& rows() const { return m_rows; }
    int rowOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<BookkeepingTransaction> m_rows;
    QList<bool> m_hasReceipt;
};
