#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

// The brand colours, kept in one place for every screen.
// The accent: sRGB 47, 111, 181.
const QColor& brandAccent();
// The background of the launch and login views: 246, 244, 242, or the palette's window colour
// when the palette is dark (the appearance it is drawn in).
QColor brandBackground(const QPalette& palette);
// Whether a palette is a dark appearance: its window colour is more dark than light.
bool isDarkPalette(const QPalette& palette);

// The logo mark: a dark rounded square with the product's initial, size × size pixels.
class TelmoraMark : public QWidget {
    Q_OBJECT
public:
    explicit TelmoraMark(qreal size, QWidget* parent = nullptr);

    qreal markSize() const { return m_size; }
    // The geometry, all proportional to the size.
    qreal cornerRadius() const { return 0.225 * m_size; }
    qreal letterSize() const { return 0.66 * m_size; }
    qreal shadowRadius() const { return 0.06 * m_size; }
    qreal shadowOffset() const { return 0.03 * m_size; }
    qreal letterLift() const { return 0.03 * m_size; }

    static const QColor& fillColour();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
};
