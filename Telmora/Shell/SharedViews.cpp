/*
 * Supplies the small widgets and helper functions that the application's screens are put together
 * from: notices, empty and failed states, toolbars, tables, dividers, badges, pickers, dialogs,
 * file saving and external links. Most factories return parentless widgets that belong to
 * whichever layout or parent the caller gives them. Two pieces of state are shared by the whole
 * process: an event filter that makes labels plain text, installed as the application object
 * starts, and the replaceable function that opens links. Helpers that push model values into
 * fields and pickers leave equal values alone, and the picker helpers also block signals, so an
 * update does not come back as a user's edit.
 */
#include "Telmora/Shell/SharedViews.h"

#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/ExternalLinkPolicy.h"
#include "TelmoraCore/Domain/L10n.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QEvent>
#include <QPainter>

#include <cmath>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Sets every label to plain text as it is polished, before it is first drawn. Labels guess rich
// text from the text itself (Qt::AutoText), and those of a message box also open links.
class PlainTextLabels final : public QObject {
public:
    using QObject::QObject;

    // Installed on the application, the filter sees the events of all its widgets. A format set
    // before the polish is overridden, while one set afterwards stays. Returning false lets the
    // label carry on with its own polishing.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish) {
            if (auto* label = qobject_cast<QLabel*>(watched)) {
                label->setTextFormat(Qt::PlainText);
                label->setOpenExternalLinks(false);
            }
        }
        return false;
    }
};

// The application is the filter's parent and so deletes it.
void installPlainTextLabels() {
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(new PlainTextLabels(application));
}

} // namespace

// Whoever makes the application (the program, a test) gets it, before the first window.
Q_COREAPP_STARTUP_FUNCTION(installPlainTextLabels)

DetailsToggle::DetailsToggle(QWidget* parent) : QWidget(parent) {
    // The toggle starts folded and hidden, through the setDetails call at the end; it appears only
    // once it is given a text.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_button = new QPushButton;
    m_button->setFlat(true);
    m_button->setAutoDefault(false);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFont(Style::font(TextStyle::callout, font()));
    m_button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }").arg(brandAccent().name()));
    layout->addWidget(m_button, 0, Qt::AlignLeft);
    m_label = new QLabel;
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // As wide as the notice above it, however long a path it holds.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_label->setFont(Style::font(TextStyle::footnote, font()));
    Style::makeSecondary(m_label);
    layout->addWidget(m_label);
    connect(m_button, &QPushButton::clicked, this, [this] { setUnfolded(!isUnfolded()); });
    setDetails({});
}

// New details always start folded, even when the text is the same as before. An empty text hides
// the button too, so nothing is offered to unfold.
void DetailsToggle::setDetails(const QString& details) {
    if (details != m_label->text())
        m_label->setText(details);
    setUnfolded(false);
    setVisible(!details.isEmpty());
}

QString DetailsToggle::details() const { return m_label->text(); }

// Asks whether the label itself is hidden, not whether it is visible on screen: isVisible would
// also be false while a parent is hidden, and the click would then work from the wrong state.
bool DetailsToggle::isUnfolded() const { return !m_label->isHidden(); }

// The label's own visibility is the only record of the state; the button text and accessible name
// are set from the same argument so that they agree with it.
void DetailsToggle::setUnfolded(bool unfolded) {
    m_label->setVisible(unfolded);
    m_button->setText(L10n::text(unfolded ? "notice.hideDetails" : "notice.showDetails"));
    m_button->setAccessibleName(m_button->text());
}

// The stretches above and below keep the symbol, message and button centred vertically. The retry
// function is moved into the click handler and lives as long as the button; an empty one makes the
// click do nothing.
FailureView::FailureView(const QString& message, std::function<void()> retry, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    layout->addStretch(1);

    auto* symbol = Symbols::label(QStringLiteral("exclamationmark.triangle"), 22, Style::orange());
    layout->addWidget(symbol, 0, Qt::AlignHCenter);

    m_message = new QLabel(message);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignHCenter);
    Style::makeSecondary(m_message);
    layout->addWidget(m_message);

    m_retry = new QPushButton(L10n::string(QStringLiteral("common.retry")));
    m_retry->setAccessibleName(m_retry->text());
    connect(m_retry, &QPushButton::clicked, this, [retry = std::move(retry)] {
        if (retry)
            retry();
    });
    layout->addWidget(m_retry, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    setAccessibleName(message);
}

QString FailureView::message() const { return m_message->text(); }

// With the Ignored policy the label takes the width its layout has to give instead of asking for
// one that fits its text, and wraps within it. Only the horizontal part of the copied policy is
// changed, so the height still follows the width.
void wrapInPlace(QLabel* label) {
    label->setWordWrap(true);
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
}

// Adds the bar and its divider at the current end of the layout, so it is called before the list
// itself is added. The caller fills the returned row.
QHBoxLayout* addListToolbar(QVBoxLayout* layout) {
    auto* toolbar = new QWidget;
    auto* tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(12, 8, 12, 8);
    tools->setSpacing(6);
    layout->addWidget(toolbar);
    layout->addWidget(makeDivider());
    return tools;
}

QFrame* makeDivider() {
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setFixedHeight(1);
    Style::followAppearance(rule, [](QWidget* widget) {
        QPalette palette = widget->palette();
        // The colour is derived from the application's palette and not from the rule's own, which
        // already holds the separator colour set the last time.
        palette.setColor(QPalette::WindowText, Style::separator(QApplication::palette(widget)));
        widget->setPalette(palette);
    });
    return rule;
}

// A half-transparent grey shows on light and dark backgrounds alike, so this divider needs no
// update when the appearance changes.
QFrame* makeBarDivider() {
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: rgba(127, 127, 127, 50); border: none;"));
    return rule;
}

QLabel* makeStyledLabel(TextStyle style, bool secondary, const QString& text, bool wraps) {
    auto* label = new QLabel(text);
    label->setFont(Style::font(style, label->font()));
    label->setWordWrap(wraps);
    if (secondary)
        Style::makeSecondary(label);
    return label;
}

// Stays hidden until setMessage gives it something to say.
SymbolLabel::SymbolLabel(const QString& symbol, const QColor& colour, TextStyle style, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_icon = new QLabel;
    m_icon->setFixedSize(14, 14);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    m_label = new QLabel;
    m_label->setWordWrap(true);
    m_label->setFont(Style::font(style, m_label->font()));
    row->addWidget(m_label, 1);
    setSymbol(symbol, colour);
    setVisible(false);
}

// An empty symbol hides the icon and lets the text start at the left edge; the text colour is set
// in either case.
void SymbolLabel::setSymbol(const QString& symbol, const QColor& colour) {
    m_symbol = symbol;
    m_colour = colour;
    m_icon->setVisible(!symbol.isEmpty());
    if (!symbol.isEmpty())
        m_icon->setPixmap(Symbols::pixmap(symbol, 14, colour));
    Style::setTextColour(m_label, colour);
}

// Visibility follows the presence of a value, not its length: no value hides the row, while an
// empty string leaves it showing with its symbol alone.
void SymbolLabel::setMessage(const std::optional<QString>& message) {
    m_label->setText(message.value_or(QString()));
    setAccessibleName(message.value_or(QString()));
    setVisible(message.has_value());
}

QString SymbolLabel::text() const { return m_label->text(); }

// Setting the text of a line edit moves the cursor to the end and clears the undo history.
// Skipping equal values keeps both intact when the model echoes back what is being typed.
void setTextIfDifferent(QLineEdit* field, const QString& value) {
    if (field->text() != value)
        field->setText(value);
}

// Compares texts and data in order and rebuilds only on a difference, so an unchanged list keeps
// its selection. A rebuild loses the selection without any signal; call selectData afterwards to
// set it again.
void syncItems(QComboBox* picker, const QList<QPair<QString, QVariant>>& rows) {
    bool same = picker->count() == rows.size();
    for (int i = 0; same && i < rows.size(); ++i)
        same = picker->itemText(i) == rows[i].first && picker->itemData(i) == rows[i].second;
    if (same)
        return;
    // Clearing and refilling move the current index, which listeners would otherwise take for
    // choices made by the user.
    const QSignalBlocker blocker(picker);
    picker->clear();
    for (const auto& [label, data] : rows)
        picker->addItem(label, data);
}

// Selects the first item whose data equals the value, without emitting a signal. If none matches,
// the index becomes -1 and the picker shows no choice.
void selectData(QComboBox* picker, const QVariant& data) {
    int index = -1;
    for (int i = 0; i < picker->count(); ++i)
        if (picker->itemData(i) == data) {
            index = i;
            break;
        }
    if (picker->currentIndex() != index) {
        const QSignalBlocker blocker(picker);
        picker->setCurrentIndex(index);
    }
}

// Takes the first item until none is left. The widgets are deleted at once and not later, so this
// must not be called from a signal handler of a widget in the layout.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Dresses up a button that the caller passes in, for instance one of a subclass, or creates a
// plain one when given null.
QToolButton* makeToolButton(const QString& label, const QString& symbol, QToolButton* button) {
    if (!button)
        button = new QToolButton;
    button->setText(label);
    button->setIcon(Symbols::icon(symbol));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    return button;
}

// Returns an action and a button that are not connected to each other; the caller connects both to
// the same handler. The action belongs to the owner, the button has no parent yet.
NewCommand makeNewCommand(QWidget* owner, const QString& label) {
    auto* action = new QAction(Symbols::icon(QStringLiteral("plus")), label, owner);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    // The shortcut works anywhere in the owner's window, not just with the focus inside the owner.
    // Two visible owners in the same window would make it ambiguous, and Qt then triggers neither
    // action.
    action->setShortcutContext(Qt::WindowShortcut);
    owner->addAction(action);
    QToolButton* button = makeToolButton(label, QStringLiteral("plus"));
    // The shortcut is written the way the platform shows it, for example "New (Ctrl+N)".
    button->setToolTip(label + QStringLiteral(" (") + action->shortcut().toString(QKeySequence::NativeText) +
                       QLatin1Char(')'));
    return {action, button};
}

QLineEdit* makeSearchField() {
    const QString label = L10n::string(QStringLiteral("common.search"));
    auto* search = new QLineEdit;
    search->setPlaceholderText(label);
    search->setClearButtonEnabled(true);
    search->addAction(Symbols::icon(QStringLiteral("magnifyingglass"), Symbols::Tone::secondary),
                      QLineEdit::LeadingPosition);
    search->setAccessibleName(label);
    search->setMinimumWidth(220);
    return search;
}

QWidget* makeProgressPane() {
    auto* pane = new QWidget;
    auto* layout = new QVBoxLayout(pane);
    layout->addStretch(1);
    layout->addWidget(new ActivityIndicator(24), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return pane;
}

// Makes the table a read-only list where one whole row is selected at a time.
void setUpListTable(QTableView* table) {
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setContextMenuPolicy(Qt::NoContextMenu);
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    table->setFrameShape(QFrame::NoFrame);
    QHeaderView* header = table->horizontalHeader();
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The last column does not grow to fill the table, so whoever sets up the columns decides
    // which one takes the spare width.
    header->setStretchLastSection(false);
}

// Only builds the dialog: the caller shows it and connects to the returned confirm button. The box
// belongs to the parent, and stays allocated after closing until it is dismissed or the parent
// goes.
DeletionConfirmation makeDeletionConfirmation(QWidget* parent, const QString& title, const QString& informativeText,
                                              const QString& confirmLabel) {
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(informativeText);
    QPushButton* confirm = box->addButton(confirmLabel, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(L10n::string(QStringLiteral("common.cancel")), QMessageBox::RejectRole);
    // Return and Escape both lead to cancel, so deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return {box, confirm};
}

// Closes a dialog from code without its own signals reaching the receiver. A null or already
// deleted dialog is fine.
void dismissDialog(QPointer<QMessageBox>& dialog, QObject* receiver) {
    QMessageBox* box = dialog;
    // Cleared before anything else happens to the box, so code that runs while it is being hidden
    // already sees that there is no dialog.
    dialog = nullptr;
    if (!box)
        return;
    box->disconnect(receiver);
    box->hide();
    // Deleted from the event loop, since this may be running inside a handler for one of the box's
    // own signals.
    box->deleteLater();
}

// The title and optional message sit between two stretches. The lower stretch must remain the last
// item, because addButton counts from it.
EmptyState::EmptyState(const QString& symbol, const QString& title, std::optional<QString> message, QWidget* parent)
    : QWidget(parent), m_symbol(symbol) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(24, 24, 24, 24);
    m_layout->setSpacing(8);
    m_layout->addStretch(1);

    auto* icon = Symbols::label(symbol, 44, Symbols::Tone::secondary);
    m_layout->addWidget(icon, 0, Qt::AlignHCenter);
    m_layout->addSpacing(4);

    m_title = new QLabel(title);
    // The style font is applied first and then made bold, so the size comes from the text style
    // and only the weight is changed here.
    m_title->setFont(Style::font(TextStyle::title2, font()));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    m_layout->addWidget(m_title);

    if (message) {
        m_message = new QLabel(*message);
        m_message->setWordWrap(true);
        m_message->setAlignment(Qt::AlignHCenter);
        m_message->setMaximumWidth(420);
        Style::makeSecondary(m_message);
        // Centred in a row of its own: an aligned word-wrapped label would lose its height.
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        // The large stretch factor gives the message nearly all the width up to its maximum. In a
        // row 600 wide it is capped at 420, and the two outer stretches share the remaining 180.
        row->addWidget(m_message, 100);
        row->addStretch(1);
        m_layout->addLayout(row);
    }
    m_layout->addStretch(1);
}

QString EmptyState::title() const { return m_title->text(); }

// Each button is inserted just before the last item. With a message the layout holds six items, so
// the first button lands at index 5 and a second at index 6, below the first.
QPushButton* EmptyState::addButton(const QString& label) {
    auto* button = new QPushButton(label);
    button->setAccessibleName(label);
    // Below the texts, above the lower stretch.
    m_layout->insertWidget(m_layout->count() - 1, button, 0, Qt::AlignHCenter);
    return button;
}

// No value means that the state was made without a message, which differs from one made with an
// empty text.
std::optional<QString> EmptyState::message() const {
    if (!m_message)
        return std::nullopt;
    return m_message->text();
}

// QSaveFile writes to a temporary file and puts it in place of the target on commit, so an
// existing file keeps its old contents if anything fails before that. Empty data is valid and
// gives an empty file.
bool writeDataAtomically(const QByteArray& data, const QString& path) {
    if (path.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write, as on a full disk, counts as a failure; the temporary file is discarded.
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Returns false both when the user cancels and when writing fails. Use saveDataThroughSavePanel
// where a failure has to be reported.
bool saveDataWithSavePanel(const QByteArray& data, const QString& suggestedName, QWidget* parent) {
    return saveDataThroughSavePanel(data, suggestedName, parent) == SaveOutcome::saved;
}

// Blocks in the dialog's own event loop until the user has answered. A closed dialog or an empty
// selection counts as cancelled, and only a write that did not succeed counts as failed.
SaveOutcome saveDataThroughSavePanel(const QByteArray& data, const QString& suggestedName, QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted)
        return SaveOutcome::cancelled;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return SaveOutcome::cancelled;
    return writeDataAtomically(data, chosen.constFirst()) ? SaveOutcome::saved : SaveOutcome::failed;
}

namespace {
// Returns a reference to the one shared function, so assigning to the result replaces it for later
// links. As a local static it is created on first use.
std::function<void(const QUrl&)>& opener() {
    static std::function<void(const QUrl&)> current = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return current;
}
} // namespace

// The replacement must not be empty, as openExternalLink calls it without checking and an empty
// std::function throws. The link policy still applies before it is called.
void setExternalLinkOpener(std::function<void(const QUrl&)> replacement) { opener() = std::move(replacement); }

// Strict parsing makes a malformed link invalid instead of repairing it. Invalid, empty and
// disallowed links are dropped silently, so the caller gets no sign that nothing was opened.
void openExternalLink(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return;
    if (!ExternalLinkPolicy::allows(url))
        return;
    opener()(url);
}

ActivityIndicator::ActivityIndicator(int extent, QWidget* parent) : QWidget(parent), m_extent(extent) {
    setFixedSize(extent, extent);
    setAccessibleName(L10n::string(QStringLiteral("common.loading")));
}

// The timer runs only while the indicator is shown. Show events can come more than once, for
// instance when a minimised window is restored, and without the check a second timer would start
// and the first could no longer be stopped.
void ActivityIndicator::showEvent(QShowEvent*) {
    if (!m_timer)
        m_timer = startTimer(80);
}

void ActivityIndicator::hideEvent(QHideEvent*) {
    if (m_timer) {
        killTimer(m_timer);
        // Zero means that no timer is running, which lets the next show event start one.
        m_timer = 0;
    }
}

// Eight steps of 80 milliseconds make one turn in about 0.64 seconds.
void ActivityIndicator::timerEvent(QTimerEvent*) {
    m_step = (m_step + 1) % 8;
    update();
}

// Draws eight dots in a ring, the one at the current step solid and those behind it gradually
// fainter. The sizes follow the extent: 24 gives a radius of 8.64 and dots of radius 2.16, which
// never fall below 1.5.
void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const qreal radius = m_extent * 0.36;
    const qreal dot = qMax(1.5, m_extent * 0.09);
    QColor colour = palette().color(QPalette::WindowText);
    for (int i = 0; i < 8; ++i) {
        // Counts how many steps ago the dot was the leading one; adding 8 keeps the result from
        // being negative. At step 2, dot 0 has age 2 and opacity 0.78, while dot 3 has age 7 and
        // opacity 0.23.
        const int age = (m_step - i + 8) % 8;
        colour.setAlphaF(1.0 - age * 0.11);
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        // Dot 0 is at the top and the numbers run clockwise, as y grows downwards: dot 2 is at the
        // right.
        const qreal angle = i * M_PI / 4.0;
        painter.drawEllipse(centre + QPointF(radius * std::sin(angle), -radius * std::cos(angle)), dot, dot);
    }
}

// The index of a label becomes its button's id in the group. That segments exclude each other
// comes from the group, not from the buttons, and none is checked here.
QWidget* makeSegments(const QStringList& labels, QButtonGroup* group) {
    auto* segments = new QWidget;
    auto* layout = new QHBoxLayout(segments);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto* segment = new QPushButton(labels.at(i));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        segment->setAccessibleName(labels.at(i));
        layout->addWidget(segment);
        group->addButton(segment, i);
    }
    layout->addStretch(1);
    styleSegments(segments);
    return segments;
}

// The accent fills every %1 and the paddings then fill %2 and %3, so the order of the arg calls
// matters. The sheet is set on the container and reaches the buttons inside it.
void styleSegments(QWidget* segments, int verticalPadding, int horizontalPadding) {
    const QString sheet =
        QStringLiteral("QPushButton { border: 1px solid rgba(127,127,127,90); padding: %2px %3px; background: palette(button); }"
                       "QPushButton:checked { background: %1; color: white; border-color: %1; }"
                       "QPushButton:disabled:checked { background: rgba(47,111,181,120); }")
            .arg(brandAccent().name())
            .arg(verticalPadding)
            .arg(horizontalPadding);
    Style::setStyleSheetFollowingAppearance(segments, sheet);
}

// The disabled state has colours of its own, since the accent background would otherwise make the
// button look clickable.
void makeProminent(QPushButton* button) {
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %1; "
                                         "border-radius: 5px; padding: 5px 14px; }"
                                         "QPushButton:disabled { background: rgba(127,127,127,60); "
                                         "color: rgba(127,127,127,200); border-color: transparent; }")
                              .arg(brandAccent().name()));
}

namespace {
// Used for both measuring and painting, so the text fits the capsule that was sized for it.
QFont capsuleFont(const QFont& base) {
    QFont font = Style::font(TextStyle::caption, base);
    font.setWeight(QFont::Medium);
    return font;
}
} // namespace

// A text 30 wide and 14 high with an inset of 6 gives a badge of 42 by 18.
QSize capsuleBadgeSize(const QString& text, const QFont& font, int inset) {
    const QFontMetrics metrics(capsuleFont(font));
    return {metrics.horizontalAdvance(text) + 2 * inset, metrics.height() + 4};
}

// The capsule starts at the left edge of the rectangle, is centred vertically and takes its own
// width even where the rectangle is narrower. In a row 30 high, a badge of 18 begins 6 below the
// top.
void paintCapsuleBadge(QPainter* painter, const QRect& rect, const QString& text, const QColor& tint,
                       const QFont& font, int inset, const QColor& onSelection) {
    const QSize size = capsuleBadgeSize(text, font, inset);
    const QRect capsule(rect.left(), rect.top() + (rect.height() - size.height()) / 2, size.width(), size.height());
    // A valid onSelection colour replaces the tint for both text and fill; an invalid one means
    // that the badge is not on a selected row.
    const QColor colour = onSelection.isValid() ? onSelection : tint;
    QColor fill = colour;
    // The tint's own transparency carries over to the fill: a tint at half opacity gives 0.075
    // instead of 0.15. On a selection the fill is a fixed 0.25.
    fill.setAlphaF(onSelection.isValid() ? 0.25 : 0.15 * colour.alphaF());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
    painter->setPen(colour);
    painter->setFont(capsuleFont(font));
    painter->drawText(capsule, Qt::AlignCenter, text);
    painter->restore();
}

// Asks the style for the text field's rectangle, which leaves out the arrow, and shortens the
// current text to that width. A text that fits comes back unchanged.
QString ElidingComboBox::shownText() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The label is drawn a pixel in from each side of the field.
    return fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - 2);
}

// As the base class paints, with the text shortened first.
void ElidingComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // Only the text of this drawing option is changed; the item and currentText keep the full
    // text.
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
