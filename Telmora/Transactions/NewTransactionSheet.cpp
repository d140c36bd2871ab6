// The new-event sheet's frame: composes the steps, redraws them in one order from the view
// model, runs the footer's actions and the keys, and shows the dialogs over the sheet.
#include "Telmora/Transactions/NewTransactionSheet.h"

#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "Telmora/Transactions/CustomerPickerSheet.h"
#include "Telmora/Transactions/NewTransactionFormStep.h"
#include "Telmora/Transactions/NewTransactionPreviewStep.h"
#include "Telmora/Transactions/NewTransactionSuccessStep.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include <tuple>

namespace {

using VM = NewTransactionViewModel;

using L10n::text;
// The currency code is fixed to SEK, whatever the business; the VAT question is where the result
// is shown.
QString currency(double value) { return Money::formatCurrency(value, QStringLiteral("SEK")); }

// The sheet as a window-modal dialog: it will not close while the flow is busy, and Escape
// reaches it only through the sheet's own cancel action.
class NewTransactionDialog : public QDialog {
public:
    NewTransactionDialog(QWidget* parent) : QDialog(parent) {}
    // Filled in by present() once the sheet exists: the sheet takes the dialog as its parent, so
    // the dialog has to come first. As a Qt child the sheet is deleted with the dialog.
    NewTransactionSheet* sheet = nullptr;

    // With no sheet set yet the dialog counts as idle, so it can still be closed.
    bool busy() const { return sheet && sheet->viewModel().isBusy(); }

    // QDialog's own ways of closing end here, so dropping the call is enough to keep the dialog
    // open while a preparation or posting runs.
    void reject() override {
        if (!busy())
            QDialog::reject();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Escape is the sheet's (Cancel in the form phases); nowhere else does it close.
        if (event->key() == Qt::Key_Escape) {
            // Accepting the key without acting on it ends its journey here; passed on to QDialog
            // it would turn into reject().
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    // The window's close button arrives here. An ignored close event leaves the window up;
    // otherwise QDialog's handler goes on through reject().
    void closeEvent(QCloseEvent* event) override {
        if (busy()) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    }
};

// Runs on its own after showEvent() has returned, so the arguments are taken by value and live in
// the coroutine's frame. The sheet is held by a QPointer, which turns null if the sheet is deleted
// during the wait.
QCoro::Task<void> runStartTask(QPointer<NewTransactionSheet> sheet, NewTransactionViewModel* viewModel,
                               std::optional<Business> business, std::optional<RecurringTemplate> recurringTemplate) {
    if (business) {
        const Business owner = *business;
        // The template waits for this load to end before it is started. Without a business the
        // load is skipped and the template starts at once, within the call.
        co_await viewModel->loadReference(owner, false);
    }
    // The task belongs to the sheet: once it has gone, nothing more happens.
    if (!sheet)
        co_return;
    if (recurringTemplate)
        viewModel->start(recurringTemplate);
}

} // namespace

// The view model is borrowed, never deleted here: a null override picks the environment's own. All
// widgets are built before the first redraw(), which goes through the steps, banner and footer
// buttons without checking for null.
NewTransactionSheet::NewTransactionSheet(AppEnvironment& environment, NewTransactionViewModel* viewModelOverride,
                                         std::optional<RecurringTemplate> recurringTemplate, QWidget* parent)
    : QWidget(parent), m_environment(environment),
      m_viewModel(viewModelOverride ? viewModelOverride : &environment.newTransaction()),
      m_recurringTemplate(std::move(recurringTemplate)) {
    setMinimumSize(720, 620);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(buildBanner());
    layout->addWidget(makeBarDivider());

    m_steps = new QStackedWidget;
    m_steps->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_formArea = new QScrollArea;
    m_formArea->setWidgetResizable(true);
    m_formArea->setFrameShape(QFrame::NoFrame);
    m_form = new NewTransactionFormStep(*m_viewModel);
    // The form only asks for the picker. The sheet opens it, because it must also switch its
    // shortcuts off while a dialog is up.
    connect(m_form, &NewTransactionFormStep::customerPickerRequested, this,
            &NewTransactionSheet::presentCustomerPicker);
    m_formArea->setWidget(m_form);
    m_previewArea = new QScrollArea;
    m_previewArea->setWidgetResizable(true);
    m_previewArea->setFrameShape(QFrame::NoFrame);
    m_previewArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_preview = new NewTransactionPreviewStep(*m_viewModel);
    m_previewArea->setWidget(m_preview);
    // This page goes into the stack without a scroll area, so redraw() finds nothing to scroll
    // when it is current.
    m_success = new NewTransactionSuccessStep(*m_viewModel);
    m_steps->addWidget(m_formArea);
    m_steps->addWidget(m_previewArea);
    m_steps->addWidget(m_success);
    layout->addWidget(m_steps, 1);

    layout->addWidget(makeBarDivider());
    layout->addWidget(buildFooter());

    // Return presses the phase's default button, Escape the form's Cancel.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // The keys count only while the focus is on the sheet or inside it. Where the sheet is
        // embedded beside other widgets, as in the posting preview window, those keep their own
        // Return and Escape.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &NewTransactionSheet::pressDefault);
        m_shortcuts.append(shortcut);
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &NewTransactionSheet::pressEscape);
    m_shortcuts.append(escape);

    // Each change in the view model redraws the whole sheet. The direct call after it draws the
    // state that was there before the connection.
    connect(m_viewModel, &VM::changed, this, &NewTransactionSheet::redraw);
    redraw();
}

NewTransactionSheet::~NewTransactionSheet() = default;

QDialog* NewTransactionSheet::present(AppEnvironment& environment, std::optional<RecurringTemplate> recurringTemplate,
                                      QWidget* parent) {
    return present(environment, nullptr, std::move(recurringTemplate), parent);
}

// Returns at once with the dialog open; it does not wait for an answer. The dialog deletes itself
// on closing, so a caller who keeps the pointer needs a QPointer or a connection to its signals.
QDialog* NewTransactionSheet::present(AppEnvironment& environment, NewTransactionViewModel* viewModelOverride,
                                      std::optional<RecurringTemplate> recurringTemplate, QWidget* parent) {
    auto* dialog = new NewTransactionDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(text("posting.title"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* sheet = new NewTransactionSheet(environment, viewModelOverride, std::move(recurringTemplate), dialog);
    // From here on the dialog's close checks can ask the view model whether it is busy.
    dialog->sheet = sheet;
    layout->addWidget(sheet);
    // Cancel and Done both arrive as dismissRequested and both end with Accepted, so the dialog's
    // result does not tell them apart.
    connect(sheet, &NewTransactionSheet::dismissRequested, dialog, [dialog] { dialog->done(QDialog::Accepted); });
    dialog->resize(760, 680);
    // Opening also shows the sheet, whose showEvent() starts the flow, so the wiring above has to
    // be complete by now.
    dialog->open();
    return dialog;
}

// May be empty. Then showEvent() loads no reference data, and searching customers or pressing
// Preview does nothing.
std::optional<Business> NewTransactionSheet::business() const {
    if (m_environment.isPostingPreviewActive())
        return m_environment.postingPreviewBusiness();
    return m_environment.model().business();
}

void NewTransactionSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Going on here would begin a new event over a half-filled form.
    if (event->spontaneous())
        return;
    // A new event: without a template it opens on today (unless the user chose the day) and
    // without the last attempt's message; a template's start resets the form itself.
    if (!m_recurringTemplate)
        m_viewModel->beginEvent();
    // The returned task is dropped on purpose: a QCoro task keeps running without its handle. The
    // business is read now, so a later change of it does not reach this run.
    runStartTask(QPointer<NewTransactionSheet>(this), m_viewModel, business(), m_recurringTemplate);
}

// MARK: - Building

QWidget* NewTransactionSheet::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    row->addWidget(Symbols::label(QStringLiteral("plus.rectangle.on.folder"), 22, brandAccent()), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* title = makeStyledLabel(TextStyle::headline, false, text("posting.title"));
    column->addWidget(title);
    // Left empty here; redrawHeader() sets the text for the current step.
    m_stepLabel = makeStyledLabel(TextStyle::caption, true);
    column->addWidget(m_stepLabel);
    row->addLayout(column);
    row->addStretch(1);
    m_busy = new ActivityIndicator(16);
    row->addWidget(m_busy, 0, Qt::AlignVCenter);
    return header;
}

QWidget* NewTransactionSheet::buildBanner() {
    auto* banner = new QFrame;
    // The style sheet below selects by this name, so the two must stay the same. Selecting by name
    // also keeps the tint off the labels inside the banner.
    banner->setObjectName(QStringLiteral("recurringBanner"));
    const QColor tint = Style::withAlpha(brandAccent(), 0.1);
    Style::setStyleSheetFollowingAppearance(banner, QStringLiteral("#recurringBanner { background: rgba(%1, %2, %3, %4); }")
                                                        .arg(tint.red())
                                                        .arg(tint.green())
                                                        .arg(tint.blue())
                                                        .arg(tint.alpha()));
    m_banner = banner;
    auto* row = new QHBoxLayout(m_banner);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    row->addWidget(Symbols::label(QStringLiteral("arrow.triangle.2.circlepath"), 16), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    m_bannerText = makeStyledLabel(TextStyle::body, false);
    column->addWidget(m_bannerText);
    m_bannerIssue = makeStyledLabel(TextStyle::caption, false);
    Style::setTextColour(m_bannerIssue, Style::red());
    column->addWidget(m_bannerIssue);
    row->addLayout(column, 1);
    // Hidden until redrawHeader() finds a recurring prefill in the view model.
    m_banner->setVisible(false);
    return m_banner;
}

QWidget* NewTransactionSheet::buildFooter() {
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 12, 16, 12);
    auto button = [&](const char* key) {
        auto* b = new QPushButton(text(key));
        // Inside a QDialog push buttons are auto-default, and the focused one would take over
        // Return. Switched off, the default is left to redrawFooter() alone.
        b->setAutoDefault(false);
        b->setAccessibleName(b->text());
        return b;
    };
    m_cancelForm = button("common.cancel");
    m_back = button("posting.back");
    m_cancelPreview = button("common.cancel");
    m_previewButton = button("posting.preview");
    m_post = button("posting.post");
    m_posting = button("posting.posting");
    m_another = button("posting.another");
    m_done = button("common.done");
    // A status in the shape of a button: it has no click handler and is not enabled again.
    m_posting->setEnabled(false);
    // Form: Cancel | Preview. Preview: Back | Cancel, Post. Posting: | Posting. Posted: | Another, Done.
    row->addWidget(m_cancelForm);
    row->addWidget(m_back);
    // All eight buttons stay in this one row for good. Hidden widgets take no room in a Qt layout,
    // so redrawFooter() only has to switch visibility to change from one phase's footer to the
    // next.
    row->addStretch(1);
    for (QPushButton* b : {m_cancelPreview, m_previewButton, m_post, m_posting, m_another, m_done})
        row->addWidget(b);
    for (QPushButton* b : {m_previewButton, m_post, m_posting})
        makeProminent(b);

    // Cancel asks for dismissal and nothing more; unlike Done, it does not reset the view model.
    connect(m_cancelForm, &QPushButton::clicked, this, &NewTransactionSheet::dismissRequested);
    connect(m_cancelPreview, &QPushButton::clicked, this, &NewTransactionSheet::dismissRequested);
    connect(m_previewButton, &QPushButton::clicked, this, &NewTransactionSheet::prepareAction);
    connect(m_back, &QPushButton::clicked, this, [this] { m_viewModel->backToEditing(); });
    connect(m_post, &QPushButton::clicked, this, &NewTransactionSheet::postAction);
    connect(m_another, &QPushButton::clicked, this, [this] { m_viewModel->reset(true); });
    connect(m_done, &QPushButton::clicked, this, [this] {
        // The reset comes before the signal, because a receiver may close the sheet on it. The
        // view model can outlive the sheet and would otherwise still hold the posted event.
        m_viewModel->reset(true);
        emit dismissRequested();
    });
    return footer;
}

// MARK: - Redrawing

void NewTransactionSheet::redraw() {
    // Filling a widget can make it write back to the view model, which may signal a change while
    // this redraw is still running. Such a nested call is dropped, not queued.
    if (m_redrawing)
        return;
    // Cleared again on the last line. An early return added in between would leave it set, and the
    // sheet would never redraw again.
    m_redrawing = true;
    redrawHeader();
    const Step current = step();
    switch (current) {
    case Step::form: m_steps->setCurrentWidget(m_formArea); break;
    case Step::preview: m_steps->setCurrentWidget(m_previewArea); break;
    case Step::success: m_steps->setCurrentWidget(m_success); break;
    }
    // A step that comes back starts at its top.
    if (m_shownStep != current) {
        // Empty before the first draw, so that counts as a change too. Going from form to preview
        // and back scrolls to the top each time, while a redraw within the same step leaves the
        // scroll position alone.
        m_shownStep = current;
        if (auto* area = qobject_cast<QScrollArea*>(m_steps->currentWidget()))
            area->verticalScrollBar()->setValue(0);
    }
    // Text left behind in a hidden label counts as no message. isHidden() looks at the label's own
    // flag, so a label on a page that is not current, or in a sheet not yet on screen, is still
    // read correctly.
    const auto shownMessage = [](const SymbolLabel* label) { return label->isHidden() ? QString() : label->text(); };
    // Both messages are read before the steps redraw, since that is when the labels are
    // overwritten.
    const QString formFailureBefore = shownMessage(m_form->formFailure());
    const QString previewFailureBefore = shownMessage(m_preview->previewFailure());
    // All three steps are redrawn, not just the current one, so a page is up to date when the
    // stack turns to it.
    m_form->redraw();
    m_preview->redraw();
    m_success->redraw();
    redrawFooter();
    // A new failure may land under the fold: it is brought into view once laid out.
    for (const auto& [label, area, before] :
         {std::tuple{m_form->formFailure(), m_formArea, formFailureBefore},
          std::tuple{m_preview->previewFailure(), m_previewArea, previewFailureBefore}}) {
        const QString now = shownMessage(label);
        // Nothing before and "A" now scrolls, as does "A" turning into "B"; "A" again does not, so
        // the user's scrolling is left alone. The zero timer fires back in the event loop, and
        // with the label as its context it is dropped if the label is deleted first.
        if (!now.isEmpty() && now != before)
            QTimer::singleShot(0, label, [label = label, area = area] { area->ensureWidgetVisible(label); });
    }
    m_redrawing = false;
}

void NewTransactionSheet::redrawHeader() {
    switch (step()) {
    case Step::form: m_stepLabel->setText(text("posting.step.details")); break;
    case Step::preview: m_stepLabel->setText(text("posting.step.preview")); break;
    case Step::success: m_stepLabel->setText(text("posting.success")); break;
    }
    m_busy->setVisible(m_viewModel->isBusy());

    const std::optional<RecurringPrefill>& prefill = m_viewModel->recurring();
    m_banner->setVisible(prefill.has_value());
    if (prefill) {
        m_bannerText->setText(L10n::format(QStringLiteral("recurring.banner"),
                                           {TelmoraDate::displayString(prefill->executionDate)}));
        m_banner->setAccessibleName(m_bannerText->text());
    }
    const std::optional<QString>& issue = m_viewModel->recurringIssue();
    // Without an issue the text is emptied as well as hidden, so an old message does not linger in
    // the label.
    m_bannerIssue->setText(issue.value_or(QString()));
    m_bannerIssue->setVisible(issue.has_value());
}

void NewTransactionSheet::redrawFooter() {
    const VM& vm = *m_viewModel;
    const VM::Phase& phase = vm.phase();
    const bool form = vm.step() == Step::form;
    const bool posting = std::holds_alternative<VM::Posting>(phase);
    const bool posted = vm.step() == Step::success;
    // Preview is what remains once the other three are ruled out. In the preview step, a phase of
    // Posting leaves only the disabled Posting button; any other phase shows Back, Cancel and
    // Post.
    const bool preview = !form && !posting && !posted;
    const bool busy = vm.isBusy();

    m_cancelForm->setVisible(form);
    m_previewButton->setVisible(form);
    m_back->setVisible(preview);
    m_cancelPreview->setVisible(preview);
    m_post->setVisible(preview);
    m_posting->setVisible(posting);
    m_another->setVisible(posted);
    m_done->setVisible(posted);

    m_previewButton->setText(text(busy ? "posting.preparing" : "posting.preview"));
    // The caption changes while the view model is busy, but the accessible name stays the same, so
    // assistive tools keep finding the button under one name.
    m_previewButton->setAccessibleName(text("posting.preview"));
    // A category is the one input checked here.
    m_previewButton->setEnabled(!busy && vm.categoryID().has_value());
    m_back->setEnabled(!busy);
    m_post->setText(text(busy ? "posting.posting" : "posting.post"));
    m_post->setAccessibleName(text("posting.post"));
    m_post->setEnabled(vm.canPost());

    // At most one of the three matches. While posting, defaultButton() is null, so all three lose
    // the default mark.
    for (QPushButton* b : {m_previewButton, m_post, m_done})
        b->setDefault(b == defaultButton());
}

// The phase is asked only after form and success are ruled out, so Post is the answer for a
// preview that is not posting.
QPushButton* NewTransactionSheet::defaultButton() const {
    if (step() == Step::form)
        return m_previewButton;
    if (step() == Step::success)
        return m_done;
    if (std::holds_alternative<VM::Posting>(m_viewModel->phase()))
        return nullptr;
    return m_post;
}

// Climbs from the widget to the sheet and asks each level for its own hidden flag, not
// isVisible(), so the answer holds even before the sheet is on screen. A null widget, or one
// outside the sheet, runs out of parents and gives false.
bool NewTransactionSheet::isShown(const QWidget* widget) const {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        // Tested before the hidden flag, so the sheet's own visibility plays no part.
        if (w == this)
            return true;
        if (w->isHidden())
            return false;
        if (const auto* stack = qobject_cast<const QStackedWidget*>(w->parentWidget()))
            if (stack->currentWidget() != w)
                return false;
    }
    return false;
}

// MARK: - Edit rules and actions

void NewTransactionSheet::searchCustomers(const QString& term) {
    const std::optional<Business> owner = business();
    if (!owner)
        return;
    // "  ab " is searched as "ab" with the last argument true; a term of blanks only becomes an
    // empty one with it false.
    const QString trimmed = term.trimmed();
    // Not tied to the sheet: the view model outlives it.
    m_viewModel->loadCustomers(*owner, trimmed, !trimmed.isEmpty());
}

void NewTransactionSheet::presentCustomerPicker() {
    // One picker at a time: a second request while it is up is ignored.
    if (m_customerPicker)
        return;
    auto* picker = new CustomerPickerSheet(this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->bind(*m_viewModel);
    connect(picker, &CustomerPickerSheet::searchRequested, this, &NewTransactionSheet::searchCustomers);
    connect(picker, &QDialog::finished, this, [this] {
        // The dialog is deleted only later, after this signal, so the QPointer would still be set
        // here. It is cleared by hand, or refreshShortcuts() would leave the keys switched off.
        m_customerPicker = nullptr;
        refreshShortcuts();
    });
    m_customerPicker = picker;
    refreshShortcuts();
    picker->open();
}

// Asks before hand-edited lines that change the VAT are posted. It returns while the question is
// still open; the answer comes through buttonClicked.
void NewTransactionSheet::presentVatConfirmation() {
    const std::optional<VatImpactChange> impact = m_viewModel->vatImpact();
    QString message = text("posting.vatImpact.title");
    // With the reasons "A" and "B" this reads "A B", then the label for the total, a colon and the
    // amount in SEK. Without an impact the plain title stands instead.
    if (impact)
        message = impact->reasons.join(u' ') + u' ' + text("posting.vatImpact.total") + QStringLiteral(": ") +
                  currency(impact->vatAmount);
    // The title stands in the box itself too: a window title alone is not always drawn.
    auto* box = new QMessageBox(QMessageBox::Warning, text("posting.vatImpact.confirmTitle"),
                                text("posting.vatImpact.confirmTitle"), QMessageBox::NoButton, this);
    box->setInformativeText(message);
    box->setStyleSheet(QStringLiteral("QLabel { min-width: 320px; }"));
    box->setObjectName(QStringLiteral("vatImpactConfirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* confirm = box->addButton(text("posting.vatImpact.confirmAction"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(text("common.cancel"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    // Return and Escape both mean Cancel, so posting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    // Goes straight to startPosting(): postAction() would find the same impact and ask again.
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* clicked) {
        if (clicked == confirm)
            startPosting();
    });
    connect(box, &QMessageBox::finished, this, [this] {
        m_vatConfirmation = nullptr;
        refreshShortcuts();
    });
    // Set before refreshShortcuts(), which decides by this pointer.
    m_vatConfirmation = box;
    refreshShortcuts();
    box->open();
}

void NewTransactionSheet::prepareAction() {
    const std::optional<Business> owner = business();
    if (!owner)
        return;
    m_viewModel->prepare(*owner);
}

// The question comes only when the lines are being edited by hand and the impact is marked as
// changed. Unedited lines, no impact or an unchanged one post right away.
void NewTransactionSheet::postAction() {
    if (m_viewModel->isEditingLines()) {
        const std::optional<VatImpactChange> impact = m_viewModel->vatImpact();
        if (impact && impact->changed) {
            presentVatConfirmation();
            return;
        }
    }
    startPosting();
}

void NewTransactionSheet::startPosting() { m_viewModel->post(); }

bool NewTransactionSheet::isCoveredByDialog() const { return m_customerPicker || m_vatConfirmation; }

// Decides by the two dialog pointers, so it has to run after each change to either of them, on
// opening and on closing.
void NewTransactionSheet::refreshShortcuts() {
    // While a dialog is up over the sheet, Return and Escape must reach it untouched.
    for (QShortcut* shortcut : m_shortcuts)
        shortcut->setEnabled(!isCoveredByDialog());
}

void NewTransactionSheet::pressDefault() {
    if (isCoveredByDialog())
        return;
    QPushButton* button = defaultButton();
    // Clicking the button gives Return the same path as the mouse. With no category chosen, for
    // example, Preview is disabled and Return does nothing.
    if (button && button->isVisible() && button->isEnabled())
        button->click();
}

void NewTransactionSheet::pressEscape() {
    if (isCoveredByDialog())
        return;
    // In the preview, while posting and on the success step Escape does nothing, nor does it in
    // the form while the view model is busy.
    if (step() == Step::form && !m_viewModel->isBusy())
        m_cancelForm->click();
}
