/*
 * Holds the voucher rows in display order and answers the table's questions about them. New rows
 * arrive as a whole through setRows, which sorts them by a list of keys and resets the model only
 * if the result differs. The status column is split in two: the model hands out the kind under its
 * own role and leaves the display text empty, and the delegate turns that kind into a painted
 * badge.
 */
#include "Telmora/Vouchers/VoucherTableModel.h"

#include "Telmora/Vouchers/VoucherDetailPane.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace {

using L10n::vouchersText;

// -1, 0 or 1 for the column's sort value, ascending.
int compare(const VoucherListItem& left, const VoucherListItem& right, VoucherTableModel::Column column) {
    // Needs nothing but the less-than operator; two values of which neither is smaller count as
    // equal.
    auto three = [](const auto& a, const auto& b) { return a < b ? -1 : (b < a ? 1 : 0); };
    switch (column) {
    case VoucherTableModel::number: return three(left.voucherNumber, right.voucherNumber);
    case VoucherTableModel::date: return three(left.voucherDate, right.voucherDate);
    // Plain code-unit order, not the locale's.
    case VoucherTableModel::description: return three(left.description, right.description);
    case VoucherTableModel::amount: return three(left.total, right.total);
    default: return 0;
    }
}

} // namespace

VoucherTableModel::VoucherTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// Sorts its own copy and returns it. With amount ascending and then date descending, vouchers of
// 100 on 3 March, 100 on 5 March and 50 on 1 March come out as 50, then 100 of 5 March, then 100
// of 3 March.
QList<VoucherListItem> VoucherTableModel::sorted(QList<VoucherListItem> rows, const QList<SortKey>& order) {
    std::stable_sort(rows.begin(), rows.end(), [&order](const VoucherListItem& left, const VoucherListItem& right) {
        for (const SortKey& key : order) {
            const int result = compare(left, right, key.column);
            if (result != 0)
                return key.order == Qt::AscendingOrder ? result < 0 : result > 0;
        }
        // Equal rows must give false in both directions, as std::stable_sort requires a strict
        // ordering.
        return false;
    });
    return rows;
}

void VoucherTableModel::setRows(const QList<VoucherListItem>& rows, const QList<SortKey>& order) {
    const QList<VoucherListItem> next = sorted(rows, order);
    // A reset makes the view drop its selection, so an unchanged list is left alone.
    if (next == m_rows)
        return;
    beginResetModel();
    m_rows = next;
    endResetModel();
}

// Searches from the top and returns -1 when the id is not among the current rows, for example when
// a filter hides it.
int VoucherTableModel::rowOf(const QString& id) const {
    for (int row = 0; row < m_rows.size(); ++row)
        if (m_rows[row].id == id)
            return row;
    return -1;
}

// A table has no child rows, so a valid parent gets zero here and in columnCount().
int VoucherTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int VoucherTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant VoucherTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const VoucherListItem& item = m_rows[index.row()];
    // Answered for any column, as a plain int that the delegate casts back.
    if (role == kindRole)
        return static_cast<int>(item.kind());
    if (role == Qt::TextAlignmentRole)
        return index.column() == amount ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                        : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case number: return item.numberText();
    case date: return TelmoraDate::displayString(item.voucherDate);
    case description: return item.description;
    case amount: return Money::formatCurrency(item.total, QStringLiteral("SEK"));
    // The display text stays empty so that the default painting puts nothing under the badge;
    // tooltip and screen reader still get the kind in words.
    case status: return role == Qt::DisplayRole ? QString() : VoucherKindBadge::text(item.kind());
    default: return {};
    }
}

QVariant VoucherTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return section == amount ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case number: return vouchersText("vouchers.column.number");
    case date: return vouchersText("vouchers.column.date");
    case description: return vouchersText("vouchers.column.description");
    case amount: return vouchersText("vouchers.column.amount");
    case status: return vouchersText("vouchers.column.status");
    default: return {};
    }
}

void VoucherKindDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The base class paints the cell's background and selection first; the badge would be covered
    // if it came earlier.
    QStyledItemDelegate::paint(painter, option, index);
    const auto kind = static_cast<VoucherKind>(index.data(VoucherTableModel::kindRole).toInt());
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // The badge starts 6 pixels in and stops 4 short of the right edge, so a cell 80 wide leaves
    // it 70. An unselected row passes an invalid colour, the same as the parameter's default.
    VoucherKindBadge::paint(painter, option.rect.adjusted(6, 0, -4, 0), kind, option.font,
                            selected ? option.palette.color(QPalette::HighlightedText) : QColor());
}
