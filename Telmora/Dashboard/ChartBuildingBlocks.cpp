/*
 * Supplies the shared parts of the dashboard charts: colours, axes with readable labels, and small
 * painted widgets for cards, legends and hover details. For amounts, applyAmountAxis() finds the
 * range of the values, amountAxisTicks() picks round steps and compactAxisAmount() writes their
 * labels. Both axis functions add their axis to the chart but attach no series, which is left to
 * the caller. Both also need distinct labels, so equal texts are told apart with zero-width
 * characters.
 */
#include "Telmora/Dashboard/ChartBuildingBlocks.h"

#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Domain/Money.h"

#include <QBarCategoryAxis>
#include <QCategoryAxis>
#include <QChart>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// The fill derives from the text colour, so it follows light and dark palettes. The opacity scales
// a base alpha of 0.18: the card's 0.25 gives 0.045.
QColor quaternaryFill(const QPalette& palette, qreal opacity) {
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.18 * opacity);
    return colour;
}

QColor chartAccent(bool dark) { return dark ? QColor(57, 135, 229) : QColor(42, 120, 214); }
QColor chartExpense(bool dark) { return dark ? QColor(217, 89, 38) : QColor(235, 104, 52); }
// One colour serves both schemes, hence no dark parameter.
const QColor& chartOverdue() {
    static const QColor colour(208, 59, 59);
    return colour;
}
bool isDarkScheme(const QPalette& palette) { return isDarkPalette(palette); }

QString axisNumber(double value) {
    QLocale locale(QLocale::Swedish, QLocale::Sweden);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const int digits = value < 10 ? 1 : 0;
    QString text = locale.toString(value, 'f', digits);
    if (digits > 0 && text.endsWith(QStringLiteral(",0")))
        text.chop(2);
    if (text.isEmpty())
        text = QString::number(value);
    return text;
}

// The sign is taken off first and put back as a true minus, so the unit depends on size alone:
// -2500 becomes "2,5 tkr" and then "−2,5 tkr". The unit is chosen before rounding, so 999.6 reads
// "1000 kr" and not "1 tkr". Non-breaking spaces keep number and unit together.
QString compactAxisAmount(double value) {
    const double size = std::fabs(value);
    QString text;
    if (size >= 1000000)
        text = axisNumber(size / 1000000) + QStringLiteral("\u00a0mkr");
    else if (size >= 1000)
        text = axisNumber(size / 1000) + QStringLiteral("\u00a0tkr");
    else
        text = QString::number(qint64(std::round(size))) + QStringLiteral("\u00a0kr");
    if (value < 0)
        text.prepend(QChar(0x2212));
    return text;
}

// Gives evenly spaced round values that include zero and cover lo to hi. The count is a target,
// not a promise. For 0 to 8600 with count 5 the rough step is 2150 and the magnitude 1000; factors
// 1 and 2 are too small, so 2.5 gives 2500 and ticks from 0 to 10000. For -300 to 1000 the step is
// 500, giving four ticks from -500 to 1000.
QList<double> amountAxisTicks(double lo, double hi, int count) {
    lo = std::min(lo, 0.0);
    hi = std::max(hi, 0.0);
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return {0};
    // With no spread, as when all values are zero, a range of 1 keeps the logarithm below finite.
    if (hi - lo <= 0)
        hi = lo + 1;
    const double rough = (hi - lo) / std::max(1, count - 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude;
    for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        step = factor * magnitude;
        if (step >= rough)
            break;
    }
    QList<double> ticks;
    // The margin of just under one step lets the last tick reach or pass hi without adding a spare
    // one: with hi 10000 and step 2500 the limit is 12497.5, so 12500 is left out. Sums that land
    // almost on zero are set to zero, or rounding error could label them with a minus sign.
    for (double tick = std::floor(lo / step) * step; tick <= hi + step * 0.999; tick += step)
        ticks.append(std::fabs(tick) < step * 1e-9 ? 0.0 : tick);
    return ticks;
}

// Starts from zero at both ends, so zero is on the axis and an empty list still gets a usable one.
// The returned ends are those of the ticks, which can lie beyond the data.
std::pair<double, double> applyAmountAxis(QChart* chart, const QList<double>& values, const QPalette& palette) {
    double lo = 0;
    double hi = 0;
    for (double value : values) {
        // One NaN or infinity would otherwise spoil the range for all the other values.
        if (!std::isfinite(value))
            continue;
        lo = std::min(lo, value);
        hi = std::max(hi, value);
    }
    const QList<double> ticks = amountAxisTicks(lo, hi);
    auto* axis = new QCategoryAxis;
    // Puts each label at its tick's value instead of in the middle of the interval.
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axis->setMin(ticks.first());
    axis->setMax(ticks.last());
    axis->setStartValue(ticks.first());
    // Invisible marks keep equal texts apart (the axis needs unique labels).
    for (qsizetype index = 0; index < ticks.size(); ++index)
        axis->append(compactAxisAmount(ticks[index]) + QString(index, QChar(0x200B)), ticks[index]);
    axis->setGridLineColor(quaternaryFill(palette, 1));
    axis->setLinePen(Qt::NoPen);
    axis->setLabelsColor(Style::secondary(palette));
    QFont font = Style::font(TextStyle::caption);
    font.setStyleHint(QFont::Monospace);
    axis->setLabelsFont(font);
    chart->addAxis(axis, Qt::AlignLeft);
    return {ticks.first(), ticks.last()};
}

namespace {

// Equal texts kept apart with invisible marks (the axis needs unique categories).
QStringList uniqueLabels(const QStringList& labels) {
    // Marks are added until the text is new: for J, F, M, A, M, J, J the second M gets one mark,
    // the second J one and the third J two. Order and length stay the same, so positions still
    // match the months.
    QStringList unique;
    for (const QString& label : labels) {
        QString text = label;
        while (unique.contains(text))
            text += QChar(0x200B);
        unique.append(text);
    }
    return unique;
}

} // namespace

void applyMonthAxis(QChart* chart, const QStringList& labels, const QPalette& palette) {
    auto* axis = new QBarCategoryAxis;
    const QStringList full = uniqueLabels(labels);
    axis->append(full);
    axis->setGridLineVisible(false);
    axis->setLineVisible(false);
    axis->setLabelsColor(Style::secondary(palette));
    const QFont font = Style::font(TextStyle::caption);
    axis->setLabelsFont(font);
    chart->addAxis(axis, Qt::AlignBottom);
    // Where a month's column is narrower than its name, the month shows as its first letter
    // instead of being cut to "...".
    QStringList initials;
    for (const QString& label : labels)
        initials.append(label.left(1));
    initials = uniqueLabels(initials);
    int widest = 0;
    const QFontMetrics metrics(font);
    for (const QString& label : full)
        widest = std::max(widest, metrics.horizontalAdvance(label));
    // At least 1, so that an empty label list doesn't divide by zero below.
    const qsizetype count = std::max<qsizetype>(1, full.size());
    // The choice is made again whenever the plot area changes. With 12 months and a widest name of
    // 24 pixels a column needs 32: a plot of 360 gives 30 and shows initials, one of 400 gives
    // about 33 and shows full names. Using the axis as context ends the connection when the axis
    // is destroyed.
    QObject::connect(chart, &QChart::plotAreaChanged, axis, [axis, full, initials, widest, count](const QRectF& plot) {
        const QStringList& wanted = plot.width() / count < widest + 8 ? initials : full;
        // New categories can change the plot area and call this again; skipping equal ones stops
        // that loop.
        if (axis->categories() != wanted)
            axis->setCategories(wanted);
    });
}

ChartCard::ChartCard(QWidget* parent) : QWidget(parent) {
    m_content = new QVBoxLayout(this);
    m_content->setContentsMargins(16, 16, 16, 16);
    m_content->setSpacing(12);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Paints just the rounded background; the content comes from child widgets in the layout.
void ChartCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(quaternaryFill(palette(), 0.25));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

ChartHeader::ChartHeader(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_title = new QLabel(title, this);
    Style::apply(m_title, TextStyle::headline);
    m_subtitle = new QLabel(subtitle, this);
    Style::apply(m_subtitle, TextStyle::caption);
    Style::makeSecondary(m_subtitle);
    // Long texts wrap rather than hold the chart wider than the window gives it.
    for (QLabel* label : {m_title, m_subtitle}) {
        // An explicit minimum replaces the label's own minimum size hint, which wrapping alone
        // would leave in force.
        label->setMinimumWidth(1);
        label->setWordWrap(true);
    }
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);
}

QString ChartHeader::title() const { return m_title->text(); }
QString ChartHeader::subtitle() const { return m_subtitle->text(); }

Swatch::Swatch(const QColor& color, int extent, qreal radius, QWidget* parent)
    : QWidget(parent), m_color(color), m_radius(radius) {
    setFixedSize(extent, extent);
}

void Swatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

LegendItem::LegendItem(const QColor& color, const QString& label, QWidget* parent) : QWidget(parent), m_color(color) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new Swatch(color, 10, 2, this));
    m_label = new QLabel(label, this);
    Style::apply(m_label, TextStyle::caption);
    Style::makeSecondary(m_label);
    layout->addWidget(m_label);
}

QString LegendItem::label() const { return m_label->text(); }

// Builds the whole content once from the rows; there is no update, so other values need a new
// callout. A row without a swatch starts directly with its label.
HoverCallout::HoverCallout(const QString& title, const QList<Row>& rows, QWidget* parent)
    : QFrame(parent), m_title(title), m_rows(rows) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    auto* heading = new QLabel(title, this);
    QFont headingFont = Style::font(TextStyle::caption);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    for (const Row& row : rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        if (row.swatch)
            line->addWidget(new Swatch(*row.swatch, 8, 2, this));
        auto* label = new QLabel(row.label, this);
        Style::apply(label, TextStyle::caption);
        Style::makeSecondary(label);
        line->addWidget(label);
        line->addSpacing(8);
        // The stretch pushes the amounts to the right edge, where they line up across rows.
        line->addStretch(1);
        auto* value = new QLabel(Money::formatCurrency(row.value, QStringLiteral("SEK")), this);
        value->setObjectName(QStringLiteral("calloutValue"));
        Style::apply(value, TextStyle::caption);
        line->addWidget(value);
        layout->addLayout(line);
    }
    setMinimumWidth(170);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, int(0.12 * 255)));
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 1);
    setGraphicsEffect(shadow);
    // Mouse events pass through to what lies beneath, so a callout under the pointer doesn't
    // interrupt the hovering that brought it up.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Replaces QFrame's painting, so no frame is drawn; the base colour at 0.94 lets a little of the
// chart show through.
void HoverCallout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor material = palette().color(QPalette::Base);
    material.setAlphaF(0.94);
    painter.setBrush(material);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}
