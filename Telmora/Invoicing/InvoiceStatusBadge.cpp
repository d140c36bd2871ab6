/*
 * Draws an invoice's status as a small capsule, either as a widget or through static functions
 * that an item delegate can call without creating one. The widget's own size and painting go
 * through those same functions.
 */
#include "Telmora/Invoicing/InvoiceStatusBadge.h"

#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"

#include <QPainter>

InvoiceStatusBadge::InvoiceStatusBadge(InvoiceDisplayStatus status, QWidget* parent)
    : QWidget(parent), m_status(status) {
    // The text is painted, not held in a child label, so assistive tools need it as a name.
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
    // Reached only by a value outside the four cases, which a cast from int can produce.
    return Style::secondary(palette);
}

QSize InvoiceStatusBadge::sizeFor(InvoiceDisplayStatus status, const QFont& font) {
    // The 8 must match the one in paint(), or the measured size no longer fits the drawing.
    return capsuleBadgeSize(label(status), font, 8);
}

void InvoiceStatusBadge::paint(QPainter* painter, const QRect& rect, InvoiceDisplayStatus status, const QFont& font,
                               const QPalette& palette, const QColor& onSelection) {
    paintCapsuleBadge(painter, rect, label(status), colour(status, palette), font, 8, onSelection);
}

QSize InvoiceStatusBadge::sizeHint() const { return sizeFor(m_status, font()); }

void InvoiceStatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(&painter, rect(), m_status, font(), palette());
}
