/*
 * Drives the customers screen and its editor sheet with simulated clicks and keys, then checks
 * both what the widgets show and which repository calls went out. Input passes from the widgets to
 * the view model, which calls the fake repository; the fake records the call and answers from its
 * own customers, a queued answer or a queued failure. Anything a test wants from the fake has to
 * be set up before the action that triggers the call. Results are mostly compared straight after
 * the action, while the closing of the sheet or dialog is waited for with QTRY_VERIFY.
 */
#include "Telmora/Customers/CustomerEditorSheet.h"
#include "Telmora/Customers/CustomerTableModel.h"
#include "Telmora/Customers/CustomersView.h"
#include "Telmora/Customers/ErrorMessageRow.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Domain/Countries.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/FakeCustomerRepository.h"
#include "support/Screenshots.h"
#include "support/WidgetDriving.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

namespace {

using VM = CustomersViewModel;

// Expected texts go through the same L10n keys as the screen, so the comparisons hold whatever
// wording the string table has.
QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }

Business business(const QString& id = QStringLiteral("b-1")) { return makeBusiness(id); }

// The tests address these customers by row, so their order matters: row 0 is c-1, row 1 is c-2 and
// row 2 is c-3. Between them they cover a set, an unset and an empty e-mail, both customer types
// and both active states; changing one value can upset several tests.
QList<Customer> sampleCustomers() {
    Customer alfa = makeCustomer("c-1", "Alfa Bygg AB");
    alfa.organizationNumber = QStringLiteral("556123-4567");
    alfa.email = QStringLiteral("info@alfabygg.se");
    alfa.city = QStringLiteral("Göteborg");
    Customer bodil = makeCustomer("c-2", "Bodil Nilsson");
    bodil.customerType = CustomerKind::consumer;
    bodil.email = QString(); // present but empty
    bodil.active = false;
    Customer cafe = makeCustomer("c-3", "Café Lunden HB");
    cafe.city = QStringLiteral("Lund");
    return {alfa, bodil, cafe};
}

// Reads the display text through the model, so it checks what the table is given to show rather
// than the Customer values behind it.
QString cell(const QTableView* table, int row, int column) {
    return table->model()->index(row, column).data().toString();
}

} // namespace

// The customers screen and its editor sheet, driven as a user would.
class CustomersViewTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeCustomerRepository> m_repo;
    // The view is built on a reference to this object, so it must outlive m_view.
    std::unique_ptr<VM> m_vm;
    std::unique_ptr<CustomersView> m_view;

    // Builds and shows a fresh view on the current view model. The first list load happens in
    // here, so a test must change the fake's customers or queue an answer before calling it.
    // Passing std::nullopt gives the screen without a business.
    CustomersView& showView(std::optional<Business> current = business()) {
        m_view = std::make_unique<CustomersView>(*m_vm);
        m_view->setBusiness(current);
        m_view->resize(900, 520);
        m_view->show();
        m_view->activateWindow();
        // Keyboard shortcuts such as Ctrl+N only reach an active window. A timeout here gives a
        // warning and the test goes on, so that warning is the first thing to look for when a key
        // test fails.
        if (!QTest::qWaitForWindowActive(m_view.get())) qWarning("window not active");
        return *m_view;
    }

    // Selects a row from code and lets pending events run, so that buttons and selection are up to
    // date before the caller checks them.
    void select(int row) {
        m_view->table()->selectRow(row);
        QCoreApplication::processEvents();
    }

    // Asked anew at each use instead of being kept in a variable, because the view returns null
    // once the sheet has closed and an old pointer would dangle.
    CustomerEditorSheet* sheet() const { return m_view->editorSheet(); }

private slots:
    // Qt Test runs this before each test function and before each data row, so recorded calls,
    // queued answers and edits to the sample customers never carry over.
    void init() {
        m_repo = std::make_shared<FakeCustomerRepository>();
        m_repo->customers = sampleCustomers();
        m_vm = std::make_unique<VM>(m_repo, [] { return std::optional<QString>("u-1"); });
    }
    // Torn down from the user of each object to the object used: the view refers to the view
    // model, which was built with the repository.
    void cleanup() {
        m_view.reset();
        m_vm.reset();
        m_repo.reset();
    }

    void withoutABusinessNothingLoadsButNewOpens() {
        CustomersView& view = showView(std::nullopt);
        QCOMPARE(view.content(), CustomersView::Content::progress);
        QTest::keyClick(view.searchField(), Qt::Key_Return);
        QVERIFY(m_repo->calls().isEmpty());
        QVERIFY(view.newButton()->isEnabled());

        QTest::mouseClick(view.newButton(), Qt::LeftButton);
        QVERIFY(sheet());
        sheet()->nameField()->setText(QString());
        // A proper name is typed so that the check for a blank name cannot be what stops the save.
        // With no business set, Save sends nothing and the editor stays open.
        QTest::keyClicks(sheet()->nameField(), "Ny AB");
        QTest::mouseClick(sheet()->saveButton(), Qt::LeftButton);
        QVERIFY(m_repo->calls().isEmpty());
        QVERIFY(m_vm->editor());
    }

    // The columns are 0 name, 1 organisation number, 2 e-mail, 3 city and 4 status; the cell
    // checks below depend on that order.
    void showsTheTableOfTheLoadedCustomers() {
        CustomersView& view = showView();
        QCOMPARE(m_repo->calls("list").size(), 1);
        QCOMPARE(view.content(), CustomersView::Content::table);
        const QTableView* table = view.table();
        QCOMPARE(table->model()->rowCount(), 3);
        QCOMPARE(table->model()->headerData(0, Qt::Horizontal).toString(), text("common.name"));
        QCOMPARE(table->model()->headerData(4, Qt::Horizontal).toString(), text("common.status"));
        QCOMPARE(cell(table, 0, 0), QStringLiteral("Alfa Bygg AB"));
        QCOMPARE(cell(table, 0, 1), QStringLiteral("556123-4567"));
        QCOMPARE(cell(table, 0, 3), QStringLiteral("Göteborg"));
        // No organisation number: the dash; an e-mail present but empty: an empty cell.
        QCOMPARE(cell(table, 1, 1), QStringLiteral("\u2014"));
        QCOMPARE(cell(table, 1, 2), QString());
        // Row 2 never had an e-mail set, so it gets the dash, while row 1 with its empty string
        // gets an empty cell. The two cases must stay apart in the model.
        QCOMPARE(cell(table, 2, 2), QStringLiteral("\u2014"));
        QCOMPARE(cell(table, 0, 4), text("customers.active"));
        QCOMPARE(cell(table, 1, 4), text("customers.inactive"));
        // Only the inactive status carries a colour of its own. For an active customer the model
        // returns an invalid variant, which leaves the table's normal text colour in place.
        QCOMPARE(table->model()->index(1, 4).data(Qt::ForegroundRole).value<QColor>(),
                 Style::secondary(QApplication::palette()));
        QVERIFY(!table->model()->index(0, 4).data(Qt::ForegroundRole).isValid());
        QVERIFY(table->horizontalHeader()->sectionSize(4) >= 90);
        saveScreenshot(&view, "CustomersView");
    }

    void emptyListShowsTheEmptyState() {
        // Cleared before the view is shown, since showing it is what loads the list.
        m_repo->customers.clear();
        CustomersView& view = showView();
        QCOMPARE(view.content(), CustomersView::Content::empty);
        auto* empty = qobject_cast<EmptyState*>(view.contentWidget());
        QVERIFY(empty);
        QCOMPARE(empty->symbol(), QStringLiteral("person.crop.circle.badge.plus"));
        QCOMPARE(empty->title(), text("customers.empty"));
        QVERIFY(!empty->message());
        saveScreenshot(&view, "CustomersView-empty");
    }

    void failureShowsTheMessageAndRetries() {
        // The failure applies to one list call only, so the click on Retry further down gets the
        // sample customers and the table appears.
        m_repo->failNext("list", TelmoraError::network());
        CustomersView& view = showView();
        QCOMPARE(view.content(), CustomersView::Content::failure);
        auto* failure = qobject_cast<FailureView*>(view.contentWidget());
        QVERIFY(failure);
        QCOMPARE(failure->message(), TelmoraError::network().userMessage());
        saveScreenshot(&view, "CustomersView-failed");
        QTest::mouseClick(failure->retryButton(), Qt::LeftButton);
        QCOMPARE(m_repo->calls("list").size(), 2);
        QCOMPARE(view.content(), CustomersView::Content::table);
    }

    void searchSubmitReloadsWithTheText() {
        CustomersView& view = showView();
        QTest::keyClicks(view.searchField(), "alfa");
        QCOMPARE(m_vm->searchText(), QStringLiteral("alfa"));
        QCOMPARE(m_repo->calls("list").size(), 1); // typing alone loads nothing
        // The fake is told what to return, so the single row proves that the table shows the
        // answer to the search, not that any filtering took place.
        m_repo->answerNextList({sampleCustomers().first()});
        QTest::keyClick(view.searchField(), Qt::Key_Return);
        QCOMPARE(m_repo->calls("list").size(), 2);
        QCOMPARE(m_repo->calls().constLast().search, std::optional<QString>("alfa"));
        QCOMPARE(view.table()->model()->rowCount(), 1);

        // Emptied and submitted: the whole list again.
        view.searchField()->clear();
        QTest::keyClick(view.searchField(), Qt::Key_Return);
        QCOMPARE(m_repo->calls().constLast().search, std::optional<QString>(""));
        // The queued answer was used up by the first search, so the fake is back to its own three
        // customers.
        QCOMPARE(view.table()->model()->rowCount(), 3);
    }

    void aNewOwnersBusinessLoadsItsOwnList() {
        CustomersView& view = showView(business("b-1"));
        // Queued before setBusiness, because changing the business starts the new load at once.
        // The first load for b-1 has already been answered from the sample customers.
        m_repo->answerNextList({makeCustomer("c-9", "Annan Kund AB", "b-2")});
        view.setBusiness(business("b-2"));
        QCOMPARE(m_repo->calls("list").size(), 2);
        QCOMPARE(m_repo->calls().constLast().businessID, QStringLiteral("b-2"));
        QCOMPARE(cell(view.table(), 0, 0), QStringLiteral("Annan Kund AB"));
    }

    // Edit and Delete are enabled only while a customer is selected, and the selection is held as
    // a customer id rather than a row number.
    void editAndDeleteFollowTheSelection() {
        CustomersView& view = showView();
        QVERIFY(!view.editButton()->isEnabled() && !view.deleteButton()->isEnabled());
        select(2);
        QCOMPARE(view.selection(), std::optional<QString>("c-3"));
        QVERIFY(view.editButton()->isEnabled() && view.deleteButton()->isEnabled());

        // A reload keeps the selection by id, and loses it when the customer is gone.
        QTest::keyClick(view.searchField(), Qt::Key_Return);
        QCOMPARE(view.selectedCustomer()->id, QStringLiteral("c-3"));
        QCOMPARE(view.table()->selectionModel()->selectedRows().value(0).row(), 2);
        // The first two customers only, so c-3 is missing from the next answer. The selection must
        // then become empty instead of moving to whichever customer is nearest.
        m_repo->answerNextList(sampleCustomers().mid(0, 2));
        QTest::keyClick(view.searchField(), Qt::Key_Return);
        QVERIFY(!view.selectedCustomer());
        QVERIFY(!view.editButton()->isEnabled() && !view.deleteButton()->isEnabled());
    }

    void controlNOpensANewCustomer() {
        CustomersView& view = showView();
        // The key goes to the view itself, not to the New button, so this covers the shortcut. The
        // checks after it fix the defaults of a new customer: empty name, business type, active
        // and no message.
        QTest::keyClick(&view, Qt::Key_N, Qt::ControlModifier);
        QVERIFY(sheet());
        QVERIFY(sheet()->isVisible());
        QCOMPARE(sheet()->titleLabel()->text(), text("customers.new"));
        QCOMPARE(sheet()->nameField()->text(), QString());
        QCOMPARE(sheet()->typePicker()->currentText(), text("customers.type.business"));
        QVERIFY(sheet()->activeToggle()->isChecked());
        QCOMPARE(sheet()->width(), 520);
        QVERIFY(!sheet()->messageRow()->isVisible());
        saveScreenshot(sheet(), "CustomerEditorSheet-new");
    }

    void editOpensTheSheetWithTheCustomer() {
        CustomersView& view = showView();
        select(1);
        QTest::mouseClick(view.editButton(), Qt::LeftButton);
        QVERIFY(sheet());
        QCOMPARE(sheet()->titleLabel()->text(), text("customers.edit"));
        QCOMPARE(sheet()->nameField()->text(), QStringLiteral("Bodil Nilsson"));
        QCOMPARE(sheet()->typePicker()->currentText(), text("customers.type.consumer"));
        QVERIFY(!sheet()->activeToggle()->isChecked());

        // Each change goes straight into the view model's draft.
        QTest::keyClicks(sheet()->cityField(), "Visby");
        // The click is placed 8 pixels from the left edge, on the check box itself. By default
        // QTest clicks the centre of the widget, which can fall outside the box and its label when
        // the layout stretches the widget.
        QTest::mouseClick(sheet()->activeToggle(), Qt::LeftButton, {}, QPoint(8, sheet()->activeToggle()->height() / 2));
        sheet()->typePicker()->setCurrentIndex(0);
        // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user, so
        // the signal is emitted by hand to stand for a real choice.
        emit sheet()->typePicker()->activated(0);
        QCOMPARE(m_vm->editor()->draft.city, QStringLiteral("Visby"));
        QVERIFY(m_vm->editor()->draft.active);
        QCOMPARE(m_vm->editor()->draft.customerType, CustomerKind::business);
        // The country was not touched in the sheet, so the draft must still hold the value the
        // customer came with.
        QCOMPARE(m_vm->editor()->draft.countryCode, QStringLiteral("SE"));

        // Return saves: the update goes out, the sheet closes and the list reloads.
        QTest::keyClick(sheet()->nameField(), Qt::Key_Return);
        const auto updates = m_repo->calls("update");
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates[0].customerID, QStringLiteral("c-2"));
        QCOMPARE(updates[0].draft.city, QStringLiteral("Visby"));
        QVERIFY(!m_vm->editor());
        // The editor is already gone from the view model at this point, but the sheet may need
        // further turns of the event loop before the view lets go of it.
        QTRY_VERIFY(!sheet());
        QCOMPARE(m_repo->calls().constLast().operation, QStringLiteral("list"));
    }

    void aNewCustomersCountryIsChosenFromTheList() {
        CustomersView& view = showView();
        QTest::mouseClick(view.newButton(), Qt::LeftButton);
        QComboBox* country = sheet()->countryPicker();
        QVERIFY(country->isVisibleTo(sheet()));
        // Sweden is both the first entry and the default. The item data holds the country code and
        // the item text the Swedish name, so lookups go by code.
        QCOMPARE(country->itemData(0).toString(), QStringLiteral("SE"));
        QCOMPARE(country->itemText(0), QStringLiteral("Sverige"));
        QCOMPARE(country->currentText(), QStringLiteral("Sverige"));
        // Each EU member code has to be found in the picker, as a VAT number can propose any of
        // them.
        for (const QString& member : Countries::euMemberCodes())
            QVERIFY2(country->findData(member) >= 0, qPrintable(member));

        QTest::keyClicks(sheet()->nameField(), "Mueller GmbH");
        QCOMPARE(country->itemText(country->findData(QStringLiteral("DE"))), QStringLiteral("Tyskland"));
        choose(country, QStringLiteral("DE"));
        QTest::mouseClick(sheet()->saveButton(), Qt::LeftButton);
        const auto created = m_repo->calls("create");
        QCOMPARE(created.size(), 1);
        QCOMPARE(created[0].draft.countryCode, QStringLiteral("DE"));
        QCOMPARE(Countries::vatRegion(created[0].draft.countryCode), VatRegion::eu);
    }

    // Each row gives a VAT number as typed and the country expected afterwards. A new customer
    // starts at SE, so in the last three rows SE means that the country did not move.
    void aVatNumberOfAnotherMemberProposesItsCountry_data() {
        QTest::addColumn<QString>("vatNumber");
        QTest::addColumn<QString>("country");
        QTest::newRow("German") << "DE123456789" << "DE";
        // The leading space and the small letters must not hide the prefix: " fr12345678901" is
        // read as FR.
        QTest::newRow("lower case, spaces") << " fr12345678901" << "FR";
        // Greek VAT numbers start with EL while the country code is GR, so the prefix cannot be
        // used as the country code unchanged.
        QTest::newRow("Greek prefix EL") << "EL123456789" << "GR";
        QTest::newRow("Swedish") << "SE556123456701" << "SE";
        // NO is a real country code but not that of an EU member, so it proposes nothing and the
        // default SE stays.
        QTest::newRow("Norwegian, not a member") << "NO123456789MVA" << "SE";
        QTest::newRow("digits only") << "556123456701" << "SE";
    }
    void aVatNumberOfAnotherMemberProposesItsCountry() {
        QFETCH(QString, vatNumber);
        QFETCH(QString, country);
        CustomersView& view = showView();
        QTest::mouseClick(view.newButton(), Qt::LeftButton);
        // The characters arrive one by one, so the proposal is worked out while the number grows;
        // the check concerns the state after the last one.
        QTest::keyClicks(sheet()->vatNumberField(), vatNumber);
        QCOMPARE(m_vm->editor()->draft.countryCode, country);
        QCOMPARE(sheet()->countryPicker()->currentData().toString(), country);
        // The proposal is only a proposal: another choice stays.
        choose(sheet()->countryPicker(), QStringLiteral("DK"));
        QCOMPARE(m_vm->editor()->draft.countryCode, QStringLiteral("DK"));
    }

    // A stored code may be shown under a name or as itself, but saving has to send it back exactly
    // as stored. For example "de" is shown as Tyskland and still goes out as "de", not "DE".
    void anExistingCustomerKeepsItsStoredCountry_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Norway") << "NO" << "Norge";
        QTest::newRow("lower-case member") << "de" << "Tyskland";
        // A code with no entry of its own in the list is shown as the bare code, so that opening
        // the sheet does not replace it with another country.
        QTest::newRow("code outside the list") << "XK" << "XK";
    }
    void anExistingCustomerKeepsItsStoredCountry() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        m_repo->customers[0].countryCode = stored;
        CustomersView& view = showView();
        select(0);
        QTest::mouseClick(view.editButton(), Qt::LeftButton);
        QCOMPARE(sheet()->countryPicker()->currentText(), shown);
        // An edit to an unrelated field, so that the save carries a real change while the country
        // is left alone.
        QTest::keyClicks(sheet()->cityField(), " C");
        QTest::mouseClick(sheet()->saveButton(), Qt::LeftButton);
        const auto updates = m_repo->calls("update");
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates[0].draft.countryCode, stored);
    }

    // Escape drops the draft even though a name has been typed, and nothing is sent to the
    // repository.
    void escapeCancelsTheEdit() {
        CustomersView& view = showView();
        QTest::mouseClick(view.newButton(), Qt::LeftButton);
        QTest::keyClicks(sheet()->nameField(), "Halvfardig");
        QTest::keyClick(sheet(), Qt::Key_Escape);
        QVERIFY(!m_vm->editor());
        QTRY_VERIFY(!sheet());
        QVERIFY(m_repo->calls("create").isEmpty());
    }

    void blankNameShowsTheMessageInTheSheet() {
        CustomersView& view = showView();
        QTest::mouseClick(view.newButton(), Qt::LeftButton);
        // Three spaces count as no name, so the check has to look past white space and not just
        // for an empty string.
        QTest::keyClicks(sheet()->nameField(), "   ");
        QTest::mouseClick(sheet()->saveButton(), Qt::LeftButton);
        QVERIFY(sheet()->messageRow()->isVisible());
        QCOMPARE(sheet()->messageLabel()->text(), text("customers.nameRequired"));
        QCOMPARE(sheet()->messageLabel()->palette().color(QPalette::WindowText), Style::red());
        QVERIFY(!view.messageRow()->isVisible()); // shown in the open sheet, not twice
        QVERIFY(m_repo->calls("create").isEmpty());
        saveScreenshot(sheet(), "CustomerEditorSheet-message");
    }

    void savingDisablesSaveAndClosesBeforeTheReload() {
        CustomersView& view = showView();
        QTest::mouseClick(view.newButton(), Qt::LeftButton);
        QTest::keyClicks(sheet()->nameField(), "Dalarnas Maleri AB");
        // Switched on after the first load, so that only the calls from here on wait for
        // release(). This makes the state between sending and answering visible to the checks.
        m_repo->holdCalls = true;
        QTest::keyClick(sheet()->nameField(), Qt::Key_Return);
        QVERIFY(!sheet()->saveButton()->isEnabled());
        QVERIFY(sheet()->cancelButton()->isEnabled());
        QTest::keyClick(sheet()->nameField(), Qt::Key_Return); // Save is disabled: nothing
        // The second Return came while the first create was still unanswered. A count of one shows
        // that a repeated key press cannot create the customer twice.
        QCOMPARE(m_repo->calls("create").size(), 1);
        m_repo->release();
        // Created: the sheet is gone while the list still reloads.
        QTRY_VERIFY(!sheet());
        QCOMPARE(view.content(), CustomersView::Content::progress);
        // The first release answered the create, which started a list call that was held in turn.
        // This second release answers that one and brings the table back.
        m_repo->release();
        QCOMPARE(view.content(), CustomersView::Content::table);
        QCOMPARE(m_repo->calls("create")[0].draft.name, QStringLiteral("Dalarnas Maleri AB"));
    }

    // A refused update leaves the editor as it was: the sheet stays open with its values, shows
    // the error and enables Save again for another try.
    void failedSaveKeepsTheSheetOpen() {
        CustomersView& view = showView();
        select(0);
        QTest::mouseClick(view.editButton(), Qt::LeftButton);
        m_repo->failNext("update", TelmoraError::accessDenied());
        QTest::mouseClick(sheet()->saveButton(), Qt::LeftButton);
        QVERIFY(sheet() && sheet()->isVisible());
        QVERIFY(sheet()->messageRow()->isVisible());
        QCOMPARE(sheet()->messageLabel()->text(), TelmoraError::accessDenied().userMessage());
        QVERIFY(sheet()->saveButton()->isEnabled());
        QCOMPARE(sheet()->nameField()->text(), QStringLiteral("Alfa Bygg AB"));
    }

    void deleteAsksAndDeletesTheNamedCustomer() {
        CustomersView& view = showView();
        select(1);
        QTest::mouseClick(view.deleteButton(), Qt::LeftButton);
        // The click returned with the dialog still open, so the dialog does not block in a nested
        // event loop. The test relies on this to move the selection and press the buttons itself.
        QMessageBox* dialog = view.deletionDialog();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->text(), text("customers.delete.title"));
        QCOMPARE(dialog->informativeText(), "Bodil Nilsson \u2014 " + text("customers.delete.message"));
        saveScreenshot(dialog, "CustomersView-delete");

        // The selection moves while the dialog is open: Delete still removes Bodil.
        select(2);
        QPushButton* remove = nullptr;
        // The button is found by its role, because the order of buttons in a message box differs
        // between platforms.
        for (QAbstractButton* button : dialog->buttons())
            if (dialog->buttonRole(button) == QMessageBox::DestructiveRole) remove = qobject_cast<QPushButton*>(button);
        QVERIFY(remove);
        QCOMPARE(remove->text(), text("common.delete"));
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(m_repo->calls("delete").size(), 1);
        // The customer is fixed when the dialog opens: row 1, c-2, is deleted although row 2, c-3,
        // is selected by now.
        QCOMPARE(m_repo->calls("delete")[0].customerID, QStringLiteral("c-2"));
        QCOMPARE(m_repo->calls("delete")[0].businessID, QStringLiteral("b-1"));
        QVERIFY(!m_vm->pendingDeletion());
        QCOMPARE(m_repo->calls().constLast().operation, QStringLiteral("list"));
        QTRY_VERIFY(!view.deletionDialog());
    }

    void cancelledDeletionDeletesNothing() {
        CustomersView& view = showView();
        select(0);
        QTest::mouseClick(view.deleteButton(), Qt::LeftButton);
        QVERIFY(view.deletionDialog());
        // Escape counts as Cancel in the dialog, so the pending deletion is cleared without any
        // call to the repository.
        QTest::keyClick(view.deletionDialog(), Qt::Key_Escape);
        QVERIFY(!m_vm->pendingDeletion());
        QVERIFY(m_repo->calls("delete").isEmpty());
    }

    void failedDeletionIsShownOnTheScreen() {
        CustomersView& view = showView();
        select(0);
        // Queued for the delete call, so the list load before it is not affected.
        m_repo->failNext("delete", TelmoraError::server(500));
        QTest::mouseClick(view.deleteButton(), Qt::LeftButton);
        QMessageBox* dialog = view.deletionDialog();
        for (QAbstractButton* button : dialog->buttons())
            if (dialog->buttonRole(button) == QMessageBox::DestructiveRole) QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(m_repo->calls("delete").size(), 1);
        // No sheet is open here, so the error belongs in the view's own message row, unlike errors
        // from saving, which appear in the sheet.
        QVERIFY(view.messageRow()->isVisible());
        QCOMPARE(view.messageLabel()->text(), TelmoraError::server(500).userMessage());
        QCOMPARE(view.content(), CustomersView::Content::table); // the list as it was
        saveScreenshot(&view, "CustomersView-deleteFailed");

        // Opening the editor takes the message away.
        QTest::mouseClick(view.newButton(), Qt::LeftButton);
        QVERIFY(!view.messageRow()->isVisible());
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc include after it is required
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(CustomersViewTest)
#include "tst_CustomersView.moc"
