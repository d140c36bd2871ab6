/*
 * Checks the company-settings screen without a server, by sending keys and clicks to its widgets
 * and reading the outcome from the widgets, the form's view model and the calls a fake repository
 * recorded. Two fakes stand for the one business row: the repository receives the update, while
 * the businesses fake answers what the application model reads, so a test that follows a save
 * through the reload sets that answer itself. Answers and failures must be in place before the
 * call that uses them. Holding the repository's calls, or closing the gate of the businesses fake,
 * freezes a load or save midway so that the state in between can be checked.
 */
#include "Telmora/Settings/CompanySettingsViews.h"

#include "Telmora/Shell/SharedViews.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/FakeCompanySettingsRepository.h"
#include "support/Screenshots.h"
#include "support/ShellFakes.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {

// Looks the key up in the Company table, so expectations follow the wording there; texts written
// out in the tests pin the exact Swedish instead.
QString text(const char* key) { return L10n::string(QString::fromLatin1(key), QStringLiteral("Company")); }

// Flattens each entry to text=data, such as "1910 – Kassa=a-1", so one comparison covers order,
// wording and ids. An entry without data ends in a bare "=".
QStringList itemTexts(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i) + QLatin1Char('=') + box->itemData(i).toString();
    return texts;
}

// Replaces the field's text key by key, as typing does (letters beyond ASCII included).
void typeInto(QLineEdit* field, const QString& value) {
    field->setFocus();
    field->selectAll();
    // With the whole text selected, one Backspace empties the field. For an empty value that is
    // the entire edit, as the loop below then does nothing.
    QTest::keyClick(field, Qt::Key_Backspace);
    for (const QChar ch : value) {
        // The event carries the character as its text, which is what QLineEdit inserts, so å and ö
        // need no key code. sendEvent delivers it before returning, so the event can live on the
        // stack.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(field, &press);
    }
}

// The fake environment's business with a fiscal year, so that its form can be saved as it is.
Business storedBusiness(const QString& id = QStringLiteral("b1"), const QString& name = QStringLiteral("Ekström Snickeri")) {
    Business business = testBusiness(id, name);
    business.fiscalYearStart = QStringLiteral("2025-01-01");
    business.fiscalYearEnd = QStringLiteral("2025-12-31");
    return business;
}

void choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    // QComboBox emits activated for a user's choice and not for an index set in code, so the
    // signal has to follow by hand.
    emit box->activated(index);
}

} // namespace

// The company-settings screen, driven as a user would, over a fake repository and the
// application model of a fake environment.
class CompanySettingsViewsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeEnvironment> m_fake;
    // One instance for the whole test: the factory in makeView hands out this same repository
    // whenever it is called, so the recorded calls of successive forms end up in one place.
    std::shared_ptr<FakeCompanySettingsRepository> m_repository;
    std::unique_ptr<CompanySettingsView> m_view;
    // Counts the factory's calls, which shows when a form was built anew and when an existing one
    // was kept.
    int m_repositoriesMade = 0;

    // Call it after setting the answers the first load should see. The view gets a factory and not
    // a repository, because it needs none until there is a business to edit.
    CompanySettingsView& makeView() {
        m_view = std::make_unique<CompanySettingsView>(m_fake->model(), [this] {
            ++m_repositoriesMade;
            return m_repository;
        });
        m_view->resize(820, 900);
        // The view must really be shown: isVisible is false for children of a hidden window, and
        // showing the form is what sets off the loading of accounts and years.
        m_view->show();
        return *m_view;
    }

    // Null without a view and also while the view has no business to show. The tests ask again
    // each time and keep no pointer, since a change of business replaces the form together with
    // its model.
    CompanySettingsForm* form() { return m_view ? m_view->form() : nullptr; }
    CompanySettingsViewModel* model() { return form() ? form()->model() : nullptr; }

private slots:
    void init() {
        m_fake = std::make_unique<FakeEnvironment>();
        m_repository = std::make_shared<FakeCompanySettingsRepository>();
        // The same row goes into both fakes, so the form starts from what the repository holds.
        // From here on they are separate: an update changes this one and leaves the answers below
        // as they are.
        m_repository->stored = storedBusiness();
        m_fake->businesses->answers = {storedBusiness()};
        m_repository->accounts = {{"a-1", "1910", "Kassa"}, {"a-2", "1930", "Företagskonto"}};
        m_repositoriesMade = 0;
    }
    void cleanup() {
        // The view refers to the fake environment's application model, so it has to go first.
        m_view.reset();
        m_fake.reset();
    }

    void statesFollowTheApplicationModel() {
        makeView();
        QCOMPARE(m_view->shown(), CompanySettingsView::Shown::noBusiness);
        QCOMPARE(m_view->emptyState()->title(), text("noBusiness"));
        QCOMPARE(m_view->emptyState()->symbol(), QStringLiteral("building.2"));
        // With the gate closed the business load cannot finish, which holds the view in its
        // loading state long enough to check it.
        m_fake->businesses->gate.close();
        m_fake->sessions->restoredSession = testSession();
        // Not awaited, since the start depends on the load behind the closed gate; the test
        // watches the view instead and opens the gate later.
        auto starting = m_fake->model().start();
        QTRY_COMPARE(m_view->shown(), CompanySettingsView::Shown::loading);
        saveScreenshot(m_view.get(), "company-settings-loading");
        // No repository may be made while the business is still unknown; the first one comes with
        // the form.
        QCOMPARE(m_repositoriesMade, 0);
        m_fake->businesses->gate.open();
        QTRY_COMPARE(m_view->shown(), CompanySettingsView::Shown::form);
        QCOMPARE(m_repositoriesMade, 1);
        // Shown: the reference lists were asked for.
        QTRY_COMPARE(m_repository->calls("accounts").size(), 1);
        QCOMPARE(m_repository->calls("years").constFirst().businessID, QStringLiteral("b1"));
    }

    void formShowsTheStoredRow() {
        // The last field is the closing time, absent for an open year. Only f-1 may therefore
        // appear among the closed years, with its timestamp cut to the day:
        // 2024-01-15T08:00:00+00:00 shows as 2024-01-15.
        m_repository->years = {{"f-2", "2025-01-01", "2025-12-31", std::nullopt},
                               {"f-1", "2024-01-01", "2024-12-31", QStringLiteral("2024-01-15T08:00:00+00:00")}};
        Business stored = storedBusiness();
        stored.orgNumber = QStringLiteral("800101-1234");
        stored.postalCode = QStringLiteral("903 25");
        stored.city = QStringLiteral("Umeå");
        // A year from July to June differs from the one storedBusiness sets, so the pickers must
        // have read this row.
        stored.fiscalYearStart = QStringLiteral("2024-07-01");
        stored.fiscalYearEnd = QStringLiteral("2025-06-30");
        stored.defaultPaymentAccountID = QStringLiteral("a-2");
        m_fake->businesses->answers = {stored};
        m_fake->startSignedIn();
        makeView();
        QVERIFY(form());
        // The accounts arrive after the form is built, so the picker's entries are compared once
        // the model has both.
        QTRY_COMPARE(model()->paymentAccounts().size(), 2);
        QCOMPARE(form()->nameField()->text(), QStringLiteral("Ekström Snickeri"));
        QCOMPARE(form()->typePicker()->currentText(), QStringLiteral("Enskild firma"));
        QCOMPARE(form()->orgNumberField()->text(), QStringLiteral("800101-1234"));
        QCOMPARE(form()->orgNumberField()->placeholderText(), text("field.orgNumber.placeholder"));
        QCOMPARE(form()->postalCodeField()->text(), QStringLiteral("903 25"));
        QCOMPARE(form()->methodPicker()->currentText(), QStringLiteral("Kontantmetoden (bokslutsmetoden)"));
        QCOMPARE(form()->methodDescription()->text(), QStringLiteral("Du bokför när pengarna faktiskt betalas eller kommer in."));
        QVERIFY(form()->methodNotice()->isHidden());
        QCOMPARE(itemTexts(form()->paymentAccountPicker()),
                 (QStringList{text("field.paymentAccount.none") + "=", "1910 – Kassa=a-1", "1930 – Företagskonto=a-2"}));
        // The stored a-2 is at index 2 because the entry for no account takes index 0 and a-1
        // index 1.
        QCOMPARE(form()->paymentAccountPicker()->currentIndex(), 2);
        QVERIFY(form()->vatToggle()->isChecked());
        QCOMPARE(form()->vatToggleDetail()->text(), text("field.vatRegistered.yes"));
        QCOMPARE(form()->vatPeriodSegments()->checkedButton()->text(), QStringLiteral("Kvartal"));
        QCOMPARE(form()->startPicker()->date(), QDate(2024, 7, 1));
        QCOMPARE(form()->endPicker()->date(), QDate(2025, 6, 30));
        // The end picker's minimum follows the start date, so an end before the start cannot be
        // picked.
        QCOMPARE(form()->endPicker()->minimumDate(), QDate(2024, 7, 1));
        QVERIFY(form()->closedYearsSection()->isVisible());
        const QList<QLabel*> labels = form()->closedYearsSection()->findChildren<QLabel*>();
        QStringList shown;
        for (QLabel* label : labels)
            shown << label->text();
        QVERIFY2(shown.contains("2024-01-01 – 2024-12-31"), qPrintable(shown.join('|')));
        QVERIFY2(shown.contains(L10n::fill(text("closed.on"), {"2024-01-15"})), qPrintable(shown.join('|')));
        QVERIFY(!shown.contains("2025-01-01 – 2025-12-31"));
        QVERIFY(form()->referenceErrorRow()->isHidden());
        // An untouched form has nothing to save or to revert, so filling the widgets must not
        // count as an edit.
        QVERIFY(!form()->saveButton()->isEnabled() && !form()->revertButton()->isEnabled());
        QVERIFY(form()->saveStatus()->isHidden());
        saveScreenshot(m_view.get(), "company-settings-form");
    }

    // A date picker cannot be blank, so it falls back to today. That date must stay out of the
    // model, or merely opening the screen would leave unsaved changes.
    void emptyFiscalStartShowsTodayAndChangesNothing() {
        m_fake->businesses->answers = {testBusiness()}; // no fiscal year stored
        m_fake->startSignedIn();
        makeView();
        QCOMPARE(form()->startPicker()->date(), QDate::currentDate());
        QCOMPARE(form()->endPicker()->minimumDate(), QDate::currentDate());
        QVERIFY(!model()->hasChanges());
        QVERIFY(!form()->saveButton()->isEnabled());
        QVERIFY(form()->closedYearsSection()->isHidden());
        // A date that is set does reach the model, as the text 2025-03-05, and from then on there
        // is something to save or revert.
        form()->startPicker()->setDate(QDate(2025, 3, 5));
        QCOMPARE(model()->form().fiscalYearStart, std::optional<QString>("2025-03-05"));
        QVERIFY(form()->saveButton()->isEnabled() && form()->revertButton()->isEnabled());
    }

    // Year, month and day must be joined by hyphens and name a real day; leading zeros may be
    // missing, so 2024-7-1 is read as 1 July. Slashes, an empty or absent text and 30 February
    // give today instead.
    void pickerDates_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QDate>("shown");
        QTest::newRow("plain") << std::optional<QString>("2024-07-01") << QDate(2024, 7, 1);
        QTest::newRow("no leading zeros") << std::optional<QString>("2024-7-1") << QDate(2024, 7, 1);
        QTest::newRow("slashes") << std::optional<QString>("2024/07/01") << QDate::currentDate();
        QTest::newRow("empty") << std::optional<QString>("") << QDate::currentDate();
        QTest::newRow("absent") << std::optional<QString>() << QDate::currentDate();
        QTest::newRow("no such day") << std::optional<QString>("2025-02-30") << QDate::currentDate();
    }
    void pickerDates() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QDate, shown);
        QCOMPARE(CompanySettingsForm::pickerDate(stored), shown);
        QCOMPARE(CompanySettingsForm::dayText(QDate(2025, 3, 5)), QStringLiteral("2025-03-05"));
        // The year is padded to four digits like month and day to two, so the year 987 is written
        // 0987.
        QCOMPARE(CompanySettingsForm::dayText(QDate(987, 12, 31)), QStringLiteral("0987-12-31"));
    }

    void textFieldsStoreNothingForAnEmptyText() {
        Business stored = storedBusiness();
        stored.orgNumber = QStringLiteral("800101-1234");
        m_fake->businesses->answers = {stored};
        m_fake->startSignedIn();
        makeView();
        typeInto(form()->orgNumberField(), QString());
        QVERIFY(!model()->form().orgNumber.has_value());
        // Only a text of length zero clears an optional field: two spaces are kept as typed,
        // without trimming. The company name is not optional, so emptying it below gives an empty
        // string and not an absent value.
        typeInto(form()->cityField(), QStringLiteral("  "));
        QCOMPARE(model()->form().city, std::optional<QString>("  "));
        typeInto(form()->nameField(), QString());
        QCOMPARE(model()->form().companyName, QString());
    }

    void paymentAccountChoices() {
        Business stored = storedBusiness();
        // This id is in neither of the two accounts, as when the chosen account is no longer
        // offered. The picker must still show it and not silently switch to no account.
        stored.defaultPaymentAccountID = QStringLiteral("a-gone");
        m_fake->businesses->answers = {stored};
        m_fake->startSignedIn();
        // Set before the view exists, because showing the form starts the very calls that are to
        // be held.
        m_repository->holdCalls = true;
        makeView();
        // While the list loads, the stored choice shows as "…".
        QCOMPARE(itemTexts(form()->paymentAccountPicker()),
                 (QStringList{text("field.paymentAccount.none") + "=", "…=a-gone"}));
        QCOMPARE(form()->paymentAccountPicker()->currentText(), QStringLiteral("…"));
        m_repository->releaseAll();
        // The entry for no account, the two loaded accounts and an extra one for the unknown id
        // make four, with the extra one selected at index 3.
        QCOMPARE(form()->paymentAccountPicker()->count(), 4);
        QCOMPARE(form()->paymentAccountPicker()->currentIndex(), 3);
        choose(form()->paymentAccountPicker(), 0);
        QCOMPARE(model()->form().defaultPaymentAccountID, std::optional<QString>());
        // The extra entry exists just for the current choice, so picking another drops it: three
        // entries remain, and index 2 is now a-2.
        QCOMPARE(form()->paymentAccountPicker()->count(), 3);
        choose(form()->paymentAccountPicker(), 2);
        QCOMPARE(model()->form().defaultPaymentAccountID, std::optional<QString>("a-2"));
    }

    void methodNoticeAndVatToggle() {
        m_fake->startSignedIn();
        makeView();
        choose(form()->methodPicker(), 1);
        QCOMPARE(model()->form().accountingMethod, QStringLiteral("faktureringsmetoden"));
        QCOMPARE(form()->methodDescription()->text(),
                 QStringLiteral("Du bokför fakturan när den skickas eller tas emot, och betalningen separat."));
        QVERIFY(form()->methodNotice()->isVisible());
        QCOMPARE(form()->methodNoticeLabel()->text(), *model()->methodChangeNotice());
        QTest::mouseClick(form()->vatToggle(), Qt::LeftButton);
        QVERIFY(!model()->form().vatRegistered);
        QCOMPARE(form()->vatToggleDetail()->text(), text("field.vatRegistered.no"));
        // Turning VAT registration off leaves the period segments usable, and a period chosen then
        // is still taken into the form.
        QVERIFY(form()->vatPeriodSegments()->button(0)->isEnabled());
        QTest::mouseClick(form()->vatPeriodSegments()->button(2), Qt::LeftButton);
        QCOMPARE(model()->form().vatPeriod, QStringLiteral("yearly"));
        saveScreenshot(m_view.get(), "company-settings-edited");
        // Going back to the stored method removes the notice, so it depends on the difference from
        // the stored row and not on the picker having been touched.
        choose(form()->methodPicker(), 0);
        QVERIFY(form()->methodNotice()->isHidden());
    }

    void saveReloadsTheApplicationsBusiness() {
        m_fake->startSignedIn();
        makeView();
        // The load at sign-in has already been counted, so the reload after the save is measured
        // against this number.
        const int loadsBefore = m_fake->businesses->calls;
        typeInto(form()->nameField(), QStringLiteral("Ekström Snickeri och Måleri"));
        typeInto(form()->postalCodeField(), QStringLiteral("90325"));
        // Switched on just before the click, so that the update stays pending and the saving state
        // can be seen: both buttons disabled and the save button without its text.
        m_repository->holdCalls = true;
        QTest::mouseClick(form()->saveButton(), Qt::LeftButton);
        QVERIFY(model()->isSaving());
        QVERIFY(!form()->saveButton()->isEnabled() && !form()->revertButton()->isEnabled());
        QVERIFY(form()->saveButton()->text().isEmpty());
        // The application model reads the row the update stored.
        Business expected = storedBusiness();
        expected.companyName = QStringLiteral("Ekström Snickeri och Måleri");
        expected.postalCode = QStringLiteral("903 25");
        expected.accountingYear = 2025; // sent with the fiscal year
        // The answer has to be in place before the held update is released, as the application
        // model reads again once the update is through.
        m_fake->businesses->answers = {expected};
        m_repository->releaseAll();
        QCOMPARE(m_repository->calls("update").size(), 1);
        QCOMPARE(m_repository->stored, expected);
        QTRY_COMPARE(m_fake->businesses->calls, loadsBefore + 1);
        // The next lines dereference the business, and a counted call does not yet mean that its
        // answer has arrived.
        QTRY_VERIFY(m_fake->model().business());
        QCOMPARE(m_fake->model().business()->companyName, QStringLiteral("Ekström Snickeri och Måleri"));
        QCOMPARE(*m_fake->model().business(), expected);
        // The field was typed as 90325 and now shows the stored spelling, so the form has taken
        // over the saved row.
        QCOMPARE(form()->postalCodeField()->text(), QStringLiteral("903 25"));
        QVERIFY(form()->saveStatus()->isVisible());
        QCOMPARE(form()->saveStatusLabel()->text(), text("saved"));
        QVERIFY(!form()->saveButton()->isEnabled());
        QCOMPARE(form()->saveButton()->text(), text("action.save"));
        // The reload brought the same business, so the form and its repository were kept.
        QCOMPARE(m_repositoriesMade, 1);
        saveScreenshot(m_view.get(), "company-settings-saved");
        // Any edit takes the mark away.
        typeInto(form()->cityField(), QStringLiteral("Umeå"));
        QVERIFY(form()->saveStatus()->isHidden());
    }

    void refusedSaveShowsItsMessageAndReloadsNothing() {
        m_fake->startSignedIn();
        makeView();
        const int loadsBefore = m_fake->businesses->calls;
        // Ctrl+S is a shortcut, and Qt matches shortcuts in the active window.
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        // Four digits where five are required: the form refuses this itself, so neither an update
        // nor a reload may be recorded below.
        typeInto(form()->postalCodeField(), QStringLiteral("1234"));
        QTest::keyClick(form()->postalCodeField(), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(form()->saveStatus()->isVisible());
        QCOMPARE(form()->saveStatusLabel()->text(), QStringLiteral("Postnummer ska ha fem siffror, t.ex. 123 45"));
        QVERIFY(m_repository->calls("update").isEmpty());
        QCOMPARE(m_fake->businesses->calls, loadsBefore);
        QVERIFY(form()->saveButton()->isEnabled());
        saveScreenshot(m_view.get(), "company-settings-refused");
        // As after a successful save, the next edit removes the message, which spoke of the
        // earlier text.
        typeInto(form()->postalCodeField(), QStringLiteral("12345"));
        QVERIFY(form()->saveStatus()->isHidden());
        // Revert brings the stored row back.
        QTest::mouseClick(form()->revertButton(), Qt::LeftButton);
        // The stored business has no postal code, so reverting leaves the field empty.
        QCOMPARE(form()->postalCodeField()->text(), QString());
        QVERIFY(!form()->saveButton()->isEnabled());
    }

    // Unlike the refused postal code, this save gets as far as the repository and fails there. The
    // edit stays in the field and the save button enabled, so the owner can try again.
    void failedServerSaveKeepsTheEdits() {
        m_fake->startSignedIn();
        makeView();
        m_repository->failNext("update", TelmoraError::accessDenied());
        typeInto(form()->cityField(), QStringLiteral("Umeå"));
        QTest::mouseClick(form()->saveButton(), Qt::LeftButton);
        QCOMPARE(form()->saveStatusLabel()->text(), QStringLiteral("Du saknar behörighet att ändra de här inställningarna."));
        QCOMPARE(form()->cityField()->text(), QStringLiteral("Umeå"));
        QVERIFY(form()->saveButton()->isEnabled());
    }

    // Leaving with unsaved edits asks first; each answer does what it says.
    void leavingWithUnsavedEditsAsksFirst_data() {
        QTest::addColumn<QString>("answer"); // unsaved.* key of the button, empty: no edit
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<int>("updates");
        QTest::addColumn<bool>("leaves");
        QTest::addColumn<QString>("cityAfter"); // empty: the stored city
        // The answer decides whether there is an edit at all, so the first row leaves at once
        // without a question. In the failing row one update is still recorded, since the call is
        // made, but the callback must not run.
        QTest::newRow("nothing edited: no question") << "" << false << 0 << true << "";
        QTest::newRow("save") << "unsaved.save" << false << 1 << true << "Umeå";
        QTest::newRow("save that fails stays") << "unsaved.save" << true << 1 << false << "Umeå";
        QTest::newRow("discard") << "unsaved.discard" << false << 0 << true << "";
        QTest::newRow("stay") << "unsaved.stay" << false << 0 << false << "Umeå";
    }
    void leavingWithUnsavedEditsAsksFirst() {
        QFETCH(QString, answer);
        QFETCH(bool, saveFails);
        QFETCH(int, updates);
        QFETCH(bool, leaves);
        QFETCH(QString, cityAfter);
        m_fake->startSignedIn();
        makeView();
        if (!answer.isEmpty())
            typeInto(form()->cityField(), QStringLiteral("Umeå"));
        QCOMPARE(m_view->hasUnsavedChanges(), !answer.isEmpty());
        if (saveFails)
            m_repository->failNext("update", TelmoraError::accessDenied());
        // What the application model reads back after a save.
        Business saved = storedBusiness();
        saved.city = QStringLiteral("Umeå");
        m_fake->businesses->answers = {saved};

        int left = 0;
        // The callback stands for whatever wanted to leave. It is counted, so running it twice
        // would fail as surely as not running it.
        m_view->askBeforeLeaving([&left] { ++left; });
        auto* question = m_view->findChild<QMessageBox*>(QStringLiteral("unsavedChanges"));
        if (answer.isEmpty()) {
            QVERIFY(!question);
        } else {
            QVERIFY(question);
            QTRY_VERIFY(question->isVisible());
            QCOMPARE(question->text(), text("unsaved.message"));
            QCOMPARE(left, 0); // nothing happens before the answer
            QList<QString> buttons;
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* button : question->buttons()) {
                buttons << button->text();
                // The button is found by its translated text, the same words the owner would go
                // by.
                if (button->text() == text(answer.toLatin1().constData()))
                    chosen = button;
            }
            QCOMPARE(buttons.size(), 3);
            QVERIFY(chosen);
            QTest::mouseClick(chosen, Qt::LeftButton);
        }
        QTRY_COMPARE(left, leaves ? 1 : 0);
        QCOMPARE(m_repository->calls("update").size(), updates);
        // Leaving does not destroy the view in this test, so after "discard" the field must show
        // the stored city again and not the typed one.
        QCOMPARE(form()->cityField()->text(),
                 cityAfter.isEmpty() ? storedBusiness().city.value_or(QString()) : cityAfter);
        if (saveFails)
            QVERIFY(form()->saveStatus()->isVisible()); // the failure is on screen, where the owner stayed
    }

    void referenceFailureLeavesTheFormEditable() {
        // Must come before makeView, because the accounts are asked for as soon as the form is
        // shown.
        m_repository->failNext("accounts", TelmoraError::network());
        m_fake->startSignedIn();
        makeView();
        QTRY_VERIFY(form()->referenceErrorRow()->isVisible());
        QCOMPARE(form()->referenceErrorLabel()->text(), TelmoraError::network().userMessage());
        QVERIFY(form()->nameField()->isEnabled());
        saveScreenshot(m_view.get(), "company-settings-reference-error");
    }

    void anotherBusinessGetsANewFormAndSameBusinessIsSynced() {
        m_fake->startSignedIn();
        makeView();
        CompanySettingsViewModel* first = model();
        typeInto(form()->cityField(), QStringLiteral("Umeå"));
        // A newer row of the same business keeps the edits.
        Business renamed = storedBusiness();
        renamed.companyName = QStringLiteral("Nytt namn");
        m_fake->businesses->answers = {renamed};
        QVERIFY(awaitTask(m_fake->model().loadBusiness()).ok());
        // The same pointer proves that the model was kept. Its original row moves to the new name
        // while the edited city stays, so the newer row and the unsaved edit exist side by side.
        QCOMPARE(model(), first);
        QCOMPARE(model()->original().companyName, QStringLiteral("Nytt namn"));
        QCOMPARE(form()->cityField()->text(), QStringLiteral("Umeå"));
        // Another business: the old form, its model and its edits are gone.
        QPointer<CompanySettingsViewModel> old(first);
        // The id b2 is what makes this another business; the new name above, under the unchanged
        // id b1, was not enough.
        m_fake->businesses->answers = {storedBusiness(QStringLiteral("b2"), QStringLiteral("Annan firma"))};
        QVERIFY(awaitTask(m_fake->model().loadBusiness()).ok());
        QVERIFY(!old);
        QCOMPARE(form()->nameField()->text(), QStringLiteral("Annan firma"));
        QCOMPARE(form()->cityField()->text(), QString());
        // One repository for each of the two forms; had the newer row of b1 rebuilt the form,
        // there would be three.
        QCOMPARE(m_repositoriesMade, 2);
        QTRY_COMPARE(m_repository->calls("years").constLast().businessID, QStringLiteral("b2"));
    }

    void sessionEndDropsTheForm() {
        m_fake->startSignedIn();
        makeView();
        typeInto(form()->cityField(), QStringLiteral("Umeå"));
        // A QPointer turns null when its object is destroyed, so the check below shows that the
        // model is really gone and not just detached from the view.
        QPointer<CompanySettingsViewModel> old(model());
        QVERIFY(awaitTask(m_fake->model().signOut()).ok());
        QVERIFY(!old);
        QVERIFY(!form());
        // Without a session there is no business, so the view returns to its empty state, and the
        // unsaved city goes with the form.
        QCOMPARE(m_view->shown(), CompanySettingsView::Shown::noBusiness);
    }
};

// Provides main with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(CompanySettingsViewsTest)
#include "tst_CompanySettingsViews.moc"
