#pragma once

#include "TelmoraCore/Posting/AdvancedPosting.h"

#include <QList>
#include <QWidget>

class NewTransactionViewModel;
class QCheckBox;
class QLabel;
class QVBoxLayout;

// The orange warning box shown when edited voucher lines change the VAT the prepared posting
// would book: a title, one line per reason (shown as given), the VAT amount concerned and the
// check box with which the user accepts the change.
//
// Inputs: setImpact(change) (its reasons and vatAmount; `changed` is not read here) and
// setAcknowledged(flag). The box reports the user's toggling through acknowledgedEdited(flag);
// the caller stores it and hands it back through setAcknowledged. Whether the box is shown at
// all is the caller's decision (only for an impact whose `changed` is set).
// bind() wires it to the view model: impact ← vatImpact, acknowledged ↔ acknowledgesVatImpact.
class VatImpactNotice : public QWidget {
    Q_OBJECT
public:
    explicit VatImpactNotice(QWidget* parent = nullptr);

    void setImpact(const VatImpactChange& impact);
    void setAcknowledged(bool acknowledged);
    void bind(NewTransactionViewModel& viewModel);

    const VatImpactChange& impact() const { return m_impact; }
    bool acknowledged() const;

    // The parts, for tests and screenshots.
    QLabel* titleLabel() const { return m_title; }
    const QList<QLabel*>& reasonLabels() const { return m_reasons; }
    QLabel* totalTitleLabel() const { return m_totalTitle; }
    QLabel* totalLabel() const { return m_total; }
    QCheckBox* acknowledgeToggle() const { return m_toggle; }
    QLabel* hintLabel() const { return m_hint; }

signals:
    void acknowledgedEdited(bool acknowledged);

private:
    VatImpactChange m_impact;
    QVBoxLayout* m_reasonsLayout;
    QLabel* m_title;
    QList<QLabel*> m_reasons;
    QLabel* m_totalTitle;
    QLabel* m_total;
    QCheckBox* m_toggle;
    QLabel* m_hint;
};
