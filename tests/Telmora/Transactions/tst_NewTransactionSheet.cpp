/*
 * Drives the new-transaction sheet and the posting preview window through their widgets and checks
 * what they show, what the view model holds and what the fake services received. Qt Test runs init
 * before a test function, or before a single data row of one, so a run starts with fresh fakes, a
 * manual clock and a new view model. A test then opens a sheet with showSheet, or a dialog with
 * present, and steers it with click, choose and typeInto. The inputs live in the view model and
 * not in the sheet, so a test can drop one sheet and open another on the same state. Posting goes
 * to a fake whose gate holds a request in flight and whose failure makes it fail.
 */
#include "Telmora/Shell/Appearance.h"
#include "Telmora/Shell/DateField.h"
#include "Telmora/Shell/RootView.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Transactions/CustomerPickerSheet.h"
#include "Telmora/Transactions/NewTransactionFormStep.h"
#include "Telmora/Transactions/NewTransactionPreviewStep.h"
#include "Telmora/Transactions/NewTransactionSheet.h"
#include "Telmora/Transactions/NewTransactionSuccessStep.h"
#include "Telmora/Transactions/PostingPreviewWindow.h"
#include "Telmora/Transactions/VatImpactNotice.h"
#include "Telmora/Transactions/VoucherEditorView.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"
#include "TelmoraCore/Posting/Categories.h"
#include "TelmoraCore/Transactions/PostingPreviewMode.h"

#include "support/FakeCustomerRepository.h"
#include "support/Screenshots.h"
#include "support/ShellFakes.h"
#include "support/TransactionFakes.h"
#include "support/WidgetDriving.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <functional>

namespace {

using VM = NewTransactionViewModel;

// What the test does to the form before and as the one action it counts.
using FormAction = std::function<void(NewTransactionFormStep&, VM&)>;

// Expected texts are looked up by key in the same catalogue as the interface, so a reworded string
// does not break a comparison; a wrong key in the interface does.
QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }
// Written by the formatter the sheet's amounts are compared with, down to its non-breaking spaces,
// so a plain space typed into an expected string would not match.
QString kr(double value) { return Money::formatCurrency(value, QStringLiteral("SEK")); }

// Joins the first three columns of a row with bars, giving account, debit and credit, as in
// "5420|100,00|—". It reads the model and not the painted cells, so rows scrolled out of sight are
// included.
QStringList tableRows(const QTableView* table) {
    QStringList rows;
    const QAbstractItemModel* model = table->model();
    for (int r = 0; r < model->rowCount(); ++r)
        rows << model->index(r, 0).data().toString() + u'|' + model->index(r, 1).data().toString() + u'|' +
                    model->index(r, 2).data().toString();
    return rows;
}

// The contrast of text in `text` (over `background` where it is see-through) against the
// background, as the accessibility guidelines measure it: 1 (none) to 21.
double contrastRatio(const QColor& text, const QColor& background) {
    // Mixes the text into the background by the text's alpha: black at alpha 0.4 over white gives
    // 0 * 0.4 + 1 * 0.6 = 0.6. Opaque text passes through unchanged.
    const auto blend = [&](double front, double back) { return front * text.alphaF() + back * (1 - text.alphaF()); };
    const auto luminance = [](double r, double g, double b) {
        // Undoes the sRGB curve, since luminance adds up in linear light and not in the stored
        // channel values. Channels run from 0 to 1 here, not to 255.
        const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        // The weights add up to 1, so white comes out as 1 and black as 0.
        return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const double shown = luminance(blend(text.redF(), background.redF()), blend(text.greenF(), background.greenF()),
                                   blend(text.blueF(), background.blueF()));
    // The background is taken as opaque; its own alpha is not looked at.
    const double behind = luminance(background.redF(), background.greenF(), background.blueF());
    // The lighter of the two goes on top, so dark on light and light on dark measure the same.
    // Black on white gives 1.05 / 0.05 = 21, equal colours give 1, and the 0.05 keeps the divisor
    // above zero.
    return (std::max(shown, behind) + 0.05) / (std::min(shown, behind) + 0.05);
}

// Lists the entries in display order, with the leading "none" entry, so a comparison also catches
// a wrong order.
QStringList comboTexts(const QComboBox* picker) {
    QStringList texts;
    for (int i = 0; i < picker->count(); ++i)
        texts << picker->itemText(i);
    return texts;
}

} // namespace

// Lets a FormAction travel in a QVariant, which addColumn and QFETCH need for the columns of
// aFormActionNotifiesOnce. The macro specialises a Qt template, so it has to stand outside the
// unnamed namespace.
Q_DECLARE_METATYPE(FormAction)

// The new-transaction sheet and the preview window, driven as a user would.
class NewTransactionSheetTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeEnvironment> m_env;
    // The fakes are shared with the view model, so a test can change their answers and read their
    // records while a sheet is open.
    std::shared_ptr<FakePosting> m_posting;
    std::shared_ptr<CountingBusinesses> m_businesses;
    std::shared_ptr<FakeCustomerRepository> m_customers;
    std::shared_ptr<FakeRecurring> m_recurring;
    // The view model's idea of now; moving it lets a test pass midnight without waiting.
    std::shared_ptr<ManualClock> m_clock;
    // Outlives the sheets shown over it, which is what carries inputs from one opening to the
    // next.
    std::unique_ptr<VM> m_vm;
    // Declared last and so destroyed first, before the view model and the environment it was built
    // on.
    std::unique_ptr<NewTransactionSheet> m_sheet;

    // Replaces the open sheet, if there is one. References from an earlier call dangle after this,
    // so a test that opens a second sheet must go on with the new reference.
    NewTransactionSheet& showSheet(std::optional<RecurringTemplate> recurringTemplate = std::nullopt) {
        // The new sheet is built before the assignment destroys the old one, so for a moment both
        // stand on the same view model.
        m_sheet = std::make_unique<NewTransactionSheet>(*m_env->environment, m_vm.get(), std::move(recurringTemplate));
        // A fixed size, so that screenshots compare and aLongCustomerNameWidensNothing can measure
        // against 760.
        m_sheet->resize(760, 680);
        m_sheet->show();
        // Lets the show and layout events through, since visibility and geometry are only settled
        // after them.
        QCoreApplication::processEvents();
        return *m_sheet;
    }

    // A software purchase of 125 kr typed into the form.
    void enterPurchase() {
        // Needs an open sheet. The date is left alone, so a test that wants another day types it
        // afterwards.
        NewTransactionSheet& s = *m_sheet;
        // Segment 1 is money out, segment 0 money in. The direction comes before the category
        // because changing the direction empties the category.
        click(s.formStep()->directionSegments()[1]);
        choose(s.formStep()->categoryPicker(), QStringLiteral("software"));
        // The amount is gross: with 25 % VAT inside it, 125 splits into 100 net and 25 VAT, the
        // figures the preview checks rely on.
        typeInto(s.formStep()->amountField(), QStringLiteral("125"));
        typeInto(s.formStep()->descriptionField(), QStringLiteral("Figma"));
    }

    // The edited row booked on the account with that number.
    int lineFor(const QList<EditableManualLine>& lines, const QString& number) const {
        // Lines refer to accounts by id while the tests speak of account numbers, so the number is
        // first resolved through the chart. Only the ids are read, so a list copied before an edit
        // still gives the right row, as long as the rows keep their order.
        for (const Account& account : m_vm->accounts())
            if (account.accountNumber == number)
                for (int i = 0; i < lines.size(); ++i)
                    if (lines[i].accountID == account.id)
                        return i;
        // Aborts the whole run. QVERIFY cannot be used here, because on failure it returns without
        // a value and this function has to return a row.
        qFatal("no line on %s", qPrintable(number));
    }

private slots:
    // Runs before each test function and each data row. Tests that need another environment, such
    // as a signed-out one, replace m_env before they open a sheet.
    void init() {
        m_env = std::make_unique<FakeEnvironment>();
        // The owner's business is the one the sample chart belongs to.
        m_env->businesses->answers = {sampleBusiness()};
        m_env->startSignedIn();
        m_posting = std::make_shared<FakePosting>();
        m_businesses = std::make_shared<CountingBusinesses>();
        m_customers = std::make_shared<FakeCustomerRepository>();
        // The same sample customers the preview mode uses, so the picker has a list to show and to
        // choose from.
        m_customers->customers = PostingPreviewMode::customers();
        m_recurring = std::make_shared<FakeRecurring>();
        // Noon UTC is 13:00 in Stockholm, so 4 March is the day in both zones and the default date
        // does not hang on the conversion.
        m_clock = clockAt(QDateTime(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC));
        m_vm = std::make_unique<VM>(m_posting, m_businesses, m_customers, m_recurring, m_clock,
                                    QTimeZone("Europe/Stockholm"));
    }
    // Takes things down against the order of use: the sheet works on the view model through a
    // plain pointer, and on the environment, so it has to go before both.
    void cleanup() {
        m_sheet.reset();
        m_vm.reset();
        m_env.reset();
    }

    // Follows one purchase through the three steps: form, preview with edited lines, the VAT
    // question, posting, success and back to an empty form. The stages build on each other, so a
    // block moved or removed changes what the later ones start from.
    void walksFromEventToSuccess() {
        NewTransactionSheet& s = showSheet();
        QCOMPARE(m_businesses->accountLoads, 1); // the start task loaded the reference data
        QCOMPARE(s.step(), NewTransactionSheet::Step::form);
        QCOMPARE(s.stepLabel()->text(), text("posting.step.details"));
        QVERIFY(!s.previewButton()->isEnabled()); // no category yet
        // The default day comes from the manual clock and not from the machine the test runs on.
        QCOMPARE(s.formStep()->dateField()->date(), QDate(2026, 3, 4));

        enterPurchase();
        QCOMPARE(m_vm->categoryID(), std::optional<QString>("software"));
        QCOMPARE(m_vm->amountText(), QString("125"));
        QCOMPARE(m_vm->descriptionText(), QString("Figma"));
        QVERIFY(s.isShown(s.formStep()->categoryNote())); // the category's hint
        // A purchase names its other party in a free text field; the customer row takes that place
        // only for sales.
        QVERIFY(s.isShown(s.formStep()->counterpartyField()));
        QVERIFY(!s.isShown(s.formStep()->customerRow()));
        saveScreenshot(&s, "sheet-1-event");

        click(s.previewButton());
        QCOMPARE(s.step(), NewTransactionSheet::Step::preview);
        QCOMPARE(s.stepLabel()->text(), text("posting.step.preview"));
        // The 125 is split into 100 of cost on 5420 and 25 of VAT on 2641, both debit, against 125
        // credit on 1930. The dash stands for the empty side of a line.
        QCOMPARE(tableRows(s.previewStep()->linesTable()),
                 QStringList({"5420|100,00|—", "2641|25,00|—", "1930|—|125,00"}));
        // The height follows the number of lines: three rows give 3 * 36 + 40 = 148 pixels.
        QCOMPARE(s.previewStep()->linesTable()->height(), 3 * 36 + 40);
        QCOMPARE(s.previewStep()->badgeTitle()->text(), text("posting.balanced"));
        QCOMPARE(s.previewStep()->badgeTotals()->text(), kr(125) + " / " + kr(125));
        const QList<QPair<QString, QString>> totals = s.previewStep()->totals();
        // The order is fixed, as the checks below go by index: net at 2, VAT at 3, the amount at
        // 4. A sixth entry would shift them.
        QCOMPARE(totals.size(), 5); // no non-deductible VAT
        QCOMPARE(totals[0], qMakePair(text("posting.totalDebit"), kr(125)));
        QCOMPARE(totals[2], qMakePair(text("posting.netAmount"), kr(100)));
        QCOMPARE(totals[3], qMakePair(text("posting.vatAmount"), kr(25)));
        QCOMPARE(totals[4], qMakePair(text("posting.amount"), kr(125)));
        QCOMPARE(s.previewStep()->explanationHeadline()->text(), m_vm->preview()->explanation().headline);
        QCOMPARE(s.previewStep()->explanationDetails(), m_vm->preview()->explanation().details);
        QVERIFY(s.isShown(s.previewStep()->boxesBlock()));
        // Expected rows are rebuilt from the prepared posting, so this checks how the boxes are
        // written out and not which boxes the posting picked.
        QStringList boxes;
        for (const PreparedPosting::Box& box : m_vm->preview()->boxes)
            boxes << L10n::format("posting.box", {box.box}) + ' ' + box.label + " | " + kr(box.amount);
        QCOMPARE(s.previewStep()->boxRows(), boxes);
        // Built from the prepared posting in the same way, but with the Swedish lead-in spelled
        // out here, so rewording it has to be done in both places.
        QStringList alternatives;
        for (const PreparedPosting::Alternative& alternative : m_vm->preview()->alternatives)
            alternatives << "Alternativ: " + alternative.code + " – " + alternative.name;
        QCOMPARE(s.previewStep()->alternativeLines(), alternatives);
        QVERIFY(s.postButton()->isEnabled());
        QVERIFY(!s.isShown(s.previewStep()->staleWarning()));
        saveScreenshot(&s, "sheet-2-preview");

        // Edit the lines so that the VAT changes: 105 on the cost, 20 of VAT.
        click(s.previewStep()->editLinesButton());
        // The one button has two roles: it starts the editing and from then on offers to reset the
        // lines.
        QVERIFY(m_vm->isEditingLines());
        QCOMPARE(s.previewStep()->editLinesButton()->text(), text("posting.lines.reset"));
        VoucherEditorView* editor = s.previewStep()->lineEditor();
        QVERIFY(editor && s.isShown(editor));
        QCOMPARE(editor->rowCount(), 3);
        QVERIFY(!s.previewStep()->vatImpactNotice()); // nothing changed yet
        // A copy from before the edits, used only to find rows by account; the typed values are
        // read from the view model again.
        const QList<EditableManualLine> lines = m_vm->editableLines();
        // After the first field the debits are 105 + 25 = 130 against 125; the second brings them
        // to 105 + 20 = 125. The lines balance again, but with 5 less VAT than was prepared.
        typeInto(editor->debitField(lineFor(lines, "5420")), QStringLiteral("105"));
        typeInto(editor->debitField(lineFor(lines, "2641")), QStringLiteral("20"));
        QCOMPARE(m_vm->editableLines()[lineFor(lines, "5420")].debitText, QString("105"));
        QVERIFY(m_vm->vatImpact() && m_vm->vatImpact()->changed);
        QVERIFY(!s.postButton()->isEnabled()); // the change is not acknowledged yet
        QVERIFY(s.isShown(s.previewStep()->linesError()));
        // The sums agree at 125 on both sides, yet the title says not balanced: an unacknowledged
        // VAT change counts as an error of the lines and also keeps Post off.
        QCOMPARE(s.previewStep()->badgeTitle()->text(), text("posting.notBalanced"));
        QCOMPARE(s.previewStep()->badgeTotals()->text(), kr(125) + " / " + kr(125)); // the typed sums
        // Fetched only now, because the notice did not exist before the VAT differed.
        VatImpactNotice* notice = s.previewStep()->vatImpactNotice();
        QVERIFY(notice && s.isShown(notice));
        // The tick is what turns the edited lines into valid ones: the error goes, Post comes on
        // and the totals switch to the edited figures.
        click(notice->acknowledgeToggle());
        QVERIFY(m_vm->acknowledgesVatImpact());
        QVERIFY(s.postButton()->isEnabled());
        QVERIFY(!s.isShown(s.previewStep()->linesError()));
        QCOMPARE(s.previewStep()->badgeTitle()->text(), text("posting.balanced"));
        QCOMPARE(s.previewStep()->totals()[3], qMakePair(text("posting.vatAmount"), kr(20)));
        // Net is derived from the edited lines: 125 - 20 = 105.
        QCOMPARE(s.previewStep()->totals()[2], qMakePair(text("posting.netAmount"), kr(105)));
        saveScreenshot(&s, "sheet-3-edited-lines");
        saveScreenshot(s.previewStep()->linesTable()->parentWidget(), "sheet-3-edited-lines-whole-step");

        // Unbalanced lines: the badge says so and the totals fall back to the prepared figures.
        typeInto(editor->creditField(lineFor(lines, "1930")), QStringLiteral("130"));
        QCOMPARE(s.previewStep()->badgeTitle()->text(), text("posting.notBalanced"));
        QCOMPARE(s.previewStep()->badgeTotals()->text(), kr(125) + " / " + kr(130));
        // Shows the prepared 25 and not the typed 20, although the VAT line itself was not touched
        // by this edit.
        QCOMPARE(s.previewStep()->totals()[3], qMakePair(text("posting.vatAmount"), kr(25)));
        QVERIFY(s.isShown(s.previewStep()->linesError()));
        QCOMPARE(s.previewStep()->linesError()->text(), *m_vm->linesErrorMessage());
        QVERIFY(!s.postButton()->isEnabled());
        typeInto(editor->creditField(lineFor(lines, "1930")), QStringLiteral("125"));
        // Balancing the lines is enough; the earlier acknowledgement still holds and no second
        // tick is needed.
        QVERIFY(s.postButton()->isEnabled());

        // Post asks first; cancelling only closes the question.
        click(s.postButton());
        // The click returns with the question still open, so the test can look at the box and
        // press its buttons itself.
        QVERIFY(s.isConfirmingVatImpact());
        QMessageBox* question = s.vatImpactConfirmation();
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), text("posting.vatImpact.confirmTitle"));
        QCOMPARE(question->text(), text("posting.vatImpact.confirmTitle"));
        // The text strings the reasons together with spaces and ends with the VAT total, all taken
        // from the view model's current impact.
        QCOMPARE(question->informativeText(), m_vm->vatImpact()->reasons.join(' ') + ' ' +
                                                  text("posting.vatImpact.total") + ": " + kr(m_vm->vatImpact()->vatAmount));
        saveScreenshot(question, "sheet-4-vat-confirmation");
        // The buttons are told apart by role and not by position, since the order in a message box
        // differs between platforms. Whatever is not destructive is taken for cancel.
        QAbstractButton* cancel = nullptr;
        QAbstractButton* confirm = nullptr;
        for (QAbstractButton* b : question->buttons())
            (question->buttonRole(b) == QMessageBox::DestructiveRole ? confirm : cancel) = b;
        QVERIFY(cancel && confirm);
        QCOMPARE(confirm->text(), text("posting.vatImpact.confirmAction"));
        cancel->click();
        QVERIFY(!s.isConfirmingVatImpact());
        // Nothing may reach the posting service before the question is confirmed.
        QCOMPARE(m_posting->requests.size(), 0);

        click(s.postButton());
        // The second click opens a question of its own, so the pointer is fetched again instead of
        // reusing the one that was cancelled.
        question = s.vatImpactConfirmation();
        QVERIFY(question);
        for (QAbstractButton* b : question->buttons())
            if (question->buttonRole(b) == QMessageBox::DestructiveRole)
                b->click();
        // While its gate is open the fake answers at once, so the request and the success step can
        // be checked without waiting.
        QCOMPARE(m_posting->requests.size(), 1);
        const PostingRequest& sent = m_posting->requests[0];
        // The request carries the edited VAT of 20 and not the prepared 25, while the gross stays
        // at 125.
        QCOMPARE(sent.vatAmount, 20.0);
        QCOMPARE(sent.grossAmount, 125.0);
        QCOMPARE(sent.lines.size(), 3);

        QCOMPARE(s.step(), NewTransactionSheet::Step::success);
        QCOMPARE(s.stepLabel()->text(), text("posting.success"));
        QCOMPARE(s.successStep()->voucherLabel()->text(), QString("Verifikation A7"));
        QVERIFY(!s.isShown(s.successStep()->successWarning()));
        QVERIFY(s.isShown(s.anotherButton()) && s.isShown(s.doneButton()));
        saveScreenshot(&s, "sheet-5-success");

        // Connected just before Done, so it counts only what that click causes.
        QSignalSpy dismissed(&s, &NewTransactionSheet::dismissRequested);
        click(s.doneButton());
        QCOMPARE(dismissed.count(), 1);
        // Done asks to be dismissed and also resets the view model, so the next opening starts
        // empty. Cancelling the form, by contrast, keeps the inputs.
        QCOMPARE(s.step(), NewTransactionSheet::Step::form);
        QCOMPARE(m_vm->direction(), MoneyDirection::moneyOut);
        QCOMPARE(m_vm->amountText(), QString());
        QCOMPARE(s.formStep()->amountField()->text(), QString());
    }

    // Checks which buttons belong to which phase and what Return and Escape do in it. The keys are
    // sent as key events, so they take the same route through the default button as a user's.
    void footerFollowsThePhase() {
        NewTransactionSheet& s = showSheet();
        enterPurchase();
        // Return presses the default button, so this has to change along with the step.
        QCOMPARE(s.defaultButton(), s.previewButton());
        QSignalSpy dismissed(&s, &NewTransactionSheet::dismissRequested);

        // Return prepares; in the preview Escape does nothing and Return posts.
        QTest::keyClick(s.formStep()->amountField(), Qt::Key_Return);
        QCOMPARE(s.step(), NewTransactionSheet::Step::preview);
        QVERIFY(s.isShown(s.backButton()) && s.isShown(s.cancelPreviewButton()) && s.isShown(s.postButton()));
        QVERIFY(!s.isShown(s.previewButton()) && !s.isShown(s.cancelFormButton()));
        QTest::keyClick(&s, Qt::Key_Escape);
        // Still zero: leaving the preview takes one of its own buttons.
        QCOMPARE(dismissed.count(), 0);

        // A changed input makes the preview stale: Post is off and the warning is last.
        m_vm->setAmountText(QStringLiteral("125,00"));
        // "125,00" is the same sum as "125" and still makes the preview stale: a change to the
        // input as typed is enough. Putting the old text back clears the warning without preparing
        // again.
        QVERIFY(s.isShown(s.previewStep()->staleWarning()));
        QCOMPARE(s.previewStep()->staleWarning()->text(), text("posting.stale"));
        QVERIFY(!s.postButton()->isEnabled());
        m_vm->setAmountText(QStringLiteral("125"));
        QVERIFY(s.postButton()->isEnabled());

        // A held posting shows only the inactive Posting button and the busy indicator.
        m_posting->gate.close();
        // With the gate closed the request stays in flight, which holds the sheet in its busy
        // phase long enough to look at it.
        QTest::keyClick(&s, Qt::Key_Return);
        QVERIFY(m_vm->isBusy());
        // Back and Post are hidden and not just disabled, so there is nothing to start a second
        // posting with or to leave by.
        QVERIFY(s.isShown(s.postingButton()) && !s.postingButton()->isEnabled());
        QVERIFY(!s.isShown(s.backButton()) && !s.isShown(s.postButton()));
        QVERIFY(s.isShown(s.busyIndicator()));
        m_posting->gate.open();
        // The held posting resumes once the gate opens, so the step is waited for instead of
        // checked at once.
        QTRY_COMPARE(s.step(), NewTransactionSheet::Step::success);
        QVERIFY(!s.isShown(s.busyIndicator()));

        // Another keeps the direction, the account and the date.
        click(s.anotherButton());
        QCOMPARE(s.step(), NewTransactionSheet::Step::form);
        // Another resets the form in place; the sheet stays open and does not ask to be dismissed.
        QCOMPARE(dismissed.count(), 0);
        QVERIFY(s.formStep()->directionSegments()[1]->isChecked());
        // Entry 0 is the empty choice: unlike the direction, the category is not carried over to
        // the next event.
        QCOMPARE(s.formStep()->categoryPicker()->currentIndex(), 0);

        // In the form Escape cancels; cancelling keeps the inputs, and the next opening
        // shows them again.
        typeInto(s.formStep()->amountField(), QStringLiteral("40"));
        QTest::keyClick(s.formStep()->amountField(), Qt::Key_Escape);
        QCOMPARE(dismissed.count(), 1);
        QCOMPARE(m_vm->amountText(), QString("40"));
        // This destroys the first sheet, so s may not be used below. The 40 appears again because
        // the new sheet fills its fields from the view model.
        NewTransactionSheet& reopened = showSheet();
        QCOMPARE(reopened.formStep()->amountField()->text(), QString("40"));
        QVERIFY(reopened.formStep()->directionSegments()[1]->isChecked());
        QCOMPARE(m_businesses->accountLoads, 1); // already loaded for this business

        // Return in the success step is Done.
        choose(reopened.formStep()->categoryPicker(), QStringLiteral("software"));
        // The amount of 40 is still in place, so a category is enough to prepare. Return is
        // pressed three times in all: it prepares, posts and finishes.
        QTest::keyClick(reopened.formStep()->amountField(), Qt::Key_Return);
        QTest::keyClick(&reopened, Qt::Key_Return);
        QCOMPARE(reopened.step(), NewTransactionSheet::Step::success);
        // Created after the posting, so the count of one belongs to the last Return alone.
        QSignalSpy done(&reopened, &NewTransactionSheet::dismissRequested);
        QTest::keyClick(&reopened, Qt::Key_Return);
        QCOMPARE(done.count(), 1);
        QCOMPARE(reopened.step(), NewTransactionSheet::Step::form);
    }

    // Without a business there are no accounts to load, and a template can only be kept, not
    // applied.
    void templateWithoutBusinessLoadsNothing() {
        // Replaces the signed-in environment from init, which is possible here because no sheet
        // has been built on it yet.
        m_env = std::make_unique<FakeEnvironment>();
        m_env->startSignedOut();
        const RecurringTemplate rent = sampleTemplates().at(0);
        NewTransactionSheet& s = showSheet(rent);
        // The view model's own fakes are still there to be asked; the zero shows that the sheet
        // did not ask them.
        QCOMPARE(m_businesses->accountLoads, 0);
        QCOMPARE(m_vm->recurringTemplate(), std::optional<RecurringTemplate>(rent));
        QVERIFY(!m_vm->recurring()); // waits for reference data
        // No business: Preview does nothing.
        choose(s.formStep()->categoryPicker(), QStringLiteral("software"));
        click(s.previewButton());
        // Still plain editing: no preview, and no failure phase either.
        QCOMPARE(m_vm->phase(), VM::Phase(VM::Editing{}));
    }

    // The line editor's message writes amounts as the owner reads them.
    void unbalancedLinesNameSwedishAmounts() {
        NewTransactionSheet& s = showSheet();
        enterPurchase();
        // Replaces the 125 that enterPurchase typed, so the two sides of the voucher start at 25
        // 000 each.
        typeInto(s.formStep()->amountField(), QStringLiteral("25000"));
        click(s.previewButton());
        click(s.previewStep()->editLinesButton());
        const QList<EditableManualLine> lines = m_vm->editableLines();
        // Lowers only the credit side, which leaves 25 000 debit against 24 000 credit and makes
        // the message name both sums.
        typeInto(s.previewStep()->lineEditor()->creditField(lineFor(lines, "1930")), QStringLiteral("24000"));
        QVERIFY(s.isShown(s.previewStep()->linesError()));
        QCOMPARE(s.previewStep()->linesError()->text(), QStringLiteral("Verifikationen balanserar inte: debet ") + kr(25000) +
                                             QStringLiteral(" mot kredit ") + kr(24000));
        // Spells out the non-breaking spaces, between the thousands and before the unit. The
        // comparison above could not catch a wrong space, because both sides of it come from the
        // same formatter.
        QVERIFY(s.previewStep()->linesError()->text().contains(QStringLiteral("25\u00a0000,00\u00a0kr")));
    }

    // The sample business's fiscal year is 2026; what is typed is kept as typed, and a day
    // outside that year posts once the preview has said so.
    void aTypedDateOutsideTheFiscalYearPostsWithANotice_data() {
        // Qt Test pairs this function with the one of the same name without _data and runs that
        // once for each row.
        QTest::addColumn<QString>("typed");
        QTest::newRow("years before") << "1999-01-01";
        QTest::newRow("the next year") << "2027-03-15";
        // The nearest day outside the year, which catches a comparison that is off by one at the
        // start.
        QTest::newRow("the day before") << "2025-12-31";
    }
    void aTypedDateOutsideTheFiscalYearPostsWithANotice() {
        QFETCH(QString, typed);
        NewTransactionSheet& s = showSheet();
        enterPurchase();
        // Typed into the line edit and not set as a date, so that the raw text takes the way a
        // user's input does.
        typeInto(s.formStep()->dateField()->lineEdit(), typed);
        click(s.previewButton());
        QCOMPARE(s.step(), NewTransactionSheet::Step::preview);
        QVERIFY(s.isShown(s.previewStep()->dateNotice()));
        // The two bounds in the message are the first and last day of the sample business's fiscal
        // year, written out so that a wrong year shows.
        QCOMPARE(s.previewStep()->dateNotice()->text(), L10n::format("posting.notice.dateOutsideFiscalYear",
                                                      {TelmoraDate::displayString(typed), "2026-01-01", "2026-12-31"}));
        QVERIFY(s.previewStep()->voucherDateLabel()->text().contains(typed));
        if (typed == QLatin1String("2027-03-15"))
            saveScreenshot(&s, "sheet-date-outside-fiscal-year");
        click(s.postButton());
        QCOMPARE(m_posting->requests.size(), 1);
        // The notice informs and does not correct: the request carries the typed day, not the
        // nearest one inside the year.
        QCOMPARE(m_posting->requests[0].date, typed);
    }

    void aDateThatCannotBePostedIsRefusedNotMoved_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        // Written like a date, but February has no 30th day.
        QTest::newRow("not a day") << "2026-02-30" << text("posting.error.invalidDate");
        // 5 March exists, yet the form without leading zeros is refused and not completed to
        // 2026-03-05.
        QTest::newRow("no leading zeros") << "2026-3-5" << text("posting.error.invalidDate");
        // A real day, written correctly, but one day too early, so it gets the range message and
        // not the one for invalid dates.
        QTest::newRow("before 1900") << "1899-12-31" << text("posting.error.dateOutOfRange");
    }
    void aDateThatCannotBePostedIsRefusedNotMoved() {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        NewTransactionSheet& s = showSheet();
        enterPurchase();
        typeInto(s.formStep()->dateField()->lineEdit(), typed);
        // The view model takes the text over unchecked; it is judged only when the preview is
        // asked for.
        QCOMPARE(m_vm->date(), typed);
        click(s.previewButton());
        QCOMPARE(s.step(), NewTransactionSheet::Step::form);
        QVERIFY(s.isShown(s.formStep()->formFailure()));
        QCOMPARE(s.formStep()->formFailure()->text(), message);
        // Field and view model both still hold the typed text, so the user can mend it in place.
        QCOMPARE(s.formStep()->dateField()->text(), typed);
        QCOMPARE(m_vm->date(), typed);
        QVERIFY(m_posting->requests.isEmpty());
    }

    // After a refused date and Avbryt, the next event opens without the old red text; one left
    // open past midnight opens on the new day.
    void theNextEventOpensWithoutTheLastMessageOnToday() {
        NewTransactionSheet& s = showSheet();
        enterPurchase();
        typeInto(s.formStep()->dateField()->lineEdit(), QStringLiteral("2026-02-30"));
        click(s.previewButton());
        QVERIFY(s.isShown(s.formStep()->formFailure()));
        // The sheet is cancelled with its message still showing, which is the state the next
        // opening must not inherit. After the reset below s is gone, and the test goes on through
        // m_sheet.
        click(s.cancelFormButton());
        m_sheet.reset();

        showSheet();
        QVERIFY(!m_sheet->isShown(m_sheet->formStep()->formFailure()));
        QCOMPARE(m_vm->amountText(), QString("125")); // cancelling kept the inputs
        // Gives the date a value the user chose. That sets it apart from the default day, which
        // moves with the clock.
        typeInto(m_sheet->formStep()->dateField()->lineEdit(), QStringLiteral("2026-03-05"));
        click(m_sheet->previewButton());
        QCOMPARE(m_sheet->step(), NewTransactionSheet::Step::preview);
        click(m_sheet->postButton());
        click(m_sheet->doneButton());
        m_sheet.reset();
        m_clock->set(QDateTime(QDate(2026, 3, 8), QTime(23, 30), Qt::UTC)); // 00:30 on the 9th
        showSheet();
        // Done emptied the amount but leaves the date, and a chosen date does not move on when the
        // clock passes midnight.
        QCOMPARE(m_sheet->formStep()->dateField()->text(), QString("2026-03-05")); // the user's own day stays
        // The sheet has to go first, as it still points to the view model that is replaced next.
        m_sheet.reset();

        // The default day follows the clock.
        m_vm = std::make_unique<VM>(m_posting, m_businesses, m_customers, m_recurring, m_clock,
                                    QTimeZone("Europe/Stockholm"));
        // 23:30 UTC on the 8th is 00:30 in Stockholm, which is one hour ahead in March before
        // summer time. Reading the day in UTC would give the 8th.
        QCOMPARE(m_vm->date(), QString("2026-03-09"));
        m_clock->set(QDateTime(QDate(2026, 3, 9), QTime(23, 30), Qt::UTC));
        // The view model was made on the 9th and its date was never touched, so opening a sheet on
        // it a day later moves the default on to the 10th.
        showSheet();
        QCOMPARE(m_sheet->formStep()->dateField()->text(), QString("2026-03-10"));
    }

    void thePreviewShowsTheVouchersDate_data() {
        QTest::addColumn<QString>("typed");
        // The first and last day belong to the year as much as one in the middle, so the rows
        // cover both ends.
        QTest::newRow("first day") << "2026-01-01";
        QTest::newRow("last day") << "2026-12-31";
        QTest::newRow("inside") << "2026-03-15";
    }
    void thePreviewShowsTheVouchersDate() {
        QFETCH(QString, typed);
        NewTransactionSheet& s = showSheet();
        enterPurchase();
        typeInto(s.formStep()->dateField()->lineEdit(), typed);
        click(s.previewButton());
        QCOMPARE(s.step(), NewTransactionSheet::Step::preview);
        QVERIFY(s.isShown(s.previewStep()->voucherDateLabel()));
        // Prints the label's real text on failure, as a bare "contains" check would only report
        // false.
        QVERIFY2(s.previewStep()->voucherDateLabel()->text().contains(typed), qPrintable(s.previewStep()->voucherDateLabel()->text()));
        // The label holds the day twice over: as it was typed and in the form displayString gives
        // it.
        QVERIFY(s.previewStep()->voucherDateLabel()->text().contains(TelmoraDate::displayString(typed)));
        click(s.postButton());
        QCOMPARE(m_posting->requests.size(), 1);
        QCOMPARE(m_posting->requests[0].date, typed);
    }

    void aPickedDayIsWrittenAsTheDate() {
        NewTransactionSheet& s = showSheet();
        click(s.formStep()->dateField()->calendarButton());
        QCalendarWidget* calendar = s.formStep()->dateField()->calendar();
        // The popup becomes visible only after events have run, so this waits instead of checking
        // once.
        QTRY_VERIFY(calendar->isVisible());
        // The calendar opens on the day that is in the form.
        QCOMPARE(calendar->selectedDate(), QDate(2026, 3, 4));
        QCOMPARE(calendar->locale().language(), QLocale::Swedish);
        // Selecting a day from code does not emit clicked, so the signal a mouse click would bring
        // is sent by hand. It is the signal that closes the popup and writes the date.
        calendar->setSelectedDate(QDate(2026, 4, 30));
        emit calendar->clicked(QDate(2026, 4, 30));
        QTRY_VERIFY(!calendar->isVisible());
        // The picked day reaches the view model in the same written form as a typed one.
        QCOMPARE(m_vm->date(), QStringLiteral("2026-04-30"));
        QCOMPARE(s.formStep()->dateField()->text(), QStringLiteral("2026-04-30"));
    }

    // In a low window a failure under the form's or the preview's fold is scrolled into view.
    void aFailureBelowTheFoldIsScrolledIntoView() {
        NewTransactionSheet& s = showSheet();
        // At 420 pixels the steps no longer fit, so their failure texts start outside the visible
        // part. The events then settle the new layout.
        s.resize(760, 420);
        QCoreApplication::processEvents();
        // Climbs from the widget to the nearest ancestor that is the viewport of a scroll area and
        // asks whether the whole widget lies inside it. In a viewport 300 high, a label from 290
        // to 310 does not count. Without a scroll area around it the answer is false.
        const auto inView = [](const QWidget* widget) {
            for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget())
                if (const auto* area = qobject_cast<const QScrollArea*>(parent->parentWidget());
                    area && area->viewport() == parent)
                    return parent->rect().contains(QRect(widget->mapTo(parent, QPoint(0, 0)), widget->size()));
            return false;
        };
        choose(s.formStep()->categoryPicker(), QStringLiteral("software"));
        // There is a category but no amount, which makes preparing fail and puts the message under
        // the form.
        click(s.previewButton());
        QVERIFY(s.isShown(s.formStep()->formFailure()));
        // The scrolling may come after the message itself, once the layout knows the label's
        // place, so this waits for it.
        QTRY_VERIFY(inView(s.formStep()->formFailure()));

        typeInto(s.formStep()->amountField(), QStringLiteral("125"));
        click(s.previewButton());
        QCOMPARE(s.step(), NewTransactionSheet::Step::preview);
        // Makes the fake refuse the posting with a server error, which has to show up under the
        // preview and not in the form.
        m_posting->failure = std::make_exception_ptr(TelmoraError::server(503));
        click(s.postButton());
        QVERIFY(s.isShown(s.previewStep()->previewFailure()));
        QTRY_VERIFY(inView(s.previewStep()->previewFailure()));
    }

    void failuresStayInTheirStep() {
        NewTransactionSheet& s = showSheet();
        choose(s.formStep()->categoryPicker(), QStringLiteral("software"));
        // A category and no amount: Preview is on, and preparing fails in the form.
        click(s.previewButton());
        // Preparing failed, so there is no preview to go to, and the message stands beside the
        // inputs that caused it.
        QCOMPARE(s.step(), NewTransactionSheet::Step::form);
        QVERIFY(s.isShown(s.formStep()->formFailure()));
        QCOMPARE(s.formStep()->formFailure()->text(), text("posting.error.enterAmount"));
        QCOMPARE(s.stepLabel()->text(), text("posting.step.details"));
        saveScreenshot(&s, "sheet-form-failure");

        typeInto(s.formStep()->amountField(), QStringLiteral("125"));
        click(s.previewButton());
        // A successful preparation also clears the message of the failed one.
        QVERIFY(!s.isShown(s.formStep()->formFailure()));
        m_posting->failure = std::make_exception_ptr(TelmoraError::server(503));
        click(s.postButton());
        // A failed posting returns to the preview with the prepared lines intact, ready for
        // another try.
        QCOMPARE(s.step(), NewTransactionSheet::Step::preview);
        QCOMPARE(s.stepLabel()->text(), text("posting.step.preview"));
        QVERIFY(s.isShown(s.previewStep()->previewFailure()));
        QCOMPARE(s.previewStep()->previewFailure()->text(), *m_vm->failureMessage());
        QVERIFY(s.postButton()->isEnabled()); // a failed posting may be retried
        saveScreenshot(&s, "sheet-post-failure");

        // The retry succeeds, with a warning that the customer link failed.
        m_posting->failure.reset();
        // A warning is not a failure: the voucher is booked and only the link to the customer is
        // reported as missing.
        m_posting->linkWarning = text("posting.warning.customerLink");
        click(s.postButton());
        // The refused attempt was recorded too, so the retry makes two requests.
        QCOMPARE(m_posting->requests.size(), 2);
        QCOMPARE(s.step(), NewTransactionSheet::Step::success);
        QVERIFY(s.isShown(s.successStep()->successWarning()));
        QCOMPARE(s.successStep()->successWarning()->text(), text("posting.warning.customerLink"));
        QCOMPARE(s.successStep()->successWarning()->colour(), Style::orange());
    }

    // The sheet redraws all three steps on changed(): one click or keystroke in the form is
    // one redraw, whatever the choice brings about with it.
    void aFormActionNotifiesOnce_data() {
        // For rows that can act on the form just as it opens.
        const FormAction nothing = [](NewTransactionFormStep&, VM&) {};
        // The state that the region, VAT and reverse-charge rows need, since those controls belong
        // to a sale.
        const FormAction sale = [](NewTransactionFormStep& form, VM&) {
            click(form.directionSegments()[0]);
            choose(form.categoryPicker(), QStringLiteral("sale_services"));
        };
        // Takes sale by value: these functions are stored in the data table and run long after
        // this one has returned, so a reference would dangle.
        const FormAction customersSale = [sale](NewTransactionFormStep& form, VM& vm) {
            sale(form, vm);
            Customer customer = makeCustomer("c-9", "Berlin GmbH");
            customer.countryCode = QStringLiteral("DE");
            // Chosen through the view model, which spares these rows the picker. The German
            // customer also brings an EU region along.
            vm.selectCustomer(customer);
        };
        // What setUp brings about is not counted; only the action is.
        QTest::addColumn<FormAction>("setUp");
        QTest::addColumn<FormAction>("action");
        QTest::newRow("money in over a money-out category")
            << FormAction([](NewTransactionFormStep& form, VM&) {
                   // Money out is the direction the form opens with, so the category is there
                   // without a click on a segment.
                   choose(form.categoryPicker(), QStringLiteral("software"));
               })
            << FormAction([](NewTransactionFormStep& form, VM&) { click(form.directionSegments()[0]); });
        // The fullest case: one click drops the category, the customer, the country and the name,
        // and must still come to a single notification.
        QTest::newRow("money out over a customer's sale")
            << customersSale
            << FormAction([](NewTransactionFormStep& form, VM&) { click(form.directionSegments()[1]); });
        QTest::newRow("a category") << nothing << FormAction([](NewTransactionFormStep& form, VM&) {
            choose(form.categoryPicker(), QStringLiteral("software"));
        });
        QTest::newRow("a region") << sale << FormAction([](NewTransactionFormStep& form, VM&) {
            choose(form.regionPicker(), toRaw(VatRegion::eu));
        });
        QTest::newRow("a customer type")
            << FormAction([sale](NewTransactionFormStep& form, VM& vm) {
                   sale(form, vm);
                   // The customer type is offered only outside domestic sales, so the region has
                   // to be set before the action.
                   choose(form.regionPicker(), toRaw(VatRegion::eu));
               })
            << FormAction([](NewTransactionFormStep& form, VM&) {
                   choose(form.customerTypePicker(), toRaw(CustomerType::consumer));
               });
        // On the box itself: the toggle is as wide as the form, its middle is no part of it.
        QTest::newRow("the reverse charge") << sale << FormAction([](NewTransactionFormStep& form, VM&) {
            QCheckBox* toggle = form.constructionToggle();
            QVERIFY(toggle->isVisible());
            // Six pixels from the left edge and halfway down lies on the box.
            QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(6, toggle->height() / 2));
        });
        QTest::newRow("a VAT choice") << sale << FormAction([](NewTransactionFormStep& form, VM&) {
            // Makes sure there is a second choice before its data is read. A failure here leaves
            // only the lambda, not the test function, but is still recorded.
            QVERIFY(form.vatPicker()->count() > 1);
            choose(form.vatPicker(), form.vatPicker()->itemData(1));
        });
        QTest::newRow("a settlement account") << nothing << FormAction([](NewTransactionFormStep& form, VM&) {
            // Differs from the default 1930; choosing the account already set would change nothing
            // and could not be counted.
            choose(form.settlementPicker(), QStringLiteral("1910"));
        });
        QTest::newRow("removing the customer") << customersSale << FormAction([](NewTransactionFormStep& form, VM&) {
            click(form.removeCustomerButton());
        });
        QTest::newRow("a keystroke in the amount") << nothing << FormAction([](NewTransactionFormStep& form, VM&) {
            // A single key press and not typeInto, so that there is exactly one edit to count.
            QTest::keyClick(form.amountField(), '7');
        });
        QTest::newRow("a keystroke in the description")
            << nothing
            << FormAction([](NewTransactionFormStep& form, VM&) { QTest::keyClick(form.descriptionField(), 'F'); });
        QTest::newRow("a keystroke in the counterparty")
            << nothing
            << FormAction([](NewTransactionFormStep& form, VM&) { QTest::keyClick(form.counterpartyField(), 'K'); });
        QTest::newRow("a keystroke in the date") << nothing << FormAction([](NewTransactionFormStep& form, VM&) {
            // Takes the last character off and leaves a date that does not read. Such an
            // in-between state also counts as one change.
            QTest::keyClick(form.dateField()->lineEdit(), Qt::Key_Backspace);
        });
        QTest::newRow("a day picked") << nothing << FormAction([](NewTransactionFormStep& form, VM&) {
            form.dateField()->setDate(QDate(2026, 5, 17));
        });
    }
    void aFormActionNotifiesOnce() {
        QFETCH(FormAction, setUp);
        QFETCH(FormAction, action);
        NewTransactionSheet& s = showSheet();
        // Loading the reference data changes the view model as well, so it has to be over before
        // counting starts.
        QTRY_VERIFY(m_vm->referenceLoadedForBusiness().has_value());
        setUp(*s.formStep(), *m_vm);
        // Created after setUp, so the notifications of the preparation stay out of the count.
        QSignalSpy changed(m_vm.get(), &VM::changed);
        action(*s.formStep(), *m_vm);
        // Zero would mean the sheet shows old data, two or more that it redraws needlessly.
        QCOMPARE(changed.count(), 1);
    }

    void formRules() {
        NewTransactionSheet& s = showSheet();
        // Choosing a money-out category, then switching to money in, empties the category.
        choose(s.formStep()->categoryPicker(), QStringLiteral("software"));
        click(s.formStep()->directionSegments()[0]);
        QCOMPARE(m_vm->direction(), MoneyDirection::moneyIn);
        // Category and VAT profile go together; a profile left behind would belong to a category
        // that is no longer chosen.
        QCOMPARE(m_vm->categoryID(), std::nullopt);
        QCOMPARE(m_vm->selectedProfileCode(), std::nullopt);
        QCOMPARE(s.formStep()->categoryPicker()->currentIndex(), 0);
        // The first entry is the picker's own title and stands for no choice.
        QCOMPARE(s.formStep()->categoryPicker()->itemText(0), text("posting.category"));

        // A category that cannot be booked says so in orange, instead of its hint.
        click(s.formStep()->directionSegments()[1]);
        choose(s.formStep()->categoryPicker(), QStringLiteral("salary"));
        QVERIFY(s.isShown(s.formStep()->categoryNote()));
        // The note shows the category's reason for not being bookable in the place where a
        // bookable one shows its hint.
        QCOMPARE(s.formStep()->categoryNote()->text(), *Categories::category(QStringLiteral("salary"))->unsupported);
        QCOMPARE(s.formStep()->categoryNote()->colour(), Style::orange());
        QCOMPARE(s.formStep()->categoryNote()->symbol(), QString("exclamationmark.triangle"));
        choose(s.formStep()->categoryPicker(), QStringLiteral("software"));
        QCOMPARE(s.formStep()->categoryNote()->text(), *Categories::category(QStringLiteral("software"))->hint);
        // Back on a bookable category the warning sign has to go as well, not only the text.
        QCOMPARE(s.formStep()->categoryNote()->symbol(), QString());
        click(s.formStep()->directionSegments()[0]);

        // A VAT-relevant sale offers the customer row instead of the counterparty field.
        choose(s.formStep()->categoryPicker(), QStringLiteral("sale_services"));
        QVERIFY(s.isShown(s.formStep()->customerRow()));
        QVERIFY(!s.isShown(s.formStep()->counterpartyField()));
        QCOMPARE(s.formStep()->customerNameLabel()->text(), text("posting.customer.none"));
        QVERIFY(!s.isShown(s.formStep()->removeCustomerButton()));
        QVERIFY(s.isShown(s.formStep()->vatSection()));
        // The picker opens on the profile the view model has picked for the category.
        QCOMPARE(s.formStep()->vatPicker()->currentData().toString(), *m_vm->selectedProfileCode());
        QVERIFY(s.isShown(s.formStep()->constructionSection()));
        QVERIFY(s.isShown(s.formStep()->regionSection()));
        QVERIFY(!s.isShown(s.formStep()->customerTypePicker())); // domestic

        // An EU sale trades one control for another: the customer type appears and the
        // construction section goes. Returning to domestic hides the type again.
        choose(s.formStep()->regionPicker(), toRaw(VatRegion::eu));
        QCOMPARE(m_vm->region(), VatRegion::eu);
        QVERIFY(s.isShown(s.formStep()->customerTypePicker()));
        QVERIFY(!s.isShown(s.formStep()->constructionSection()));
        choose(s.formStep()->regionPicker(), toRaw(VatRegion::domestic));
        QVERIFY(!s.isShown(s.formStep()->customerTypePicker()));

        // A chosen customer shows its name and subtitle; removing it clears the choice only.
        Customer customer = makeCustomer("c-9", "Berlin GmbH");
        customer.countryCode = QStringLiteral("DE");
        customer.vatNumber = QStringLiteral("DE123456789");
        m_vm->selectCustomer(customer);
        QCOMPARE(s.formStep()->customerNameLabel()->text(), QString("Berlin GmbH"));
        // The subtitle joins the country's Swedish name, the customer type and the VAT number with
        // middle dots.
        QCOMPARE(s.formStep()->customerSubtitleLabel()->text(),
                 QString("Tyskland · ") + text("customers.type.business") + " · DE123456789");
        // Nobody touched the region picker: the choice of a German customer moved it to the EU.
        QCOMPARE(s.formStep()->regionPicker()->currentData().toString(), toRaw(VatRegion::eu));
        click(s.formStep()->removeCustomerButton());
        QCOMPARE(m_vm->selectedCustomer(), std::nullopt);
        // Removing cuts the link to the customer but keeps the name as plain text. A switch to
        // money out clears the name too, as switchingToMoneyOutDropsTheCustomer shows.
        QCOMPARE(m_vm->counterpartyName(), QString("Berlin GmbH"));

        // The settlement picker lists the view model's accounts; a choice writes the number.
        QCOMPARE(s.formStep()->settlementPicker()->itemText(0), QString("1930 Företagskonto"));
        // Picks an account other than the default 1930, so the number read back must come from
        // this choice.
        choose(s.formStep()->settlementPicker(), QStringLiteral("1510"));
        QCOMPARE(m_vm->settlementAccountNumber(), QString("1510"));

        // A date that does not read shows today and stays as it is.
        m_vm->setDate(QStringLiteral("31-31"));
        // Today is the system's date here, not that of the manual clock. The field falls back to
        // it for display only, and the view model keeps the unreadable text.
        QCOMPARE(s.formStep()->dateField()->date(), QDate::currentDate());
        QCOMPARE(m_vm->date(), QString("31-31"));
        // A day that is set, and not just shown, does replace the unreadable text.
        s.formStep()->dateField()->setDate(QDate(2026, 5, 17));
        QCOMPARE(m_vm->date(), QString("2026-05-17"));
        saveScreenshot(&s, "sheet-form-sale");
    }

    // A customer chosen for a sale does not follow the event to money out: the purchase is
    // linked to nobody and takes none of the VAT the customer's country brought.
    void switchingToMoneyOutDropsTheCustomer() {
        NewTransactionSheet& s = showSheet();
        click(s.formStep()->directionSegments()[0]);
        choose(s.formStep()->categoryPicker(), QStringLiteral("sale_services"));
        Customer customer = makeCustomer("c-9", "Berlin GmbH");
        customer.countryCode = QStringLiteral("DE");
        customer.vatNumber = QStringLiteral("DE123456789");
        m_vm->selectCustomer(customer);
        // Confirms that the customer's country did set the region, so the checks after the switch
        // have something to undo.
        QCOMPARE(m_vm->region(), VatRegion::eu);

        click(s.formStep()->directionSegments()[1]);
        QCOMPARE(m_vm->selectedCustomer(), std::nullopt);
        QCOMPARE(m_vm->counterpartyCountry(), std::nullopt);
        // All three traces of the customer go at once: the link, the country and the name.
        QCOMPARE(m_vm->counterpartyName(), QString());
        // A purchase category that also asks for the region, which makes it possible to see that
        // the EU did not stay behind.
        choose(s.formStep()->categoryPicker(), QStringLiteral("consultants"));
        QVERIFY(s.isShown(s.formStep()->regionSection()));
        QCOMPARE(s.formStep()->regionPicker()->currentData().toString(), toRaw(VatRegion::domestic));
        QVERIFY(s.formStep()->counterpartyField()->text().isEmpty());
        typeInto(s.formStep()->amountField(), QStringLiteral("1250"));
        click(s.previewButton());
        QCOMPARE(s.step(), NewTransactionSheet::Step::preview);
        click(s.postButton());
        QTRY_COMPARE(m_posting->requests.size(), 1);
        const PostingRequest& sent = m_posting->requests[0];
        QCOMPARE(sent.direction, MoneyDirection::moneyOut);
        // The request is checked as well as the form, since a leftover could be hidden on screen
        // and still be sent.
        QCOMPARE(sent.customerID, std::nullopt);
        QCOMPARE(sent.counterpartyCountry, std::nullopt);
        QCOMPARE(sent.counterpartyName, std::nullopt);
        // The VAT is contained in the gross amount: 1250 * 25 / 125 = 250.
        QCOMPARE(sent.vatAmount, 250.0); // Swedish input VAT at 25 %
    }

    // A chosen customer's name, however long, wraps inside the sheet: the row's buttons stay in it.
    void aLongCustomerNameWidensNothing() {
        NewTransactionSheet& s = showSheet();
        click(s.formStep()->directionSegments()[0]);
        choose(s.formStep()->categoryPicker(), QStringLiteral("sale_services"));
        // 23 characters nine times over are 207, cut to 200. The words are short, so the text can
        // wrap at its spaces.
        m_vm->selectCustomer(makeCustomer("c-9", QStringLiteral("Ekströms Bygg & Måleri ").repeated(9).left(200)));
        QCoreApplication::processEvents();
        saveScreenshot(&s, "sheet-long-customer-name");
        // A label that did not wrap would raise the sheet's minimum width and push the window
        // beyond the 760 it was given.
        QCOMPARE(s.width(), 760);
        for (const QPushButton* button : {s.formStep()->selectCustomerButton(), s.formStep()->removeCustomerButton()}) {
            QVERIFY(s.isShown(button));
            // The button's own coordinates are relative to its parent, so they are mapped to the
            // sheet before the two are compared.
            const QRect shown(button->mapTo(&s, QPoint(0, 0)), button->size());
            QVERIFY2(s.rect().contains(shown), qPrintable(QStringLiteral("\"%1\" at %2 of %3 px")
                                                              .arg(button->text())
                                                              .arg(shown.right())
                                                              .arg(s.width())));
        }
    }

    // With the sheet open the appearance changes: the chosen customer's name, the "no customer"
    // note and the category's hint read against the new background as they would in a sheet
    // opened in that appearance.
    void textsFollowAnAppearanceSwitch_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("builtIn");
        QTest::addColumn<QString>("shown");
        // Three subjects in two directions make six rows, named like "no customer, light to dark".
        for (const char* subject : {"customer's name", "no customer", "category's hint"})
            for (const auto& [from, to] : {std::pair{"light", "dark"}, std::pair{"dark", "light"}})
                QTest::addRow("%s, %s to %s", subject, from, to) << subject << from << to;
    }
    void textsFollowAnAppearanceSwitch() {
        QFETCH(QString, subject);
        QFETCH(QString, builtIn);
        QFETCH(QString, shown);
        // Set before anything is built, so that the texts take their first colours from the
        // appearance that is later left.
        Appearance::apply(builtIn);
        // Open as the main window opens it: in its dialog over the window.
        QWidget window;
        window.resize(900, 700);
        window.show();
        QDialog* dialog = NewTransactionSheet::present(*m_env->environment, m_vm.get(), std::nullopt, &window);
        auto* sheet = dialog->findChild<NewTransactionSheet*>();
        QVERIFY(sheet);
        NewTransactionSheet& s = *sheet;
        QLabel* label = nullptr;
        // Tells which colour the label should have: hints and the "no customer" note use the
        // secondary one, a customer's name the normal text colour.
        bool secondary = false;
        if (subject == QLatin1String("category's hint")) {
            click(s.formStep()->directionSegments()[1]);
            choose(s.formStep()->categoryPicker(), QStringLiteral("software"));
            QVERIFY(s.isShown(s.formStep()->categoryNote()));
            label = s.formStep()->categoryNote()->label();
            secondary = true;
        } else {
            click(s.formStep()->directionSegments()[0]);
            choose(s.formStep()->categoryPicker(), QStringLiteral("sale_services"));
            if (subject == QLatin1String("customer's name"))
                m_vm->selectCustomer(makeCustomer("c-9", QStringLiteral("Ekströms Bygg & Måleri AB")));
            label = s.formStep()->customerNameLabel();
            secondary = subject == QLatin1String("no customer");
        }
        // Lets the label settle in the old appearance first; otherwise the switch could be over
        // before the old colours were ever applied.
        QCoreApplication::processEvents();
        Appearance::apply(shown);
        // One round may not be enough, as handling a palette or style change can post further
        // events.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        // Makes the subject fit for a file name: "customer's name" in dark ends up as
        // "sheet-switched-to-dark-customers-name".
        saveScreenshot(dialog, QStringLiteral("sheet-switched-to-%1-%2").arg(shown, subject).replace(u' ', u'-').remove(u'\''));

        const QPalette now = QApplication::palette();
        // Worked out from the palette after the switch, as a sheet opened now would do it.
        const QColor expected = secondary ? Style::secondary(now) : now.color(QPalette::WindowText);
        const QColor colour = label->palette().color(QPalette::WindowText);
        const QColor background = now.color(QPalette::Window);
        // Restored before the checks, because a failing QVERIFY returns at once and would leave
        // later tests in the wrong appearance. The colours needed below have been copied by then.
        Appearance::apply(QStringLiteral("light"));
        // Comparing rgba values takes in the alpha, on which a see-through secondary colour
        // depends.
        QVERIFY2(colour.rgba() == expected.rgba(),
                 qPrintable(colour.name(QColor::HexArgb) + QStringLiteral(" for ") + expected.name(QColor::HexArgb)));
        // Secondary text is meant to read weaker, never to vanish.
        const double contrast = contrastRatio(colour, background);
        // The floor is 3 for secondary text and 7 for normal text; the measured ratio is printed
        // on failure.
        QVERIFY2(contrast >= (secondary ? 3.0 : 7.0), qPrintable(QString::number(contrast, 'f', 2)));
    }

    void customerPickerSearchesAndChooses() {
        NewTransactionSheet& s = showSheet();
        click(s.formStep()->directionSegments()[0]);
        choose(s.formStep()->categoryPicker(), QStringLiteral("sale_services"));
        click(s.formStep()->selectCustomerButton());
        // The customer row appears only after the sale category is chosen, so the steps above have
        // to come in this order.
        QVERIFY(s.isPickingCustomer());
        CustomerPickerSheet* picker = s.customerPicker();
        QVERIFY(picker && picker->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(picker)); // modal over the sheet: Return is its own
        // Opening asks once with an empty term: a search without force.
        QCOMPARE(m_customers->calls("list").size(), 1);
        // An empty term and not a missing one: the optional holds an empty string.
        QCOMPARE(m_customers->calls("list")[0].search, std::optional<QString>(QString()));
        QCOMPARE(m_customers->calls("list")[0].businessID, PostingPreviewMode::businessID);
        // The list arrives later than the request, so its contents are looked at only when loading
        // has ended.
        QTRY_VERIFY(!m_vm->isLoadingCustomers());
        QVERIFY(!m_vm->customers().isEmpty());
        QCOMPARE(picker->customers(), m_vm->customers());
        saveScreenshot(picker, "sheet-customer-picker");

        // A typed term goes out trimmed.
        QTest::keyClicks(picker->searchField(), QStringLiteral("  berg  "));
        QTest::keyClick(picker->searchField(), Qt::Key_Return);
        QCOMPARE(m_customers->calls("list").size(), 2);
        QCOMPARE(m_customers->calls("list")[1].search, std::optional<QString>("berg"));
        QTRY_VERIFY(!m_vm->isLoadingCustomers());

        // The whole list again, then a choice: it closes and the sheet shows the customer.
        picker->searchField()->clear();
        QTest::keyClick(picker->searchField(), Qt::Key_Return);
        QTRY_VERIFY(!m_vm->isLoadingCustomers());
        // Three and not more: clearing the field sent nothing by itself, only the Return after it
        // did.
        QCOMPARE(m_customers->calls("list").size(), 3);
        // A copy, taken before the click, since the list may change once the picker is closed.
        const Customer first = m_vm->customers().at(0);
        // Gives the rows their final geometry, from which the click position below is taken.
        QCoreApplication::processEvents();
        // The row is a widget set into the list item, so the click goes to that widget and not to
        // the list.
        QWidget* row = picker->list()->itemWidget(picker->customerRow(0));
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
        QTRY_VERIFY(!s.isPickingCustomer());
        // The choice is the customer as listed, compared as a whole and not by name alone.
        QCOMPARE(m_vm->selectedCustomer(), std::optional<Customer>(first));
        QCOMPARE(s.formStep()->customerNameLabel()->text(), first.name);
        QVERIFY(s.isShown(s.formStep()->removeCustomerButton()));
    }

    void templateOpensWithItsBanner() {
        const RecurringTemplate rent = sampleTemplates().at(0);
        NewTransactionSheet& s = showSheet(rent);
        QVERIFY(s.isShown(s.recurringBanner()));
        // With the reference data loaded the template has been applied. Without a business it only
        // waits, as templateWithoutBusinessLoadsNothing shows.
        QVERIFY(m_vm->recurring().has_value());
        QCOMPARE(s.recurringBannerText()->text(),
                 L10n::format("recurring.banner", {TelmoraDate::displayString(m_vm->recurring()->executionDate)}));
        // Compared with the view model, since the field is only a view of the text that the
        // template put there.
        QCOMPARE(s.formStep()->amountField()->text(), m_vm->amountText());
        QVERIFY(!m_vm->amountText().isEmpty());
        QCOMPARE(s.formStep()->descriptionField()->text(), rent.description);
        saveScreenshot(&s, "sheet-template");

        click(s.previewButton());
        click(s.postButton());
        // Posting also advances the template, once, so that the same occurrence does not come up
        // again.
        QCOMPARE(m_recurring->advances.size(), 1);
        QCOMPARE(m_recurring->advances[0].first, rent.id);
        // The request names the template it came from, which ties the voucher to the recurring
        // transaction.
        QCOMPARE(m_posting->requests[0].recurringTransactionID, std::optional<QString>(rent.id));
    }

    // While a posting is in flight its outcome is still open, so neither close() nor Escape may
    // take the dialog away.
    void dialogRefusesToCloseWhileBusy() {
        QWidget parent;
        parent.resize(900, 700);
        parent.show();
        QDialog* dialog = NewTransactionSheet::present(*m_env->environment, m_vm.get(), std::nullopt, &parent);
        // Turns null when the dialog is deleted, which is the only way to see that without
        // touching freed memory.
        QPointer<QDialog> alive(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        auto* sheet = dialog->findChild<NewTransactionSheet*>();
        QVERIFY(sheet);
        m_sheet.reset();
        choose(sheet->formStep()->categoryPicker(), QStringLiteral("software"));
        typeInto(sheet->formStep()->amountField(), QStringLiteral("125"));
        click(sheet->previewButton());

        // Holds the posting so that the dialog can be asked to close in the middle of it.
        m_posting->gate.close();
        click(sheet->postButton());
        QVERIFY(m_vm->isBusy());
        dialog->close();
        // close() was refused: the dialog is still there although the call has returned.
        QVERIFY(dialog->isVisible());
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        m_posting->gate.open();
        QTRY_VERIFY(!m_vm->isBusy());

        // Escape in the success step does nothing; Done closes and the dialog goes away.
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Idle again, yet Escape is still ignored: the way out of the success step is Done.
        QVERIFY(dialog->isVisible());
        click(sheet->doneButton());
        QVERIFY(!dialog->isVisible());
        // The dialog is hidden at once but deleted later from the event loop, so this waits. From
        // then on dialog and sheet point to nothing.
        QTRY_VERIFY(alive.isNull());
    }

    void previewWindowRunsOnSampleData() {
        // The launch argument alone switches the preview mode on. It runs signed out, on sample
        // data.
        m_env = std::make_unique<FakeEnvironment>(QStringList{"telmora", PostingPreviewMode::launchArgument});
        m_env->startSignedOut();
        RootView root(*m_env->environment);
        QCOMPARE(root.shown(), RootView::Shown::preview);
        auto* window = qobject_cast<PostingPreviewWindow*>(root.current());
        QVERIFY(window);
        root.resize(800, 760);
        root.show();
        QCoreApplication::processEvents();
        // The flow belongs to the environment and is not m_vm, so the checks below have to read it
        // and not the member.
        NewTransactionViewModel* flow = m_env->environment->postingPreviewFlow();
        QVERIFY(flow);
        QCOMPARE(&window->sheet()->viewModel(), flow);
        QCOMPARE(window->bannerText()->text(), text("posting.preview.banner"));
        QVERIFY(!flow->accounts().isEmpty()); // the sheet's start task loaded the sample chart

        // The entry for no template comes first, followed by the samples in their given order.
        QStringList expected{text("recurring.none")};
        for (const RecurringTemplate& sample : m_env->environment->postingPreviewTemplates())
            expected << sample.description;
        QCOMPARE(comboTexts(window->templatePicker()), expected);
        QCOMPARE(window->templatePicker()->currentIndex(), 0);
        saveScreenshot(&root, "preview-1-window");

        // A sample sale fills the form; previewing and posting ends in the refusal.
        const RecurringTemplate consulting = m_env->environment->postingPreviewTemplates().at(1);
        // The choice goes by the template's id, which the picker carries as data next to the
        // visible description.
        choose(window->templatePicker(), consulting.id);
        NewTransactionSheet& s = *window->sheet();
        QCOMPARE(flow->recurringTemplate()->id, consulting.id);
        // The direction comes from the template; the form itself opens on money out.
        QCOMPARE(flow->direction(), MoneyDirection::moneyIn);
        QCOMPARE(s.formStep()->descriptionField()->text(), consulting.description);
        saveScreenshot(&root, "preview-2-template");
        click(s.previewButton());
        QCOMPARE(s.step(), NewTransactionSheet::Step::preview);
        saveScreenshot(&root, "preview-3-preview");
        click(s.postButton());
        QCOMPARE(s.step(), NewTransactionSheet::Step::preview);
        // The preview can be looked at but not booked: posting is refused, and the sheet stays on
        // the step with the reason in view.
        QCOMPARE(s.previewStep()->previewFailure()->text(), text("posting.error.disabled"));
        saveScreenshot(&root, "preview-4-refused");
        click(s.postButton()); // again, the same refusal
        QCOMPARE(s.previewStep()->previewFailure()->text(), text("posting.error.disabled"));

        // Cancel does nothing here; "none" clears the form back to its defaults.
        click(s.cancelPreviewButton());
        QVERIFY(s.isVisible());
        choose(window->templatePicker(), QString());
        // Choosing "none" empties more than the template: direction, account and amount go back to
        // what a new form has.
        QCOMPARE(flow->recurringTemplate(), std::nullopt);
        QCOMPARE(flow->direction(), MoneyDirection::moneyOut);
        QCOMPARE(flow->settlementAccountNumber(), QString("1930"));
        QCOMPARE(s.step(), NewTransactionSheet::Step::form);
        QCOMPARE(s.formStep()->amountField()->text(), QString());
    }

    void previewWindowWithoutFlowIsEmpty() {
        // The environment from init was started without the preview argument, so there is no flow
        // to show.
        PostingPreviewWindow window(*m_env->environment); // not the preview mode: no flow
        // Picker and sheet are not just hidden but never made, so a caller must check both for
        // null.
        QVERIFY(!window.templatePicker());
        QVERIFY(!window.sheet());
        QVERIFY(window.emptyLabel());
        QCOMPARE(window.emptyLabel()->text(), text("common.empty"));
    }
};

// Supplies main with an application object and runs the private slots, apart from init, cleanup
// and the _data functions, as tests. The class with Q_OBJECT sits in a .cpp file, which is why its
// moc output is included at the end.
QTEST_MAIN(NewTransactionSheetTest)
#include "tst_NewTransactionSheet.moc"
