/*
 * Gives the brand colours and paints the logo mark. The background follows the palette through
 * isDarkPalette(), while the accent and the mark's fill stay the same in both appearances. The
 * mark is painted from the back forwards: shadow, square, border, letter.
 */
#include "Telmora/Shell/Brand.h"

#include <QPainter>
#include <QPainterPath>

const QColor& brandAccent() {
    static const QColor colour = QColor::fromRgb(47, 111, 181);
    return colour;
}

bool isDarkPalette(const QPalette& palette) {
    // The middle of the darkest and brightest channel decides: a window of 38, 38, 40 gives about
    // 0.15 and is dark, one of 236 throughout gives about 0.93 and is light.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor brandBackground(const QPalette& palette) {
    static const QColor light = QColor::fromRgb(246, 244, 242);
    return isDarkPalette(palette) ? palette.color(QPalette::Window) : light;
}

const QColor& TelmoraMark::fillColour() {
    static const QColor colour = QColor::fromRgb(26, 26, 26);
    return colour;
}

TelmoraMark::TelmoraMark(qreal size, QWidget* parent) : QWidget(parent), m_size(size) {
    // The mark is decoration: it says nothing to assistive technology.
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    // Rounded up so that a fractional size is not cut: 22.5 gives a widget of 23 pixels.
    const int side = qCeil(size);
    setFixedSize(side, side);
}

void TelmoraMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Leave room for the shadow below the square, which is drawn a little smaller than the
    // widget so the blur fits inside it.
    const qreal inset = shadowRadius() * 0.5;
    // At size 100 the inset is 3, so the square is 94 wide and starts at (3, 1.5), with more room
    // below than above.
    const QRectF square(inset, inset * 0.5, m_size - 2 * inset, m_size - 2 * inset);
    const qreal radius = cornerRadius() * square.width() / m_size;

    QPainterPath shape;
    shape.addRoundedRect(square, radius, radius);

    // Soft shadow: a few translucent copies offset downwards.
    const int steps = 4;
    // Widest first: at size 100 the spreads are 6, 4.5, 3 and 1.5. The copies overlap, each with
    // alpha 11, so the shadow is darkest near the square.
    for (int i = steps; i >= 1; --i) {
        const qreal spread = shadowRadius() * i / steps;
        QPainterPath blur;
        blur.addRoundedRect(square.adjusted(-spread * 0.5, -spread * 0.5, spread * 0.5, spread * 0.5)
                                .translated(0, shadowOffset()),
                            radius + spread * 0.5, radius + spread * 0.5);
        painter.fillPath(blur, QColor(0, 0, 0, int(255 * 0.18 / steps)));
    }

    painter.fillPath(shape, fillColour());
    QPen border(QColor(255, 255, 255, int(255 * 0.12)));
    border.setWidthF(0.5);
    painter.setPen(border);
    QPainterPath inner;
    // Inset by half the pen's width, so the outer edge of the stroke meets the edge of the square.
    inner.addRoundedRect(square.adjusted(0.25, 0.25, -0.25, -0.25), radius - 0.25, radius - 0.25);
    painter.drawPath(inner);

    QFont font = this->font();
    // Scaled with the square: 66 becomes 62 at size 100. At least 1, as Qt refuses a pixel size of
    // 0.
    font.setPixelSize(qMax(1, qRound(letterSize() * square.width() / m_size)));
    font.setWeight(QFont::Black);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(square.translated(0, -letterLift()), Qt::AlignCenter, QStringLiteral("t"));
}
