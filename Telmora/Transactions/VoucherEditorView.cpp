/*
 * Keeps a working copy of the rows in m_lines and one Card per row in m_cards, in the same order,
 * so that a card's index is also its row. New rows or accounts redraw the cards, while the totals
 * are drawn from the balance handed in and are not computed here. A user's edit changes m_lines
 * first, redraws that card and then sends out the whole list. When the same list comes back
 * through setLines it compares equal and nothing is redrawn. Adding and removing are only
 * requested; the cards change when the caller sets the new rows.
 */
#include "Telmora/Transactions/VoucherEditorView.h"

#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "Telmora/Shell/TintedBox.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

using L10n::text;

const QString currency = QStringLiteral("SEK");

// Tells edit which text of the row was typed in. It travels as an int, and edit treats anything
// but the two amounts as the description.
enum Field { debitText, creditText, descriptionText };

// The field has no parent yet; it gets one when its layout is placed on the card's box.
QLineEdit* amountField(const char* key) {
    auto* field = new QLineEdit;
    field->setPlaceholderText(text(key));
    field->setAccessibleName(field->placeholderText());
    field->setMaximumWidth(160);
    return field;
}

// A label–value line of the totals box.
QLabel* addTotalRow(QVBoxLayout* box, const char* key) {
    // Only the value label is returned, because the title keeps its text while redrawBalance
    // rewrites the value.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* title = new QLabel(text(key));
    title->setFont(Style::font(TextStyle::callout, title->font()));
    Style::makeSecondary(title);
    auto* value = new QLabel;
    value->setFont(Style::font(TextStyle::callout, value->font()));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(value);
    box->addLayout(row);
    return value;
}

} // namespace

// Ties one row's id to its widgets. The view owns the Card itself, while the widgets belong to the
// box through Qt's parent chain, so deleting a Card leaves its widgets alive.
struct VoucherEditorView::Card {
    QString id;
    TintedBox* box = nullptr;
    QComboBox* account = nullptr;
    QToolButton* remove = nullptr;
    QLineEdit* debit = nullptr;
    QLineEdit* credit = nullptr;
    QLineEdit* description = nullptr;
};

VoucherEditorView::VoucherEditorView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* filterRow = new QHBoxLayout;
    filterRow->setSpacing(8);
    m_filter = new QLineEdit;
    m_filter->setPlaceholderText(text("posting.category.search"));
    m_filter->setAccessibleName(text("posting.lines.accountFilter"));
    m_filter->setMaximumWidth(260);
    m_hint = new QLabel(text("posting.lines.editHint"));
    m_hint->setFont(Style::font(TextStyle::caption, m_hint->font()));
    Style::makeSecondary(m_hint);
    filterRow->addWidget(m_filter, 1);
    filterRow->addStretch(1);
    filterRow->addWidget(m_hint);
    layout->addLayout(filterRow);
    // The filter narrows what the pickers offer; it hides no rows and changes no chosen account.
    connect(m_filter, &QLineEdit::textChanged, this, [this] { redrawCards(); });

    m_cardsLayout = new QVBoxLayout;
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(12);
    layout->addLayout(m_cardsLayout);

    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(8);
    m_add = new QPushButton(Symbols::icon(QStringLiteral("plus")), text("posting.lines.add"));
    m_add->setAccessibleName(m_add->text());
    // In a dialog an auto-default button can be pressed by Enter in a text field, which would add
    // a row while the user is typing an amount.
    m_add->setAutoDefault(false);
    m_count = new QLabel;
    m_count->setFont(Style::font(TextStyle::caption, m_count->font()));
    Style::makeSecondary(m_count);
    addRow->addWidget(m_add);
    addRow->addStretch(1);
    addRow->addWidget(m_count);
    layout->addLayout(addRow);
    connect(m_add, &QPushButton::clicked, this, [this] { emit addRequested(); });

    m_totals = new TintedBox(TintedBox::secondary(0.10));
    auto* totals = new QVBoxLayout(m_totals);
    totals->setContentsMargins(10, 10, 10, 10);
    totals->setSpacing(4);
    m_totalDebit = addTotalRow(totals, "posting.totalDebit");
    m_totalCredit = addTotalRow(totals, "posting.totalCredit");
    m_balanceRow = new QWidget;
    auto* balance = new QHBoxLayout(m_balanceRow);
    balance->setContentsMargins(0, 0, 0, 0);
    balance->setSpacing(6);
    m_balanceSymbol = new QLabel;
    // Fixed at the size of the 14-pixel symbols, so the text beside it does not move when the
    // symbol changes.
    m_balanceSymbol->setFixedSize(14, 14);
    m_balanceText = new QLabel;
    m_balanceText->setFont(Style::font(TextStyle::callout, m_balanceText->font()));
    balance->addWidget(m_balanceSymbol);
    balance->addWidget(m_balanceText);
    balance->addStretch(1);
    totals->addWidget(m_balanceRow);
    layout->addWidget(m_totals);

    // Draws the empty state, zero rows and a default balance, so the labels have text before the
    // caller sets anything.
    redrawCount();
    redrawBalance();
}

// Frees the Card records; their boxes go with the view as its child widgets. It is defined here
// because Card is an incomplete type in the header.
VoucherEditorView::~VoucherEditorView() { qDeleteAll(m_cards); }

// An equal list ends here, which is what stops the round trip after the user's own edit. Otherwise
// the cards are matched to the new rows and the count follows.
void VoucherEditorView::setLines(const QList<EditableManualLine>& lines) {
    if (lines == m_lines)
        return;
    m_lines = lines;
    redrawCards();
    redrawCount();
}

// Every picker depends on the chart, both for its entries and for finding the row's own account,
// so all cards are redrawn.
void VoucherEditorView::setAccounts(const QList<Account>& accounts) {
    if (accounts == m_accounts)
        return;
    m_accounts = accounts;
    redrawCards();
}

void VoucherEditorView::setBalance(const BalanceState& balance) {
    m_balance = balance;
    redrawBalance();
}

// Accounts are set before the rows, so the cards are drawn once with their pickers already filled.
// Each call adds connections, so bind once per view model.
void VoucherEditorView::bind(NewTransactionViewModel& viewModel) {
    setAccounts(viewModel.accounts());
    setLines(viewModel.editableLines());
    setBalance(viewModel.lineBalance());
    connect(&viewModel, &NewTransactionViewModel::accountsChanged, this,
            [this, &viewModel] { setAccounts(viewModel.accounts()); });
    connect(&viewModel, &NewTransactionViewModel::editableLinesChanged, this, [this, &viewModel] {
        setLines(viewModel.editableLines());
        // Set separately from the rows: after an edit made here setLines returns early, yet the
        // totals may have changed.
        setBalance(viewModel.lineBalance());
    });
    connect(this, &VoucherEditorView::linesEdited, &viewModel, &NewTransactionViewModel::setEditableLines);
    connect(this, &VoucherEditorView::addRequested, &viewModel, &NewTransactionViewModel::addLine);
    connect(this, &VoucherEditorView::removeRequested, &viewModel, &NewTransactionViewModel::removeLine);
}

QString VoucherEditorView::accountFilter() const { return m_filter->text(); }

// Sorts pointers into the caller's list and copies only the accounts that match. Numbers are
// compared as text, which puts "1930" before "2640". A filter of " BANK " becomes "bank" and finds
// the name "Bankkonto", "19" finds both "1930" and "2190", and a blank filter keeps everything.
QList<Account> VoucherEditorView::filteredAccounts(const QList<Account>& accounts, const QString& filter) {
    // Sorted by reference, so no account is moved around while sorting.
    QList<const Account*> order;
    order.reserve(accounts.size());
    for (const Account& account : accounts)
        order.append(&account);
    std::stable_sort(order.begin(), order.end(),
                     [](const Account* a, const Account* b) { return a->accountNumber < b->accountNumber; });
    const QString query = filter.trimmed().toLower();
    QList<Account> kept;
    for (const Account* account : order)
        if (query.isEmpty() || account->accountNumber.contains(query) || account->name.toLower().contains(query))
            kept.append(*account);
    return kept;
}

// Without this extra entry, typing a filter would make a row's chosen account vanish from its own
// picker. With 1930 chosen and only 2640 passing the filter, the row gets 1930 and then 2640,
// while other rows get 2640 alone. An id missing from the whole chart adds nothing.
QList<Account> VoucherEditorView::pickerAccounts(const EditableManualLine& line, const QList<Account>& filtered,
                                                 const QList<Account>& accounts) {
    if (!line.accountID)
        return filtered;
    const auto same = [&](const Account& account) { return account.id == *line.accountID; };
    if (std::any_of(filtered.begin(), filtered.end(), same))
        return filtered;
    const auto own = std::find_if(accounts.begin(), accounts.end(), same);
    if (own == accounts.end())
        return filtered;
    QList<Account> list = filtered;
    list.prepend(*own);
    return list;
}

// Makes the widgets and connections but fills in no values: redrawCard does that later. The new
// card is not yet in m_cards or the layout, so redrawCards must place it.
VoucherEditorView::Card* VoucherEditorView::makeCard(const QString& id) {
    auto* card = new Card;
    card->id = id;
    card->box = new TintedBox(TintedBox::secondary(0.08));
    auto* column = new QVBoxLayout(card->box);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);

    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    card->account = new QComboBox;
    card->account->setAccessibleName(text("posting.preview.account"));
    card->account->setMaximumWidth(320);
    // The width follows the 24 characters set below and not the longest account name, so a long
    // name in the chart does not widen the card.
    card->account->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    card->account->setMinimumContentsLength(24);
    card->remove = new QToolButton;
    card->remove->setIcon(Symbols::icon(QStringLiteral("trash")));
    card->remove->setAutoRaise(true);
    card->remove->setToolTip(text("posting.lines.remove"));
    card->remove->setAccessibleName(card->remove->toolTip());
    first->addWidget(card->account, 1);
    first->addStretch(1);
    first->addWidget(card->remove);
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    card->debit = amountField("posting.lines.debit");
    card->credit = amountField("posting.lines.credit");
    card->description = new QLineEdit;
    card->description->setPlaceholderText(text("posting.lines.rowDescription"));
    card->description->setAccessibleName(card->description->placeholderText());
    second->addWidget(card->debit);
    second->addWidget(card->credit);
    second->addWidget(card->description, 1);
    column->addLayout(second);

    // Handlers find their row through the box, so a card on its way out reports nothing.
    QWidget* box = card->box;
    // Captures the box and not the Card, because the Card is deleted at once while its box lives
    // on until the event loop deletes it.
    const auto cardOf = [this, box]() -> Card* {
        for (Card* c : m_cards)
            if (c->box == box)
                return c;
        return nullptr;
    };
    // activated fires only for a choice by the user, so filling or selecting entries during a
    // redraw is not reported as an edit.
    connect(card->account, &QComboBox::activated, this, [this, cardOf](int index) {
        if (Card* c = cardOf())
            pickAccount(c, index);
    });
    connect(card->remove, &QToolButton::clicked, this, [this, cardOf] {
        if (Card* c = cardOf())
            emit removeRequested(c->id);
    });
    // Only what the user types goes back; redrawing sets texts without echoing them.
    connect(card->debit, &QLineEdit::textEdited, this, [this, cardOf](const QString& value) {
        if (Card* c = cardOf())
            edit(c, debitText, value);
    });
    connect(card->credit, &QLineEdit::textEdited, this, [this, cardOf](const QString& value) {
        if (Card* c = cardOf())
            edit(c, creditText, value);
    });
    connect(card->description, &QLineEdit::textEdited, this, [this, cardOf](const QString& value) {
        if (Card* c = cardOf())
            edit(c, descriptionText, value);
    });
    return card;
}

// Matches the cards to m_lines in four steps: reuse or make a card per row, drop the cards left
// over, put the boxes in row order, then fill in every card. The order matters, since the last two
// steps use m_cards and m_lines side by side.
void VoucherEditorView::redrawCards() {
    // Cards follow the rows by id, so the field being typed in keeps its focus and cursor.
    QList<Card*> unused = m_cards;
    QList<Card*> next;
    for (const EditableManualLine& line : m_lines) {
        // A reused card is taken out of the unused list, so two rows with the same id still get a
        // card each.
        const auto found =
            std::find_if(unused.begin(), unused.end(), [&](const Card* c) { return c->id == line.id; });
        if (found != unused.end()) {
            next.append(*found);
            unused.erase(found);
        } else {
            next.append(makeCard(line.id));
        }
    }
    for (Card* gone : unused) {
        // The box is deleted later, so it must leave the layout now; otherwise it would still take
        // up an index and the comparison with i below would be off.
        m_cardsLayout->removeWidget(gone->box);
        gone->box->hide();
        // Its remove button may be the one whose click is being handled right now.
        gone->box->deleteLater();
        delete gone;
    }
    m_cards = next;
    for (int i = 0; i < m_cards.size(); ++i) {
        QWidget* box = m_cards[i]->box;
        // Only misplaced boxes are moved. If A is removed from A, B, C, then B and C already sit
        // at 0 and 1 and stay untouched. If the order becomes C, A, B, moving C to 0 puts the
        // others right as well. A new box has index -1 and is always inserted.
        if (m_cardsLayout->indexOf(box) != i) {
            m_cardsLayout->removeWidget(box);
            m_cardsLayout->insertWidget(i, box);
        }
        box->show();
    }

    // Sorted and filtered once for all cards; redrawCard adds a row's own account where needed.
    const QList<Account> filtered = filteredAccounts(m_accounts, m_filter->text());
    // Reused cards are redrawn too, because the remove button depends on the number of rows: going
    // from two rows to three enables it on all of them.
    for (int i = 0; i < m_cards.size(); ++i)
        redrawCard(*m_cards[i], m_lines[i], filtered);
}

// Brings one card in line with its row. The first picker entry carries an invalid QVariant, which
// stands for "no account" and which pickAccount turns back into an empty accountID.
void VoucherEditorView::redrawCard(Card& card, const EditableManualLine& line, const QList<Account>& filtered) {
    // A redraw that changes nothing leaves an open pop-up alone.
    QList<QPair<QString, QVariant>> entries{{text("posting.lines.pickAccount"), QVariant()}};
    for (const Account& account : pickerAccounts(line, filtered, m_accounts))
        entries.append({account.displayName(), account.id});
    syncItems(card.account, entries);
    // An id the chart does not hold selects nothing rather than "no account".
    selectData(card.account, line.accountID ? QVariant(*line.accountID) : QVariant());

    setTextIfDifferent(card.debit, line.debitText);
    setTextIfDifferent(card.credit, line.creditText);
    setTextIfDifferent(card.description, line.descriptionText);
    // The last two rows stay: the caller refuses their removal too.
    card.remove->setEnabled(m_lines.size() >= 3);
}

void VoucherEditorView::redrawCount() {
    m_count->setText(L10n::format(QStringLiteral("%lld rader"), {QString::number(m_lines.size())}));
}

void VoucherEditorView::redrawBalance() {
    m_totalDebit->setText(Money::formatCurrency(m_balance.debit, currency));
    m_totalCredit->setText(Money::formatCurrency(m_balance.credit, currency));
    // The caller's verdict is used as given, with no comparison of the two totals here. Symbol,
    // text, colour and accessible name are all set in both branches, so none is left over from the
    // other state.
    if (m_balance.balanced) {
        m_balanceSymbol->setPixmap(Symbols::pixmap(QStringLiteral("checkmark.seal.fill"), 14, Style::green()));
        m_balanceText->setText(text("posting.balanced"));
        Style::setTextColour(m_balanceText, Style::green());
        m_balanceRow->setAccessibleName(text("posting.balanced"));
    } else {
        m_balanceSymbol->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 14, Style::red()));
        // Shown without its sign, so differences of 250 and -250 read the same; the totals above
        // tell which side is larger.
        const double difference = Money::round(std::abs(m_balance.difference));
        m_balanceText->setText(
            L10n::format(QStringLiteral("posting.lines.unbalanced"), {Money::formatCurrency(difference, currency)}));
        Style::setTextColour(m_balanceText, Style::red());
        m_balanceRow->setAccessibleName(text("posting.notBalanced"));
    }
}

// Gives -1 for a card no longer in the list, which edit and pickAccount check before touching
// m_lines.
int VoucherEditorView::rowOf(const Card* card) const { return int(m_cards.indexOf(const_cast<Card*>(card))); }

// With a credit of "500", typing "1" in the debit field gives debit "1" and an empty credit.
// Deleting that "1" then leaves both sides empty; the 500 does not come back.
void VoucherEditorView::edit(Card* card, int field, const QString& value) {
    const int row = rowOf(card);
    if (row < 0 || row >= m_lines.size())
        return;
    EditableManualLine& line = m_lines[row];
    // One side per row: an amount on one side empties the other; clearing a side clears nothing.
    switch (field) {
    case debitText:
        line.debitText = value;
        if (!value.isEmpty())
            line.creditText.clear();
        break;
    case creditText:
        line.creditText = value;
        if (!value.isEmpty())
            line.debitText.clear();
        break;
    default:
        line.descriptionText = value;
        break;
    }
    // Must happen here, as setLines will see an equal list and redraw nothing. This is what
    // empties the opposite amount on screen; setting a text from code does not raise textEdited,
    // so it is not taken for another edit.
    redrawCard(*card, line, filteredAccounts(m_accounts, m_filter->text()));
    // Receivers get a copy, because one of them may call setLines during the signal and replace
    // m_lines while the list is still being read.
    const QList<EditableManualLine> edited = m_lines;
    emit linesEdited(edited);
}

// Choosing the entry that is already selected is also reported. An entry without an id clears the
// row's account.
void VoucherEditorView::pickAccount(Card* card, int index) {
    const int row = rowOf(card);
    if (row < 0 || row >= m_lines.size())
        return;
    const QVariant id = card->account->itemData(index);
    m_lines[row].accountID = id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt;
    // The entries can change with the choice: an account listed only because it was this row's own
    // drops out once another is picked.
    redrawCard(*card, m_lines[row], filteredAccounts(m_accounts, m_filter->text()));
    const QList<EditableManualLine> edited = m_lines;
    emit linesEdited(edited);
}

// QList::value gives null for a row out of range, negative ones included, so these accessors
// return null instead of failing.
QWidget* VoucherEditorView::card(int row) const { return m_cards.value(row) ? m_cards[row]->box : nullptr; }
QComboBox* VoucherEditorView::accountPicker(int row) const {
    return m_cards.value(row) ? m_cards[row]->account : nullptr;
}
QToolButton* VoucherEditorView::removeButton(int row) const {
    return m_cards.value(row) ? m_cards[row]->remove : nullptr;
}
QLineEdit* VoucherEditorView::debitField(int row) const { return m_cards.value(row) ? m_cards[row]->debit : nullptr; }
QLineEdit* VoucherEditorView::creditField(int row) const {
    return m_cards.value(row) ? m_cards[row]->credit : nullptr;
}
QLineEdit* VoucherEditorView::descriptionField(int row) const {
    return m_cards.value(row) ? m_cards[row]->description : nullptr;
}
QWidget* VoucherEditorView::totalsBox() const { return m_totals; }
