#pragma once

#include "TelmoraCore/Dashboard/DashboardViewModel.h"

#include <QString>
#include <QWidget>

#include <optional>

class AppModel;
class QLabel;
class QPushButton;
class QTableView;
class QToolButton;
class QVBoxLayout;
class DashboardChartsSection;

// One key figure: title and symbol, the value, a caption.
class StatCard : public QWidget {
    Q_OBJECT
public:
    StatCard(const QString& title, const QString& value, const QString& caption, const QString& symbol,
             QWidget* parent = nullptr);
    QString title() const { return m_title; }
    QString value() const { return m_value; }
    QString caption() const { return m_caption; }
    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_value;
    QString m_caption;
    QString m_symbol;
};

// The home screen: the key figures of the fiscal period, its charts, the result per account and
// the latest events, all from the dashboard view model. Loads when shown for a business (once),
// and again by force on a refresh, a retry or a change of the bookkeeping.
class DashboardView : public QWidget {
    Q_OBJECT
public:
    enum class Content { progress, noBusiness, loading, failure, snapshot };

    DashboardView(AppModel& model, DashboardViewModel& viewModel, QWidget* parent = nullptr);

    Content content() const { return m_content; }
    QList<StatCard*> statCards() const;
    QTableView* recentTable() const { return m_recent; }
    QToolButton* refreshButton() const { return m_refresh; }
    // The no-business state's button, which loads the business again.
    QPushButton* retryButton() const { return m_retry; }
    DashboardChartsSection* chartsSection() const { return m_charts; }
    QWidget* failureView() const { return m_failure; }
    // The text lines of the result box: account number, name, amount.
    QList<QStringList> resultRowTexts() const;

    // The bank figure: the first asset row numbered 1930, else 0.
    static double bankBalance(const BalanceSheet& sheet);
    // min(220, 28 × rows + 34)
    static int recentTableHeight(int rows);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void redraw();
    void loadShown();
    void reload();
    QWidget* buildSnapshot(const DashboardSnapshot& snapshot);

    AppModel& m_model;
    DashboardViewModel& m_viewModel;
    Content m_content = Content::progress;
    std::optional<QString> m_loadedFor; // the business id the keyed load ran for
    QVBoxLayout* m_layout;
    QWidget* m_body = nullptr;
    QToolButton* m_refresh = nullptr;
    QPushButton* m_retry = nullptr;
    QTableView* m_recent = nullptr;
    DashboardChartsSection* m_charts = nullptr;
    QWidget* m_failure = nullptr;
    QWidget* m_resultBox = nullptr;
};
