#pragma once

#include "Telmora/Reports/ReportTableModel.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Reports/FinancialReport.h"
#include "TelmoraCore/Reports/ReportsViewModel.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedLayout;
class QTableView;
class QToolButton;
class EmptyState;

// The financial reports: the income statement, the balance sheet or the trial balance of the
// view model's report period, with the period kind to choose and a reload. Computes nothing of
// the reports: it arranges the rows and totals the view model holds. The chosen report is the
// screen's own state; it survives reloads and changes of period.
class ReportsView : public QWidget {
    Q_OBJECT
public:
    enum class ReportKind { income, balance, trial };
    static QString title(ReportKind kind);
    static QList<ReportKind> reportKinds() { return {ReportKind::income, ReportKind::balance, ReportKind::trial}; }

    enum class Content { progress, failure, report };

    // A footer total; an amount of exactly 0 shows its label alone.
    struct FooterEntry {
        QString label;
        double amount = 0;
        bool operator==(const FooterEntry&) const = default;
    };

    // The clock for the period choices; the system's by default.
    using Now = std::function<QDateTime()>;

    explicit ReportsView(ReportsViewModel& viewModel, Now now = {}, QWidget* parent = nullptr);

    // The application model's business. A change of its id while the screen is shown goes back
    // to the fiscal year and reloads.
    void setBusiness(const std::optional<Business>& business);
    const std::optional<Business>& business() const { return m_business; }

    ReportKind reportKind() const { return m_reportKind; }
    void setReportKind(ReportKind kind);

    // Income rows then expense rows; income shown credit-positive.
    static QList<ReportTableModel::Row> incomeRows(const IncomeStatement& statement);
    // Assets, liabilities, equity; everything but assets shown credit-positive.
    static QList<ReportTableModel::Row> balanceRows(const BalanceSheet& sheet);
    static QList<FooterEntry> footerEntries(const FinancialReport& report, ReportKind kind);

    Content content() const { return m_content; }
    QPushButton* reportButton(ReportKind kind) const;
    QComboBox* periodPicker() const { return m_periodPicker; }
    QToolButton* refreshButton() const { return m_refresh; }
    QWidget* failureView() const { return m_failure; }
    QTableView* table() const { return m_table; }
    ReportTableModel* tableModel() const { return m_model; }
    // True when the report has no rows to list and says so instead of the table.
    bool isShowingEmptyState() const;
    EmptyState* emptyState() const { return m_empty; }
    // What the footer shows, in order: each entry's label and amount text.
    QList<std::pair<QString, QString>> footerTexts() const;
    QLabel* sourceNote() const { return m_source; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void startTask();
    void reload();
    void choose(ReportsViewModel::PeriodChoice choice);
    void redraw();
    void redrawReport(const FinancialReport& report);
    void syncPeriodPicker();
    void showContent(Content content);

    ReportsViewModel& m_viewModel;
    Now m_now;
    std::optional<Business> m_business;
    ReportKind m_reportKind = ReportKind::income;
    Content m_content = Content::progress;

    QList<QPushButton*> m_reportButtons;
    QComboBox* m_periodPicker;
    QToolButton* m_refresh;
    QStackedLayout* m_stack;
    QWidget* m_progress;
    QWidget* m_failure = nullptr;
    QWidget* m_report;
    QStackedLayout* m_tableStack;
    QTableView* m_table;
    ReportTableModel* m_model;
    EmptyState* m_empty;
    QHBoxLayout* m_footer;
    QList<std::pair<QLabel*, QLabel*>> m_footerLabels;
    QLabel* m_source;
};
