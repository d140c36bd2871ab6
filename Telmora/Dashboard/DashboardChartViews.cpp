/*
 * Builds the dashboard's chart cards: monthly income and expenses as bars, line charts over the
 * same months, the largest expenses as rows with bars, and the split of receivables. Each chart
 * takes its data in the constructor and builds its card there. In the month charts a pointer move
 * travels from the view's callback to setSelected as a month id, and redrawSelection then updates
 * the highlight and replaces the callout. The section chooses between the charts and an empty
 * text, and turns its two rows from side by side to stacked as its width changes.
 */
#include "Telmora/Dashboard/DashboardChartViews.h"

#include "Telmora/Dashboard/ChartBuildingBlocks.h"
#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"

#include <QAreaSeries>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScatterSeries>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

using L10n::dashboardText;
QString sek(double amount) { return Money::formatCurrency(amount, QStringLiteral("SEK")); }

// "jan" becomes "Jan": every word with a capital first letter.
QString capitalised(const QString& label) {
    // Doubled spaces give empty words here; they stay in the list untouched, so the join restores
    // the original spacing. The rest of each word is lowered, so "JAN feb" becomes "Jan Feb".
    QStringList words = label.split(u' ');
    for (QString& word : words)
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(u' ');
}

QChart* makeChart(const QPalette& palette) {
    auto* chart = new QChart;
    chart->legend()->hide();
    // The chart paints no background of its own, so the tinted panel of the card shows through.
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 8, 4, 0)); // room for the top tick label
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    Q_UNUSED(palette);
    return chart;
}

QLineSeries* zeroLine(int count, const QPalette& palette) {
    auto* line = new QLineSeries;
    line->setName(QStringLiteral("Noll"));
    // Months sit at whole x values, so the line runs half a month past both ends: 12 months give
    // -0.5 to 11.5. With no months std::max keeps it at -0.5 to 0.5, where it would otherwise
    // shrink to a point.
    line->append(-0.5, 0);
    line->append(std::max(0, count - 1) + 0.5, 0);
    QColor colour = Style::secondary(palette);
    // Scales the alpha the colour already has instead of replacing it, so a secondary colour at
    // 0.6 ends up at 0.3.
    colour.setAlphaF(colour.alphaF() * 0.5);
    QPen pen(colour, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    line->setPen(pen);
    return line;
}

void attach(QChart* chart, QAbstractSeries* series) {
    // The order matters twice. A series must belong to the chart before an axis can be attached to
    // it, and only axes the chart already has are attached, so applyMonthAxis and applyAmountAxis
    // must run before the first call. The chart owns the series from here on, and series added
    // later are drawn over earlier ones.
    chart->addSeries(series);
    for (QAbstractAxis* axis : chart->axes())
        series->attachAxis(axis);
}

// A filled bar with rounded corners on the chosen side only.
class RoundedBar : public QWidget {
public:
    RoundedBar(QColor colour, bool roundLeft, bool roundRight, QWidget* parent = nullptr)
        : QWidget(parent), m_colour(std::move(colour)), m_left(roundLeft), m_right(roundRight) {}
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = rect();
        const qreal r = std::min<qreal>(4, box.height() / 2);
        QPainterPath path;
        path.moveTo(box.left() + (m_left ? r : 0), box.top());
        path.lineTo(box.right() - (m_right ? r : 0), box.top());
        if (m_right)
            path.quadTo(box.right(), box.top(), box.right(), box.top() + r);
        path.lineTo(box.right(), box.bottom() - (m_right ? r : 0));
        if (m_right)
            path.quadTo(box.right(), box.bottom(), box.right() - r, box.bottom());
        path.lineTo(box.left() + (m_left ? r : 0), box.bottom());
        if (m_left)
            path.quadTo(box.left(), box.bottom(), box.left(), box.bottom() - r);
        path.lineTo(box.left(), box.top() + (m_left ? r : 0));
        if (m_left)
            path.quadTo(box.left(), box.top(), box.left() + r, box.top());
        painter.fillPath(path, m_colour);
    }

private:
    QColor m_colour;
    bool m_left;
    bool m_right;
};

// A bar across a share of the row's width, at least 2 px.
class ShareBar : public QWidget {
public:
    ShareBar(QColor colour, double fraction, QWidget* parent = nullptr)
        : QWidget(parent), m_colour(std::move(colour)), m_fraction(fraction) {
        // Only the height is fixed; the width follows the row, and barWidth works out the filled
        // part anew at each paint.
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    int barWidth() const {
        // A fraction that is infinite or not a number counts as zero, which the lower bound then
        // turns into a 2 px stub. In a 300 px row, 0.25 gives 75 px, while 0.004 gives 1.2 and is
        // raised to 2.
        const double width = std::isfinite(m_fraction) ? this->width() * m_fraction : 0;
        return int(std::max(2.0, width));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, barWidth(), height());
        QPainterPath path;
        path.addRoundedRect(box, 4, 4);
        // Square on the left: cover the left half with a plain rectangle.
        path.addRect(QRectF(0, 0, std::min<qreal>(box.width(), 4), box.height()));
        // The rounded and the plain rectangle overlap. The winding rule paints their union; the
        // default odd-even rule would leave the overlap unpainted.
        path.setFillRule(Qt::WindingFill);
        painter.fillPath(path, m_colour);
    }

private:
    QColor m_colour;
    double m_fraction;
};

// The two segments of the receivables bar, drawn to the widget's width.
class ReceivablesBar : public QWidget {
public:
    explicit ReceivablesBar(InvoiceSplit split, bool dark, QWidget* parent = nullptr)
        : QWidget(parent), m_split(split), m_dark(dark) {
        // The height is constant and the width is free, so the segments are computed from the
        // current width at each paint.
        setFixedHeight(16);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 2 px gap exists only between two segments; a lone segment starts at the left edge.
        const bool both = m_split.notDue > 0 && m_split.overdue > 0;
        const double gap = both ? 2 : 0;
        const double total = Money::round(m_split.notDue + m_split.overdue);
        const double width = this->width();
        // The gap is taken off before the width is shared out. With 300 not due, 100 overdue and a
        // width of 402, the first segment gets 300 * 400 / 400 = 300 px, and the overdue one
        // starts at 302 and fills the last 100. A total of zero skips the division.
        const double notDueWidth = total > 0 ? m_split.notDue * (width - gap) / total : 0;
        // Draws one segment with all corners rounded, then squares off an end by laying a plain
        // strip of at most 4 px over it. Callers ask for square ends where two segments meet, so a
        // lone segment is rounded at both ends.
        auto segment = [&](QRectF box, QColor colour, bool roundLeft, bool roundRight) {
            QPainterPath path;
            path.addRoundedRect(box, 4, 4);
            if (!roundLeft)
                path.addRect(QRectF(box.left(), box.top(), std::min<qreal>(4, box.width()), box.height()));
            if (!roundRight)
                path.addRect(QRectF(box.right() - std::min<qreal>(4, box.width()), box.top(),
                                    std::min<qreal>(4, box.width()), box.height()));
            path.setFillRule(Qt::WindingFill);
            painter.fillPath(path, colour);
        };
        if (m_split.notDue > 0)
            segment(QRectF(0, 0, notDueWidth, height()), chartAccent(m_dark), true, !(m_split.overdue > 0));
        if (m_split.overdue > 0) {
            // The overdue segment takes whatever is left up to the right edge, so rounding in the
            // first width can't leave a strip open at the end.
            const double start = m_split.notDue > 0 ? notDueWidth + gap : 0;
            segment(QRectF(start, 0, width - start, height()), chartOverdue(), !(m_split.notDue > 0), true);
        }
    }

private:
    InvoiceSplit m_split;
    bool m_dark;
};

} // namespace

// The chart view that reports the month under the pointer and places the callout.
class MonthChartView : public QChartView {
public:
    MonthChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
        setRenderHint(QPainter::Antialiasing);
        // Asks for move events without a pressed button, which hovering depends on.
        setMouseTracking(true);
        setFrameShape(QFrame::NoFrame);
        setStyleSheet(QStringLiteral("background: transparent"));
    }
    // Receives an index from 0 to count - 1, or nothing when the pointer is on no month. It may
    // stay unset, as both event handlers test it first. The owner must keep count equal to its
    // number of months, because it uses the index directly on its list.
    std::function<void(std::optional<int>)> pointed;
    int count = 0;

    // The horizontal centre of a month in view coordinates.
    qreal centreOf(int index) const {
        // The first series only tells the chart which axes to convert with. Any attached series
        // would do, as attach ties them to the same axes. The y value is irrelevant, since only x
        // is read from the result.
        const QList<QAbstractSeries*> series = chart()->series();
        if (series.isEmpty())
            return 0;
        return chart()->mapToPosition(QPointF(index, 0), series.first()).x();
    }

protected:
    void mouseMoveEvent(QMouseEvent* event) override {
        QChartView::mouseMoveEvent(event);
        const QList<QAbstractSeries*> series = chart()->series();
        if (!pointed || series.isEmpty() || count == 0)
            return;
        const QPointF position = event->position();
        // Over the axis labels and margins there is no month to point at, so the selection is
        // cleared there as well as outside the view.
        if (!chart()->plotArea().contains(position)) {
            pointed(std::nullopt);
            return;
        }
        // Rounding gives each month half a step to either side of its centre: 2.4 selects month 2
        // and 2.6 selects month 3. At the outer edges rounding can overshoot, as -0.5 becomes -1
        // and, with 12 months, 11.5 becomes 12. The range test turns both into no month.
        const int index = int(std::lround(chart()->mapToValue(position, series.first()).x()));
        pointed(index >= 0 && index < count ? std::optional<int>(index) : std::nullopt);
    }
    void leaveEvent(QEvent* event) override {
        QChartView::leaveEvent(event);
        // A fast pointer can leave the view without a last move event outside the plot, so the
        // callout would stay open without this.
        if (pointed)
            pointed(std::nullopt);
    }
};

namespace {

// The callout above the plot's top edge, centred on the month and kept inside the chart.
void placeCallout(HoverCallout* callout, MonthChartView* view, int index) {
    // The size has to be settled first, because both the centring and the vertical position below
    // use it.
    callout->adjustSize();
    const qreal centre = view->centreOf(index);
    const int width = callout->width();
    // The month's centre is in view coordinates, and adding the view's x turns it into the
    // coordinates of the shared parent. The callout must therefore be a sibling of the view.
    int x = int(view->x() + centre - width / 2.0);
    // With the view at 16, a centre of 20 and a callout 120 wide, x would be -24 and is moved to
    // 0. The inner std::max keeps the upper bound from falling below the lower one when the
    // callout is wider than its parent, which std::clamp doesn't allow.
    x = std::clamp(x, 0, std::max(0, callout->parentWidget()->width() - width));
    const int y = int(view->y() + view->chart()->plotArea().top()) - callout->height();
    callout->move(x, std::max(0, y));
    // The callout overlaps the view, so it has to be put on top of its siblings. A child created
    // after its parent was shown also stays hidden until show is called.
    callout->raise();
    callout->show();
}

// The card that frames a chart view, filling it.
ChartCard* cardFilling(QWidget* chart) {
    // Installs the layout on the chart widget itself, so a chart calls this once and puts its
    // contents into the card's own layout.
    auto* outer = new QVBoxLayout(chart);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new ChartCard(chart);
    outer->addWidget(card);
    return card;
}

// The month with the identity ("yyyy-MM-01"), or none. Labels repeat over periods longer
// than a year; identities do not.
const MonthPoint* monthWithID(const QList<MonthPoint>& months, const std::optional<QString>& id) {
    // The result points into the given list. It is valid only while that list is unchanged, and
    // callers subtract constData() from it to get the month's index.
    if (!id)
        return nullptr;
    for (const MonthPoint& month : months)
        if (month.id() == *id)
            return &month;
    return nullptr;
}

// A callout's title: the month and its year, "Feb 2026".
QString calloutTitle(const MonthPoint& month) {
    // The year comes from the first four characters of the month text. It tells apart months whose
    // labels are equal in a period longer than a year.
    return capitalised(month.label) + QLatin1Char(' ') + month.month.left(4);
}

// The headline amount of a chart card: title 3, semibold.
QLabel* emphasisedAmount(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = Style::font(TextStyle::title3);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// The thickness of one bar in pixels: 24 for up to four months, 16 for five to eight, 12 from nine
// on.
int barPixels(qsizetype months) { return months < 5 ? 24 : (months <= 8 ? 16 : 12); }

} // namespace

IncomeExpensesChart::IncomeExpensesChart(QList<MonthPoint> months, QWidget* parent)
    : QWidget(parent), m_months(std::move(months)) {
    ChartCard* card = cardFilling(this);
    const bool dark = isDarkScheme(palette());

    auto* header = new QHBoxLayout;
    // The header takes the room the legend leaves, so its texts wrap only where they must.
    header->addWidget(new ChartHeader(dashboardText("chart.incomeExpenses.title"), dashboardText("chart.incomeExpenses.subtitle"), card),
                      1, Qt::AlignTop);
    auto* legend = new QHBoxLayout;
    legend->setSpacing(14);
    legend->addWidget(new LegendItem(chartAccent(dark), dashboardText("chart.income"), card));
    legend->addWidget(new LegendItem(chartExpense(dark), dashboardText("chart.expenses"), card));
    header->addLayout(legend);
    card->content()->addLayout(header);

    QChart* chart = makeChart(palette());
    auto* bars = new QBarSeries;
    auto* income = new QBarSet(dashboardText("chart.income"));
    auto* expenses = new QBarSet(dashboardText("chart.expenses"));
    // Income and expenses go into one list, so the amount axis covers both sets.
    QList<double> values;
    QStringList labels;
    for (const MonthPoint& month : m_months) {
        income->append(month.income);
        expenses->append(month.expenses);
        values << month.income << month.expenses;
        labels << month.label;
    }
    for (QBarSet* set : {income, expenses}) {
        const QColor colour = set == income ? chartAccent(dark) : chartExpense(dark);
        set->setColor(colour);
        set->setBorderColor(Qt::transparent);
        // Selected bars keep the full colour while redrawSelection fades the colour of the set,
        // and that contrast is the highlight.
        set->setSelectedColor(colour);
        bars->append(set);
    }
    // Both axes must exist before the first attach. The bars must also be the first series,
    // because redrawSelection takes the first one and casts it to QBarSeries; the zero line then
    // lies over them.
    applyMonthAxis(chart, labels, palette());
    applyAmountAxis(chart, values, palette());
    attach(chart, bars);
    attach(chart, zeroLine(int(m_months.size()), palette()));

    m_view = new MonthChartView(chart, card);
    m_view->count = int(m_months.size());
    m_view->setFixedHeight(240);
    m_view->setAccessibleName(dashboardText("chart.incomeExpenses.title"));
    // Turns the index into the month's id, which is what the selection is kept as. The lookup
    // stays in range because the view reports only indices below count, set just above to the size
    // of this list.
    m_view->pointed = [this](std::optional<int> index) {
        setSelected(index ? std::optional<QString>(m_months[*index].id()) : std::nullopt);
    };
    card->content()->addWidget(m_view);

    // The bars keep their fixed widths whatever the plot's width.
    connect(chart, &QChart::plotAreaChanged, bars, [this, bars](const QRectF& plot) {
        if (m_months.isEmpty() || plot.width() <= 0)
            return;
        // The bar width is a share of the month's slot, and the income and expense bars divide it.
        // With 12 months on a 720 px plot a slot is 60 px, so 2 * 12 / 60 = 0.4 gives two 12 px
        // bars. On a 240 px plot the result would be 1.2 and is capped at the whole slot.
        const double category = plot.width() / m_months.size();
        bars->setBarWidth(std::min(1.0, 2.0 * barPixels(m_months.size()) / category));
    });
}

QChart* IncomeExpensesChart::chart() const { return m_view->chart(); }

QList<IncomeExpensesChart::Bar> IncomeExpensesChart::bars() const {
    // Two entries for each month, income before expenses, in month order.
    QList<Bar> list;
    for (const MonthPoint& month : m_months) {
        list.append({month, dashboardText("chart.income"), month.income});
        list.append({month, dashboardText("chart.expenses"), month.expenses});
    }
    return list;
}

void IncomeExpensesChart::setSelected(std::optional<QString> month) {
    // Pointer moves within one month report the same id again and again. Stopping here keeps the
    // callout from being deleted and rebuilt on each of them.
    if (m_selected == month)
        return;
    m_selected = std::move(month);
    redrawSelection();
}

void IncomeExpensesChart::redrawSelection() {
    const bool dark = isDarkScheme(palette());
    // The cast relies on the constructor attaching the bars before any other series, and the
    // colours below on income being the first set.
    auto* bars = static_cast<QBarSeries*>(chart()->series().first());
    const QList<QBarSet*> sets = bars->barSets();
    for (int setIndex = 0; setIndex < sets.size(); ++setIndex) {
        QBarSet* set = sets[setIndex];
        QColor colour = setIndex == 0 ? chartAccent(dark) : chartExpense(dark);
        set->setSelectedColor(colour);
        // Bars chosen by the previous selection must be released first, or they would stay
        // highlighted along with the new ones.
        set->deselectAllBars();
        if (m_selected) {
            // Only the colour of the unselected bars fades to 45 %; the selected colour was set
            // above at full strength. Without a selection this step is passed over and the whole
            // set gets its full colour back.
            colour.setAlphaF(0.45);
            QList<int> matching;
            for (int index = 0; index < m_months.size(); ++index)
                if (m_months[index].id() == *m_selected)
                    matching << index;
            set->selectBars(matching);
        }
        set->setColor(colour);
    }
    // The pointer is cleared right after the delete because the function may return before a new
    // callout is made, and the next call deletes whatever is stored here.
    delete m_callout;
    m_callout = nullptr;
    const MonthPoint* match = monthWithID(m_months, m_selected);
    if (!match)
        return;
    m_callout = new HoverCallout(calloutTitle(*match),
                                 {{dashboardText("chart.income"), match->income, chartAccent(dark)},
                                  {dashboardText("chart.expenses"), match->expenses, chartExpense(dark)},
                                  {dashboardText("chart.result"), match->result, std::nullopt}},
                                 m_view->parentWidget());
    // The match lies inside m_months, so its distance from the start of the list is the month's
    // index and x value.
    placeCallout(m_callout, m_view, int(match - m_months.constData()));
}

MonthLineChart::MonthLineChart(const QString& title, const QString& subtitle, QList<MonthPoint> months, Value value,
                               QWidget* parent)
    : QWidget(parent), m_title(title), m_months(std::move(months)), m_value(value) {
    // The value to plot is chosen by a pointer to a MonthPoint member, which lets this one class
    // draw both the cumulative result and the bank balance.
    ChartCard* card = cardFilling(this);
    const QColor colour = chartAccent(isDarkScheme(palette()));

    auto* header = new QHBoxLayout;
    header->addWidget(new ChartHeader(title, subtitle, card), 1, Qt::AlignBaseline);
    // The headline amount is that of the last month. An empty list has no last month, so the label
    // gets an empty text and is hidden.
    m_latest = emphasisedAmount(m_months.isEmpty() ? QString() : sek(m_months.last().*m_value), card);
    m_latest->setVisible(!m_months.isEmpty());
    header->addWidget(m_latest, 0, Qt::AlignTop);
    card->content()->addLayout(header);

    QChart* chart = makeChart(palette());
    // The upper edge follows the values and the lower edge stays at zero, so the tint lies between
    // the curve and the zero line for negative months too.
    auto* upper = new QLineSeries;
    auto* lower = new QLineSeries;
    QList<double> values;
    QStringList labels;
    for (int index = 0; index < m_months.size(); ++index) {
        const double plotted = m_months[index].*m_value;
        upper->append(index, plotted);
        lower->append(index, 0);
        values << plotted;
        labels << m_months[index].label;
    }
    applyMonthAxis(chart, labels, palette());
    // The range of the axis is kept because the vertical rule has to span the full height of the
    // plot.
    const auto range = applyAmountAxis(chart, values, palette());
    auto* area = new QAreaSeries(upper, lower);
    QColor fill = colour;
    fill.setAlphaF(0.1);
    area->setBrush(fill);
    area->setPen(Qt::NoPen);
    attach(chart, area);
    // The area has no outline, so the curve is a separate series with a copy of the same points,
    // drawn over the tint.
    auto* line = new QLineSeries;
    line->append(upper->points());
    line->setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    attach(chart, line);
    attach(chart, zeroLine(int(m_months.size()), palette()));
    if (!m_months.isEmpty()) {
        auto* last = new QScatterSeries;
        last->append(m_months.size() - 1, m_months.last().*m_value);
        last->setColor(colour);
        last->setBorderColor(colour);
        last->setMarkerSize(8);
        attach(chart, last);
    }
    // The rule and the selected point are attached once while still empty. redrawSelection only
    // clears and refills them, so selecting a month adds no series to the chart.
    m_rule = new QLineSeries;
    QColor ruleColour = Style::secondary(palette());
    ruleColour.setAlphaF(ruleColour.alphaF() * 0.4);
    m_rule->setPen(QPen(ruleColour, 1));
    // The ends of the rule travel with the series as dynamic properties, and redrawSelection reads
    // them back.
    m_rule->setProperty("low", range.first);
    m_rule->setProperty("high", range.second);
    attach(chart, m_rule);
    m_selectedPoint = new QScatterSeries;
    m_selectedPoint->setColor(colour);
    m_selectedPoint->setBorderColor(colour);
    m_selectedPoint->setMarkerSize(8);
    attach(chart, m_selectedPoint);

    m_view = new MonthChartView(chart, card);
    m_view->count = int(m_months.size());
    m_view->setFixedHeight(170);
    m_view->setAccessibleName(title);
    m_view->pointed = [this](std::optional<int> index) {
        setSelected(index ? std::optional<QString>(m_months[*index].id()) : std::nullopt);
    };
    card->content()->addWidget(m_view);
}

QChart* MonthLineChart::chart() const { return m_view->chart(); }
// isVisibleTo asks whether the label would show if this chart did, so the text is also returned
// before the chart is on screen.
QString MonthLineChart::latestText() const { return m_latest->isVisibleTo(this) ? m_latest->text() : QString(); }

void MonthLineChart::setSelected(std::optional<QString> month) {
    if (m_selected == month)
        return;
    m_selected = std::move(month);
    redrawSelection();
}

void MonthLineChart::redrawSelection() {
    // The marks of the previous month are removed before the lookup, so clearing the selection
    // leaves neither rule nor point behind.
    m_rule->clear();
    m_selectedPoint->clear();
    delete m_callout;
    m_callout = nullptr;
    const MonthPoint* match = monthWithID(m_months, m_selected);
    if (!match)
        return;
    const int index = int(match - m_months.constData());
    const double plotted = (*match).*m_value;
    // Two points with the same x make a vertical line from the bottom to the top of the axis
    // range.
    m_rule->append(index, m_rule->property("low").toDouble());
    m_rule->append(index, m_rule->property("high").toDouble());
    m_selectedPoint->append(index, plotted);
    m_callout = new HoverCallout(calloutTitle(*match),
                                 {{m_title, plotted, chartAccent(isDarkScheme(palette()))}}, m_view->parentWidget());
    placeCallout(m_callout, m_view, index);
}

TopExpensesChart::TopExpensesChart(QList<ExpenseSlice> slices, QWidget* parent)
    : QWidget(parent), m_slices(std::move(slices)) {
    ChartCard* card = cardFilling(this);
    card->content()->addWidget(new ChartHeader(dashboardText("chart.topExpenses.title"), dashboardText("chart.topExpenses.subtitle"), card));
    if (m_slices.isEmpty()) {
        auto* empty = new QLabel(dashboardText("chart.topExpenses.empty"), card);
        empty->setObjectName(QStringLiteral("emptyText"));
        Style::makeSecondary(empty);
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(200);
        card->content()->addWidget(empty);
        return;
    }
    // Bars are measured against the largest slice, not the total: amounts of 400 and 100 give a
    // full bar and a quarter bar. Starting at zero means that without a positive amount the
    // fraction below is 0 and no division takes place.
    double largest = 0;
    for (const ExpenseSlice& slice : m_slices)
        largest = std::max(largest, slice.amount);
    const bool dark = isDarkScheme(palette());
    const QLocale locale;
    auto* rows = new QVBoxLayout;
    rows->setSpacing(12);
    for (const ExpenseSlice& slice : m_slices) {
        auto* row = new QWidget(card);
        row->setObjectName(QStringLiteral("slice-") + slice.id());
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(4);
        auto* line = new QHBoxLayout;
        // A slice without an account number is shown by its name alone, and further down its bar
        // gets the neutral secondary colour instead of the expense colour.
        const QString account = slice.accountNumber ? *slice.accountNumber + u' ' + slice.name : slice.name;
        auto* name = new QLabel(row);
        name->setObjectName(QStringLiteral("account"));
        Style::apply(name, TextStyle::callout);
        name->setText(account);
        // The label's text width is ignored, so a long name is cut to the room left in the row
        // instead of forcing the card wider. The 40 px minimum keeps the start of it visible.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        name->setMinimumWidth(40);
        line->addWidget(name, 1);
        line->addSpacing(8);
        auto* amount = new QLabel(sek(slice.amount), row);
        amount->setObjectName(QStringLiteral("amount"));
        Style::apply(amount, TextStyle::callout);
        line->addWidget(amount);
        // The share is a fraction and is shown in whole per cent: 0.256 becomes 26%.
        auto* share = new QLabel(locale.toString(std::lround(slice.share * 100)) + u'%', row);
        share->setObjectName(QStringLiteral("share"));
        Style::apply(share, TextStyle::callout);
        Style::makeSecondary(share);
        // Each row has a layout of its own, so only a fixed width for the last column lines the
        // amounts up from row to row.
        share->setFixedWidth(40);
        share->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(share);
        rowLayout->addLayout(line);
        const QColor barColour = slice.accountNumber ? chartExpense(dark) : Style::secondary(palette());
        rowLayout->addWidget(new ShareBar(barColour, largest > 0 ? slice.amount / largest : 0, row));
        row->setAccessibleName(account + QStringLiteral(", ") + sek(slice.amount));
        rows->addWidget(row);
    }
    card->content()->addLayout(rows);
    card->content()->addStretch(1);
}

QString ReceivablesChart::countText(int count) {
    // Only exactly one takes the singular text; zero goes through the plural one with its number
    // filled in.
    if (count == 1)
        return dashboardText("chart.invoiceCount.one");
    return L10n::fill(dashboardText("chart.invoiceCount.many"), {QString::number(count)});
}

ReceivablesChart::ReceivablesChart(InvoiceSplit split, QWidget* parent) : QWidget(parent), m_split(split) {
    ChartCard* card = cardFilling(this);
    const bool dark = isDarkScheme(palette());
    auto* header = new QHBoxLayout;
    header->addWidget(new ChartHeader(dashboardText("chart.receivables.title"), dashboardText("chart.receivables.subtitle"), card), 1,
                      Qt::AlignTop);
    QLabel* total = emphasisedAmount(sek(Money::round(m_split.notDue + m_split.overdue)), card);
    total->setObjectName(QStringLiteral("total"));
    header->addWidget(total, 0, Qt::AlignTop);
    card->content()->addLayout(header);

    // The counts decide, not the amounts, so invoices that add up to zero still get the bar and
    // the legend rows. The header with the total is shown in both cases.
    if (m_split.notDueCount + m_split.overdueCount == 0) {
        auto* none = new QLabel(dashboardText("chart.receivables.none"), card);
        none->setObjectName(QStringLiteral("emptyText"));
        Style::makeSecondary(none);
        none->setAlignment(Qt::AlignCenter);
        none->setWordWrap(true);
        none->setMinimumHeight(120);
        card->content()->addWidget(none);
        return;
    }
    card->content()->addWidget(new ReceivablesBar(m_split, dark, card));
    auto* legend = new QVBoxLayout;
    legend->setSpacing(8);
    auto addRow = [&](QWidget* marker, const char* labelKey, int count, double amount, const QString& name) {
        auto* row = new QWidget(card);
        row->setObjectName(name);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        // The marker is created without a parent and is handed to the row here, which then owns
        // it.
        marker->setParent(row);
        line->addWidget(marker);
        auto* label = new QLabel(dashboardText(labelKey), row);
        Style::apply(label, TextStyle::callout);
        line->addWidget(label);
        auto* counted = new QLabel(countText(count), row);
        counted->setObjectName(QStringLiteral("count"));
        Style::apply(counted, TextStyle::callout);
        Style::makeSecondary(counted);
        line->addWidget(counted);
        line->addStretch(1);
        auto* value = new QLabel(sek(amount), row);
        value->setObjectName(QStringLiteral("amount"));
        Style::apply(value, TextStyle::callout);
        line->addWidget(value);
        // Built from the labels' own texts, so a screen reader gets the same wording and amounts
        // as the screen shows.
        row->setAccessibleName(label->text() + QStringLiteral(", ") + counted->text() + QStringLiteral(", ") +
                               value->text());
        legend->addWidget(row);
    };
    // Radius 2 on a 10 px swatch gives a rounded square, while radius 5 on the overdue one is half
    // its side and gives a circle. The rows thus differ in shape as well as colour.
    addRow(new Swatch(chartAccent(dark), 10, 2), "chart.receivables.notDue", m_split.notDueCount, m_split.notDue,
           QStringLiteral("notDueRow"));
    addRow(new Swatch(chartOverdue(), 10, 5), "chart.receivables.overdue", m_split.overdueCount, m_split.overdue,
           QStringLiteral("overdueRow"));
    card->content()->addLayout(legend);
    card->content()->addStretch(1);
}

DashboardChartsSection::DashboardChartsSection(DashboardCharts charts, QWidget* parent)
    : QWidget(parent), m_charts(std::move(charts)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    // Open invoices are enough to show the charts: a period without activity but with one overdue
    // invoice still gets all of them.
    m_showsCharts = m_charts.hasActivity || m_charts.invoices.notDueCount + m_charts.invoices.overdueCount > 0;
    if (!m_showsCharts) {
        auto* card = new ChartCard(this);
        auto* empty = new QLabel(dashboardText("chart.empty"), card);
        empty->setObjectName(QStringLiteral("emptyText"));
        Style::makeSecondary(empty);
        empty->setAlignment(Qt::AlignCenter);
        card->content()->addSpacing(24);
        card->content()->addWidget(empty);
        card->content()->addSpacing(24);
        layout->addWidget(card);
        // No rows have been created at this point, which is why arrange tests m_showsCharts before
        // it touches them.
        return;
    }
    auto* incomeExpenses = new IncomeExpensesChart(m_charts.months, this);
    // No minimum widths: they would keep the section from narrowing to where it stacks; the
    // thresholds below give every chart its width in the wide arrangement.
    m_topExpenses = new TopExpensesChart(m_charts.topExpenses, this);
    m_rowOne = new QBoxLayout(QBoxLayout::LeftToRight);
    m_rowOne->setSpacing(14);
    m_rowOne->addWidget(incomeExpenses, 1, Qt::AlignTop);
    m_rowOne->addWidget(m_topExpenses, 0, Qt::AlignTop);
    layout->addLayout(m_rowOne);

    // The two line charts share one widget with a fixed horizontal layout, so they stay side by
    // side in equal halves even when the second row is stacked.
    auto* lines = new QWidget(this);
    auto* pair = new QHBoxLayout(lines);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(14);
    auto* cumulative = new MonthLineChart(dashboardText("chart.cumulative.title"), dashboardText("chart.cumulative.subtitle"),
                                          m_charts.months, &MonthPoint::cumulativeResult, lines);
    auto* bank = new MonthLineChart(dashboardText("chart.bank.title"), dashboardText("chart.bank.subtitle"), m_charts.months,
                                    &MonthPoint::bankBalance, lines);
    pair->addWidget(cumulative, 1, Qt::AlignTop);
    pair->addWidget(bank, 1, Qt::AlignTop);
    m_receivables = new ReceivablesChart(m_charts.invoices, this);
    m_rowTwo = new QBoxLayout(QBoxLayout::LeftToRight);
    m_rowTwo->setSpacing(14);
    m_rowTwo->addWidget(lines, 1, Qt::AlignTop);
    m_rowTwo->addWidget(m_receivables, 0, Qt::AlignTop);
    layout->addLayout(m_rowTwo);
    layout->addStretch(1);
    // Sets the arrangement for the current width at once, without waiting for the first resize
    // event.
    arrange(width());
}

bool DashboardChartsSection::rowOneIsWide() const {
    // Reads the layout's direction instead of a stored flag, and answers false when the row was
    // never built.
    return m_rowOne && m_rowOne->direction() == QBoxLayout::LeftToRight;
}
bool DashboardChartsSection::rowTwoIsWide() const {
    return m_rowTwo && m_rowTwo->direction() == QBoxLayout::LeftToRight;
}

void DashboardChartsSection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

void DashboardChartsSection::arrange(int width) {
    if (!m_showsCharts)
        return;
    // Each row decides on its own: side by side when its fixed parts fit, else stacked.
    const bool wideOne = width >= rowOneWideWidth;
    m_rowOne->setDirection(wideOne ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (wideOne)
        m_topExpenses->setFixedWidth(340);
    else {
        // setFixedWidth sets both the minimum and the maximum, so both have to be released here.
        // Otherwise a stacked chart would stay 340 px wide.
        m_topExpenses->setMinimumWidth(0);
        m_topExpenses->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    const bool wideTwo = width >= rowTwoWideWidth;
    m_rowTwo->setDirection(wideTwo ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (wideTwo)
        m_receivables->setFixedWidth(300);
    else {
        // Both limits are released for the same reason as in the first row, here undoing the 300
        // px.
        m_receivables->setMinimumWidth(0);
        m_receivables->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    // Runs after both directions are set, because it reads them. Side by side, each card is held
    // at the top of the row at its own height; stacked, the alignment is cleared so each card
    // fills its cell.
    for (QBoxLayout* row : {m_rowOne, m_rowTwo})
        for (int index = 0; index < row->count(); ++index)
            row->setAlignment(row->itemAt(index)->widget(), row->direction() == QBoxLayout::LeftToRight
                                                                  ? Qt::Alignment(Qt::AlignTop)
                                                                  : Qt::Alignment());
}
