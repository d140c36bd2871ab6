#pragma once

#include "TelmoraCore/Ledger/Voucher.h"

#include <QList>
#include <QScrollArea>
#include <QWidget>

#include <functional>

class QLabel;
class QPainter;
class QPushButton;

// The small capsule that marks a reversal (blue) or a reversed voucher (orange); nothing for
// an ordinary one.
class VoucherKindBadge : public QWidget {
    Q_OBJECT
public:
    explicit VoucherKindBadge(VoucherKind kind, QWidget* parent = nullptr);

    VoucherKind kind() const { return m_kind; }
    // The badge's text; empty for an ordinary voucher.
    static QString text(VoucherKind kind);
    static QColor colour(VoucherKind kind);
    static QSize sizeFor(VoucherKind kind, const QFont& font);
    // Draws the badge at the start of `rect`, centred vertically (the table's status cells);
    // on a selected row in the row's highlighted text colour, so it stays legible.
    static void paint(QPainter* painter, const QRect& rect, VoucherKind kind, const QFont& font,
                      const QColor& onSelection = QColor());

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VoucherKind m_kind;
};

// One voucher in full: heading with number, kind and amount; its lines with totals; the facts
// about its source; links to the voucher it reverses and the one reversing it; the note that
// vouchers cannot be changed; and the button that starts a reversal. Acts only through the
// two functions it is given.
class VoucherDetailPane : public QScrollArea {
    Q_OBJECT
public:
    using Select = std::function<void(const QString& voucherID)>;
    using Reverse = std::function<void()>;

    VoucherDetailPane(VoucherDetail detail, Select select, Reverse reverse, QWidget* parent = nullptr);

    const VoucherDetail& detail() const { return m_detail; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* amountLabel() const { return m_amount; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    VoucherKindBadge* badge() const { return m_badge; }
    // Per line: account number, account name, debit and credit cell texts.
    QList<QStringList> lineCells() const;
    // The totals row: label, debit, credit.
    QStringList totalCells() const;
    // The fact rows in order: label and value text (a link's title).
    QList<QStringList> facts() const;
    // The link button of the "reverses" or "reversed by" row, or null.
    QPushButton* reversesLink() const { return m_reversesLink; }
    QPushButton* reversedByLink() const { return m_reversedByLink; }
    QPushButton* reverseButton() const { return m_reverseButton; }

private:
    VoucherDetail m_detail;
    QLabel* m_title = nullptr;
    QLabel* m_amount = nullptr;
    QLabel* m_subtitle = nullptr;
    VoucherKindBadge* m_badge = nullptr;
    QList<QList<QLabel*>> m_lineCells;
    QList<QLabel*> m_totalCells;
    QList<std::pair<QLabel*, QWidget*>> m_facts;
    QPushButton* m_reversesLink = nullptr;
    QPushButton* m_reversedByLink = nullptr;
    QPushButton* m_reverseButton = nullptr;
};
