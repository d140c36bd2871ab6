#pragma once

#include <QColor>
#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>
#include <tuple>

class QPalette;
class QVBoxLayout;
class QChart;

// The chart colours. "dark" is the palette's appearance; the overdue red is one colour for both.
QColor chartAccent(bool dark);
QColor chartExpense(bool dark);
const QColor& chartOverdue();
bool isDarkScheme(const QPalette& palette);
// The quaternary fill of cards and grid lines (window text at 18 %) at the given opacity.
QColor quaternaryFill(const QPalette& palette, qreal opacity);

// Swedish axis texts: "999 kr", "1,5 tkr", "2,5 mkr", a U+2212 minus below zero.
QString axisNumber(double value);
QString compactAxisAmount(double value);

// Rounded tick values covering lo...hi and zero, about `count` of them, ascending.
QList<double> amountAxisTicks(double lo, double hi, int count = 5);
// The amount axis of a month chart: ticks from amountAxisTicks with compactAxisAmount labels and
// light grid lines, at the chart's left. Returns the range the axis covers.
std::pair<double, double> applyAmountAxis(QChart* chart, const QList<double>& values, const QPalette& palette);
// The month axis: the labels as categories, no grid. Equal labels (a period over twelve
// months) are kept apart by invisible marks so each month keeps its own place.
void applyMonthAxis(QChart* chart, const QStringList& labels, const QPalette& palette);

// The frame of every chart: 16 px inset, full width, a rounded (12 px) lightly tinted panel.
class ChartCard : public QWidget {
    Q_OBJECT
public:
    explicit ChartCard(QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_content;
};

// A chart's title (headline) over its subtitle (caption, secondary).
class ChartHeader : public QWidget {
    Q_OBJECT
public:
    ChartHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    QString title() const;
    QString subtitle() const;

private:
    class QLabel* m_title;
    class QLabel* m_subtitle;
};

// A 10 × 10 swatch and a caption.
class LegendItem : public QWidget {
    Q_OBJECT
public:
    LegendItem(const QColor& color, const QString& label, QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    QString label() const;

private:
    QColor m_color;
    class QLabel* m_label;
};

// The floating box with the values of the month under the pointer.
class HoverCallout : public QFrame {
    Q_OBJECT
public:
    struct Row {
        QString label;
        double value = 0;
        std::optional<QColor> swatch;
    };
    HoverCallout(const QString& title, const QList<Row>& rows, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    const QList<Row>& rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QList<Row> m_rows;
};

// A small rounded square in one colour (legend swatches and markers).
class Swatch : public QWidget {
    Q_OBJECT
public:
    Swatch(const QColor& color, int extent, qreal radius, QWidget* parent = nullptr);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    qreal m_radius;
};
