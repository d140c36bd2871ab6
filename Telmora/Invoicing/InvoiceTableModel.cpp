/*
 * Supplies the invoice list to a Qt table view and paints its status column. The model keeps the
 * invoices in the order it was given and answers by role: text to show, keys to sort by, the id
 * for selection and the status for the badge. A sort proxy reads the sort keys, so the shown text
 * can be formatted freely without disturbing the order. The shown status is not stored here but
 * asked of a callback at each request. The delegate lets the style draw the cell and puts the
 * badge on top.
 */
#include "Telmora/Invoicing/InvoiceTableModel.h"

#include "Telmora/Invoicing/InvoiceStatusBadge.h"
#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"

#include <QApplication>
#include <QPainter>

namespace {

using L10n::invoicingText;

} // namespace

namespace InvoiceSortKeys {

// As an integer the key compares by value: 9 comes before 10, where text would put "10" first.
qint64 number(const Invoice& invoice) { return invoice.invoiceNumber; }
QString customer(const Invoice& invoice) { return invoice.customer ? invoice.customer->name : QString(); }
QString dueDate(const Invoice& invoice) { return invoice.dueDate.value_or(QString()); }
QString status(const Invoice& invoice) { return toRaw(invoice.status); }

} // namespace InvoiceSortKeys

InvoiceTableModel::InvoiceTableModel(DisplayStatus displayStatus, QObject* parent)
    : QAbstractTableModel(parent), m_displayStatus(std::move(displayStatus)) {}

void InvoiceTableModel::setInvoices(const QList<Invoice>& invoices) {
    // A reset makes attached views drop their selection, so an equal list leaves everything
    // untouched.
    if (invoices == m_invoices)
        return;
    beginResetModel();
    m_invoices = invoices;
    endResetModel();
}

int InvoiceTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells in a flat table have no children; the same holds for the
    // columns.
    return parent.isValid() ? 0 : static_cast<int>(m_invoices.size());
}

int InvoiceTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant InvoiceTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_invoices.size())
        return {};
    const Invoice& invoice = m_invoices.at(index.row());
    const auto column = static_cast<Column>(index.column());
    // Answered before the column matters, so any cell of a row yields its invoice's id.
    if (role == idRole)
        return invoice.id;
    if (role == sortRole) {
        switch (column) {
        case number: return InvoiceSortKeys::number(invoice);
        case customer: return InvoiceSortKeys::customer(invoice);
        case date: return invoice.invoiceDate;
        case due: return InvoiceSortKeys::dueDate(invoice);
        case amount: return invoice.total;
        case status: return InvoiceSortKeys::status(invoice);
        // Named instead of a default case, so a compiler that checks enum switches can report a
        // new column without a case.
        case columnCount_: break;
        }
        return {};
    }
    if (role == statusRole)
        return static_cast<int>(m_displayStatus(invoice));
    if (role == Qt::DisplayRole) {
        switch (column) {
        case number: return invoice.numberLabel();
        case customer: return invoice.customer ? invoice.customer->name : invoicingText("customer.missing");
        case date: return invoice.invoiceDate;
        // The dash is for display only; the sort key of a missing due date is empty.
        case due: return invoice.dueDate.value_or(QStringLiteral("\u2014"));
        case amount: return Money::formatCurrency(invoice.total, QStringLiteral("SEK"));
        case status: return label(m_displayStatus(invoice));
        case columnCount_: break;
        }
        return {};
    }
    // Greys the placeholder text that stands in for a missing customer.
    if (role == Qt::ForegroundRole && column == customer && !invoice.customer)
        return Style::secondary(QApplication::palette());
    if (role == Qt::TextAlignmentRole && column == amount)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant InvoiceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole && section == amount)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    // A click on another column sorts it ascending first.
    if (role == Qt::InitialSortOrderRole)
        return static_cast<int>(Qt::AscendingOrder);
    if (role != Qt::DisplayRole)
        return {};
    switch (static_cast<Column>(section)) {
    case number: return invoicingText("column.number");
    case customer: return invoicingText("column.customer");
    case date: return invoicingText("column.date");
    case due: return invoicingText("column.due");
    case amount: return invoicingText("column.amount");
    case status: return invoicingText("column.status");
    case columnCount_: break;
    }
    return {};
}

void InvoiceStatusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    // The cell's background and selection, without its text: the badge takes its place.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Has to follow initStyleOption(), which fills in the text from the index.
    background.text.clear();
    QStyle* style = background.widget ? background.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, background.widget);
    const auto status = static_cast<InvoiceDisplayStatus>(index.data(InvoiceTableModel::statusRole).toInt());
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // Insets the badge by 6 on the left and 4 on the right, the 10 that sizeHint() adds. An
    // invalid colour, the parameter's default, stands for an unselected cell.
    InvoiceStatusBadge::paint(painter, option.rect.adjusted(6, 0, -4, 0), status, option.font, option.palette,
                              selected ? option.palette.color(QPalette::HighlightedText) : QColor());
}

QSize InvoiceStatusDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto status = static_cast<InvoiceDisplayStatus>(index.data(InvoiceTableModel::statusRole).toInt());
    const QSize badge = InvoiceStatusBadge::sizeFor(status, option.font);
    // A badge 60 wide asks for 70, of which paint() leaves it 60 again. The greater height keeps
    // the row from falling below the standard one.
    return {badge.width() + 10, qMax(badge.height(), QStyledItemDelegate::sizeHint(option, index).height())};
}
