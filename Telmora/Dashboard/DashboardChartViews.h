#pragma once

#include "TelmoraCore/Dashboard/DashboardCharts.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class HoverCallout;
class MonthChartView;
class QChart;

// Income and expenses per month as bar pairs, with a callout for the month under the pointer.
class IncomeExpensesChart : public QWidget {
    Q_OBJECT
public:
    struct Bar {
        MonthPoint month;
        QString series; // the localised "chart.income" or "chart.expenses"
        double amount = 0;
        QString id() const { return month.month + series; }
        bool operator==(const Bar&) const = default;
    };

    explicit IncomeExpensesChart(QList<MonthPoint> months, QWidget* parent = nullptr);

    const QList<MonthPoint>& months() const { return m_months; }
    QList<Bar> bars() const;
    // The month under the pointer (its "yyyy-MM-01"); the callout follows it.
    const std::optional<QString>& selected() const { return m_selected; }
    void setSelected(std::optional<QString> month);
    HoverCallout* callout() const { return m_callout; }
    QChart* chart() const;

private:
    void redrawSelection();

    QList<MonthPoint> m_months;
    std::optional<QString> m_selected;
    MonthChartView* m_view;
    HoverCallout* m_callout = nullptr;
};

// One running series of the months as a line over an area, with the latest value in the header.
class MonthLineChart : public QWidget {
    Q_OBJECT
public:
    using Value = double MonthPoint::*;

    MonthLineChart(const QString& title, const QString& subtitle, QList<MonthPoint> months, Value value,
                   QWidget* parent = nullptr);

    // The month under the pointer (its "yyyy-MM-01"); the callout follows it.
    const std::optional<QString>& selected() const { return m_selected; }
    void setSelected(std::optional<QString> month);
    HoverCallout* callout() const { return m_callout; }
    // The latest value as shown in the header; empty without months.
    QString latestText() const;
    QChart* chart() const;

private:
    void redrawSelection();

    QString m_title;
    QList<MonthPoint> m_months;
    Value m_value;
    std::optional<QString> m_selected;
    MonthChartView* m_view;
    class QLabel* m_latest;
    class QLineSeries* m_rule = nullptr;
    class QScatterSeries* m_selectedPoint = nullptr;
    HoverCallout* m_callout = nullptr;
};

// The largest expense accounts, one row each with amount, share and a proportional bar.
class TopExpensesChart : public QWidget {
    Q_OBJECT
public:
    explicit TopExpensesChart(QList<ExpenseSlice> slices, QWidget* parent = nullptr);
    const QList<ExpenseSlice>& slices() const { return m_slices; }

private:
    QList<ExpenseSlice> m_slices;
};

// The sent invoices not yet due and overdue, as one stacked bar with two legend rows.
class ReceivablesChart : public QWidget {
    Q_OBJECT
public:
    explicit ReceivablesChart(InvoiceSplit split, QWidget* parent = nullptr);
    const InvoiceSplit& split() const { return m_split; }

    // "1 faktura" for exactly one, the "%d" form for every other count.
    static QString countText(int count);

private:
    InvoiceSplit m_split;
};

// The four charts of the period in two rows that each fall back to a stacked arrangement when
// the window is too narrow, or one message when there is nothing to chart.
class DashboardChartsSection : public QWidget {
    Q_OBJECT
public:
    explicit DashboardChartsSection(DashboardCharts charts, QWidget* parent = nullptr);

    bool showsCharts() const { return m_showsCharts; }
    // Whether each row stands side by side at the current width.
    bool rowOneIsWide() const;
    bool rowTwoIsWide() const;

    static constexpr int rowOneWideWidth = 520 + 14 + 340;
    static constexpr int rowTwoWideWidth = 260 + 14 + 260 + 14 + 300;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int width);

    DashboardCharts m_charts;
    bool m_showsCharts = false;
    class QBoxLayout* m_rowOne = nullptr;
    class QBoxLayout* m_rowTwo = nullptr;
    QWidget* m_topExpenses = nullptr;
    QWidget* m_receivables = nullptr;
};
