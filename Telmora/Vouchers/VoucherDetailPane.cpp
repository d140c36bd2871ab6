/*
 * Builds the page for one voucher in a single pass: the pane's constructor reads the detail it was
 * given and lays out heading, lines, facts, note and reverse button. No method here changes those
 * widgets afterwards, so a voucher with other content needs a new pane. Clicks leave through the
 * select and reverse functions, and the accessors at the end read the shown texts back from the
 * labels and buttons the constructor remembered. The badge keeps text, colour, size and drawing in
 * static functions, so the same capsule can be painted by the widget here and by a table delegate
 * that has no widget.
 */
#include "Telmora/Vouchers/VoucherDetailPane.h"

#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"
#include "TelmoraCore/Posting/Categories.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using L10n::vouchersText;

// Lines, totals and the heading's amount all go through here, which keeps them in one format with
// one fixed currency.
QString kronor(double amount) { return Money::formatCurrency(amount, QStringLiteral("SEK")); }

// The label has no parent yet; the layout it is added to hands it one. The semibold weight is set
// on top of the style's font, so it has to come after the style is applied.
QLabel* label(const QString& value, TextStyle style, bool bold = false) {
    auto* result = new QLabel(value);
    QFont font = Style::font(style, result->font());
    if (bold)
        font.setWeight(QFont::DemiBold);
    result->setFont(font);
    return result;
}

// The grid's background: one step off the window colour, as the other platform's
// secondary background level.
class RoundedBox : public QFrame {
public:
    using QFrame::QFrame;

protected:
    // The fill is worked out on each paint from the current palette, so a switch between light and
    // dark needs no stored colour to be updated.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor window = palette().color(QPalette::Window);
        // A dark window gets a lighter box and a light window a darker one. A window brightness of
        // 40 becomes 50 at 125 percent, and one of 240 becomes about 231 at 104.
        const QColor fill = isDarkPalette(palette()) ? window.lighter(125) : window.darker(104);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect(), 8, 8);
    }
};

} // namespace

// The fixed size policy makes layouts use exactly sizeHint(), which depends on the kind and the
// font. An ordinary voucher's badge is hidden explicitly, so it stays hidden when its parent is
// shown and the layout leaves it out.
VoucherKindBadge::VoucherKindBadge(VoucherKind kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text(kind));
    setVisible(kind != VoucherKind::normal);
}

// The switch has no default, so a compiler can warn when a new kind is added without a text.
QString VoucherKindBadge::text(VoucherKind kind) {
    switch (kind) {
    case VoucherKind::normal: return {};
    case VoucherKind::reversal: return vouchersText("vouchers.status.reversal");
    case VoucherKind::reversed: return vouchersText("vouchers.status.reversed");
    }
    // Reached only by a value outside the enumerators; it gives an empty text, as for an ordinary
    // voucher.
    return {};
}

// An ordinary voucher would get blue too, but paint() returns without drawing for that kind and so
// never asks.
QColor VoucherKindBadge::colour(VoucherKind kind) {
    return kind == VoucherKind::reversed ? Style::orange() : Style::blue();
}

// Has to use the same text, font and 7 as paint(), or the reserved space and the drawn capsule
// would no longer match.
QSize VoucherKindBadge::sizeFor(VoucherKind kind, const QFont& font) {
    if (kind == VoucherKind::normal)
        return {0, 0};
    return capsuleBadgeSize(text(kind), font, 7);
}

// Leaves the painter untouched for an ordinary voucher, so callers can pass every row without
// testing the kind first.
void VoucherKindBadge::paint(QPainter* painter, const QRect& rect, VoucherKind kind, const QFont& font,
                             const QColor& onSelection) {
    if (kind != VoucherKind::normal)
        paintCapsuleBadge(painter, rect, text(kind), colour(kind), font, 7, onSelection);
}

QSize VoucherKindBadge::sizeHint() const { return sizeFor(m_kind, font()); }

void VoucherKindBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(&painter, rect(), m_kind, font());
}

// The detail is taken by value and moved into the pane, which then owns its copy. The two
// functions may be empty; each click handler tests its own before calling, because calling an
// empty std::function throws.
VoucherDetailPane::VoucherDetailPane(VoucherDetail detail, Select select, Reverse reverse, QWidget* parent)
    : QScrollArea(parent), m_detail(std::move(detail)) {
    // Lets the content follow the viewport's width, which the wrapping labels and the stretching
    // columns below depend on.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Read from the member, since the parameter has already been moved from at this point.
    const VoucherRecord& voucher = m_detail.voucher;

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(18);

    // Heading.
    auto* heading = new QVBoxLayout;
    heading->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    m_title = label(L10n::fill(vouchersText("vouchers.detail.title"),
                               {voucherNumberText(voucher.voucherSeries, voucher.voucherNumber)}),
                    TextStyle::title2, true);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_badge = new VoucherKindBadge(voucher.kind());
    // The same figure as the debit cell of the totals row further down.
    m_amount = label(kronor(m_detail.totalDebit()), TextStyle::title2, true);
    titleRow->addWidget(m_title, 0, Qt::AlignBaseline);
    titleRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    titleRow->addWidget(m_amount, 0, Qt::AlignBaseline);
    heading->addLayout(titleRow);
    m_subtitle = new QLabel(TelmoraDate::displayString(voucher.voucherDate) + QStringLiteral(" \u00b7 ") +
                            voucher.description);
    m_subtitle->setWordWrap(true);
    m_subtitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Style::makeSecondary(m_subtitle);
    heading->addWidget(m_subtitle);
    stack->addLayout(heading);

    // Lines.
    auto* linesSection = new QVBoxLayout;
    linesSection->setSpacing(6);
    linesSection->addWidget(label(vouchersText("vouchers.detail.lines"), TextStyle::headline));
    auto* box = new RoundedBox;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    // Next free grid row. The heads take row 0 and a divider row 1, so with two voucher lines
    // these land on rows 2 and 3, the closing divider on 4 and the totals on 5.
    int row = 0;
    const QStringList heads{vouchersText("vouchers.detail.account"), vouchersText("vouchers.detail.debit"),
                            vouchersText("vouchers.detail.credit")};
    for (int column = 0; column < heads.size(); ++column) {
        QLabel* head = label(heads[column], TextStyle::caption);
        Style::makeSecondary(head);
        grid->addWidget(head, row, column, column == 0 ? Qt::AlignLeft : Qt::AlignRight);
    }
    ++row;
    grid->addWidget(makeDivider(), row++, 0, 1, 3);
    for (const VoucherDetailLine& line : m_detail.lines) {
        // Number and name share one widget, which gives the row a single place to carry its
        // accessible name.
        auto* account = new QWidget;
        auto* accountRow = new QHBoxLayout(account);
        accountRow->setContentsMargins(0, 0, 0, 0);
        accountRow->setSpacing(8);
        QLabel* number = label(line.accountNumber, TextStyle::callout);
        Style::makeSecondary(number);
        QLabel* name = label(line.accountName, TextStyle::callout);
        // The ignored width policy stops a long account name from widening the pane. The label
        // takes what is left, down to 60 pixels, and the tooltip holds the full name when it is
        // cut off.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        name->setMinimumWidth(60);
        name->setToolTip(line.accountName);
        accountRow->addWidget(number);
        accountRow->addWidget(name, 1);
        // A zero side stays blank instead of showing a zero amount: a line with debit 500 and
        // credit 0 fills the debit cell only.
        QLabel* debit = label(line.debit != 0 ? kronor(line.debit) : QString(), TextStyle::callout);
        QLabel* credit = label(line.credit != 0 ? kronor(line.credit) : QString(), TextStyle::callout);
        grid->addWidget(account, row, 0);
        grid->addWidget(debit, row, 1, Qt::AlignRight);
        grid->addWidget(credit, row, 2, Qt::AlignRight);
        // Lets a screen reader announce the line as one phrase. The blank side would leave a
        // doubled or trailing space in the joined text, which simplified() removes.
        account->setAccessibleName(QStringList{line.accountNumber, line.accountName, debit->text(), credit->text()}
                                       .join(QLatin1Char(' '))
                                       .simplified());
        // lineCells() reads these four by position, so the order here must stay as it is.
        m_lineCells.append({number, name, debit, credit});
        ++row;
    }
    grid->addWidget(makeDivider(), row++, 0, 1, 3);
    // Both sums come from the detail itself and are not added up from the rows above.
    m_totalCells = {label(vouchersText("vouchers.detail.total"), TextStyle::callout, true),
                    label(kronor(m_detail.totalDebit()), TextStyle::callout, true),
                    label(kronor(m_detail.totalCredit()), TextStyle::callout, true)};
    grid->addWidget(m_totalCells[0], row, 0);
    grid->addWidget(m_totalCells[1], row, 1, Qt::AlignRight);
    grid->addWidget(m_totalCells[2], row, 2, Qt::AlignRight);
    // The account column takes the spare width, so the amount columns stay as narrow as their
    // texts.
    grid->setColumnStretch(0, 1);
    linesSection->addWidget(box);
    stack->addLayout(linesSection);

    // Facts.
    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(12);
    facts->setVerticalSpacing(6);
    // Appends a row below the last one by asking the grid for its row count, so facts that are
    // left out need no counter. The pair is also remembered in m_facts, which gives facts() the
    // order on screen.
    auto addFact = [this, facts](const char* key, QWidget* value) {
        QLabel* name = label(vouchersText(key), TextStyle::callout);
        Style::makeSecondary(name);
        const int at = facts->rowCount();
        facts->addWidget(name, at, 0, Qt::AlignLeft | Qt::AlignVCenter);
        facts->addWidget(value, at, 1, Qt::AlignLeft | Qt::AlignVCenter);
        m_facts.append({name, value});
    };
    auto valueLabel = [](const QString& value) {
        QLabel* result = label(value, TextStyle::callout);
        result->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return result;
    };
    // Makes the button that leads to another voucher. The handler holds its own copies of `select`
    // and the id, because the constructor's parameter is gone by the time of a click.
    auto link = [this, select](const VoucherRef& reference) {
        auto* button = new QPushButton(voucherNumberText(reference.voucherSeries, reference.voucherNumber));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(Style::font(TextStyle::callout, button->font()));
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; text-align: left; }")
                                  .arg(brandAccent().name()));
        const QString id = reference.id;
        connect(button, &QPushButton::clicked, this, [select, id] {
            if (select)
                select(id);
        });
        return button;
    };
    addFact("vouchers.detail.type", valueLabel(VoucherPresentation::sourceLabel(voucher.sourceType)));
    // Two conditions guard this row: the voucher must have a transaction type, and the category
    // lookup must find it. A type without a category adds no row.
    if (m_detail.transactionType) {
        if (const auto category = Categories::category(*m_detail.transactionType))
            addFact("vouchers.detail.category", valueLabel(category->label));
    }
    // An empty name counts as no counterparty.
    if (m_detail.counterpartyName && !m_detail.counterpartyName->isEmpty())
        addFact("vouchers.detail.counterparty", valueLabel(*m_detail.counterpartyName));
    if (m_detail.receiptName)
        addFact("vouchers.detail.receipt", valueLabel(*m_detail.receiptName));
    if (m_detail.invoiceNumber)
        addFact("vouchers.detail.invoice",
                valueLabel(L10n::fill(vouchersText("vouchers.detail.invoiceNumber"), {QString::number(*m_detail.invoiceNumber)})));
    if (m_detail.reverses) {
        m_reversesLink = link(*m_detail.reverses);
        addFact("vouchers.detail.reverses", m_reversesLink);
    }
    if (m_detail.reversedBy) {
        m_reversedByLink = link(*m_detail.reversedBy);
        addFact("vouchers.detail.reversedBy", m_reversedByLink);
    }
    facts->setColumnStretch(1, 1);
    stack->addLayout(facts);

    // Note.
    QLabel* note = label(vouchersText("vouchers.detail.immutable"), TextStyle::caption);
    note->setWordWrap(true);
    Style::makeSecondary(note);
    stack->addWidget(note);

    // Reverse button, only while nothing reverses the voucher.
    if (m_detail.canReverse()) {
        m_reverseButton = new QPushButton(vouchersText("vouchers.reverse.button"));
        // Copies `reverse` into the handler for the same reason as the links do with `select`.
        connect(m_reverseButton, &QPushButton::clicked, this, [reverse] {
            if (reverse)
                reverse();
        });
        stack->addWidget(m_reverseButton, 0, Qt::AlignLeft);
    }
    // Keeps the sections at the top when the viewport is taller than the content.
    stack->addStretch(1);
    // The scroll area takes ownership here. It comes last because QScrollArea expects the widget
    // to have its layout already.
    setWidget(content);
}

// Reads the labels as shown, so a blank debit or credit comes back as an empty string.
QList<QStringList> VoucherDetailPane::lineCells() const {
    QList<QStringList> cells;
    for (const QList<QLabel*>& row : m_lineCells)
        cells.append({row[0]->text(), row[1]->text(), row[2]->text(), row[3]->text()});
    return cells;
}

QStringList VoucherDetailPane::totalCells() const {
    return {m_totalCells[0]->text(), m_totalCells[1]->text(), m_totalCells[2]->text()};
}

// The value widgets are stored as plain QWidget pointers, being labels for texts and buttons for
// links, so each is cast to find its text. Another widget type would give an empty value.
QList<QStringList> VoucherDetailPane::facts() const {
    QList<QStringList> rows;
    for (const auto& [name, value] : m_facts) {
        QString shown;
        if (const auto* valueText = qobject_cast<QLabel*>(value))
            shown = valueText->text();
        else if (const auto* button = qobject_cast<QPushButton*>(value))
            shown = button->text();
        rows.append({name->text(), shown});
    }
    return rows;
}
