/*
 * Turns report accounts into table cells for two layouts: an account with one amount, or an
 * account with debit, credit and balance. A setter replaces the rows and the layout together
 * inside a model reset, and the column count, cells and headers are worked out from that pair when
 * a view asks. Changing one without the other would put rows under the wrong columns.
 */
#include "Telmora/Reports/ReportTableModel.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"

namespace {

// The reports always show kronor, whatever currency the business keeps.
QString amountText(double amount) { return Money::formatCurrency(amount, QStringLiteral("SEK")); }

} // namespace

ReportTableModel::ReportTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void ReportTableModel::setAmountRows(const QList<Row>& rows) {
    beginResetModel();
    m_layout = Layout::amounts;
    m_rows = rows;
    endResetModel();
}

void ReportTableModel::setTrialRows(const QList<AccountBalance>& accounts) {
    beginResetModel();
    m_layout = Layout::trial;
    m_rows.clear();
    // The row's amount is filled as well, so rows() is complete in both layouts, although the
    // trial cells read the account itself.
    for (const AccountBalance& account : accounts)
        m_rows.append({account, account.balance});
    endResetModel();
}

int ReportTableModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children, so a valid parent must give 0; otherwise a view could take the table
    // for a tree.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ReportTableModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return m_layout == Layout::trial ? 4 : 2;
}

QVariant ReportTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows[index.row()];
    if (index.column() == 0) {
        switch (role) {
        case Qt::DisplayRole: return row.account.accountNumber + QLatin1Char(' ') + row.account.accountName;
        case accountNumberRole: return row.account.accountNumber;
        case accountNameRole: return row.account.accountName;
        default: return {};
        }
    }
    // Column 0 has returned by now, so the rest concerns amounts. In the trial layout column 1 is
    // debit, 2 is credit and 3 is balance.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    if (m_layout == Layout::amounts)
        return amountText(row.amount);
    switch (index.column()) {
    case 1: return amountText(row.account.debit);
    case 2: return amountText(row.account.credit);
    default: return amountText(row.account.balance);
    }
}

QVariant ReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue((section == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    if (section == 0)
        return L10n::string(QStringLiteral("reports.account"));
    if (m_layout == Layout::amounts)
        return L10n::string(QStringLiteral("reports.balance2"));
    switch (section) {
    case 1: return L10n::string(QStringLiteral("reports.debit"));
    case 2: return L10n::string(QStringLiteral("reports.credit"));
    default: return L10n::string(QStringLiteral("reports.balance2"));
    }
}
