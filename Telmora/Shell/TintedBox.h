#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QPalette;

// A panel on a rounded, lightly tinted background (corner radius 8, no border), the cards
// and notices of the transaction sheet. The tint is computed from the palette on every paint,
// so an appearance change recolours it.
class TintedBox : public QWidget {
    Q_OBJECT
public:
    using Tint = std::function<QColor(const QPalette&)>;

    explicit TintedBox(Tint tint, QWidget* parent = nullptr);

    // The secondary text colour at the given opacity (cards, totals).
    static Tint secondary(qreal opacity);
    // A fixed colour at the given opacity (the orange warning box).
    static Tint colour(const QColor& colour, qreal opacity);

    QColor currentTint() const { return m_tint(palette()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tint m_tint;
};
