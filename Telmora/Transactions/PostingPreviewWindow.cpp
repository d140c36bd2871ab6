/*
 * Shows the new-event sheet in place, under a banner, on the environment's preview flow instead of
 * its usual view model. A chooser above the sheet lists sample templates, and choosing one starts
 * it directly on the flow. Sheet and chooser thus share that one view model: the window changes
 * the flow, and the sheet redraws from it. If there is no flow when the window is built, an empty
 * notice takes the place of both.
 */
#include "Telmora/Transactions/PostingPreviewWindow.h"

#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "Telmora/Transactions/NewTransactionSheet.h"
#include "TelmoraCore/Domain/L10n.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

using L10n::text;

} // namespace

PostingPreviewWindow::PostingPreviewWindow(AppEnvironment& environment, QWidget* parent)
    : QWidget(parent), m_environment(environment) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* banner = new QFrame;
    // Must match the selector in the style sheet below, which keeps the tint to the banner itself.
    banner->setObjectName(QStringLiteral("previewBanner"));
    QColor tint = Style::orange();
    // The style sheet gets the alpha on the scale of 0 to 255, so 0.16 goes in as about 41.
    tint.setAlphaF(0.16);
    Style::setStyleSheetFollowingAppearance(banner, QStringLiteral("#previewBanner { background: rgba(%1, %2, %3, %4); }")
                                                        .arg(tint.red())
                                                        .arg(tint.green())
                                                        .arg(tint.blue())
                                                        .arg(tint.alpha()));
    m_banner = banner;
    auto* bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(14, 9, 14, 9);
    bannerRow->setSpacing(8);
    bannerRow->addWidget(Symbols::label(QStringLiteral("eye.trianglebadge.exclamationmark"), 16, Style::orange()), 0,
                         Qt::AlignVCenter);
    m_bannerText = new QLabel(text("posting.preview.banner"));
    m_bannerText->setFont(Style::font(TextStyle::callout, m_bannerText->font()));
    m_bannerText->setWordWrap(true);
    bannerRow->addWidget(m_bannerText, 1);
    m_banner->setAccessibleName(m_bannerText->text());
    layout->addWidget(m_banner);

    layout->addWidget(makeBarDivider());

    NewTransactionViewModel* flow = environment.postingPreviewFlow();
    // Checked once, while building: a flow that appears later does not replace the notice.
    if (!flow) {
        m_empty = new QLabel(text("common.empty"));
        m_empty->setAlignment(Qt::AlignCenter);
        Style::makeSecondary(m_empty);
        layout->addWidget(m_empty, 1);
        return;
    }

    auto* chooser = new QWidget;
    auto* chooserRow = new QHBoxLayout(chooser);
    chooserRow->setContentsMargins(14, 8, 14, 8);
    chooserRow->setSpacing(8);
    auto* title = new QLabel(text("recurring.title"));
    chooserRow->addWidget(title);
    m_templates = new QComboBox;
    m_templates->setAccessibleName(title->text());
    m_templates->setMaximumWidth(280);
    m_templates->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The first entry carries an empty id, which chooseTemplate() takes as no template.
    m_templates->addItem(text("recurring.none"), QString());
    for (const RecurringTemplate& sample : environment.postingPreviewTemplates())
        m_templates->addItem(sample.description, sample.id);
    title->setBuddy(m_templates);
    chooserRow->addWidget(m_templates);
    chooserRow->addStretch(1);
    // The activated signal comes from the user's choice, not from changes made in code, and it
    // also comes when the same entry is picked again.
    connect(m_templates, &QComboBox::activated, this,
            [this](int index) { chooseTemplate(m_templates->itemData(index).toString()); });
    layout->addWidget(chooser);

    // Shown in place, the sheet has nowhere to be dismissed to: its Cancel and Done do nothing.
    m_sheet = new NewTransactionSheet(environment, flow, std::nullopt);
    layout->addWidget(m_sheet, 1);
}

void PostingPreviewWindow::chooseTemplate(const QString& id) {
    // Picking the current entry again returns here, so whatever has been entered in the sheet is
    // kept.
    if (id == m_previewTemplateID)
        return;
    m_previewTemplateID = id;
    NewTransactionViewModel* flow = m_environment.postingPreviewFlow();
    if (!flow)
        return;
    if (!id.isEmpty())
        for (const RecurringTemplate& sample : m_environment.postingPreviewTemplates())
            if (sample.id == id) {
                // Returns once the sample is started. An id that matches no sample falls through
                // to the reset below, just as the empty id does.
                flow->start(sample);
                return;
            }
    flow->reset(false);
}
