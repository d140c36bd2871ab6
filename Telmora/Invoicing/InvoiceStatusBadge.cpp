#include "Telmora/Invoicing/InvoiceStatusBadge.h"

#include "Telmora/Shell/Style.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

QFont badgeFont(const QFont& base) {
    QFont font = Style::font(TextStyle::caption, base);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

InvoiceStatusBadge::InvoiceStatusBadge(InvoiceDisplayStatus status, QWidget* parent)
    : QWidget(parent), m_status(status) {
    setAccessibleName(label(status));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor InvoiceStatusBadge::colour(InvoiceDisplayStatus status, const QPalette& palette) {
    switch (status) {
    case InvoiceDisplayStatus::draft: return Style::secondary(palette);
    case InvoiceDisplayStatus::sent: return Style::blue();
    case InvoiceDisplayStatus::paid: return Style::green();
    case InvoiceDisplayStatus::overdue: return Style::red();
    }
    return Style::secondary(palette);
}

QSize InvoiceStatusBadge::sizeFor(InvoiceDisplayStatus status, const QFont& font) {
    const QFontMetrics metrics(badgeFont(font));
    return {metrics.horizontalAdvance(label(status)) + 16, metrics.height() + 4};
}

void InvoiceStatusBadge::paint(QPainter* painter, const QRect& rect, InvoiceDisplayStatus status, const QFont& font,
                               const QPalette& palette, const QColor& onSelection) {
    const QSize size = sizeFor(status, font);
    const QRect capsule(rect.left(), rect.top() + (rect.height() - size.height()) / 2, size.width(), size.height());
    const QColor tint = onSelection.isValid() ? onSelection : colour(status, palette);
    QColor fill = tint;
    fill.setAlphaF(onSelection.isValid() ? 0.25 : 0.15 * tint.alphaF());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
    painter->setPen(tint);
    painter->setFont(badgeFont(font));
    painter->drawText(capsule, Qt::AlignCenter, label(status));
    painter->restore();
}

QSize InvoiceStatusBadge::sizeHint() const { return sizeFor(m_status, font()); }

void InvoiceStatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(&painter, rect(), m_status, font(), palette());
}
