#pragma once

#include "TelmoraCore/Invoicing/Invoice.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStyledItemDelegate>

#include <functional>

// The keys of the table's columns that do not sort by a stored field.
namespace InvoiceSortKeys {
qint64 number(const Invoice& invoice);
// The embedded customer's name; empty without a customer, so those sort first ascending.
QString customer(const Invoice& invoice);
// Empty without a due date.
QString dueDate(const Invoice& invoice);
// The stored status's raw text: drafts, then paid, then sent (overdue ones among them).
QString status(const Invoice& invoice);
} // namespace InvoiceSortKeys

// The rows of the invoice table, in the order loaded; a sort proxy over it orders them by
// each column's sortRole.
class InvoiceTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { number, customer, date, due, amount, status, columnCount_ };
    static constexpr int sortRole = Qt::UserRole + 1;
    // The shown status (InvoiceDisplayStatus as int) of the status cell's badge.
    static constexpr int statusRole = Qt::UserRole + 2;
    static constexpr int idRole = Qt::UserRole + 3;
    using DisplayStatus = std::function<InvoiceDisplayStatus(const Invoice&)>;

    explicit InvoiceTableModel(DisplayStatus displayStatus, QObject* parent = nullptr);

    void setInvoices(const QList<Invoice>& invoices);
    const QList<Invoice>& invoices() const { return m_invoices; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    DisplayStatus m_displayStatus;
    QList<Invoice> m_invoices;
};

// Draws the status cell's badge.
class InvoiceStatusDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
