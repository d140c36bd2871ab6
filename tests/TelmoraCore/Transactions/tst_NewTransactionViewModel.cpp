/*
 * Exercises the view model behind the form for a new bookkeeping event, from typed inputs through
 * a prepared preview to a posted event. The usual path is to set the inputs, await prepare(),
 * which loads the chart of accounts if needed and builds the preview, then await post(), and
 * reset() for the next event. Failures do not come out as exceptions: they appear as
 * failureMessage(), and canPost() tells whether posting is offered. Fakes record the requests,
 * hold calls open or fail on demand, and a manual clock decides what today is.
 */
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraDate.h"
#include "TelmoraCore/Posting/PostingFailureMapper.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"
#include "TelmoraCore/Transactions/PostingPreviewMode.h"
#include "TelmoraCore/Transactions/PreviewRepositories.h"

#include "support/AwaitTask.h"
#include "support/FakeCustomerRepository.h"
#include "support/TransactionFakes.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>

using EditLines = std::function<void(NewTransactionViewModel&)>;
// Lets a data table hold a step to run on a view model, so that rows can differ in what they do
// and not just in values.
Q_DECLARE_METATYPE(EditLines)

namespace {

// The owner passed to the loads and preparations below; its stored fiscal year is 2026.
Business business() { return sampleBusiness(); }

// The first sample is an expense; tests that need income with a customer use the second.
RecurringTemplate rentTemplate() { return sampleTemplates().at(0); }

// The sample chart behind a gate: the accounts answer once it opens.
class GatedBusinesses final : public BusinessProviding {
public:
    // Closed and opened by the test. While it is closed, accounts() stays suspended and with it
    // whatever awaits the chart.
    Gate gate;
    QCoro::Task<Business> currentBusiness() override { co_return sampleBusiness(); }
    QCoro::Task<QList<Account>> accounts() override {
        co_await gate.wait();
        co_return PostingPreviewMode::accounts();
    }
    QCoro::Task<QList<VatProfile>> vatProfiles() override { co_return PostingPreviewMode::vatProfiles(); }
    QCoro::Task<Business> updateBusiness(QString, JSONValue::Object) override {
        // The co_return after the throw is never reached but makes this function a coroutine. The
        // error is then kept in the task and appears when it is awaited, not at the call.
        throw TelmoraError::accessDenied();
        co_return Business{};
    }
};

} // namespace

// The fakes are members so that a test can change their behaviour after the view model was made
// and read what reached them. Several view models in one test share them, so counts and request
// lists run on from one to the next.
class NewTransactionViewModelTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakePosting> m_posting;
    // Counts the loads of the chart and can be told to fail them.
    std::shared_ptr<CountingBusinesses> m_businesses;
    std::shared_ptr<FakeCustomerRepository> m_customers;
    std::shared_ptr<FakeRecurring> m_recurring;

    // Shared with the view models, so setting it moves today for those already made.
    std::shared_ptr<ManualClock> m_clock;

    // Uses the fakes init() has just made. The time zone matters: it decides which calendar day
    // the UTC time of the clock falls on.
    std::unique_ptr<NewTransactionViewModel> makeViewModel() {
        return std::make_unique<NewTransactionViewModel>(m_posting, m_businesses, m_customers, m_recurring, m_clock,
                                                         QTimeZone("Europe/Stockholm"));
    }

    // A software purchase of 125 kr on the day, prepared for the business.
    std::unique_ptr<NewTransactionViewModel> purchaseOn(const QString& day, const Business& owner) {
        // The outcome of prepare() is not checked here, because some callers pass a day that must
        // be refused and then look at the message. The profile choice is refreshed after the
        // category is set, since it has to suit that category.
        auto vm = makeViewModel();
        vm->setCategoryID(QString("software"));
        vm->refreshProfileChoice();
        vm->setAmountText("125");
        vm->setDate(day);
        awaitTask(vm->prepare(owner));
        return vm;
    }

    // A software purchase of 125 kr, prepared.
    std::unique_ptr<NewTransactionViewModel> preparedPurchase() {
        // Leaves the date at the clock's day, 2026-03-04. The 125 kr split into a cost of 100 and
        // VAT of 25, the figures the line editing tests start from.
        auto vm = makeViewModel();
        vm->setCategoryID(QString("software"));
        vm->refreshProfileChoice();
        vm->setAmountText("125");
        awaitTask(vm->prepare(business()));
        return vm;
    }

private slots:
    // Noon UTC is 13:00 in Stockholm, so both give the same day and tests that do not care about
    // midnight are not affected by the zone.
    void init() {
        m_clock = clockAt(QDateTime(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC));
        m_posting = std::make_shared<FakePosting>();
        m_businesses = std::make_shared<CountingBusinesses>();
        m_customers = std::make_shared<FakeCustomerRepository>();
        m_customers->customers = PostingPreviewMode::customers();
        m_recurring = std::make_shared<FakeRecurring>();
    }

    // A fresh form is already dated and has an account to pay from, but without a preview there is
    // nothing to post.
    void defaults() {
        auto vm = makeViewModel();
        QCOMPARE(vm->date(), QString("2026-03-04"));
        QCOMPARE(vm->direction(), MoneyDirection::moneyOut);
        QCOMPARE(vm->settlementAccountNumber(), QString("1930"));
        QVERIFY(vm->phase() == NewTransactionViewModel::Phase(NewTransactionViewModel::Editing{}));
        QVERIFY(!vm->canPost());

        // 23:30 UTC on 31 December is 00:30 on 1 January in a zone 3600 seconds ahead, so the
        // default date must be that of the given zone. The customer and recurring repositories may
        // be null.
        NewTransactionViewModel late(m_posting, m_businesses, nullptr, nullptr,
                                     clockAt(QDateTime(QDate(2026, 12, 31), QTime(23, 30), Qt::UTC)),
                                     QTimeZone(3600));
        QCOMPARE(late.date(), QString("2027-01-01"));
    }

    void notifiesOnlyOnChange() {
        auto vm = makeViewModel();
        QSignalSpy changed(vm.get(), &NewTransactionViewModel::changed);
        vm->setAmountText("100");
        vm->setAmountText("100");
        QCOMPARE(changed.count(), 1);
        // Puts the amount back to empty, so that the reset below finds no field to change and has
        // no reason to signal.
        vm->setAmountText(QString());
        changed.clear();
        vm->reset(false); // already editing, and nothing else differs
        QCOMPARE(changed.count(), 0);
    }

    // The screens redraw on changed(): a keystroke or an operation is one redraw, and one that
    // waits is one as it starts waiting and one as it ends.
    void anOperationNotifiesOnce_data() {
        using Operation = EditLines;
        const Operation nothing = [](NewTransactionViewModel&) {};
        const Operation typed = [](NewTransactionViewModel& vm) {
            vm.setCategoryID(QString("software"));
            vm.refreshProfileChoice();
            vm.setAmountText("125");
        };
        // Captures the typing step by value, because the table keeps this function after the local
        // variables are gone.
        const Operation prepared = [typed](NewTransactionViewModel& vm) {
            typed(vm);
            awaitTask(vm.prepare(business()));
        };
        QTest::addColumn<Operation>("setUp");
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<int>("notifications");
        // No category is set, so the preparation fails and leaves a message. The keystroke then
        // changes the text and removes the message, and both must go out as one signal.
        QTest::newRow("a keystroke after a failed preparation")
            << Operation([](NewTransactionViewModel& vm) { awaitTask(vm.prepare(business())); })
            << Operation([](NewTransactionViewModel& vm) { vm.setAmountText("12"); }) << 1;
        QTest::newRow("choosing a customer") << nothing << Operation([](NewTransactionViewModel& vm) {
            vm.selectCustomer(PostingPreviewMode::customers().at(0));
        }) << 1;
        QTest::newRow("preparing") << typed << Operation([](NewTransactionViewModel& vm) {
            awaitTask(vm.prepare(business()));
        }) << 1;
        QTest::newRow("reset") << prepared << Operation([](NewTransactionViewModel& vm) { vm.reset(false); })
                               << 1;
        QTest::newRow("back to editing")
            << prepared << Operation([](NewTransactionViewModel& vm) { vm.backToEditing(); }) << 1;
        QTest::newRow("editing the lines")
            << prepared << Operation([](NewTransactionViewModel& vm) { vm.beginEditingLines(); }) << 1;
        // Two steps are needed first: lines can be added once there is a preview and its lines are
        // open for editing.
        QTest::newRow("adding a line") << Operation([prepared](NewTransactionViewModel& vm) {
            prepared(vm);
            vm.beginEditingLines();
        }) << Operation([](NewTransactionViewModel& vm) { vm.addLine(); })
                                       << 1;
        // Two signals, because a posting waits for the repository: one as it becomes busy and one
        // with the outcome.
        QTest::newRow("posting") << prepared
                                 << Operation([](NewTransactionViewModel& vm) { awaitTask(vm.post()); }) << 2;
    }
    void anOperationNotifiesOnce() {
        using Operation = EditLines;
        QFETCH(Operation, setUp);
        QFETCH(Operation, operation);
        QFETCH(int, notifications);
        auto vm = makeViewModel();
        // Loaded in advance so that prepare() finds the chart and does not wait; a load within it
        // would add signals of its own to the count.
        awaitTask(vm->loadReference(business(), false));
        setUp(*vm);
        // Created after the set-up, so the signals of the preparing steps are not counted.
        QSignalSpy changed(vm.get(), &NewTransactionViewModel::changed);
        operation(*vm);
        QCOMPARE(changed.count(), notifications);
    }

    void settlementOptions() {
        auto vm = makeViewModel();
        // Reads the options anew at each call, as number and label, so the test can follow how the
        // list changes.
        auto numbers = [&] {
            QStringList result;
            for (const auto& option : vm->settlementOptions())
                result << option.accountNumber + " " + option.label;
            return result;
        };
        QCOMPARE(numbers(), QStringList({"1930 Företagskonto", "1910 Kontant",
                                         "2440 Leverantörsfaktura – inte betald ännu"}));
        vm->setDirection(MoneyDirection::moneyIn);
        // 2440 is not among the three choices for money coming in, so it is added as a fourth at
        // the end. Until the chart is loaded it has a general label; afterwards it has the name
        // from the chart.
        vm->setSettlementAccountNumber("2440");
        QCOMPARE(numbers().last(), QString("2440 ") + L10n::string("posting.settlement.fromTemplate"));
        awaitTask(vm->loadReference(business(), false));
        QCOMPARE(numbers().size(), 4);
        QCOMPARE(numbers().last(), QString("2440 Leverantörsskulder"));
        // With no account chosen there is nothing extra to show, and the three standard choices
        // remain.
        vm->setSettlementAccountNumber("");
        QCOMPARE(numbers().size(), 3);
    }

    // The lower-case "de" must still be recognised as an EU country, and a customer without a
    // country counts as outside the EU.
    void customerChoiceSetsTheRegion_data() {
        QTest::addColumn<QString>("country");
        QTest::addColumn<VatRegion>("region");
        QTest::newRow("de") << "de" << VatRegion::eu;
        QTest::newRow("SE") << "SE" << VatRegion::domestic;
        QTest::newRow("empty") << "" << VatRegion::nonEu;
    }
    void customerChoiceSetsTheRegion() {
        QFETCH(QString, country);
        QFETCH(VatRegion, region);
        auto vm = makeViewModel();
        Customer customer = makeCustomer("c-1", "Kund AB");
        customer.countryCode = country;
        customer.customerType = CustomerKind::consumer;
        vm->selectCustomer(customer);
        QCOMPARE(vm->region(), region);
        QCOMPARE(vm->counterpartyName(), QString("Kund AB"));
        QCOMPARE(vm->customerType(), CustomerType::consumer);
        // The country is kept as the customer has it: "de" stays in lower case although the region
        // was found from it.
        QCOMPARE(vm->counterpartyCountry(), std::optional<QString>(country));
        // Taking the customer away leaves the name and region that came with it, so the form does
        // not lose what it shows.
        vm->selectCustomer(std::nullopt);
        QCOMPARE(vm->counterpartyName(), QString("Kund AB"));
        QCOMPARE(vm->region(), region);
    }

    // The last argument forces a load. Without it a chart already loaded for the same business is
    // kept, so two plain calls count as one load and the forced call makes it two.
    void referenceLoadGuards() {
        auto vm = makeViewModel();
        awaitTask(vm->loadReference(business(), false));
        awaitTask(vm->loadReference(business(), false));
        QCOMPARE(m_businesses->accountLoads, 1);
        awaitTask(vm->loadReference(business(), true));
        QCOMPARE(m_businesses->accountLoads, 2);
        // A failed reload must not empty the form: the chart from the earlier load stays usable,
        // the error is set beside it, and the loading flag is cleared.
        m_businesses->fails = true;
        awaitTask(vm->loadReference(business(), true));
        QCOMPARE(vm->accounts().size(), 58); // the old chart survives
        QCOMPARE(vm->referenceError(), std::optional<QString>(L10n::string("posting.error.noAccounts")));
        QVERIFY(!vm->isLoadingReference());
    }

    void customerLoadGuards() {
        auto vm = makeViewModel();
        awaitTask(vm->loadCustomers(business(), std::nullopt, false));
        awaitTask(vm->loadCustomers(business(), std::nullopt, false));
        QCOMPARE(m_customers->calls("list").size(), 1);
        QCOMPARE(vm->customersLoadedForBusiness(), std::optional<QString>("preview-business"));
        // An empty search text is still a search, unlike no text at all, so the list already
        // loaded does not stop it.
        awaitTask(vm->loadCustomers(business(), QString(""), false)); // a search always loads
        QCOMPARE(m_customers->calls("list").size(), 2);
        // A failed list names the customers, not the posting of the event.
        m_customers->failNext("list", TelmoraError::server(503));
        awaitTask(vm->loadCustomers(business(), std::nullopt, true));
        QCOMPARE(vm->customerError(), std::optional<QString>(L10n::string("customers.loadFailed")));

        // Without a customer repository the forced load simply ends with an empty list.
        NewTransactionViewModel noRepository(m_posting, m_businesses, nullptr, nullptr, nullptr,
                                             QTimeZone::systemTimeZone());
        awaitTask(noRepository.loadCustomers(business(), std::nullopt, true));
        QVERIFY(noRepository.customers().isEmpty());
    }

    void sessionEndDropsTheOwnersDataAndLateLoads() {
        auto vm = makeViewModel();
        awaitTask(vm->loadReference(business(), false));
        // One customer, so that the count at the end shows a fresh load; the fake answers later
        // calls from this list too.
        m_customers->customers = {makeCustomer("c-1", "Alfa AB", "preview-business")};
        awaitTask(vm->loadCustomers(business(), std::nullopt, false));
        vm->setAmountText("500");
        // A customer search is still running for the former owner when the session ends.
        m_customers->holdCalls = true;
        auto late = vm->loadCustomers(business(), QString("Alfa"), true);
        QVERIFY(vm->isLoadingCustomers());

        // Drops the inputs, both lists and the notes of which business they belong to. The loading
        // flag goes too, although the search has not come back yet.
        vm->forgetSession();
        QVERIFY(vm->accounts().isEmpty() && vm->customers().isEmpty());
        QVERIFY(!vm->referenceLoadedForBusiness() && !vm->customersLoadedForBusiness());
        QVERIFY(!vm->isLoadingCustomers());
        QCOMPARE(vm->amountText(), QString());

        // The held search now finishes with a customer of the former owner. Its task ends without
        // an error, but the result must be thrown away and must not touch the loading flag.
        m_customers->releaseAll();
        QVERIFY(awaitTask(std::move(late)).ok());
        QVERIFY(vm->customers().isEmpty());
        QVERIFY(!vm->isLoadingCustomers());
        // The next owner's data loads again, not kept from the former one.
        m_customers->holdCalls = false;
        awaitTask(vm->loadReference(business(), false));
        // The second load shows that the chart was fetched again even though the business has the
        // same id.
        QCOMPARE(m_businesses->accountLoads, 2);
        awaitTask(vm->loadCustomers(business(), std::nullopt, false));
        QCOMPARE(vm->customers().size(), 1);
    }

    // A missing amount, zero and a negative amount ask for an amount, while text that is no number
    // is called invalid.
    void prepareChecks_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("messageKey");
        QTest::newRow("no category") << "" << "100" << "posting.error.pickCategory";
        QTest::newRow("zero") << "software" << "0" << "posting.error.enterAmount";
        QTest::newRow("letters") << "software" << "abc" << "posting.error.invalidAmount";
        QTest::newRow("empty") << "software" << "" << "posting.error.enterAmount";
        QTest::newRow("negative") << "software" << "-100" << "posting.error.enterAmount";
        // Nobody types an amount so: refused with the reason, never posted as read.
        QTest::newRow("exponent") << "software" << "1e9" << "amount.error.exponent";
        // The comma is the decimal sign here, so this reads as 12 with three decimals. It could
        // also be meant as twelve thousand, so it is refused instead of rounded.
        QTest::newRow("thousands typed with a comma") << "software" << "12,345" << "amount.error.decimals";
    }
    void prepareChecks() {
        QFETCH(QString, category);
        QFETCH(QString, amount);
        QFETCH(QString, messageKey);
        auto vm = makeViewModel();
        // An empty category in the table means that the setter is not called, so the view model
        // has no category at all.
        if (!category.isEmpty())
            vm->setCategoryID(category);
        vm->setAmountText(amount);
        const auto prepared = awaitTask(vm->prepare(business()));
        // The outer value says the task ended without throwing, the inner one that there is no
        // prepared posting. The reason is found on the view model.
        QVERIFY(prepared.value && !*prepared.value);
        QCOMPARE(vm->failureMessage(), std::optional<QString>(L10n::string(messageKey)));
        QVERIFY(!vm->canPost());
    }

    // Preparing may wait for the chart; what the user types meanwhile is what gets prepared.
    void inputsTypedDuringTheReferenceLoadArePrepared() {
        // Its gate is what makes prepare() wait; the shared fake would hand over the chart without
        // a pause.
        auto businesses = std::make_shared<GatedBusinesses>();
        auto makeGated = [&] {
            return std::make_unique<NewTransactionViewModel>(m_posting, businesses, m_customers, m_recurring,
                                                             clockAt(QDateTime(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC)),
                                                             QTimeZone("Europe/Stockholm"));
        };
        auto vm = makeGated();
        vm->setCategoryID(QString("software"));
        vm->setAmountText("125");
        // Closed before prepare() is called: the task starts running at once and would otherwise
        // get past the load before the test could change an input.
        businesses->gate.close();
        QCoro::Task<std::optional<PreparedPosting>> preparing = vm->prepare(business());
        QVERIFY(vm->isLoadingReference());
        vm->setAmountText("200");
        businesses->gate.open();
        // A task can be moved but not copied, hence the move into awaitTask, which then runs it to
        // its end.
        const auto prepared = awaitTask(std::move(preparing));
        QVERIFY2(prepared.value && *prepared.value, qPrintable(vm->failureMessage().value_or("")));
        QCOMPARE(vm->preview()->grossAmount, 200.0);
        QCOMPARE(vm->preparedRequest()->grossAmount, 200.0);
        // The preview was made from the inputs as they were after the load, so it matches the form
        // and 200 is not a change made since.
        QVERIFY(!vm->isPreviewStale());

        // A category cleared during the load fails the preparation instead of using the old one.
        auto cleared = makeGated();
        // This needs a view model of its own, because the first one has its chart by now and would
        // no longer wait at the gate.
        cleared->setCategoryID(QString("software"));
        cleared->setAmountText("125");
        businesses->gate.close();
        QCoro::Task<std::optional<PreparedPosting>> second = cleared->prepare(business());
        cleared->setCategoryID(std::nullopt);
        businesses->gate.open();
        const auto none = awaitTask(std::move(second));
        QVERIFY(none.value && !*none.value);
        QCOMPARE(cleared->failureMessage(), std::optional<QString>(L10n::string("posting.error.pickCategory")));
        QCOMPARE(cleared->preview(), std::nullopt);
    }

    // The space is a thousands separator and the comma a decimal sign, so "1 250,50" becomes
    // 1250.5. A description of blanks falls back to the name of the category, and a counterparty
    // of blanks is left out.
    void preparesASwedishAmount() {
        auto vm = makeViewModel();
        vm->setCategoryID(QString("software"));
        vm->refreshProfileChoice();
        vm->setAmountText("1 250,50");
        vm->setDescriptionText("   ");
        vm->setCounterpartyName("  ");
        const auto prepared = awaitTask(vm->prepare(business()));
        QVERIFY2(prepared.value && *prepared.value, qPrintable(vm->failureMessage().value_or("")));
        QCOMPARE(vm->preview()->grossAmount, 1250.5);
        QCOMPARE(vm->preparedRequest()->description, QString("Programvara & appar"));
        QCOMPARE(vm->preparedRequest()->counterpartyName, std::nullopt);
        QCOMPARE(vm->preparedRequest()->transactionType, QString("software"));
        // The key is given at preparation, not at posting, so that repeated attempts can send the
        // same one.
        QVERIFY(vm->preparedRequest()->clientRequestID.has_value());
        QVERIFY(vm->phase() == NewTransactionViewModel::Phase(NewTransactionViewModel::Ready{}));
        QVERIFY(vm->canPost());
    }

    void recurringIssueStopsPreparing() {
        auto vm = makeViewModel();
        RecurringTemplate t = rentTemplate();
        // An account id the chart does not hold. The template is started before the chart is
        // loaded, and the load then has to find the problem.
        t.paymentAccountID = "preview-gone";
        vm->start(t);
        awaitTask(vm->loadReference(business(), false));
        QCOMPARE(vm->categoryID(), std::optional<QString>("rent"));
        QCOMPARE(vm->recurringIssue(), std::optional<QString>(L10n::string("recurring.paymentAccountMissing")));
        // Preparing is refused with the same text as the issue, so the user sees one reason and
        // not two.
        awaitTask(vm->prepare(business()));
        QCOMPARE(vm->failureMessage(), vm->recurringIssue());
    }

    // Here the chart is loaded before the template starts, the other order than in the test above.
    // The date is the template's own and not the clock's.
    void templatePrefillsTheForm() {
        auto vm = makeViewModel();
        awaitTask(vm->loadReference(business(), false));
        vm->start(sampleTemplates().at(1));
        QCOMPARE(vm->direction(), MoneyDirection::moneyIn);
        QCOMPARE(vm->amountText(), QString("25000"));
        QCOMPARE(vm->date(), QString("2026-12-01"));
        QCOMPARE(vm->categoryID(), std::optional<QString>("sale_services"));
        QCOMPARE(vm->selectedProfileCode(), std::optional<QString>("SE_SALE_25"));
        QCOMPARE(vm->counterpartyName(), QString("Exempel AB"));
        QCOMPARE(vm->recurringIssue(), std::nullopt);
        // The clock has not moved, so after the reset the date is again 2026-03-04, and the
        // direction is the default one.
        vm->reset(false);
        QCOMPARE(vm->direction(), MoneyDirection::moneyOut);
        QCOMPARE(vm->recurring(), std::nullopt);
        QCOMPARE(vm->date(), QString("2026-03-04")); // the template's day does not carry over
    }

    // The books go on past the stored fiscal year: such a day prepares and posts as typed, and
    // the preview names the year it lies outside of. Only a day that cannot be posted is refused.
    void aDayOutsideTheStoredFiscalYearPostsWithANotice_data() {
        QTest::addColumn<QString>("day");
        QTest::addColumn<bool>("notice");
        QTest::newRow("1 January of the next year") << "2027-01-01" << true;
        QTest::newRow("31 December of the year before") << "2025-12-31" << true;
        QTest::newRow("29 February two years on") << "2028-02-29" << true;
        QTest::newRow("the first year that posts") << "1900-01-01" << true;
        QTest::newRow("the last day that posts") << "2200-12-31" << true;
        QTest::newRow("the year's first day") << "2026-01-01" << false;
        QTest::newRow("the year's last day") << "2026-12-31" << false;
    }
    void aDayOutsideTheStoredFiscalYearPostsWithANotice() {
        QFETCH(QString, day);
        QFETCH(bool, notice);
        auto vm = purchaseOn(day, business()); // the sample year 2026
        QVERIFY2(vm->preview(), qPrintable(vm->failureMessage().value_or("")));
        // The notice names the chosen day and the first and last day of the stored year, so a test
        // for its presence alone would miss wrong dates.
        const QString expected = L10n::format("posting.notice.dateOutsideFiscalYear",
                                              {TelmoraDate::displayString(day), "2026-01-01", "2026-12-31"});
        QCOMPARE(vm->dateNotice(), notice ? std::optional<QString>(expected) : std::nullopt);
        QVERIFY(vm->canPost());
        QVERIFY(awaitTask(vm->post()).ok());
        QCOMPARE(m_posting->requests.size(), 1);
        // The day goes to the server as typed; it is not moved into the fiscal year.
        QCOMPARE(m_posting->requests[0].date, day);
        vm->reset(true);
        QCOMPARE(vm->dateNotice(), std::nullopt);
    }

    // The first three are no valid dates in the expected form, so they are called invalid. The
    // last two are real days, one step outside the range that can be posted, and get a message of
    // their own.
    void aDayThatCannotBePostedIsRefused_data() {
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("messageKey");
        QTest::newRow("30 February") << "2026-02-30" << "posting.error.invalidDate";
        QTest::newRow("29 February of a common year") << "2027-02-29" << "posting.error.invalidDate";
        QTest::newRow("no leading zeros") << "2026-3-5" << "posting.error.invalidDate";
        QTest::newRow("before 1900") << "1899-12-31" << "posting.error.dateOutOfRange";
        QTest::newRow("after 2200") << "2201-01-01" << "posting.error.dateOutOfRange";
    }
    void aDayThatCannotBePostedIsRefused() {
        QFETCH(QString, day);
        QFETCH(QString, messageKey);
        auto vm = purchaseOn(day, business());
        QCOMPARE(vm->failureMessage(), std::optional<QString>(L10n::string(messageKey)));
        QCOMPARE(vm->date(), day); // kept as typed
        QVERIFY(!vm->canPost());
    }

    // A new event is dated by the clock when it begins, not when the view model was made.
    void aNewEventIsDatedToday_data() {
        QTest::addColumn<QDateTime>("made");
        QTest::addColumn<QDateTime>("opened");
        QTest::addColumn<QString>("day");
        QTest::newRow("a midnight passed while open")
            << QDateTime(QDate(2026, 3, 4), QTime(22, 50), Qt::UTC) << QDateTime(QDate(2026, 3, 4), QTime(23, 10), Qt::UTC)
            << "2026-03-05";
        QTest::newRow("the new year passed")
            << QDateTime(QDate(2026, 12, 30), QTime(9, 0), Qt::UTC) << QDateTime(QDate(2027, 1, 4), QTime(8, 0), Qt::UTC)
            << "2027-01-04";
        QTest::newRow("into 29 February")
            << QDateTime(QDate(2028, 2, 28), QTime(12, 0), Qt::UTC) << QDateTime(QDate(2028, 2, 29), QTime(7, 0), Qt::UTC)
            << "2028-02-29";
    }
    void aNewEventIsDatedToday() {
        QFETCH(QDateTime, made);
        QFETCH(QDateTime, opened);
        QFETCH(QString, day);
        m_clock->set(made);
        auto vm = makeViewModel();
        QCOMPARE(vm->date(), TelmoraDate::string(made));
        m_clock->set(opened);
        // The day is read from the clock here. Moving the clock alone does not change the date of
        // a form that is already made.
        vm->beginEvent();
        QCOMPARE(vm->date(), day);
        // So does the next event after one posted on the default day.
        vm->setCategoryID(QString("software"));
        vm->refreshProfileChoice();
        vm->setAmountText("125");
        awaitTask(vm->prepare(business()));
        QVERIFY(awaitTask(vm->post()).ok());
        QCOMPARE(m_posting->requests.last().date, day);
        // Another day passes before the reset. The day just posted was a default and not the
        // user's choice, so the next event takes the new day.
        m_clock->set(opened.addDays(1));
        vm->reset(true);
        QCOMPARE(vm->date(), TelmoraDate::string(opened.addDays(1)));
    }

    // A template's day belongs to its event; the user's own day stays for the next one.
    void onlyTheUsersOwnDayCarriesOver() {
        auto vm = makeViewModel();
        awaitTask(vm->loadReference(business(), false));
        vm->start(rentTemplate());
        QCOMPARE(vm->date(), QString("2026-10-01"));
        awaitTask(vm->prepare(business()));
        QVERIFY(awaitTask(vm->post()).ok());
        // Moved so that three days can be told apart: the template's 1 October, today's 15 October
        // and the 4 March from when the view model was made.
        m_clock->set(QDateTime(QDate(2026, 10, 15), QTime(9, 0), Qt::UTC));
        vm->reset(true); // Klar
        QCOMPARE(vm->date(), QString("2026-10-15"));

        // The user sets this day, and it must still be there after the posting below, although the
        // clock says 15 October.
        vm->setDate("2026-09-30");
        vm->setCategoryID(QString("software"));
        vm->refreshProfileChoice();
        vm->setAmountText("125");
        awaitTask(vm->prepare(business()));
        QVERIFY(awaitTask(vm->post()).ok());
        vm->reset(true);
        QCOMPARE(vm->date(), QString("2026-09-30"));
        m_clock->set(QDateTime(QDate(2026, 10, 16), QTime(9, 0), Qt::UTC));
        // The clock has moved on once more, and still the day chosen by the user is kept.
        vm->beginEvent();
        QCOMPARE(vm->date(), QString("2026-09-30"));

        // A template event left with Avbryt is still that event when the sheet opens again.
        vm->start(rentTemplate());
        vm->beginEvent();
        QCOMPARE(vm->date(), QString("2026-10-01"));
    }

    // A message belongs to the attempt that caused it.
    void aMessageGoesWithANewAttempt_data() {
        QTest::addColumn<EditLines>("next");
        QTest::addColumn<bool>("prepared");
        QTest::newRow("a new event") << EditLines(
            [](NewTransactionViewModel& vm) { vm.beginEvent(); }) << false;
        QTest::newRow("a changed date") << EditLines(
            [](NewTransactionViewModel& vm) { vm.setDate("2026-03-05"); }) << false;
        QTest::newRow("a changed amount") << EditLines(
            [](NewTransactionViewModel& vm) { vm.setAmountText("126"); }) << false;
        QTest::newRow("a new attempt") << EditLines([](NewTransactionViewModel& vm) {
            vm.setDate("2026-03-05");
            awaitTask(vm.prepare(business()));
        }) << true;
    }
    void aMessageGoesWithANewAttempt() {
        QFETCH(EditLines, next);
        QFETCH(bool, prepared);
        // Begins with a refused preparation, so there is a message to remove and the amount is
        // already "125".
        auto vm = purchaseOn("2026-02-30", business());
        QCOMPARE(vm->failureMessage(), std::optional<QString>(L10n::string("posting.error.invalidDate")));
        vm->setAmountText("125"); // the same text is no change
        QVERIFY(vm->failureMessage());
        next(*vm);
        QCOMPARE(vm->failureMessage(), std::nullopt);
        QCOMPARE(vm->preview().has_value(), prepared);
        QCOMPARE(vm->amountText().isEmpty(), false); // the inputs stay
    }

    void stalenessAndRetry() {
        auto vm = preparedPurchase();
        QVERIFY(vm->canPost());
        // The same sum written differently makes the preview stale, because the text is compared
        // and not its value. Typing "125" again makes the preview valid without a new preparation.
        vm->setAmountText("125,00");
        QVERIFY(vm->isPreviewStale());
        QVERIFY(!vm->canPost());
        vm->setAmountText("125");
        QVERIFY(vm->canPost());
        vm->setCounterpartyCountry(QString("DE")); // not part of the signature
        QVERIFY(!vm->isPreviewStale());

        // The fake throws this from its posting until it is reset, so the failure lasts over as
        // many attempts as the test makes.
        m_posting->failure = std::make_exception_ptr(TelmoraError::network());
        awaitTask(vm->post());
        QCOMPARE(vm->failureMessage(), std::optional<QString>(L10n::string("error.network")));
        vm->setAmountText("999"); // a failed posting may be retried without a staleness check
        QVERIFY(vm->canPost());
        m_posting->failure.reset();
        awaitTask(vm->post());
        QCOMPARE(m_posting->requests.size(), 2);
        // The retry carries the first attempt's key, so the server books the event once.
        QCOMPARE(m_posting->requests[1].clientRequestID, m_posting->requests[0].clientRequestID);

        // A new preparation gets a key of its own even for equal inputs, since two purchases of
        // 125 kr may both be real.
        auto other = preparedPurchase();
        QVERIFY(other->preparedRequest()->clientRequestID != m_posting->requests[0].clientRequestID);
    }

    // The first attempt still being saved on the server: the sheet shows the server's words and
    // offers the same posting again, under the same key, which then answers the first's ids.
    void aPostingStillBeingSavedIsRetriedWithItsKey() {
        auto vm = preparedPurchase();
        const QString text = QStringLiteral("Händelsen håller på att sparas. Vänta en stund och försök sedan igen.");
        // Status 409 alone does not settle whether a retry is offered. With this hint it is; a 409
        // marked as a refusal in a later test is not.
        m_posting->failure = std::make_exception_ptr(TelmoraError::server(409, text, QString(PostingFailureMapper::retryHint)));
        awaitTask(vm->post());
        QCOMPARE(vm->failureMessage(), std::optional<QString>(text));
        QVERIFY(vm->canPost());
        m_posting->failure.reset();
        awaitTask(vm->post());
        QVERIFY(vm->receipt());
        QCOMPARE(m_posting->requests.size(), 2);
        QCOMPARE(m_posting->requests[1].clientRequestID, m_posting->requests[0].clientRequestID);
    }

    // The key of a posting names one request: a retry of the same request keeps it, and any
    // change of what is booked gets a new one (the server refuses a known key with another
    // request).
    void postingKeyFollowsTheRequest_data() {
        QTest::addColumn<EditLines>("edit");
        QTest::addColumn<bool>("sameKey");
        // Makes an edit that opens the lines, changes those on the given account and stores the
        // list back. An account that matches no line leaves everything as it was, which a row
        // expecting a new key would show as a failure.
        const auto onLine = [](const char* account, std::function<void(EditableManualLine&)> change) {
            return EditLines([account, change](NewTransactionViewModel& vm) {
                vm.beginEditingLines();
                QList<EditableManualLine> lines = vm.editableLines();
                for (EditableManualLine& line : lines)
                    if (line.accountID == std::optional<QString>(QString::fromLatin1(account)))
                        change(line);
                vm.setEditableLines(lines);
                // A change that affects VAT blocks posting until it is confirmed, and the test
                // needs to post after each edit.
                vm.setAcknowledgesVatImpact(true);
            });
        };
        QTest::newRow("nothing changed") << EditLines([](NewTransactionViewModel&) {}) << true;
        QTest::newRow("lines opened, nothing changed")
            << EditLines([](NewTransactionViewModel& vm) { vm.beginEditingLines(); }) << true;
        // VAT goes from 25 to 20 and the cost from 100 to 105, so the debits still add up to 125.
        // The second call opens the lines again and must find the first change kept: 25 and 105
        // would make 130 and could not be posted.
        QTest::newRow("amounts moved between lines") << EditLines([onLine](NewTransactionViewModel& vm) {
            onLine("preview-2641", [](EditableManualLine& l) { l.debitText = "20"; })(vm);
            onLine("preview-5420", [](EditableManualLine& l) { l.debitText = "105"; })(vm);
        }) << false;
        QTest::newRow("a line's account") << EditLines([onLine](NewTransactionViewModel& vm) {
            QString other;
            for (const Account& account : vm.accounts())
                if (account.accountNumber == QStringLiteral("5410"))
                    other = account.id;
            // Inside a lambda QVERIFY leaves just the lambda, not the test, but the failure is
            // still recorded.
            QVERIFY(!other.isEmpty());
            onLine("preview-5420", [other](EditableManualLine& l) { l.accountID = other; })(vm);
        }) << false;
        // Amounts and accounts stay the same here; a changed text is enough to make it another
        // request.
        QTest::newRow("a line's text") << onLine("preview-1930", [](EditableManualLine& l) {
            l.descriptionText = "Kortköp";
        }) << false;
    }

    void postingKeyFollowsTheRequest() {
        QFETCH(EditLines, edit);
        QFETCH(bool, sameKey);
        auto vm = preparedPurchase();
        m_posting->failure = std::make_exception_ptr(TelmoraError::network());
        // The first attempt fails and so uses its key. The second sends the edited lines and fails
        // too, and the third repeats the second unchanged.
        awaitTask(vm->post());
        edit(*vm);
        QVERIFY(vm->canPost());
        awaitTask(vm->post());
        m_posting->failure.reset();
        awaitTask(vm->post()); // the retry of the edited request
        QCOMPARE(m_posting->requests.size(), 3);
        const auto key = [&](int i) { return m_posting->requests[i].clientRequestID; };
        QVERIFY(key(0).has_value());
        QCOMPARE(key(0) == key(1), sameKey);
        QCOMPARE(key(2), key(1));
        // The prepared request keeps its first key through the edits, so a new key belongs to the
        // edited version and does not replace the one from the preparation.
        QCOMPARE(key(0), vm->preparedRequest()->clientRequestID);
    }

    void editedLinesPostTheSettledAmount_data() {
        QTest::addColumn<VatRegion>("region");
        QTest::addColumn<double>("gross");
        QTest::addColumn<double>("net");
        // A reverse-charge purchase settles 1 000; its own VAT is not part of what was paid.
        QTest::newRow("EU software purchase") << VatRegion::eu << 1000.0 << 1000.0;
        // The price includes 25 % VAT: 1000 / 1.25 = 800 net and 200 VAT.
        QTest::newRow("domestic software purchase") << VatRegion::domestic << 1000.0 << 800.0;
    }
    // Posts the same purchase twice, once straight from the preview and once through the line
    // editor without a change. Both ways build a request, and the amounts have to agree.
    void editedLinesPostTheSettledAmount() {
        QFETCH(VatRegion, region);
        QFETCH(double, gross);
        QFETCH(double, net);
        auto vm = makeViewModel();
        vm->setCategoryID(QString("software"));
        vm->setRegion(region);
        vm->refreshProfileChoice();
        vm->setAmountText("1000");
        awaitTask(vm->prepare(business()));
        awaitTask(vm->post());
        // The first view model has posted its event, so the second round starts from a new one;
        // both requests are collected in the shared fake.
        vm = makeViewModel();
        vm->setCategoryID(QString("software"));
        vm->setRegion(region);
        vm->refreshProfileChoice();
        vm->setAmountText("1000");
        awaitTask(vm->prepare(business()));
        vm->beginEditingLines(); // and change nothing
        QVERIFY(vm->canPost());
        awaitTask(vm->post());
        QCOMPARE(m_posting->requests.size(), 2);
        for (const PostingRequest& request : m_posting->requests) {
            QCOMPARE(request.grossAmount, gross);
            QCOMPARE(request.netAmount, net);
        }
    }

    // The rows separate two questions: which text is shown, and whether the same posting is
    // offered again. A refusal shows the server's own words and ends the attempt; other failures
    // show a general text and may be retried.
    void serverRefusalsAreShownAndNotRetried_data() {
        QTest::addColumn<TelmoraError>("failure");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("canPostAgain");
        const QString closed = QStringLiteral(
            "Den här momsperioden är stängd för bokföring (2026-01-01 – 2026-03-31). Välj ett datum i en öppen period.");
        QTest::newRow("closed VAT period, before the hint")
            << TelmoraError::server(400, closed) << closed << false;
        QTest::newRow("closed VAT period, marked")
            << TelmoraError::server(400, closed, QString("telmora.refusal")) << closed << false;
        // With the mark, a conflict counts as final, whereas a conflict with the retry hint can be
        // posted again.
        QTest::newRow("marked refusal with a conflict status")
            << TelmoraError::server(409, QString("Kvittot är redan bokfört."), QString("telmora.refusal"))
            << QString("Kvittot är redan bokfört.") << false;
        QTest::newRow("server down stays retryable")
            << TelmoraError::server(503) << L10n::string("posting.error.serverRetry") << true;
        QTest::newRow("an unmarked English text is not shown")
            << TelmoraError::server(400, QString("something else")) << L10n::string("posting.error.serverRetry")
            << true;
    }
    void serverRefusalsAreShownAndNotRetried() {
        QFETCH(TelmoraError, failure);
        QFETCH(QString, shown);
        QFETCH(bool, canPostAgain);
        auto vm = preparedPurchase();
        m_posting->failure = std::make_exception_ptr(failure);
        awaitTask(vm->post());
        QCOMPARE(vm->failureMessage(), std::optional<QString>(shown));
        QCOMPARE(vm->canPost(), canPostAgain);
        // Editing and preparing again offers Post again.
        vm->backToEditing();
        awaitTask(vm->prepare(business()));
        QVERIFY(vm->canPost());
    }

    void lineEditingAndVatImpact() {
        auto vm = preparedPurchase();
        vm->beginEditingLines();
        QVERIFY(vm->isEditingLines());
        // Three lines: the cost on 5420, the VAT on 2641 and the payment on 1930.
        QCOMPARE(vm->editableLines().size(), 3);
        QVERIFY(vm->canPost());

        // Moving part of the VAT line onto the cost account changes the VAT booked.
        QList<EditableManualLine> lines = vm->editableLines();
        for (EditableManualLine& line : lines) {
            // 20 instead of 25 here and 105 instead of 100 on the cost line keep the sum at 125.
            // The entry still balances, so what stops the posting is the VAT and nothing else.
            if (line.accountID == std::optional<QString>("preview-2641"))
                line.debitText = "20";
            if (line.accountID == std::optional<QString>("preview-5420"))
                line.debitText = "105";
        }
        vm->setEditableLines(lines);
        QVERIFY(vm->vatImpact() && vm->vatImpact()->changed);
        QVERIFY(!vm->canPost());
        QCOMPARE(vm->linesErrorMessage(),
                 std::optional<QString>(AdvancedPosting::confirmationMessage(vm->vatImpact()->reasons)));
        // The confirmation alone clears the message and allows posting; the lines themselves are
        // not touched.
        vm->setAcknowledgesVatImpact(true);
        QVERIFY(vm->canPost());
        QCOMPARE(vm->linesErrorMessage(), std::nullopt);
        // The plan must carry the VAT of the edited lines and not that of the preview, or the
        // booked VAT would differ from its line.
        QCOMPARE(vm->makeAdvancedPlan().vatAmount, vm->vatImpact()->vatAmount);

        vm->addLine();
        QCOMPARE(vm->editableLines().size(), 4);
        QVERIFY(!vm->canPost()); // an empty line does not validate
        // Lines are removed by id and not by position, so the right one goes even if the order has
        // changed.
        vm->removeLine(vm->editableLines().last().id);
        QCOMPARE(vm->editableLines().size(), 3);
        // Returns to the lines of the preview. The edited amounts are gone, and the editor is
        // closed.
        vm->discardLineEdits();
        QVERIFY(!vm->isEditingLines());
        QCOMPARE(vm->editableLines(), ManualLines::editableLines(vm->preview()->draftLines));

        // A withdrawal by the owner has no VAT line, so it starts with two lines. That is the
        // least an entry with a debit and a credit can have, and removing one of them is ignored.
        auto two = makeViewModel();
        two->setDirection(MoneyDirection::moneyOut);
        two->setCategoryID(QString("own_withdrawal"));
        two->setAmountText("500");
        awaitTask(two->prepare(business()));
        two->beginEditingLines();
        QCOMPARE(two->editableLines().size(), 2);
        two->removeLine(two->editableLines().first().id);
        QCOMPARE(two->editableLines().size(), 2);
    }

    // Both follow-up steps go wrong: linking the customer gives a warning and moving the template
    // forward fails. The event itself is booked by then, so the phase is still posted and the
    // problems show up as a warning.
    void postsWithLinksAndWarnings() {
        m_posting->linkWarning = L10n::string("posting.warning.customerLink");
        m_recurring->fails = true;
        auto vm = makeViewModel();
        awaitTask(vm->loadReference(business(), false));
        vm->start(sampleTemplates().at(1));
        vm->selectCustomer(PostingPreviewMode::customers().at(0));
        awaitTask(vm->prepare(business()));
        QVERIFY(vm->canPost());

        // The notification object is shared by the whole process, so the spy is made just before
        // the post and counts from there.
        QSignalSpy changed(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged);
        const auto receipt = awaitTask(vm->post());
        QVERIFY(receipt.value && *receipt.value);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_posting->requests.size(), 1);
        const PostingRequest& sent = m_posting->requests[0];
        QCOMPARE(sent.customerID, std::optional<QString>("preview-customer-se"));
        QCOMPARE(sent.recurringTransactionID, std::optional<QString>("preview-recurring-consulting"));
        // The date tells which occurrence of the template was booked; the same date is then used
        // to move the template forward.
        QCOMPARE(sent.recurringExecutionDate, std::optional<QString>("2026-12-01"));
        QCOMPARE(sent.receiptID, std::nullopt);
        QCOMPARE(m_recurring->advances, (QList<QPair<QString, QString>>{{"preview-recurring-consulting", "2026-12-01"}}));
        QVERIFY(vm->phase() == NewTransactionViewModel::Phase(NewTransactionViewModel::Posted{}));
        // Two warnings are joined with a space in this order: the one from the posting, then the
        // one from the template.
        QCOMPARE(vm->postWarning(), std::optional<QString>(L10n::string("posting.warning.customerLink") + " " +
                                                           L10n::string("recurring.advanceFailed")));

        // The counterpart without template or customer: the links must be absent, not empty texts.
        // Its request is the second in the shared list.
        auto plain = preparedPurchase();
        awaitTask(plain->post());
        QCOMPARE(m_posting->requests[1].customerID, std::nullopt);
        QCOMPARE(m_posting->requests[1].recurringTransactionID, std::nullopt);
        QCOMPARE(m_posting->requests[1].recurringExecutionDate, std::nullopt);
    }

    void concurrentPostsSendOneRequest() {
        auto vm = preparedPurchase();
        // Holds the posting open inside the repository, as a slow network would, so the second
        // press comes while the first is still running.
        m_posting->gate.close();
        QCoro::Task<std::optional<PostingReceipt>> first = vm->post(); // suspends in the repository
        QVERIFY(vm->isBusy());
        const auto second = awaitTask(vm->post());
        // The second call returns at once without a receipt and without an error. If it were sent,
        // the event could be booked twice.
        QVERIFY(second.value && !*second.value);
        m_posting->gate.open();
        const auto result = awaitTask(std::move(first));
        QVERIFY(result.value && *result.value);
        QCOMPARE(m_posting->requests.size(), 1);
    }

    // The preview repositories stand in for the fakes. Preparing works as usual, since it does not
    // write; the refusal comes when the posting is tried.
    void readOnlyRepositoryRefuses() {
        NewTransactionViewModel vm(std::make_shared<ReadOnlyBookkeepingRepository>(),
                                   std::make_shared<PreviewBusinessRepository>(), nullptr,
                                   std::make_shared<PreviewRecurringRepository>(), nullptr,
                                   QTimeZone::systemTimeZone());
        vm.setCategoryID(QString("software"));
        vm.refreshProfileChoice();
        vm.setAmountText("100");
        awaitTask(vm.prepare(sampleBusiness()));
        QVERIFY(vm.canPost());
        QSignalSpy changed(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged);
        awaitTask(vm.post());
        QVERIFY(vm.phase() == NewTransactionViewModel::failedPosting(L10n::string("posting.error.disabled")));
        // Nothing was booked, so other screens must not be told to reload.
        QCOMPARE(changed.count(), 0);
        QVERIFY(vm.canPost()); // may be pressed again, with the same answer
    }

    // Going back drops the preview and leaves what was typed, so the user can correct one field
    // and prepare again.
    void backToEditingKeepsTheInputs() {
        auto vm = preparedPurchase();
        vm->backToEditing();
        QVERIFY(vm->phase() == NewTransactionViewModel::Phase(NewTransactionViewModel::Editing{}));
        QCOMPARE(vm->preview(), std::nullopt);
        QCOMPARE(vm->amountText(), QString("125"));
    }
};

// The view model needs an event loop for its coroutines but no window, so a core application is
// enough.
QTEST_GUILESS_MAIN(NewTransactionViewModelTest)
#include "tst_NewTransactionViewModel.moc"
