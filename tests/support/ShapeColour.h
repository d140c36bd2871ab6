#pragma once
// What colour a symbol was drawn in, read from its pixels.

#include <QColor>
#include <QImage>

// The colour of the most opaque pixel: the shape's own, whatever its antialiased edges.
inline QColor shapeColour(const QImage& image) {
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > best.alpha())
                best = image.pixelColor(x, y);
    return best;
}
