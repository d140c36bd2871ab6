#pragma once

#include "TelmoraCore/Posting/ReceiptLinkage.h"

#include <QWidget>

class QLabel;

// The compact card naming the receipt attached to a posted event: a paperclip, the supplier
// (or the file name), and a line with the receipt's date and amount where known.
class ReceiptLinkBadge : public QWidget {
    Q_OBJECT
public:
    explicit ReceiptLinkBadge(ReceiptLink link, QWidget* parent = nullptr);

    const ReceiptLink& link() const { return m_link; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* detailsLabel() const { return m_details; }

    // The supplier when present, otherwise the file name.
    static QString name(const ReceiptLink& link);
    // The long date and the amount in SEK, those present, joined by " · ".
    static QString details(const ReceiptLink& link);

private:
    ReceiptLink m_link;
    QLabel* m_name;
    QLabel* m_details;
};
