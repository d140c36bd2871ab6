#pragma once

#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Posting/ManualLines.h"

#include <QList>
#include <QString>
#include <QWidget>

class NewTransactionViewModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class TintedBox;

// The hand editor of a prepared posting's voucher lines: an account filter, one card per row
// (account picker, remove button, debit, credit and line text), an add button with the row
// count, and the debit and credit totals with whether they balance.
//
// It keeps no data of its own except the filter text. Its inputs are set by the caller:
//   setLines(rows)       the rows being edited (the caller's list; read and written back)
//   setAccounts(list)    the business's chart, in any order
//   setBalance(state)    totals of the current rows, computed by the caller
// and it reports through signals:
//   linesEdited(rows)    the whole row list after a user edit (account, debit, credit, text);
//                        the caller stores it and hands it back through setLines
//   addRequested()       append an empty row
//   removeRequested(id)  remove the row with that id
// bind() makes exactly that wiring to the new-transaction view model.
class VoucherEditorView : public QWidget {
    Q_OBJECT
public:
    explicit VoucherEditorView(QWidget* parent = nullptr);
    ~VoucherEditorView() override;

    void setLines(const QList<EditableManualLine>& lines);
    void setAccounts(const QList<Account>& accounts);
    void setBalance(const BalanceState& balance);

    // lines ↔ editableLines, accounts, balance ← lineBalance, add → addLine, remove → removeLine.
    void bind(NewTransactionViewModel& viewModel);

    const QList<EditableManualLine>& lines() const { return m_lines; }
    const QList<Account>& accounts() const { return m_accounts; }
    const BalanceState& balance() const { return m_balance; }
    QString accountFilter() const;

    // The accounts sorted by number (stable), kept when the trimmed, lower-cased filter is a
    // substring of the number or of the lower-cased name.
    static QList<Account> filteredAccounts(const QList<Account>& accounts, const QString& filter);
    // One row's picker entries: the filtered list, with the row's own account put first when
    // the filter hides it.
    static QList<Account> pickerAccounts(const EditableManualLine& line, const QList<Account>& filtered,
                                         const QList<Account>& accounts);

    // The parts, for tests and screenshots. Rows are counted in the order of lines().
    QLineEdit* filterField() const { return m_filter; }
    QLabel* hintLabel() const { return m_hint; }
    int rowCount() const { return int(m_cards.size()); }
    QWidget* card(int row) const;
    QComboBox* accountPicker(int row) const;
    QToolButton* removeButton(int row) const;
    QLineEdit* debitField(int row) const;
    QLineEdit* creditField(int row) const;
    QLineEdit* descriptionField(int row) const;
    QPushButton* addButton() const { return m_add; }
    QLabel* rowCountLabel() const { return m_count; }
    QWidget* totalsBox() const;
    QLabel* totalDebitLabel() const { return m_totalDebit; }
    QLabel* totalCreditLabel() const { return m_totalCredit; }
    // The balance line: its text, and the row (symbol and text) whose accessible name says it.
    QLabel* balanceLabel() const { return m_balanceText; }
    QWidget* balanceRow() const { return m_balanceRow; }

signals:
    void linesEdited(const QList<EditableManualLine>& lines);
    void addRequested();
    void removeRequested(const QString& id);

private:
    struct Card;

    Card* makeCard(const QString& id);
    void redrawCards();
    void redrawCard(Card& card, const EditableManualLine& line, const QList<Account>& filtered);
    void redrawCount();
    void redrawBalance();
    int rowOf(const Card* card) const;
    void edit(Card* card, int field, const QString& value);
    void pickAccount(Card* card, int index);

    QList<EditableManualLine> m_lines;
    QList<Account> m_accounts;
    BalanceState m_balance;

    QLineEdit* m_filter;
    QLabel* m_hint;
    QVBoxLayout* m_cardsLayout;
    QList<Card*> m_cards;
    QPushButton* m_add;
    QLabel* m_count;
    TintedBox* m_totals;
    QLabel* m_totalDebit;
    QLabel* m_totalCredit;
    QWidget* m_balanceRow;
    QLabel* m_balanceSymbol;
    QLabel* m_balanceText;
};
