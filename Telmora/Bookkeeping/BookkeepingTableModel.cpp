/*
 * Turns bookkeeping transactions into the cells of a read-only table. setRows() takes the rows
 * with a parallel list of receipt flags and resets the model only if either differs; data() then
 * answers by role and column from those two lists. The model neither sorts nor filters, so a row
 * number is just a position in the list last set, and rowOf() finds it again from an id.
 */
#include "Telmora/Bookkeeping/BookkeepingTableModel.h"

#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"
#include "TelmoraCore/Posting/Categories.h"

#include <QApplication>

namespace {

using L10n::text;

// Looked up as a text of the application's own table; shown as written without an entry.
QString dash() { return L10n::string(QStringLiteral("\u2014")); }

} // namespace

namespace TransactionCells {

QString transactionDateCell(const BookkeepingTransaction& transaction) {
    return TelmoraDate::displayString(transaction.transactionDate);
}

QString transactionDescriptionCell(const BookkeepingTransaction& transaction) { return transaction.description; }

// The dash replaces only a missing name; a name that is present but empty gives an empty cell.
QString transactionCounterpartyCell(const BookkeepingTransaction& transaction) {
    return transaction.counterpartyName.value_or(QStringLiteral("\u2014"));
}

} // namespace TransactionCells

BookkeepingTableModel::BookkeepingTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// Entry i of one list belongs to entry i of the other. Equal input returns early because a reset
// makes an attached view drop its selection and the widgets placed over its cells.
void BookkeepingTableModel::setRows(const QList<BookkeepingTransaction>& rows, const QList<bool>& hasReceipt) {
    if (rows == m_rows && hasReceipt == m_hasReceipt)
        return;
    beginResetModel();
    m_rows = rows;
    m_hasReceipt = hasReceipt;
    endResetModel();
}

// Searches from the top and gives -1 when no row has the id, as after a filter has removed it.
int BookkeepingTableModel::rowOf(const QString& id) const {
    for (int row = 0; row < m_rows.size(); ++row)
        if (m_rows[row].id == id)
            return row;
    return -1;
}

// A valid parent asks for the children of a cell, and table cells have none.
int BookkeepingTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

// columnCount_ stands last in the enumeration, so its value equals the number of real columns, 8;
// a new column has to go before it.
int BookkeepingTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

// A role or column without an entry leaves the switch and yields an invalid QVariant, which lets
// the view use its default.
QVariant BookkeepingTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const BookkeepingTransaction& row = m_rows[index.row()];
    const bool booked = row.voucherID.has_value();
    // value() gives false past the end of the list, so a row without a flag counts as having no
    // receipt.
    const bool hasReceipt = m_hasReceipt.value(index.row());
    const QPalette palette = QApplication::palette();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case date: return TransactionCells::transactionDateCell(row);
        case description: return TransactionCells::transactionDescriptionCell(row);
        case counterparty: return TransactionCells::transactionCounterpartyCell(row);
        case type: return Categories::transactionTypeLabel(row.transactionType);
        case direction: return title(row.direction);
        // Always in kronor: the row's own currency is not consulted.
        case amount: return Money::formatCurrency(row.grossAmount, QStringLiteral("SEK"));
        case receipt: return hasReceipt ? QVariant() : QVariant(dash());
        }
        break;
    case Qt::DecorationRole:
        if (index.column() == voucher)
            return booked ? Symbols::icon(QStringLiteral("checkmark.seal"), Style::green())
                          : Symbols::icon(QStringLiteral("clock"), Style::secondary(palette));
        break;
    // The voucher cell is an icon without display text, so its meaning in words is supplied to the
    // tooltip and to screen readers.
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
        if (index.column() == voucher)
            return text(booked ? "bookkeeping.booked" : "bookkeeping.unbooked");
        break;
    case Qt::ForegroundRole:
        if (index.column() == receipt && !hasReceipt)
            return Style::tertiary(palette);
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == amount)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (index.column() == voucher || index.column() == receipt)
            return int(Qt::AlignCenter);
        break;
    }
    return {};
}

// The base class would number the rows in the vertical header; the empty answer for that
// orientation leaves the numbers out.
QVariant BookkeepingTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case date: return text("common.date");
    case description: return text("common.description");
    case counterparty: return text("bookkeeping.counterparty");
    case type: return text("bookkeeping.type");
    case direction: return text("bookkeeping.direction");
    case amount: return text("common.amount");
    case voucher: return text("bookkeeping.voucher");
    case receipt: return text("bookkeeping.receipt");
    }
    return {};
}
