/*
 * Builds a fixed frame once in the constructor and afterwards changes only the reason labels, the
 * total and the check box. Data comes in through setImpact and setAcknowledged, either called
 * directly or from the redraw that bind connects to the view model. A click on the check box
 * leaves as acknowledgedEdited and returns as setAcknowledged, which stops when the box already
 * shows that value.
 */
#include "Telmora/Transactions/VatImpactNotice.h"

#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "Telmora/Shell/TintedBox.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace {

using L10n::text;

} // namespace

VatImpactNotice::VatImpactNotice(QWidget* parent) : QWidget(parent) {
    // As tall as its lines, never stretched by the step around it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new TintedBox(TintedBox::colour(Style::orange(), 0.12));
    box->setAccessibleName(text("posting.vatImpact.title"));
    outer->addWidget(box);

    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(Symbols::label(QStringLiteral("exclamationmark.triangle.fill"), 13, Style::orange()));
    m_title = new QLabel(text("posting.vatImpact.title"));
    QFont titleFont = Style::font(TextStyle::subheadline, m_title->font());
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    Style::setTextColour(m_title, Style::orange());
    titleRow->addWidget(m_title);
    titleRow->addStretch(1);
    layout->addLayout(titleRow);

    m_reasonsLayout = new QVBoxLayout;
    m_reasonsLayout->setContentsMargins(0, 0, 0, 0);
    m_reasonsLayout->setSpacing(8);
    layout->addLayout(m_reasonsLayout);

    auto* totalRow = new QHBoxLayout;
    totalRow->setSpacing(8);
    m_totalTitle = makeStyledLabel(TextStyle::caption, true, text("posting.vatImpact.total"), false);
    m_total = new QLabel;
    m_total->setFont(Style::font(TextStyle::caption, m_total->font()));
    m_total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    totalRow->addWidget(m_totalTitle);
    totalRow->addStretch(1);
    totalRow->addWidget(m_total);
    layout->addLayout(totalRow);

    auto* acknowledge = new QVBoxLayout;
    acknowledge->setSpacing(2);
    m_toggle = new QCheckBox(text("posting.vatImpact.acknowledge"));
    m_toggle->setAccessibleName(m_toggle->text());
    acknowledge->addWidget(m_toggle, 0, Qt::AlignLeft);
    m_hint = makeStyledLabel(TextStyle::caption, true, text("posting.vatImpact.hint"));
    // The hint sits under the check box's text, as the second line of its label.
    const int indent = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_toggle) +
                       style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, m_toggle);
    m_hint->setContentsMargins(indent, 0, 0, 0);
    acknowledge->addWidget(m_hint);
    layout->addLayout(acknowledge);

    // clicked comes only from the user, whereas toggled would also report every setAcknowledged
    // that changes the box.
    connect(m_toggle, &QCheckBox::clicked, this, [this](bool checked) { emit acknowledgedEdited(checked); });

    // Gives the total a text for the time before the first setImpact.
    m_total->setText(Money::formatCurrency(0, QStringLiteral("SEK")));
}

// The total is set on every call, but the reason labels are rebuilt only when the list differs,
// since the same reasons can come with a new amount.
void VatImpactNotice::setImpact(const VatImpactChange& impact) {
    // The second half checks that labels exist exactly when there are reasons, so equal lists with
    // no labels drawn yet still lead to a rebuild.
    const bool sameReasons = impact.reasons == m_impact.reasons && !m_reasons.isEmpty() == !impact.reasons.isEmpty();
    m_impact = impact;
    m_total->setText(Money::formatCurrency(impact.vatAmount, QStringLiteral("SEK")));
    if (sameReasons)
        return;
    // A deleted label leaves its parent and layout by itself, so only the list needs clearing.
    for (QLabel* label : m_reasons)
        delete label;
    m_reasons.clear();
    for (const QString& reason : impact.reasons) {
        auto* label = makeStyledLabel(TextStyle::caption, true, reason);
        m_reasonsLayout->addWidget(label);
        m_reasons.append(label);
    }
}

void VatImpactNotice::setAcknowledged(bool acknowledged) {
    if (m_toggle->isChecked() == acknowledged)
        return;
    // Keeps the check box silent while it follows the caller, so that a listener on toggled does
    // not take this for a user's choice.
    const QSignalBlocker block(m_toggle);
    m_toggle->setChecked(acknowledged);
}

bool VatImpactNotice::acknowledged() const { return m_toggle->isChecked(); }

// Draws the current state once, since changed only reports later changes. Without an impact a
// default VatImpactChange is shown, which removes reasons left from an earlier one. Each call adds
// connections, so bind once per view model.
void VatImpactNotice::bind(NewTransactionViewModel& viewModel) {
    const auto redraw = [this, &viewModel] {
        setImpact(viewModel.vatImpact().value_or(VatImpactChange{}));
        setAcknowledged(viewModel.acknowledgesVatImpact());
    };
    redraw();
    // The impact is derived from the lines, the preview and the chart: follow every change.
    connect(&viewModel, &NewTransactionViewModel::changed, this, redraw);
    connect(this, &VatImpactNotice::acknowledgedEdited, &viewModel, &NewTransactionViewModel::setAcknowledgesVatImpact);
}
