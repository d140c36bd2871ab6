/*
 * Paints a rounded panel in a colour that a stored function derives from the widget's palette;
 * secondary() and colour() build such functions.
 */
#include "Telmora/Shell/TintedBox.h"

#include "Telmora/Shell/Style.h"

#include <QPainter>
#include <QPainterPath>

TintedBox::TintedBox(Tint tint, QWidget* parent) : QWidget(parent), m_tint(std::move(tint)) {}

TintedBox::Tint TintedBox::secondary(qreal opacity) {
    return [opacity](const QPalette& palette) {
        QColor c = Style::secondary(palette);
        // Opacity scales the colour's own alpha: 0.5 at opacity 0.2 gives 0.1.
        c.setAlphaF(c.alphaF() * opacity);
        return c;
    };
}

TintedBox::Tint TintedBox::colour(const QColor& colour, qreal opacity) {
    // The colour is copied, as the function outlives the reference passed in.
    return [colour, opacity](const QPalette&) {
        QColor c = colour;
        c.setAlphaF(c.alphaF() * opacity);
        return c;
    };
}

void TintedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, currentTint());
}
