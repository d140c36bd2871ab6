#pragma once

#include "TelmoraCore/Invoicing/Invoice.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

class QPainter;

// The small capsule with an invoice's shown status: its title in the status colour on a
// 15 % tint of it. The list's status cells and the detail pane's header draw it.
class InvoiceStatusBadge : public QWidget {
    Q_OBJECT
public:
    explicit InvoiceStatusBadge(InvoiceDisplayStatus status, QWidget* parent = nullptr);

    InvoiceDisplayStatus status() const { return m_status; }
    // Draft in the palette's secondary text colour, sent blue, paid green, overdue red.
    static QColor colour(InvoiceDisplayStatus status, const QPalette& palette);
    static QSize sizeFor(InvoiceDisplayStatus status, const QFont& font);
    // Draws the badge at the start of `rect`, centred vertically; on a selected row in the
    // row's highlighted text colour, so it stays legible.
    static void paint(QPainter* painter, const QRect& rect, InvoiceDisplayStatus status, const QFont& font,
                      const QPalette& palette, const QColor& onSelection = QColor());

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InvoiceDisplayStatus m_status;
};
