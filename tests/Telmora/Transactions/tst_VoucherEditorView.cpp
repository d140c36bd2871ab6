/*
 * Tests the editor for voucher lines: its account filter and pickers, the debit and credit fields,
 * the add and remove buttons and the balance row. Most tests use the editor without a view model
 * and take the caller's part themselves, since the editor reports edits by signal and gets its
 * rows back through setLines. The last test binds it to a NewTransactionViewModel and follows
 * typed amounts, a new row and its removal through the model and back to the labels. The static
 * filter functions are tested without a widget.
 */
#include "Telmora/Transactions/VoucherEditorView.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"
#include "TelmoraCore/Transactions/PostingPreviewMode.h"
#include "TelmoraCore/Transactions/PreviewRepositories.h"

#include "support/AwaitTask.h"
#include "support/PostingFixtures.h"
#include "support/Screenshots.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include "support/TransactionFakes.h"

#include <QtTest>

namespace {

// Expected texts come from the same lookup as the shown ones, so rewording a translation does not
// break the tests.
QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }
QString kr(double value) { return Money::formatCurrency(value, QStringLiteral("SEK")); }

using PostingFixtures::account;

// Deliberately out of number order, with two accounts sharing a number.
QList<Account> chart() {
    // Both accounts have number 1930, so the second gets an id of its own; otherwise the tests
    // could not tell which of the two was listed or picked.
    Account second = account("1930", "Andra företagskontot", AccountType::asset);
    second.id = QStringLiteral("acc-1930-b");
    return {account("5420", "Programvaror"), account("1930", "Företagskonto", AccountType::asset),
            account("2641", "Ingående moms", AccountType::asset), second, account("1910", "Kassa", AccountType::asset)};
}

// Results are compared by id because a number can occur twice in the chart.
QStringList ids(const QList<Account>& accounts) {
    QStringList out;
    for (const Account& a : accounts)
        out << a.id;
    return out;
}

// Only the id is required: a row built with nothing else has no account, no amounts and no
// description.
EditableManualLine row(const QString& id, std::optional<QString> accountID = std::nullopt, const QString& debit = {},
                       const QString& credit = {}) {
    return EditableManualLine{id, std::move(accountID), debit, credit, QString()};
}

// What a picker lists, entry by entry: the shown text.
QStringList entries(const QComboBox* picker) {
    QStringList out;
    for (int i = 0; i < picker->count(); ++i)
        out << picker->itemText(i);
    return out;
}

// Picks an entry the way a user does with the keyboard, so the picker reports it.
void choose(QComboBox* picker, int index) {
    // Home moves to entry 0 whatever was selected before, and each Down then moves one entry on.
    // Index 2 therefore passes entry 1 on the way, and the picker may report that stop as an edit
    // too.
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(picker, Qt::Key_Down);
}

} // namespace

// The voucher-line editor, alone with plain inputs and bound to the new-transaction view model.
class VoucherEditorViewTest : public QObject {
    Q_OBJECT

    // The editor with the caller side played by the test: it writes every edit back.
    std::unique_ptr<VoucherEditorView> standalone(const QList<EditableManualLine>& lines) {
        // Connecting linesEdited to the view's own setLines closes the loop: every edit comes back
        // as new input, as it would from a real caller. The view is both sender and receiver, so
        // the connection ends when the view is destroyed.
        auto view = std::make_unique<VoucherEditorView>();
        view->setAccounts(chart());
        view->setLines(lines);
        connect(view.get(), &VoucherEditorView::linesEdited, view.get(), &VoucherEditorView::setLines);
        view->resize(640, 480);
        view->show();
        return view;
    }

    std::unique_ptr<NewTransactionViewModel> preparedPurchase() {
        // Builds a purchase of 125 whose lines are open for editing: 100 on the cost account and
        // 25 on the VAT account as debit, against 125 as credit. The order matters: category and
        // amount are set before prepare, and prepare is awaited before beginEditingLines, which
        // works on the prepared lines. The caller owns the model and must keep it alive as long as
        // a view is bound to it.
        auto vm = std::make_unique<NewTransactionViewModel>(
            std::make_shared<ReadOnlyBookkeepingRepository>(), std::make_shared<PreviewBusinessRepository>(), nullptr,
            nullptr, clockAt(QDateTime(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC)), QTimeZone("Europe/Stockholm"));
        vm->setCategoryID(QString("software"));
        vm->refreshProfileChoice();
        vm->setAmountText("125");
        awaitTask(vm->prepare(sampleBusiness()));
        vm->beginEditingLines();
        return vm;
    }

    // Gives the first row with the account, or -1 when no row has it, so callers check the result
    // before using it as an index.
    int rowWithAccount(const NewTransactionViewModel& vm, const QString& accountID) {
        for (int i = 0; i < vm.editableLines().size(); ++i)
            if (vm.editableLines()[i].accountID == std::optional<QString>(accountID))
                return i;
        return -1;
    }

private slots:
    void filteredAccounts_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");
        // The chart lists 5420 first and 1910 last, so this order can only come from sorting. The
        // two 1930 accounts keep their order from the chart, which requires a stable sort.
        const QStringList all{"acc-1910", "acc-1930", "acc-1930-b", "acc-2641", "acc-5420"};
        QTest::newRow("empty: every account by number, equal numbers as given") << "" << all;
        // A filter of spaces, tabs and line breaks is empty once trimmed and so hides nothing.
        QTest::newRow("blanks only") << " \t\n " << all;
        QTest::newRow("part of a number") << "19" << QStringList{"acc-1910", "acc-1930", "acc-1930-b"};
        QTest::newRow("name in upper case, trimmed") << "  MOMS " << QStringList{"acc-2641"};
        // The match may lie inside a word: "konto" is found in both "Företagskonto" and "Andra
        // företagskontot".
        QTest::newRow("part of a name") << "konto" << QStringList{"acc-1930", "acc-1930-b"};
        QTest::newRow("nothing matches") << "hyra" << QStringList{};
    }
    void filteredAccounts() {
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        QCOMPARE(ids(VoucherEditorView::filteredAccounts(chart(), filter)), expected);
    }

    void pickerKeepsTheRowsOwnAccount_data() {
        QTest::addColumn<std::optional<QString>>("accountID");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no account") << std::optional<QString>() << QStringList{"acc-2641"};
        QTest::newRow("shown by the filter") << std::optional<QString>("acc-2641") << QStringList{"acc-2641"};
        // The filter "moms" leaves only 2641. The row's own 5420 is added ahead of it, because a
        // picker without that entry could not show what the row holds.
        QTest::newRow("hidden: put first") << std::optional<QString>("acc-5420") << QStringList{"acc-5420", "acc-2641"};
        // An id that the chart does not know adds no entry, as there is no account to show for it.
        QTest::newRow("not in the chart") << std::optional<QString>("acc-9999") << QStringList{"acc-2641"};
    }
    void pickerKeepsTheRowsOwnAccount() {
        QFETCH(std::optional<QString>, accountID);
        QFETCH(QStringList, expected);
        const QList<Account> filtered = VoucherEditorView::filteredAccounts(chart(), "moms");
        // The function needs both lists: the filtered one is what the picker offers, and the full
        // chart is where a hidden account of the row is found.
        QCOMPARE(ids(VoucherEditorView::pickerAccounts(row("r", accountID), filtered, chart())), expected);
    }

    void showsEachRowWithItsAccountAndTexts() {
        auto view = standalone({row("a", "acc-5420", "100"), row("b", "acc-2641", "25"), row("c", std::nullopt, {}, "125")});
        QCOMPARE(view->rowCount(), 3);
        QCOMPARE(view->filterField()->placeholderText(), text("posting.category.search"));
        QCOMPARE(view->filterField()->accessibleName(), text("posting.lines.accountFilter"));
        QCOMPARE(view->hintLabel()->text(), text("posting.lines.editHint"));
        QCOMPARE(view->rowCountLabel()->text(), QString("3 rader"));

        QComboBox* picker = view->accountPicker(0);
        // Entry 0 is the "pick" text, so an account's index in the picker is its place in the
        // sorted list plus one: 1910 is first in the list and has index 1.
        QCOMPARE(entries(picker), (QStringList{text("posting.lines.pickAccount"), "1910 Kassa", "1930 Företagskonto",
                                              "1930 Andra företagskontot", "2641 Ingående moms", "5420 Programvaror"}));
        QCOMPARE(picker->currentText(), QString("5420 Programvaror"));
        QCOMPARE(picker->accessibleName(), text("posting.preview.account"));
        QCOMPARE(view->accountPicker(2)->currentIndex(), 0); // no account: the "pick" entry
        QCOMPARE(view->debitField(0)->text(), QString("100"));
        QCOMPARE(view->creditField(2)->text(), QString("125"));
        QCOMPARE(view->debitField(0)->placeholderText(), text("posting.lines.debit"));
        QCOMPARE(view->creditField(0)->accessibleName(), text("posting.lines.credit"));
        QCOMPARE(view->descriptionField(0)->placeholderText(), text("posting.lines.rowDescription"));
        QCOMPARE(view->removeButton(0)->toolTip(), text("posting.lines.remove"));
        QCOMPARE(view->removeButton(0)->accessibleName(), text("posting.lines.remove"));
        QCOMPARE(view->addButton()->text(), text("posting.lines.add"));
    }

    void filterNarrowsEveryPickerButKeepsTheOwnAccount() {
        auto view = standalone({row("a", "acc-5420", "100"), row("b", std::nullopt)});
        // No account matches "xyz", so what remains is the "pick" entry and, for the first row,
        // its own account at index 1.
        QTest::keyClicks(view->filterField(), "xyz");
        QCOMPARE(view->accountFilter(), QString("xyz"));
        QCOMPARE(entries(view->accountPicker(0)), (QStringList{text("posting.lines.pickAccount"), "5420 Programvaror"}));
        QCOMPARE(view->accountPicker(0)->currentIndex(), 1);
        QCOMPARE(entries(view->accountPicker(1)), QStringList{text("posting.lines.pickAccount")});
        // The filter is the editor's own: no row changed.
        QCOMPARE(view->lines()[0].accountID, std::optional<QString>("acc-5420"));

        view->filterField()->clear();
        QTest::keyClicks(view->filterField(), "  KASSA ");
        QCOMPARE(entries(view->accountPicker(1)), (QStringList{text("posting.lines.pickAccount"), "1910 Kassa"}));
        // The row's own account stands before 1910 although its number is higher: it is put first
        // and not sorted in among the matches.
        QCOMPARE(entries(view->accountPicker(0)),
                 (QStringList{text("posting.lines.pickAccount"), "5420 Programvaror", "1910 Kassa"}));
    }

    void pickingAnAccountWritesTheRow() {
        auto view = standalone({row("a", std::nullopt), row("b", "acc-1930")});
        QSignalSpy edited(view.get(), &VoucherEditorView::linesEdited);
        choose(view->accountPicker(0), 2); // "1930 Företagskonto"
        QCOMPARE(view->lines()[0].accountID, std::optional<QString>("acc-1930"));
        QCOMPARE(view->lines()[1].accountID, std::optional<QString>("acc-1930"));
        // At least one, not exactly one, because the picker passes "1910 Kassa" on its way to
        // index 2.
        QVERIFY(edited.count() >= 1);
        choose(view->accountPicker(1), 0); // back to no account
        QCOMPARE(view->lines()[1].accountID, std::nullopt);
        QCOMPARE(view->lines()[0].accountID, std::optional<QString>("acc-1930"));
    }

    void oneSidePerRow() {
        auto view = standalone({row("a", std::nullopt, {}, "50"), row("b", std::nullopt, "80")});
        QSignalSpy edited(view.get(), &VoucherEditorView::linesEdited);

        // Typing a debit amount clears the 50 on the credit side, so the row never ends up with
        // both. The next block checks the same rule from the credit side.
        QTest::keyClicks(view->debitField(0), "7");
        QCOMPARE(view->lines()[0].debitText, QString("7"));
        QCOMPARE(view->lines()[0].creditText, QString());
        QCOMPARE(view->creditField(0)->text(), QString());

        QTest::keyClicks(view->creditField(1), "3");
        QCOMPARE(view->lines()[1].creditText, QString("3"));
        QCOMPARE(view->lines()[1].debitText, QString());
        QCOMPARE(view->debitField(1)->text(), QString());

        // Emptying a side clears nothing on the other.
        auto clearedRow = standalone({row("a", std::nullopt, "12", "")});
        clearedRow->setLines({EditableManualLine{"a", std::nullopt, "1", "9", {}}}); // both, as a caller might hand over
        QCOMPARE(clearedRow->creditField(0)->text(), QString("9")); // no edit yet: nothing cleared
        clearedRow->debitField(0)->setFocus();
        // Moves the cursor to the end without selecting, so that Backspace deletes the single "1"
        // and leaves the field empty.
        clearedRow->debitField(0)->end(false);
        QTest::keyClick(clearedRow->debitField(0), Qt::Key_Backspace);
        QCOMPARE(clearedRow->lines()[0].debitText, QString());
        QCOMPARE(clearedRow->lines()[0].creditText, QString("9"));

        QTest::keyClicks(view->descriptionField(0), "Licens");
        QCOMPARE(view->lines()[0].descriptionText, QString("Licens"));
        QCOMPARE(view->lines()[0].debitText, QString("7"));
        // One edit for "7", one for "3" and six for the letters of "Licens". Clearing the opposite
        // side belongs to the same edit and adds no signal, and the Backspace went to clearedRow,
        // which this spy does not watch.
        QCOMPARE(edited.count(), 1 + 1 + 6);
    }

    void addAndRemoveReportToTheCaller() {
        // No write-back is connected here, so the rows change only when the test calls setLines.
        auto view = std::make_unique<VoucherEditorView>();
        view->setLines({row("a"), row("b")});
        QSignalSpy added(view.get(), &VoucherEditorView::addRequested);
        QSignalSpy removed(view.get(), &VoucherEditorView::removeRequested);
        // With two rows neither can be removed; the buttons become usable from the third row on,
        // as checked below.
        QVERIFY(!view->removeButton(0)->isEnabled());
        QVERIFY(!view->removeButton(1)->isEnabled());
        QTest::mouseClick(view->addButton(), Qt::LeftButton);
        QCOMPARE(added.count(), 1);
        QCOMPARE(view->rowCount(), 2); // the caller decides

        view->setLines({row("a"), row("b"), row("c")});
        for (int i = 0; i < 3; ++i)
            QVERIFY(view->removeButton(i)->isEnabled());
        QCOMPARE(view->rowCountLabel()->text(), QString("3 rader"));
        QTest::mouseClick(view->removeButton(1), Qt::LeftButton);
        QCOMPARE(removed.count(), 1);
        // The signal carries the id of the row, not its position, so the caller can find the right
        // row in its own list.
        QCOMPARE(removed.at(0).at(0).toString(), QString("b"));
    }

    void balanceLine_data() {
        QTest::addColumn<BalanceState>("balance");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("accessible");
        // The fields are debit, credit, their difference and the balanced flag. Here the
        // difference is 0 but the flag is false, so the label must follow the flag and say
        // unbalanced.
        QTest::newRow("nothing entered")
            << BalanceState{0, 0, 0, false}
            << L10n::format("posting.lines.unbalanced", {kr(0)}) << text("posting.notBalanced");
        // Debit minus credit is 100 - 125.5 = -25.5, and the label shows 25.5.
        QTest::newRow("credit above debit")
            << BalanceState{100, 125.5, -25.5, false}
            << L10n::format("posting.lines.unbalanced", {kr(25.5)}) << text("posting.notBalanced");
        QTest::newRow("debit above credit")
            << BalanceState{1250.5, 1000, 250.5, false}
            << L10n::format("posting.lines.unbalanced", {kr(250.5)}) << text("posting.notBalanced");
        QTest::newRow("balanced") << BalanceState{125, 125, 0, true} << text("posting.balanced")
                                  << text("posting.balanced");
    }
    void balanceLine() {
        QFETCH(BalanceState, balance);
        QFETCH(QString, label);
        QFETCH(QString, accessible);
        VoucherEditorView view;
        // The view has no rows at all here, so the totals must come from the given balance and not
        // from a sum over the lines.
        view.setBalance(balance);
        QCOMPARE(view.totalDebitLabel()->text(), kr(balance.debit));
        QCOMPARE(view.totalCreditLabel()->text(), kr(balance.credit));
        QCOMPARE(view.balanceLabel()->text(), label);
        QCOMPARE(view.balanceRow()->accessibleName(), accessible);
        // U+2212 is the typographic minus sign. The expected label has already been matched with
        // the shown one above, so testing it covers the view too.
        QVERIFY(!label.contains(QChar(0x2212))); // the difference is shown without a sign
    }

    // Bound to the view model: every keystroke goes through editableLines and comes back.
    void boundToTheViewModel() {
        // The model is created before the view and therefore destroyed after it, so the view is
        // never bound to a dead model.
        auto vm = preparedPurchase();
        VoucherEditorView view;
        view.bind(*vm);
        view.resize(680, 520);
        view.show();
        QCOMPARE(view.rowCount(), 3);
        QCOMPARE(view.totalDebitLabel()->text(), kr(125));
        QCOMPARE(view.balanceLabel()->text(), text("posting.balanced"));
        const int cost = rowWithAccount(*vm, "preview-5420");
        QVERIFY(cost >= 0);
        QVERIFY(view.removeButton(0)->isEnabled());

        // Swedish input, typed key by key into the cost row.
        QLineEdit* debit = view.debitField(cost);
        debit->setFocus();
        debit->selectAll();
        // Each key sends the row through the model and back into the field. The text must survive
        // that as typed, with its space and comma, or the next key would land in a changed text.
        QTest::keyClicks(debit, "1 250,50");
        QCOMPARE(debit->text(), QString("1 250,50"));
        QCOMPARE(vm->editableLines()[cost].debitText, QString("1 250,50"));
        // The typed 1250.5 and the untouched VAT row of 25 make 1275.5 in debit. Against 125 in
        // credit that leaves the 1150.5 shown as the difference.
        QCOMPARE(vm->lineBalance().debit, 1250.5 + 25);
        QCOMPARE(view.totalDebitLabel()->text(), kr(1275.5));
        QCOMPARE(view.balanceLabel()->text(), L10n::format("posting.lines.unbalanced", {kr(1150.5)}));

        // Adding goes through the view model, which appends an empty row.
        QTest::mouseClick(view.addButton(), Qt::LeftButton);
        QCOMPARE(vm->editableLines().size(), 4);
        QCOMPARE(view.rowCount(), 4);
        QCOMPARE(view.rowCountLabel()->text(), QString("4 rader"));
        // Entry 1 is the first account after the "pick" text. The expected id is taken from the
        // model's accounts with an empty filter, which gives the same order as the picker.
        choose(view.accountPicker(3), 1);
        QCOMPARE(vm->editableLines()[3].accountID,
                 std::optional<QString>(VoucherEditorView::filteredAccounts(vm->accounts(), {}).first().id));
        saveScreenshot(&view, "VoucherEditorView");

        QTest::mouseClick(view.removeButton(3), Qt::LeftButton);
        // Lets pending events run before the rows are counted.
        QCoreApplication::processEvents();
        QCOMPARE(vm->editableLines().size(), 3);
        QCOMPARE(view.rowCount(), 3);

        // Back to the prepared amounts: balanced again.
        debit = view.debitField(cost);
        debit->selectAll();
        QTest::keyClicks(debit, "100");
        // 100 and 25 in debit meet 125 in credit again. Comparing the whole state covers the
        // difference and the flag as well as the two totals.
        QCOMPARE(vm->lineBalance(), (BalanceState{125, 125, 0, true}));
        QCOMPARE(view.balanceLabel()->text(), text("posting.balanced"));
    }
};

// Supplies main() with an application object, which the widgets need, and runs the private slots
// of the class as tests.
QTEST_MAIN(VoucherEditorViewTest)
#include "tst_VoucherEditorView.moc"
