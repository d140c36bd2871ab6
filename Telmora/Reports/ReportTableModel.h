#pragma once

#include "TelmoraCore/Reports/FinancialReport.h"

#include <QAbstractTableModel>
#include <QList>

// The rows of one report table. The income statement and the balance sheet show each account
// with one amount in its report's sign; the trial balance shows debit, credit and balance as
// stored. The account cell's display text is "<number> <name>"; the number and the name alone
// are under the roles below, for the account delegate.
class ReportTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Layout { amounts, trial };
    enum Role { accountNumberRole = Qt::UserRole + 1, accountNameRole };

    // One row of the income statement or the balance sheet: the account and the amount shown.
    struct Row {
        AccountBalance account;
        double amount = 0;
        bool operator==(const Row&) const = default;
    };

    explicit ReportTableModel(QObject* parent = nullptr);

    Layout layout() const { return m_layout; }
    void setAmountRows(const QList<Row>& rows);
    void setTrialRows(const QList<AccountBalance>& accounts);
    int count() const { return static_cast<int>(m_rows.size()); }
    const QList<Row>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    Layout m_layout = Layout::amounts;
    QList<Row> m_rows; // the trial balance keeps its balance as the amount
};
