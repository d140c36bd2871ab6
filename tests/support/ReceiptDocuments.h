/*
 * Draws small receipt files in memory and returns their encoded bytes, so the tests need no files
 * on disk.
 */
#pragma once
// Receipt files for the receipts tests: a PNG photo and a PDF page of a given size.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRect>
#include <QString>

inline QByteArray receiptPNG(int width = 1200, int height = 400) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(246, 244, 242));
    QPainter painter(&image);
    // The bar keeps a margin of 40 pixels on each side: 1120 wide in an image of 1200. A width of
    // 80 or less leaves no room for it.
    painter.fillRect(QRect(40, 40, width - 80, 60), QColor(47, 111, 181));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QByteArray receiptPDF(const QPageSize& page = QPageSize(QPageSize::A5),
                             const QString& text = QStringLiteral("Kvitto 125,00 kr")) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(page);
    QPainter painter(&writer);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 24));
    // Positions are in the writer's device units, 1200 to the inch by default, so 200 is about 4
    // mm.
    painter.drawText(QRect(200, 200, 4000, 600), text);
    // Ending the painter completes the document in the buffer, so that bytes holds a whole PDF
    // when it is returned.
    painter.end();
    return bytes;
}
