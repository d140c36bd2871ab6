// telmora-test: backend
#include "Telmora/Customers/CustomerEditorSheet.h"
#include "Telmora/Customers/CustomersView.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/DateField.h"
#include "Telmora/Shell/RouteScreens.h"
#include "Telmora/Transactions/CustomerPickerSheet.h"
#include "Telmora/Transactions/NewTransactionFormStep.h"
#include "Telmora/Transactions/NewTransactionSheet.h"
#include "Telmora/Transactions/NewTransactionSuccessStep.h"
#include "TelmoraCore/Customers/CustomersViewModel.h"
#include "TelmoraCore/Posting/LiveBookkeepingRepository.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"
#include "TelmoraCore/Transactions/RecurringRepository.h"
#include "TelmoraCore/Backend/SecretStore.h"
#include "TelmoraCore/Vat/VatRepository.h"

#include <QLabel>

#include "support/AwaitTask.h"
#include "support/SignedInEnvironment.h"
#include "support/TestBackend.h"
#include "support/WidgetDriving.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace {

// Upper bound in milliseconds for the waits on the backend and the view models. The waits return
// as soon as their condition holds, so a high value costs time only when a test is about to fail.
constexpr int postingTimeout = 20000;

} // namespace

// The sheet over the real composition root against the local backend: what is entered is
// booked as a balanced voucher, a repeated posting of the same preview books nothing more,
// a template's next date moves on after its posting, and a customer's stored country decides
// the VAT of a sale to it.
class NewTransactionSheetBackendTest : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    // Built on m_backend and declared after it, so it is also destroyed first if cleanupTestCase
    // has not already released it.
    std::unique_ptr<AppEnvironment> m_environment;
    // Taken from the signed-in owner in initTestCase. The tests share this one business, so rows
    // booked by an earlier test are still there for the later ones.
    QString m_businessID;


    // The voucher's lines as "account|debit|credit", in line order.
    QStringList voucherLines(const QString& voucherID) const {
        QStringList lines;
        // The text casts keep the two decimals, so amounts compare as "100.00" and not as floating
        // point. The order by line_no matters because callers compare the result as an ordered
        // list.
        const auto rows = m_backend->exec(
            QStringLiteral("select a.account_number, l.debit::text, l.credit::text from voucher_lines l "
                           "join accounts a on a.id = l.account_id where l.voucher_id = $1 order by l.line_no"),
            {voucherID});
        for (const QStringList& row : rows)
            lines << row.join(u'|');
        return lines;
    }

    // For debits 100 + 25 against a credit of 125 the query gives "t". A voucher without lines has
    // null sums, which give null and so false here, and the second condition rejects a voucher
    // where both sides are zero.
    bool voucherBalances(const QString& voucherID) const {
        const auto rows = m_backend->exec(
            QStringLiteral("select sum(debit) = sum(credit) and sum(debit) > 0 from voucher_lines where voucher_id = $1"),
            {voucherID});
        return rows.value(0).value(0) == QStringLiteral("t");
    }

    // Counts over the whole shared business, not just the running test. The fixed count of 2 in
    // purchaseAndSaleAreBookedBalanced holds because Qt Test runs slots in declaration order and
    // that one books first.
    int transactionCount() const {
        return m_backend
            ->exec(QStringLiteral("select count(*) from bookkeeping_transactions where business_id = $1"), {m_businessID})
            .value(0)
            .value(0)
            .toInt();
    }

    // The sheet has no parent, so the returned pointer is its sole owner. It is shown because the
    // tests click its widgets and ask whether the recurring banner is visible. Its state is read
    // through the environment's newTransaction() view model, which outlives the sheet.
    std::unique_ptr<NewTransactionSheet> showSheet(std::optional<RecurringTemplate> recurringTemplate = std::nullopt) {
        auto sheet = std::make_unique<NewTransactionSheet>(*m_environment, nullptr, std::move(recurringTemplate));
        sheet->resize(760, 680);
        sheet->show();
        return sheet;
    }

    // The codes of the VAT profiles the voucher's lines carry.
    QStringList lineProfiles(const QString& voucherID) const {
        // The inner join drops lines without a VAT profile and distinct folds repeats, so a
        // three-line domestic sale still answers the single code "SE_SALE_25".
        QStringList codes;
        for (const QStringList& row : m_backend->exec(
                 QStringLiteral("select distinct p.code from voucher_lines l join vat_profiles p on p.id = "
                                "l.vat_profile_id where l.voucher_id = $1 order by 1"),
                 {voucherID}))
            codes << row.value(0);
        return codes;
    }

    // Opens the customers screen's editor for a new customer or the named one, lets `fill`
    // type into it and saves; returns the stored country code.
    QString saveCustomerThroughEditor(const QString& name, const std::function<void(CustomerEditorSheet&)>& fill) {
        // The cast gives null if the route makes another kind of screen. Failures in this helper
        // are returned as text in parentheses, since QVERIFY expands to a plain return and cannot
        // be used in a function that returns a value.
        std::unique_ptr<CustomersView> view(
            qobject_cast<CustomersView*>(RouteScreens::make(NativeRoute::customers, *m_environment)));
        if (!view)
            return QStringLiteral("(no customers screen)");
        view->resize(900, 700);
        view->show();
        CustomersViewModel& customers = m_environment->customers();
        // The list must be loaded before the name is looked up. Otherwise a stored customer would
        // seem to be missing and a second one with the same name would be created.
        if (!QTest::qWaitFor([&] { return std::holds_alternative<CustomersViewModel::Loaded>(customers.state()); },
                             postingTimeout))
            return QStringLiteral("(the list did not load)");
        const QList<Customer> listed = customers.loadedCustomers();
        // Stays -1 when the name is not listed, which selects the new-customer path. If a name
        // occurs twice, the last one wins.
        qsizetype existing = -1;
        for (qsizetype i = 0; i < listed.size(); ++i)
            if (listed[i].name == name)
                existing = i;
        if (existing >= 0) {
            // The index in loadedCustomers() is used directly as the table row, so this relies on
            // the table showing customers in that same order. The row has to be selected before
            // the edit button is clicked.
            view->table()->selectRow(int(existing));
            QTest::mouseClick(view->editButton(), Qt::LeftButton);
        } else {
            QTest::mouseClick(view->newButton(), Qt::LeftButton);
        }
        CustomerEditorSheet* editor = view->editorSheet();
        if (!editor || !editor->isVisible())
            return QStringLiteral("(no editor)");
        // An existing customer already has its name in the field, so it is typed only for a new
        // one, and before `fill` runs.
        if (existing < 0)
            typeInto(editor->nameField(), name);
        fill(*editor);
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        // The view model dropping its editor is taken as the sign that the save went through. If
        // it is still there at the timeout, the save error becomes part of the answer.
        if (!QTest::qWaitFor([&] { return !customers.editor().has_value(); }, postingTimeout))
            return QStringLiteral("(not saved: ") + customers.saveError().value_or(QString()) + u')';
        // Read from the table and not from the view model, so the answer is what was really
        // stored. With no matching row it is an empty string.
        return m_backend
            ->exec(QStringLiteral("select country_code from customers where business_id = $1 and name = $2"),
                   {m_businessID, name})
            .value(0)
            .value(0);
    }

    // A sale of the category to the named customer, chosen in the sheet's customer picker, posted
    // through the preview; the voucher's id, or the step that failed in parentheses.
    QString postSaleTo(const QString& customerName, const QString& categoryID, const QString& amount,
                       const QDate& date, VatRegion expectedRegion) {
        NewTransactionViewModel& vm = m_environment->newTransaction();
        vm.reset(false); // a fresh form, as the last event's Done leaves it
        auto sheet = showSheet();
        // Accounts and VAT profiles load asynchronously, and the form is filled in only once both
        // have arrived.
        if (!QTest::qWaitFor([&] { return !vm.accounts().isEmpty() && !vm.profiles().isEmpty(); }, postingTimeout))
            return QStringLiteral("(no reference data)");
        // Segment 0 is the incoming direction and segment 1 the outgoing one: a sale entered this
        // way is stored as "money_in".
        QTest::mouseClick(sheet->formStep()->directionSegments()[0], Qt::LeftButton);
        choose(sheet->formStep()->categoryPicker(), categoryID);
        sheet->formStep()->dateField()->setDate(date);
        typeInto(sheet->formStep()->amountField(), amount);
        typeInto(sheet->formStep()->descriptionField(), QStringLiteral("Leverans"));

        QTest::mouseClick(sheet->formStep()->selectCustomerButton(), Qt::LeftButton);
        CustomerPickerSheet* picker = sheet->customerPicker();
        // Both conditions are needed, since the list can be empty simply because loading is still
        // going on. The null check comes first so that the lambda never touches a missing picker.
        if (!picker || !QTest::qWaitFor([&] { return !vm.isLoadingCustomers() && !picker->customers().isEmpty(); },
                                        postingTimeout))
            return QStringLiteral("(no customers to pick)");
        int index = -1;
        for (int i = 0; i < picker->customers().size(); ++i)
            if (picker->customers().at(i).name == customerName)
                index = i;
        if (index < 0)
            return QStringLiteral("(not in the picker)");
        // Lets pending layout events run, so that the row widget has its final size when its
        // height is read below.
        QCoreApplication::processEvents();
        // customerRow() turns the customer's index into a row of the list widget; the two are not
        // assumed to be equal.
        QWidget* row = picker->list()->itemWidget(picker->customerRow(index));
        // Clicks 20 pixels in from the left edge at half the row's height, so a row 48 pixels high
        // is hit at (20, 24).
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
        // The picker closing is not enough: the view model must also hold the right customer and
        // have derived the expected region from it. The order matters, as the null test on
        // selectedCustomer() guards the name comparison after it.
        if (!QTest::qWaitFor([&] { return !sheet->isPickingCustomer(); }, postingTimeout) ||
            !vm.selectedCustomer() || vm.selectedCustomer()->name != customerName || vm.region() != expectedRegion)
            return QStringLiteral("(customer or region not taken: ") + toRaw(vm.region()) + u')';

        QTest::mouseClick(sheet->previewButton(), Qt::LeftButton);
        // Checked without waiting, so the step has to change during the click itself. A form that
        // is refused stays where it was, and the view model's failure message tells why.
        if (sheet->step() != NewTransactionSheet::Step::preview)
            return QStringLiteral("(no preview: ") + vm.failureMessage().value_or(QString()) + u')';
        QTest::mouseClick(sheet->postButton(), Qt::LeftButton);
        // Unlike the preview, posting goes to the backend and has to be waited for. The receipt is
        // tested as well because its voucher id is read next.
        if (!QTest::qWaitFor([&] { return sheet->step() == NewTransactionSheet::Step::success; }, postingTimeout) ||
            !vm.receipt())
            return QStringLiteral("(not posted: ") + vm.failureMessage().value_or(QString()) + u')';
        // Copied out before Done is clicked, since Done ends this entry and leaves the form fresh
        // for the next one.
        const QString voucherID = vm.receipt()->voucherID;
        QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
        return voucherID;
    }

private slots:
    // Runs once before the test slots. The backend must exist before the sign-in, which creates
    // the owner whose business the tests then book in.
    void initTestCase() {
        m_backend.emplace();
        BackendSql::Owner owner;
        m_environment = signInNewOwner(*m_backend, QStringLiteral("entry"), owner);
        m_businessID = owner.businessID;
    }

    void purchaseAndSaleAreBookedBalanced() {
        NewTransactionViewModel& vm = m_environment->newTransaction();
        auto sheet = showSheet();
        QTRY_VERIFY_WITH_TIMEOUT(!vm.accounts().isEmpty() && !vm.profiles().isEmpty(), postingTimeout);

        // A software purchase of 125 kr, paid from the business account.
        click(sheet->formStep()->directionSegments()[1]);
        // Chosen by the category's id, not by its visible text.
        choose(sheet->formStep()->categoryPicker(), QStringLiteral("software"));
        typeInto(sheet->formStep()->amountField(), QStringLiteral("125"));
        typeInto(sheet->formStep()->descriptionField(), QStringLiteral("Figma"));
        click(sheet->previewButton());
        QCOMPARE(sheet->step(), NewTransactionSheet::Step::preview);
        click(sheet->postButton());
        QTRY_COMPARE_WITH_TIMEOUT(sheet->step(), NewTransactionSheet::Step::success, postingTimeout);
        QVERIFY(vm.receipt());
        const QString purchase = vm.receipt()->voucherID;
        // The amount entered includes 25 % VAT: 125 / 1.25 = 100 net on 5420 and 25 VAT on 2641,
        // both debited, against 125 credited to the payment account 1930.
        QCOMPARE(voucherLines(purchase), QStringList({"5420|100.00|0.00", "2641|25.00|0.00", "1930|0.00|125.00"}));
        QVERIFY(voucherBalances(purchase));
        // Named by its series and number, as the vouchers screen lists it.
        const QString number =
            m_backend
                ->exec(QStringLiteral("select voucher_series || voucher_number from vouchers where id = $1"),
                       {purchase})
                .value(0)
                .value(0);
        // Without this check a missing voucher number could go unnoticed, as the label comparison
        // below would then only need the bare prefix.
        QVERIFY(!number.isEmpty());
        QCOMPARE(sheet->successStep()->voucherLabel()->text(), QStringLiteral("Verifikation ") + number);

        // Then a sale of services for 1 000 kr including VAT.
        click(sheet->anotherButton());
        // The direction is set again because the purchase before it used the other segment.
        click(sheet->formStep()->directionSegments()[0]);
        choose(sheet->formStep()->categoryPicker(), QStringLiteral("sale_services"));
        // Typed with a space as thousands separator, which has to be read as 1000 and not as 1.
        typeInto(sheet->formStep()->amountField(), QStringLiteral("1 000"));
        typeInto(sheet->formStep()->descriptionField(), QStringLiteral("Konsulttimmar"));
        typeInto(sheet->formStep()->counterpartyField(), QStringLiteral("Kund AB"));
        click(sheet->previewButton());
        QCOMPARE(sheet->step(), NewTransactionSheet::Step::preview);
        click(sheet->postButton());
        QTRY_COMPARE_WITH_TIMEOUT(sheet->step(), NewTransactionSheet::Step::success, postingTimeout);
        const QString sale = vm.receipt()->voucherID;
        QVERIFY(sale != purchase);
        // Again 25 % is included: 1000 / 1.25 = 800 of revenue on 3041 and 200 VAT on 2611, with
        // the full 1000 debited to 1930.
        QCOMPARE(voucherLines(sale), QStringList({"1930|1000.00|0.00", "3041|0.00|800.00", "2611|0.00|200.00"}));
        QVERIFY(voucherBalances(sale));
        const auto booked = m_backend->exec(
            QStringLiteral("select direction, gross_amount::text, vat_amount::text, description from "
                           "bookkeeping_transactions where voucher_id = $1"),
            {sale});
        QCOMPARE(booked.value(0), QStringList({"money_in", "1000.00", "200.00", "Konsulttimmar"}));
        QCOMPARE(transactionCount(), 2);

        // The same preview posted again (a retry after a lost answer) books nothing new and
        // answers the first posting's voucher.
        QVERIFY(vm.preparedRequest() && vm.preparedRequest()->clientRequestID);
        // The view model still holds the prepared request after success. Posting that very object,
        // straight through the repository, sends the same clientRequestID a second time; a newly
        // built request would not test the retry.
        const auto again = awaitTask(m_environment->bookkeepingRepository()->post(*vm.preparedRequest()));
        QVERIFY2(again.ok(), qPrintable(again.errorText()));
        QCOMPARE(again.value->voucherID, sale);
        QCOMPARE(transactionCount(), 2);
        click(sheet->doneButton());
    }

    void templateAdvancesAfterItsPosting_data() {
        // Held as text, not bool, because the same value is bound to the insert's boolean cast and
        // later compared with is_active::text.
        QTest::addColumn<QString>("active");
        QTest::newRow("active") << "true";
        // The owner switched it off: advancing moves the date and keeps it off.
        QTest::newRow("paused") << "false";
    }
    void templateAdvancesAfterItsPosting() {
        QFETCH(QString, active);
        // Account and profile ids are looked up inside the insert by number and code, within the
        // owner's business. If the business did not match, no row would be returned and the id
        // would be empty, which the next check catches.
        const QString templateID =
            m_backend
                ->exec(QStringLiteral(
                           "insert into recurring_transactions (business_id, owner_id, description, direction, "
                           "gross_amount, vat_profile_id, category_account_id, payment_account_id, frequency, "
                           "start_date, next_execution_date, is_active) select b.id, b.owner_id, 'Lokalhyra', 'money_out', 5000, "
                           "(select id from vat_profiles where business_id = b.id and code = 'SE_PURCHASE_25'), "
                           "(select id from accounts where business_id = b.id and account_number = '5010'), "
                           "(select id from accounts where business_id = b.id and account_number = '1930'), "
                           "'monthly', '2026-01-31', '2026-01-31', $2::boolean from businesses b where b.id = $1 "
                           "returning id"),
                       {m_businessID, active})
                .value(0)
                .value(0);
        QVERIFY(!templateID.isEmpty());
        const auto templates = awaitTask(m_environment->recurringRepository()->listTemplates(m_businessID));
        QVERIFY2(templates.ok(), qPrintable(templates.errorText()));
        std::optional<RecurringTemplate> rent;
        // Matched by id, because both data rows insert a template with the same description into
        // the same business.
        for (const RecurringTemplate& candidate : *templates.value)
            if (candidate.id == templateID)
                rent = candidate;
        QVERIFY(rent);

        NewTransactionViewModel& vm = m_environment->newTransaction();
        auto sheet = showSheet(rent);
        // The template reaches the view model asynchronously after the sheet opens, so the
        // prefilled fields can be checked only once it is there.
        QTRY_VERIFY_WITH_TIMEOUT(vm.recurring().has_value(), postingTimeout);
        QVERIFY(sheet->recurringBanner()->isVisible());
        QCOMPARE(sheet->formStep()->amountField()->text(), QString("5000"));
        // The date proposed is the template's next execution date, not today's.
        QCOMPARE(vm.date(), QString("2026-01-31"));
        click(sheet->previewButton());
        QCOMPARE(sheet->step(), NewTransactionSheet::Step::preview);
        click(sheet->postButton());
        QTRY_COMPARE_WITH_TIMEOUT(sheet->step(), NewTransactionSheet::Step::success, postingTimeout);
        // A posting can reach the success step and still carry a warning, so success alone does
        // not show that everything after the booking worked.
        QVERIFY2(!vm.postWarning(), qPrintable(vm.postWarning().value_or(QString())));

        const auto stored = m_backend->exec(
            QStringLiteral("select next_execution_date::text, is_active::text from recurring_transactions where id = $1"),
            {templateID});
        // One month after 31 January is clamped to the last day of February, the 28th in 2026. The
        // active flag must come back just as it was inserted.
        QCOMPARE(stored.value(0), QStringList({"2026-02-28", active}));
        const auto booked = m_backend->exec(
            QStringLiteral("select recurring_transaction_id::text, recurring_execution_date::text from "
                           "bookkeeping_transactions where voucher_id = $1"),
            {vm.receipt()->voucherID});
        // The booked transaction keeps the date of the occurrence it covers, 31 January, and not
        // the date the template has moved on to.
        QCOMPARE(booked.value(0), QStringList({templateID, "2026-01-31"}));
        QVERIFY(voucherBalances(vm.receipt()->voucherID));
    }

    // Müller GmbH is created on the customers screen with a German VAT number, which proposes
    // Tyskland; its sales take the EU profiles and land in boxes 39 (services) and 35 (goods).
    // A customer stored as Swedish before keeps "SE" when edited, and its sale Swedish VAT.
    void customersCountryDecidesTheVatOfItsSale() {
        // Only the name and VAT number are typed, so the stored "DE" can come only from the
        // proposal. A failed QCOMPARE in the lambda leaves just the lambda, so the editor is still
        // saved while the test is marked as failed.
        const QString proposed = saveCustomerThroughEditor(QStringLiteral("Müller GmbH"), [](CustomerEditorSheet& editor) {
            typeInto(editor.vatNumberField(), QStringLiteral("DE123456789"));
            QCOMPARE(editor.countryPicker()->currentText(), QStringLiteral("Tyskland"));
        });
        QCOMPARE(proposed, QStringLiteral("DE"));
        // Inserted directly, so the country is already stored before the editor sees the customer.
        // It must happen before the next call, which then finds the name and edits instead of
        // creating.
        m_backend->exec(QStringLiteral("insert into customers (business_id, name, vat_number, country_code) "
                                       "values ($1, 'Snickeri i Umeå AB', 'SE556677889901', 'SE')"),
                        {m_businessID});
        const QString kept = saveCustomerThroughEditor(QStringLiteral("Snickeri i Umeå AB"), [](CustomerEditorSheet& editor) {
            QCOMPARE(editor.countryPicker()->currentText(), QStringLiteral("Sverige"));
            // Changes a field unrelated to the country, so the save has something to write while
            // "SE" should stay untouched.
            typeInto(editor.cityField(), QStringLiteral("Umeå"));
        });
        QCOMPARE(kept, QStringLiteral("SE"));

        // One expected sale per entry. The customer name is decoded as UTF-8 further down because
        // it contains letters outside ASCII.
        struct Sale {
            const char* customer;
            const char* category;
            const char* amount;
            VatRegion region;
            QStringList profiles;
            QStringList lines;
        };
        // The EU sales carry no VAT, so the whole amount goes to revenue: 1000 on 3308 and 400 on
        // 3106. The domestic one is split, 500 / 1.25 = 400 on 3041 and 100 on 2611.
        const QList<Sale> sales = {
            {"Müller GmbH", "sale_services", "1000", VatRegion::eu, {"EU_SALE_SERVICES"},
             {"1930|1000.00|0.00", "3308|0.00|1000.00"}},
            {"Müller GmbH", "sale_goods", "400", VatRegion::eu, {"EU_SALE_GOODS"},
             {"1930|400.00|0.00", "3106|0.00|400.00"}},
            {"Snickeri i Umeå AB", "sale_services", "500", VatRegion::domestic, {"SE_SALE_25"},
             {"1930|500.00|0.00", "3041|0.00|400.00", "2611|0.00|100.00"}},
        };
        // Lies within the May period the VAT return is asked for below, while the rent templates
        // are posted on 31 January and stay outside it.
        const QDate day(2026, 5, 12);
        for (const Sale& sale : sales) {
            const QString voucherID = postSaleTo(QString::fromUtf8(sale.customer), QString::fromLatin1(sale.category),
                                                 QString::fromLatin1(sale.amount), day, sale.region);
            // An opening parenthesis marks a failed step, and the text is then printed as the
            // reason.
            QVERIFY2(!voucherID.startsWith(u'('), qPrintable(voucherID));
            QCOMPARE(lineProfiles(voucherID), sale.profiles);
            QCOMPARE(voucherLines(voucherID), sale.lines);
        }

        // The month's return: the EU sales in their own boxes, only the Swedish sale in 05 and 10.
        const auto vatReturn = awaitTask(
            m_environment->vatRepository()->vatReturn(m_businessID, FiscalPeriod{"2026-05-01", "2026-05-31"}));
        QVERIFY2(vatReturn.ok(), qPrintable(vatReturn.errorText()));
        QMap<QString, double> boxes;
        // Boxes with a zero amount are skipped, so the comparison fails on an unexpected filled
        // box but not on empty ones.
        for (const VatBoxResult& box : vatReturn.value->boxes)
            if (box.amount != 0)
                boxes.insert(box.box, box.amount);
        // Box 49 is left out of the comparison; the net amount is checked separately through
        // netVat.
        boxes.remove(QStringLiteral("49"));
        // Traced from the sales above: 05 is the Swedish sale without VAT (400) and 10 its VAT
        // (100), 35 the goods to Müller GmbH (400) and 39 the services (1000).
        const QMap<QString, double> expected = {{"05", 400}, {"10", 100}, {"35", 400}, {"39", 1000}};
        QCOMPARE(boxes, expected);
        // Only the Swedish sale contributes, 500 - 400 = 100, since the EU sales add no VAT.
        QCOMPARE(vatReturn.value->netVat, 100.0);
    }

    // Releases the environment while the backend it is signed in to still exists. Qt Test calls
    // this after the last slot, even if tests have failed.
    void cleanupTestCase() { m_environment.reset(); }
};

// Supplies main() with the application object that the widgets need. The moc file is included
// after it because a Q_OBJECT class defined in a .cpp file needs its generated code in the same
// translation unit.
QTEST_MAIN(NewTransactionSheetBackendTest)
#include "tst_NewTransactionSheetBackend.moc"
