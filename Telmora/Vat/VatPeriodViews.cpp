/*
 * Shows one VAT period with its figures, checklist and the step the user can take next. The first
 * time the panel is shown, runTask creates the view model and starts a load; from then on the
 * model's signals lead to redraw, which builds a whole new box from the current overview.
 * Reviewing starts straight from its button, while closing first passes through a question that
 * fixes the amount to be confirmed. The started tasks report back only through the view model,
 * which they share with the panel. Whether the checklist is open is kept in the panel, since the
 * box does not survive a redraw.
 */
#include "Telmora/Vat/VatPeriodViews.h"

#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "Telmora/Shell/TintedBox.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using L10n::vouchersText;

// Started by the panel but not bound to it: each holds the view model until it ends.
QCoro::Task<void> loadPeriod(std::shared_ptr<VatPeriodViewModel> viewModel, QString businessID,
                             VatPeriodDescriptor descriptor) {
    // The arguments are taken by value because the coroutine can still be suspended after the
    // caller has returned, when references to them would dangle.
    co_await viewModel->load(businessID, descriptor);
}

QCoro::Task<void> reviewPeriod(std::shared_ptr<VatPeriodViewModel> viewModel) { co_await viewModel->review(); }

// The amount keeps its sign, negative when VAT is to be received, although the question shows it
// without one.
QCoro::Task<void> closePeriod(std::shared_ptr<VatPeriodViewModel> viewModel, double confirmedNetVat) {
    co_await viewModel->close(confirmedNetVat);
}

// Holds the model weakly and checks it before the call, so nothing is done if it has already gone.
QCoro::Task<void> endExpiredSession(QPointer<AppModel> model) {
    if (model)
        co_await model->handleSessionExpired();
}

// The switch has no default, so a compiler can warn when a new status is not handled. The return
// after it covers only values outside the enum; the functions below follow the same pattern.
QString statusSymbol(ReadinessStatus status) {
    switch (status) {
    case ReadinessStatus::ready: return QStringLiteral("checkmark.circle.fill");
    case ReadinessStatus::warning: return QStringLiteral("exclamationmark.circle.fill");
    case ReadinessStatus::blocking: return QStringLiteral("xmark.octagon.fill");
    }
    return {};
}

QColor statusColour(ReadinessStatus status) {
    switch (status) {
    case ReadinessStatus::ready: return Style::green();
    case ReadinessStatus::warning: return Style::orange();
    case ReadinessStatus::blocking: return Style::red();
    }
    return {};
}

QString statusText(ReadinessStatus status) {
    switch (status) {
    case ReadinessStatus::ready: return vouchersText("vatPeriod.status.ready");
    case ReadinessStatus::warning: return vouchersText("vatPeriod.status.warning");
    case ReadinessStatus::blocking: return vouchersText("vatPeriod.status.blocking");
    }
    return {};
}

// Zero counts as an amount to pay. The sign is told by this text alone, so callers show the amount
// as an absolute value: -300 becomes the receive text with 300.
QString directionText(double netVat) {
    return netVat >= 0 ? vouchersText("vatPeriod.toPay") : vouchersText("vatPeriod.toReceive");
}

// "• A12: message", or "• message" without a voucher label.
QString issueLine(const VatCheck::Issue& issue) {
    QString line = QStringLiteral("• ");
    if (issue.voucherLabel)
        line += *issue.voucherLabel + QStringLiteral(": ");
    return line + issue.message;
}

// The status symbol stays level with the title, however many lines the message and issues take up.
QWidget* checkRow(const ReadinessCheck& check) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("vatPeriod.check.") + check.id);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(Symbols::label(statusSymbol(check.status), 14, statusColour(check.status)), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeStyledLabel(TextStyle::callout, false, check.title));
    texts->addWidget(makeStyledLabel(TextStyle::caption, true, check.message));
    // At most five issues are listed, in the order given: of eight, the first five appear.
    for (qsizetype i = 0; i < check.issues.size() && i < 5; ++i) {
        QLabel* issue = makeStyledLabel(TextStyle::caption, true, issueLine(check.issues[i]));
        issue->setObjectName(QStringLiteral("vatPeriod.issue"));
        texts->addWidget(issue);
    }
    layout->addLayout(texts, 1);
    return row;
}

} // namespace

// --- State badge ------------------------------------------------------------------------------

StateBadge::StateBadge(VatPeriodState state, QWidget* parent)
    : QLabel(VatPeriodStates::label(state), parent), m_state(state) {
    // Text and text colour are set once for the state given here. A new state is shown by a new
    // badge, made when the panel rebuilds its box.
    QFont font = Style::font(TextStyle::caption);
    font.setWeight(QFont::Medium);
    setFont(font);
    setContentsMargins(8, 2, 8, 2);
    Style::setTextColour(this, colour(state));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor StateBadge::colour(VatPeriodState state) {
    switch (state) {
    case VatPeriodState::open: return Style::blue();
    case VatPeriodState::reviewed: return Style::orange();
    case VatPeriodState::closed: return Style::green();
    }
    return {};
}

// Paints the capsule first and lets QLabel draw the text on top. A height of 20 leaves an area 19
// high after the half-pixel inset, so the corner radius is 9.5 and the ends are half circles. The
// inset keeps the smoothed edge inside the widget.
void StateBadge::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = colour(m_state);
    fill.setAlphaF(0.15);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
    painter.fillPath(capsule, fill);
    // QLabel opens its own painter on this widget, and only one may be active at a time.
    painter.end();
    QLabel::paintEvent(event);
}

// --- Panel ------------------------------------------------------------------------------------

VatPeriodPanel::VatPeriodPanel(AppModel& model, RepositoryFactory repositories, VatPeriodDescriptor descriptor,
                               QWidget* parent)
    : QWidget(parent), m_model(model), m_repositories(std::move(repositories)), m_descriptor(std::move(descriptor)) {
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    // A lasting container: each redraw swaps the box inside it, while the page keeps its place in
    // the stack.
    m_boxPage = new QWidget;
    m_boxLayout = new QVBoxLayout(m_boxPage);
    m_boxLayout->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_boxPage);

    auto* failurePage = new QWidget;
    auto* failureLayout = new QHBoxLayout(failurePage);
    failureLayout->setContentsMargins(0, 0, 0, 0);
    failureLayout->addWidget(Symbols::label(QStringLiteral("exclamationmark.triangle.fill"), 14, Style::orange()));
    m_failure = makeStyledLabel(TextStyle::callout, false, QString());
    m_failure->setObjectName(QStringLiteral("vatPeriod.failure"));
    Style::setTextColour(m_failure, Style::orange());
    failureLayout->addWidget(m_failure, 1);
    // Has to stay the second page added, because redraw selects it by index 1.
    m_stack->addWidget(failurePage);

    m_progress = new QWidget;
    auto* progressLayout = new QHBoxLayout(m_progress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(new ActivityIndicator(16));
    progressLayout->addStretch(1);
    m_stack->addWidget(m_progress);

    // Also reloads while the panel is hidden, but does nothing before the first show, since reload
    // needs the view model.
    connect(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged, this,
            &VatPeriodPanel::reload);
    // A hidden panel skips the change and catches up in showEvent, where the new business gives a
    // different identity.
    connect(&m_model, &AppModel::businessChanged, this, [this] {
        if (isVisible())
            runTask();
    });
    // There is no view model yet, so this selects the progress page.
    redraw();
}

// The lambda holds its own copies of the client and the ledger. No repository exists until runTask
// calls it on the first show.
VatPeriodPanel* VatPeriodPanel::make(AppEnvironment& environment, VatPeriodDescriptor descriptor, QWidget* parent) {
    const SupabaseRESTClient rest = environment.rest();
    // The shared ledger, so a sum read the VAT screen has under way for the same range is shared.
    const std::shared_ptr<LedgerProviding> ledger = environment.ledgerRepository();
    return new VatPeriodPanel(
        environment.model(), [rest, ledger] { return std::make_shared<LiveVatPeriodRepository>(rest, ledger); },
        std::move(descriptor), parent);
}

// Names the page on show: "box", "progress" or, for the one remaining page, "failure".
QString VatPeriodPanel::content() const {
    if (m_stack->currentWidget() == m_boxPage)
        return QStringLiteral("box");
    return m_stack->currentWidget() == m_progress ? QStringLiteral("progress") : QStringLiteral("failure");
}

// Show events also come when the panel is merely shown again; runTask ignores those unless the
// identity has changed.
void VatPeriodPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    runTask();
}

// Business "b1", type "t" and start "s" give "b1|t|s". Without a business the first part is empty,
// so the arrival of one counts as a change.
QString VatPeriodPanel::taskIdentity() const {
    const QString business = m_model.business() ? m_model.business()->id : QString();
    return business + QLatin1Char('|') + toRaw(m_descriptor.periodType) + QLatin1Char('|') + m_descriptor.periodStart;
}

// Converted to local time before the date is taken, since 23:30 UTC is already the next day at
// UTC+1. Without a clock in the model the system time is used.
QDate VatPeriodPanel::today() const {
    const std::shared_ptr<const TelmoraClock>& clock = m_model.clock();
    return (clock ? clock->now() : QDateTime::currentDateTime()).toLocalTime().date();
}

// Loads once per identity, so showing the panel again does not fetch again. The view model is
// created on the first run and kept when the business changes, so its signals are connected only
// once.
void VatPeriodPanel::runTask() {
    const QString identity = taskIdentity();
    if (m_lastTask == identity)
        return;
    m_lastTask = identity;
    if (!m_viewModel) {
        m_viewModel = std::make_shared<VatPeriodViewModel>(m_repositories());
        VatPeriodViewModel* model = m_viewModel.get();
        m_model.hearAnswersOf(model);
        connect(model, &VatPeriodViewModel::stateChanged, this, &VatPeriodPanel::redraw);
        connect(model, &VatPeriodViewModel::isWorkingChanged, this, &VatPeriodPanel::redraw);
        connect(model, &VatPeriodViewModel::actionErrorChanged, this, &VatPeriodPanel::redraw);
        // The ledger moved on since the user confirmed: the fresh figure is on screen, ask again.
        connect(model, &VatPeriodViewModel::closeFigureChanged, this, [this] {
            // The fresh overview may also have changed whether closing is allowed, so that is
            // checked again before the question returns. askToClose then reads the new amount.
            const VatPeriodOverview* overview = m_viewModel->overview();
            if (overview && overview->closeDecision(today()).allowed)
                askToClose();
        });
        connect(model, &VatPeriodViewModel::sessionExpiredChanged, this, [this] {
            // The signal reports a change in either direction; only an expired session is acted
            // on.
            if (m_viewModel->sessionExpired())
                endExpiredSession(QPointer<AppModel>(&m_model));
        });
    }
    reload();
}

// Fetches again whatever the identity, unlike runTask, so changed bookkeeping for the same period
// is picked up. Without a business or a view model there is nothing to load.
void VatPeriodPanel::reload() {
    if (!m_model.business() || !m_viewModel)
        return;
    // The returned task is dropped, which does not stop it; the result arrives through the view
    // model's signals.
    loadPeriod(m_viewModel, m_model.business()->id, m_descriptor);
}

// An overview comes first, then a failure, and progress is what remains: no view model yet, or
// neither an overview nor a failure to show. A model that holds an overview therefore keeps the
// box on screen.
void VatPeriodPanel::redraw() {
    const VatPeriodOverview* overview = m_viewModel ? m_viewModel->overview() : nullptr;
    if (overview) {
        QWidget* box = buildBox(*overview);
        if (m_box) {
            // The old box may be inside its own button's click: it goes once that has returned.
            m_boxLayout->replaceWidget(m_box, box);
            m_box->hide();
            // Detached at once, so a search by object name under the panel finds the new box and
            // not the old one, which lives until the event loop deletes it.
            m_box->setParent(nullptr);
            m_box->deleteLater();
        } else {
            m_boxLayout->addWidget(box);
        }
        m_box = box;
        m_stack->setCurrentWidget(m_boxPage);
        return;
    }
    if (m_viewModel) {
        if (const auto* failed = std::get_if<VatPeriodViewModel::Failed>(&m_viewModel->state())) {
            m_failure->setText(failed->message);
            m_stack->setCurrentIndex(1);
            return;
        }
    }
    m_stack->setCurrentWidget(m_progress);
}

// Draws a snapshot: apart from opening the checklist, every change on screen comes from building
// the box again. It uses m_viewModel without a check, so it may be called only when there is one,
// as redraw does.
QWidget* VatPeriodPanel::buildBox(const VatPeriodOverview& overview) {
    auto* box = new TintedBox(TintedBox::secondary(0.08));
    box->setObjectName(QStringLiteral("vatPeriod.box"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);

    const VatPeriodState state = overview.state();
    const double netVat = overview.computation.result.netVat;

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(makeStyledLabel(TextStyle::headline, false, vouchersText("vatPeriod.title"), false), 0, Qt::AlignTop);
    header->addWidget(new StateBadge(state), 0, Qt::AlignTop);
    header->addStretch(1);
    auto* amountStack = new QVBoxLayout;
    amountStack->setSpacing(2);
    QLabel* direction = makeStyledLabel(TextStyle::caption, true, directionText(netVat), false);
    direction->setObjectName(QStringLiteral("vatPeriod.direction"));
    direction->setAlignment(Qt::AlignRight);
    QLabel* amount = makeStyledLabel(TextStyle::title3, false,
                                     Money::formatCurrency(std::abs(netVat), QStringLiteral("SEK")), false);
    amount->setObjectName(QStringLiteral("vatPeriod.amount"));
    QFont semibold = amount->font();
    semibold.setWeight(QFont::DemiBold);
    amount->setFont(semibold);
    amount->setAlignment(Qt::AlignRight);
    amountStack->addWidget(direction);
    amountStack->addWidget(amount);
    header->addLayout(amountStack);
    layout->addLayout(header);

    layout->addWidget(makeStyledLabel(TextStyle::callout, true,
                                      overview.label + QStringLiteral(" · ") + overview.rangeLabel, false));

    // Any state other than open and reviewed gets the closed message.
    const char* messageKey = state == VatPeriodState::open       ? "vatPeriod.open.message"
                             : state == VatPeriodState::reviewed ? "vatPeriod.reviewed.message"
                                                                 : "vatPeriod.closed.message";
    layout->addWidget(makeStyledLabel(TextStyle::callout, false, vouchersText(messageKey)));

    auto* dates = new QWidget;
    dates->setObjectName(QStringLiteral("vatPeriod.dates"));
    auto* grid = new QGridLayout(dates);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    const PersistedVatPeriod& period = overview.period;
    const auto addDate = [grid](const char* key, const QString& value) {
        // An empty QGridLayout already reports one row, so the count alone would leave row 0
        // unused. The first entry finds cell (0, 0) empty and takes row 0, the second sees one row
        // and takes row 1, the third sees two and takes row 2.
        const int row = grid->rowCount() == 1 && !grid->itemAtPosition(0, 0) ? 0 : grid->rowCount();
        grid->addWidget(makeStyledLabel(TextStyle::callout, true, vouchersText(key), false), row, 0);
        QLabel* shown = makeStyledLabel(TextStyle::callout, false, value, false);
        // The text key doubles as the value label's object name, which makes each value findable
        // on its own.
        shown->setObjectName(QString::fromLatin1(key));
        grid->addWidget(shown, row, 1);
    };
    if (period.deadline)
        addDate("vatPeriod.deadline", TelmoraDate::displayString(*period.deadline));
    // The first ten characters are the length of a yyyy-MM-dd date, so any time of day that
    // follows is cut off. The day is taken as stored, with no conversion to local time.
    if (period.reviewedAt)
        addDate("vatPeriod.reviewedAt", TelmoraDate::displayString(period.reviewedAt->left(10)));
    if (period.closedAt)
        addDate("vatPeriod.closedAt", TelmoraDate::displayString(period.closedAt->left(10)));
    // Passed on with its sign, unlike the amount in the header, because no text beside it tells
    // the direction.
    if (period.netVatAtClose)
        addDate("vatPeriod.netAtClose", Money::formatCurrency(period.netVatAtClose->value, QStringLiteral("SEK")));
    // The empty third column takes the spare width, which keeps labels and values together on the
    // left.
    grid->setColumnStretch(2, 1);
    layout->addWidget(dates);

    // The checklist, collapsed until opened; it stays as the user left it across redraws.
    const VatReadiness& readiness = overview.computation.readiness;
    auto* disclosure = new QToolButton;
    disclosure->setObjectName(QStringLiteral("vatPeriod.checks"));
    disclosure->setCheckable(true);
    // Set before toggled is connected, so restoring the earlier state does not run the handler.
    disclosure->setChecked(m_checksExpanded);
    disclosure->setAutoRaise(true);
    disclosure->setArrowType(m_checksExpanded ? Qt::DownArrow : Qt::RightArrow);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setText(vouchersText("vatPeriod.checks") + QStringLiteral("  ·  ") + statusText(readiness.status));
    disclosure->setFont(Style::font(TextStyle::callout));
    auto* checksHeader = new QHBoxLayout;
    checksHeader->setSpacing(6);
    checksHeader->addWidget(Symbols::label(statusSymbol(readiness.status), 14, statusColour(readiness.status)));
    checksHeader->addWidget(disclosure);
    checksHeader->addStretch(1);
    layout->addLayout(checksHeader);
    auto* checks = new QWidget;
    checks->setObjectName(QStringLiteral("vatPeriod.checklist"));
    auto* checksLayout = new QVBoxLayout(checks);
    checksLayout->setContentsMargins(0, 6, 0, 0);
    checksLayout->setSpacing(8);
    for (const ReadinessCheck& check : readiness.checks)
        checksLayout->addWidget(checkRow(check));
    checks->setVisible(m_checksExpanded);
    layout->addWidget(checks);
    // Opens or closes the list in place without a rebuild, and stores the choice for the next box.
    // The button and the list belong to the same box, so neither pointer outlives the other for
    // long.
    connect(disclosure, &QToolButton::toggled, this, [this, disclosure, checks](bool expanded) {
        m_checksExpanded = expanded;
        disclosure->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        checks->setVisible(expanded);
    });

    // Without a colour of its own, a note is secondary text and follows the appearance.
    const auto note = [layout](const QString& symbol, const QColor& colour, const QString& content,
                               const QString& name) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(colour.isValid() ? Symbols::label(symbol, 14, colour)
                                        : Symbols::label(symbol, 14, Symbols::Tone::secondary),
                       0, Qt::AlignTop);
        QLabel* label = makeStyledLabel(TextStyle::callout, false, content);
        label->setObjectName(name);
        if (colour.isValid())
            Style::setTextColour(label, colour);
        else
            Style::makeSecondary(label);
        row->addWidget(label, 1);
        layout->addLayout(row);
    };
    if (!overview.computation.euVoucherIDs.isEmpty())
        note(QStringLiteral("globe.europe.africa"), QColor(), vouchersText("vatPeriod.eu"),
             QStringLiteral("vatPeriod.eu"));
    // Shown inside the box, so the figures stay visible beside the message; the failure page is
    // used only when there is no overview.
    if (m_viewModel->actionError())
        note(QStringLiteral("exclamationmark.triangle.fill"), Style::red(), *m_viewModel->actionError(),
             QStringLiteral("vatPeriod.actionError"));

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    const bool working = m_viewModel->isWorking();
    // Stays empty for a closed period, which therefore gets neither a button nor a reason.
    std::optional<TransitionDecision> decision;
    if (state == VatPeriodState::open) {
        decision = overview.reviewDecision();
        auto* review = new QPushButton(vouchersText("vatPeriod.review"));
        review->setObjectName(QStringLiteral("vatPeriod.review"));
        review->setDefault(true);
        // Disabled while the model is working, so a second click cannot start the same step again.
        // The isWorkingChanged signal rebuilds the box and settles the button anew.
        review->setEnabled(decision->allowed && !working);
        review->setToolTip(decision->reason.value_or(QString()));
        std::shared_ptr<VatPeriodViewModel> viewModel = m_viewModel;
        connect(review, &QPushButton::clicked, this, [viewModel] { reviewPeriod(viewModel); });
        // Keeps a long reason beside the button from squeezing its text.
        review->setMinimumWidth(review->sizeHint().width());
        actions->addWidget(review);
    } else if (state == VatPeriodState::reviewed) {
        // Closing depends on the day as well as on the overview, so the decision is made afresh
        // for each box.
        decision = overview.closeDecision(today());
        auto* close = new QPushButton(vouchersText("vatPeriod.close"));
        close->setObjectName(QStringLiteral("vatPeriod.close"));
        close->setDefault(true);
        close->setEnabled(decision->allowed && !working);
        close->setToolTip(decision->reason.value_or(QString()));
        connect(close, &QPushButton::clicked, this, &VatPeriodPanel::askToClose);
        close->setMinimumWidth(close->sizeHint().width());
        actions->addWidget(close);
    }
    if (working) {
        auto* spinner = new ActivityIndicator(16);
        spinner->setObjectName(QStringLiteral("vatPeriod.working"));
        actions->addWidget(spinner);
    }
    // The same reason as in the tool tip, written out so that it can be read without hovering over
    // the button.
    if (decision && decision->reason) {
        QLabel* reason = makeStyledLabel(TextStyle::caption, true, *decision->reason);
        reason->setObjectName(QStringLiteral("vatPeriod.reason"));
        actions->addWidget(reason, 1);
    }
    actions->addStretch(1);
    layout->addLayout(actions);
    return box;
}

// Reached from the close button and again from closeFigureChanged. A question that is still open
// blocks a second one.
void VatPeriodPanel::askToClose() {
    const VatPeriodOverview* overview = m_viewModel ? m_viewModel->overview() : nullptr;
    if (!overview || m_confirmation)
        return;
    // Copied out, because a reload may replace the overview while the question is open. The amount
    // shown and the amount passed to closePeriod are thus the same number.
    const double netVat = overview->computation.result.netVat;
    auto* box = new QMessageBox(this);
    box->setIcon(QMessageBox::Warning);
    box->setWindowModality(Qt::WindowModal);
    const QString title = L10n::fill(vouchersText("vatPeriod.close.title"), {VatPeriods::labelInSentence(overview->label)});
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(L10n::fill(vouchersText("vatPeriod.close.message"),
                                       {directionText(netVat), Money::formatCurrency(std::abs(netVat), "SEK")}));
    QPushButton* confirm = box->addButton(vouchersText("vatPeriod.close.confirm"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(L10n::string(QStringLiteral("common.cancel")), QMessageBox::RejectRole);
    // Enter and Escape both cancel, so closing the period takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    m_confirmation = box;
    std::shared_ptr<VatPeriodViewModel> viewModel = m_viewModel;
    // The figure in the question is the one recorded, or refused if the ledger says otherwise.
    connect(box, &QMessageBox::finished, this, [this, box, confirm, viewModel, netVat] {
        // Compared by button, since the result code does not identify custom buttons in a useful
        // way. Anything but the confirm button counts as a refusal.
        const bool confirmed = box->clickedButton() == confirm;
        // Cleared before the close starts, because that can lead to closeFigureChanged, and
        // askToClose would ignore it while a question is still registered.
        if (m_confirmation == box)
            m_confirmation = nullptr;
        box->deleteLater();
        if (confirmed)
            closePeriod(viewModel, netVat);
    });
    // Returns at once without waiting for an answer, so what follows the choice has to sit in the
    // finished handler.
    box->open();
}
