/*
 * Tests the state behind the company settings form with a fake repository in memory. Before each
 * test a model and the fake are set up on equal rows; tests then edit the form, load, save, revert
 * or sync, and compare the form with the original row, the messages and the signals. For timing,
 * holdCalls parks repository calls, start launches a coroutine without waiting, and release lets a
 * parked call answer. The checks directly after release rely on the waiting coroutine being
 * resumed before release returns.
 */
#include "TelmoraCore/Settings/CompanySettingsViewModel.h"

#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/FakeCompanySettingsRepository.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Starts a coroutine without waiting for it; the result lands in `out` when it ends.
template <class T>
void start(QCoro::Task<T> task, std::optional<T>* out = nullptr, bool* done = nullptr) {
    // The lambda captures nothing and takes everything as parameters. Parameters are stored in the
    // coroutine frame, while captures would die with the lambda object at the end of this
    // statement, before the coroutine resumes. A QCoro task starts at once and runs to its first
    // real wait; dropping the returned task does not cancel it.
    [](QCoro::Task<T> inner, std::optional<T>* result, bool* finished) -> QCoro::Task<void> {
        T value = co_await std::move(inner);
        // Null means the caller does not want that part. The variables pointed to must outlive the
        // coroutine, which may write to them long after start has returned.
        if (result)
            *result = value;
        if (finished)
            *finished = true;
    }(std::move(task), out, done);
}

// Separate from the template because a void result cannot be held in a variable or an optional.
// Here done is written without a null check, so it must be given.
void start(QCoro::Task<void> task, bool* done) {
    [](QCoro::Task<void> inner, bool* finished) -> QCoro::Task<void> {
        co_await std::move(inner);
        *finished = true;
    }(std::move(task), done);
}

} // namespace

// The company-settings form's state: loading the lists, saving, reverting and following the
// stored row.
class CompanySettingsViewModelTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeCompanySettingsRepository> m_repository;
    // Held by pointer so that a test can replace the model with one for another row, or destroy it
    // in the middle of a save.
    std::unique_ptr<CompanySettingsViewModel> m_model;

    CompanySettingsViewModel& model() { return *m_model; }
    // Stands for one user edit: the form is copied, changed, set back whole, and the save status
    // is then cleared. It always works on m_model, not on a model a test creates locally.
    void edit(const std::function<void(BusinessSettingsInput&)>& change) {
        BusinessSettingsInput form = m_model->form();
        change(form);
        m_model->setForm(form);
        m_model->clearSaveStatus();
    }

private slots:
    void init() {
        m_repository = std::make_shared<FakeCompanySettingsRepository>();
        // The fake's stored row and the model's starting row are built separately but equal, so a
        // later difference comes from the test.
        m_repository->stored = makeSettingsBusiness();
        m_repository->accounts = {{"a-1", "1910", "Kassa"}, {"a-2", "1930", "Företagskonto"}};
        // Newest first, with one open and two closed years, so a filter for closed years has
        // something to leave out.
        m_repository->years = {{"f-2", "2025-01-01", "2025-12-31", std::nullopt},
                               {"f-1", "2024-01-01", "2024-12-31", QStringLiteral("2025-01-15T10:00:00Z")},
                               {"f-0", "2023-01-01", "2023-12-31", QStringLiteral("2024-01-20T10:00:00Z")}};
        m_model = std::make_unique<CompanySettingsViewModel>(makeSettingsBusiness(), m_repository);
    }

    void freshModel() {
        QVERIFY(!model().hasChanges());
        // Building the model loads nothing; the lists stay empty until loadReferences runs.
        QVERIFY(model().paymentAccounts().isEmpty() && model().fiscalYears().isEmpty());
        QVERIFY(!model().referenceError() && !model().saveError());
        QVERIFY(!model().isSaving() && !model().didSave());
        QCOMPARE(model().form(), BusinessSettingsInput(makeSettingsBusiness()));
        QCOMPARE(model().methodChangeNotice(), std::optional<QString>());
    }

    void normalisedStoredValuesAreNoChange() {
        Business odd = makeSettingsBusiness();
        // The row has no accounting method and a VAT period set to weekly. The form shows a
        // default for the missing method, and that substitution alone must not count as an edit,
        // or the form would open with unsaved changes.
        odd.accountingMethod.reset();
        odd.vatPeriod = QStringLiteral("weekly");
        CompanySettingsViewModel oddModel(odd, m_repository);
        QVERIFY(!oddModel.hasChanges());
        QCOMPARE(oddModel.form().accountingMethod, QStringLiteral("kontantmetoden"));
        // The counterpart, on the model from init: a real edit does count.
        edit([](auto& f) { f.city = "Umeå"; });
        QVERIFY(model().hasChanges());
    }

    void loadsBothListsAtOnce() {
        // Parks the calls, which makes it visible that the second starts before the first has
        // answered.
        m_repository->holdCalls = true;
        bool done = false;
        start(model().loadReferences(), &done);
        // Both requests are out before either answers.
        QCOMPARE(m_repository->heldCount(), 2);
        QCOMPARE(m_repository->calls("years").constFirst().businessID, QStringLiteral("b-1"));
        // Index 1 is the second parked call, the years. The release without an index below then
        // answers the one left, the accounts.
        m_repository->release(1); // the years answer first; they are stored after the accounts
        QVERIFY(model().fiscalYears().isEmpty());
        m_repository->release();
        QVERIFY(done);
        QCOMPARE(model().paymentAccounts(), m_repository->accounts);
        QCOMPARE(model().fiscalYears(), m_repository->years);
        QCOMPARE(model().closedFiscalYears().size(), 2);
        // Closed years keep the order of the full list, so the newest closed one comes first.
        QCOMPARE(model().closedFiscalYears().constFirst().id, QStringLiteral("f-1"));
        QVERIFY(!model().referenceError());
    }

    void failedYearsKeepTheAccounts() {
        // Applies to one call, which is why the second load further down succeeds without any
        // reset.
        m_repository->failNext("years", TelmoraError::server(500));
        // The task ends normally although a request failed; the failure is reported through
        // referenceError and not thrown to the caller.
        QVERIFY(awaitTask(model().loadReferences()).ok());
        QCOMPARE(model().paymentAccounts(), m_repository->accounts);
        QVERIFY(model().fiscalYears().isEmpty());
        QCOMPARE(model().referenceError(), std::optional<QString>(TelmoraError::server(500).userMessage()));
        // The next load clears the message and fills both.
        QVERIFY(awaitTask(model().loadReferences()).ok());
        QVERIFY(!model().referenceError());
        QCOMPARE(model().fiscalYears().size(), 3);
    }

    void failedAccountsStoreNeitherList() {
        QVERIFY(awaitTask(model().loadReferences()).ok());
        // The fake's lists are emptied after a good first load. Had the failing load stored
        // anything, the sizes below would be 0 instead of 2 and 3.
        m_repository->accounts = {};
        m_repository->years = {};
        // Not a TelmoraError, so it has no user message of its own and needs the general one.
        m_repository->failNext("accounts", std::make_exception_ptr(std::runtime_error("boom")));
        QVERIFY(awaitTask(model().loadReferences()).ok());
        // What an earlier load stored stays; another kind of failure reads as a network fault.
        QCOMPARE(model().paymentAccounts().size(), 2);
        QCOMPARE(model().fiscalYears().size(), 3);
        QCOMPARE(model().referenceError(), std::optional<QString>(L10n::string("error.network")));
    }

    void blankNameIsRefusedWithoutARequest() {
        edit([](auto& f) { f.companyName = "  \n"; });
        // Watches for a brief change as well: isSaving must not turn true and back while the name
        // is being refused.
        QSignalSpy saving(m_model.get(), &CompanySettingsViewModel::isSavingChanged);
        const auto result = awaitTask(model().save());
        QVERIFY(result.ok());
        // The inner optional is the save's own answer, and empty means that no row was saved.
        QCOMPARE(*result.value, std::optional<Business>());
        QCOMPARE(model().saveError(), std::optional<QString>("Företagsnamn måste fyllas i"));
        QVERIFY(m_repository->calls().isEmpty());
        QCOMPARE(saving.count(), 0);
        QVERIFY(!model().isSaving());
        QVERIFY(model().hasChanges());
    }

    // A row that holds what a rule of the form now refuses (stored by an earlier version, or
    // another way) saves while that value stays, and goes as stored; once the owner edits it,
    // it must fit. A postal code is judged with its country.
    void storedValuesAreCheckedOnlyOnceEdited_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<QString>("refusal"); // empty: saved
        // These rows have an empty refusal and expect a save. The plain C string can go into a
        // QString column because QtTest converts it.
        for (const char* field : {"company_name", "org_number", "postal_code", "fiscal_year_end"})
            QTest::addRow("%s as stored", field) << field << false << QString();
        QTest::newRow("company_name edited") << "company_name" << true << "Företagsnamnet är för långt";
        QTest::newRow("org_number edited") << "org_number" << true
                                           << "Organisationsnummer ska ha 10 siffror (ÅÅMMDD-NNNN)";
        QTest::newRow("postal_code edited") << "postal_code" << true << "Postnummer ska ha fem siffror, t.ex. 123 45";
        QTest::newRow("fiscal_year_end edited") << "fiscal_year_end" << true
                                                << "Ett räkenskapsår får inte vara längre än 18 månader";
        // The postal code itself is not edited, but changing the country brings it under the
        // Swedish rule, so it counts as edited too.
        QTest::newRow("country edited under a stored postal code") << "country_code" << true
                                                                   << "Postnummer ska ha fem siffror, t.ex. 123 45";
    }
    void storedValuesAreCheckedOnlyOnceEdited() {
        QFETCH(QString, field);
        QFETCH(bool, edited);
        QFETCH(QString, refusal);
        Business old = makeSettingsBusiness();
        // All four unfit values are stored in every row, while at most one is edited. A check that
        // also judged the untouched ones could refuse the save or report the wrong field.
        old.companyName = QString(300, u'n');
        old.orgNumber = QStringLiteral("12345");
        old.postalCode = QStringLiteral("1234");
        old.fiscalYearEnd = QStringLiteral("2026-12-31");
        if (field == QLatin1String("country_code")) {
            // A four-digit code stored with NO. Once the country becomes SE, five digits are
            // required and 0150 no longer fits.
            old.countryCode = QStringLiteral("NO");
            old.postalCode = QStringLiteral("0150");
        }
        m_repository->stored = old;
        m_model = std::make_unique<CompanySettingsViewModel>(old, m_repository);
        edit([&](BusinessSettingsInput& f) {
            // Changed in every row, so the unedited cases too have something to save.
            f.vatPeriod = QStringLiteral("monthly");
            if (!edited)
                return;
            // The new values still break their rules, though some come closer: 299 characters
            // after 300, six digits after five, one day less. Being better than the stored value
            // is not enough once the field has been edited.
            if (field == QLatin1String("company_name")) f.companyName = QString(299, u'n');
            if (field == QLatin1String("org_number")) f.orgNumber = QStringLiteral("123456");
            if (field == QLatin1String("postal_code")) f.postalCode = QStringLiteral("12 34");
            if (field == QLatin1String("fiscal_year_end")) f.fiscalYearEnd = QStringLiteral("2026-12-30");
            if (field == QLatin1String("country_code")) f.countryCode = QStringLiteral("SE");
        });
        const auto result = awaitTask(model().save());
        QVERIFY(result.ok());
        if (!refusal.isEmpty()) {
            QCOMPARE(model().saveError(), std::optional<QString>(refusal));
            // Refused before anything was sent.
            QVERIFY(m_repository->calls().isEmpty());
            return;
        }
        QCOMPARE(model().saveError(), std::nullopt);
        QCOMPARE(m_repository->calls("update").size(), 1);
        // The unfit values go out exactly as stored, neither tidied nor left out: 1234 stays 1234,
        // without a space.
        const JSONValue::Object values = m_repository->calls("update").constFirst().values;
        QCOMPARE(values.value("vat_period"), JSONValue::string("monthly"));
        QCOMPARE(values.value("company_name"), JSONValue::string(QString(300, u'n')));
        QCOMPARE(values.value("org_number"), JSONValue::string("12345"));
        QCOMPARE(values.value("postal_code"), JSONValue::string("1234"));
        QCOMPARE(values.value("fiscal_year_end"), JSONValue::string("2026-12-31"));
    }

    void saveStoresTheNormalisedRow() {
        edit([](auto& f) {
            // Valid values in untidy form: 90325 is to become 903 25 and 8001011234 is to become
            // 800101-1234.
            f.postalCode = "90325";
            f.orgNumber = "8001011234";
            f.accountingMethod = "faktureringsmetoden";
        });
        QVERIFY(model().methodChangeNotice());
        m_repository->holdCalls = true;
        // Two layers: the outer optional is filled when the coroutine ends, the inner one when a
        // row was saved.
        std::optional<std::optional<Business>> result;
        start(model().save(), &result);
        // Already true here, because save runs up to the parked repository call before start
        // returns.
        QVERIFY(model().isSaving());
        // A second save while the first runs is ignored.
        const auto second = awaitTask(model().save());
        QCOMPARE(*second.value, std::optional<Business>());
        QCOMPARE(m_repository->calls("update").size(), 1);
        const FakeCompanySettingsRepository::Call update = m_repository->calls("update").constFirst();
        QCOMPARE(update.businessID, QStringLiteral("b-1"));
        // The tidying happens before the request, so the server receives 903 25.
        QCOMPARE(update.values.value("postal_code"), JSONValue::string("903 25"));
        m_repository->release();
        QVERIFY(result && *result);
        QCOMPARE((*result)->postalCode, std::optional<QString>("903 25"));
        // After a save the stored row becomes the new original. The form is refilled from it,
        // which is why hasChanges is false although the user typed 90325.
        QCOMPARE(model().original(), **result);
        QCOMPARE(model().form().postalCode, std::optional<QString>("903 25"));
        QCOMPARE(model().form().orgNumber, std::optional<QString>("800101-1234"));
        QVERIFY(!model().hasChanges());
        QVERIFY(model().didSave());
        QVERIFY(!model().isSaving());
        // The notice compares the form's method with the original's; the two are equal again now
        // that the new method is stored.
        QCOMPARE(model().methodChangeNotice(), std::optional<QString>());
        // Any edit takes the "saved" mark away.
        edit([](auto& f) { f.city = "Umeå"; });
        QVERIFY(!model().didSave());
    }

    void failedSaveKeepsTheEditsUntilALaterSaveWorks() {
        edit([](auto& f) { f.companyName = "Nytt namn"; });
        // The message shown below is the model's own text for a conflict, not the word sent by the
        // server.
        m_repository->failNext("update", TelmoraError::server(409, QStringLiteral("conflict")));
        const auto failed = awaitTask(model().save());
        QCOMPARE(*failed.value, std::optional<Business>());
        QCOMPARE(model().saveError(), std::optional<QString>("Uppgiften finns redan registrerad."));
        QCOMPARE(model().form().companyName, QStringLiteral("Nytt namn"));
        QCOMPARE(model().original(), makeSettingsBusiness());
        QVERIFY(!model().isSaving() && !model().didSave());
        // No new edit in between: the kept form is sent again, and the one-time failure has been
        // used up.
        const auto saved = awaitTask(model().save());
        QVERIFY(*saved.value);
        QVERIFY(!model().saveError());
        QVERIFY(model().didSave());
        QCOMPARE(model().original().companyName, QStringLiteral("Nytt namn"));
    }

    void editsDuringASaveAreKept_data() {
        QTest::addColumn<bool>("retype");
        QTest::newRow("another field typed meanwhile") << false;
        QTest::newRow("the saved field typed over") << true;
    }
    void editsDuringASaveAreKept() {
        QFETCH(bool, retype);
        edit([](auto& f) {
            f.city = "Umeå";
            f.postalCode = "90325";
        });
        m_repository->holdCalls = true;
        // The result is not needed here, so both pointers stay null; the save waits at the parked
        // call while the form is edited below.
        start(model().save());
        edit([retype](auto& f) {
            f.companyName = "Nytt namn";
            if (retype)
                f.city = "Luleå";
        });
        m_repository->release();
        QVERIFY(!model().isSaving());
        // What the user typed since the save began stays; the rest shows the stored row.
        QCOMPARE(model().form().companyName, QStringLiteral("Nytt namn"));
        // The save sent Umeå. If the city was not touched again the form shows Umeå from the
        // stored row; if Luleå was typed meanwhile it stays, while the original becomes Umeå. The
        // choice is made field by field.
        QCOMPARE(model().form().city, std::optional<QString>(retype ? "Luleå" : "Umeå"));
        // Not touched since the save began, so 90325 gives way to the stored spelling.
        QCOMPARE(model().form().postalCode, std::optional<QString>("903 25"));
        QCOMPARE(model().original().city, std::optional<QString>("Umeå"));
        // The name was typed too late to be part of the request, so it remains an unsaved change.
        QCOMPARE(model().original().companyName, makeSettingsBusiness().companyName);
        QVERIFY(model().hasChanges());
    }

    void revertRestoresTheStoredRowAndClearsMessages() {
        // A blank name makes the save fail, which provides a message for revert to clear.
        edit([](auto& f) { f.companyName = ""; });
        QVERIFY(*awaitTask(model().save()).value == std::nullopt);
        QVERIFY(model().saveError());
        model().revert();
        QCOMPARE(model().form(), BusinessSettingsInput(makeSettingsBusiness()));
        QVERIFY(!model().saveError() && !model().didSave() && !model().hasChanges());
    }

    void syncFollowsTheRowButKeepsEdits() {
        Business changed = makeSettingsBusiness();
        changed.city = QStringLiteral("Kiruna");
        // Started before the first sync, so the count also shows that syncing an equal row raises
        // no signal.
        QSignalSpy formChanges(m_model.get(), &CompanySettingsViewModel::formChanged);
        QSignalSpy originalChanges(m_model.get(), &CompanySettingsViewModel::originalChanged);
        // An equal row changes nothing.
        model().syncBusiness(makeSettingsBusiness());
        QCOMPARE(originalChanges.count(), 0);
        // An unedited form follows the new row.
        model().syncBusiness(changed);
        QCOMPARE(model().form().city, std::optional<QString>("Kiruna"));
        QVERIFY(!model().hasChanges());
        // Edits stay, and now count against the newer row.
        edit([](auto& f) { f.companyName = "Eget namn"; });
        // Drops the signals from the sync and the edit above; what is counted from here on belongs
        // to the next sync.
        formChanges.clear();
        Business newer = changed;
        newer.currency = QStringLiteral("EUR");
        model().syncBusiness(newer);
        QCOMPARE(formChanges.count(), 0);
        QCOMPARE(model().form().companyName, QStringLiteral("Eget namn"));
        // With edits present the form is left whole, even in the untouched currency field, so SEK
        // stays while the original says EUR. A save, by contrast, merges field by field.
        QCOMPARE(model().form().currency, std::optional<QString>("SEK"));
        QCOMPARE(model().original(), newer);
        QVERIFY(model().hasChanges());
    }

    void methodNoticeFollowsTheForm() {
        edit([](auto& f) { f.accountingMethod = "faktureringsmetoden"; });
        QCOMPARE(model().methodChangeNotice(),
                 BusinessSettings::accountingMethodChangeNotice(QStringLiteral("kontantmetoden"), "faktureringsmetoden"));
        QVERIFY(model().methodChangeNotice());
        // Choosing the stored method again removes the notice without a save or a revert.
        edit([](auto& f) { f.accountingMethod = "kontantmetoden"; });
        QCOMPARE(model().methodChangeNotice(), std::optional<QString>());
    }

    void equalValuesAreStoredSilently() {
        QSignalSpy formChanges(m_model.get(), &CompanySettingsViewModel::formChanged);
        QSignalSpy statusChanges(m_model.get(), &CompanySettingsViewModel::didSaveChanged);
        // Three calls that leave the state as it is. They must compare before they signal, so that
        // listeners are not told of a change that did not happen.
        model().setForm(model().form());
        model().clearSaveStatus();
        model().revert();
        QCOMPARE(formChanges.count(), 0);
        QCOMPARE(statusChanges.count(), 0);
    }

    void aModelGoneDuringASaveStillHandsBackTheRow() {
        edit([](auto& f) { f.city = "Umeå"; });
        m_repository->holdCalls = true;
        std::optional<std::optional<Business>> result;
        start(model().save(), &result);
        // Destroys the model while its save is parked. On resuming, the coroutine must not touch
        // the model's members, yet it still has to deliver the row. The test's own pointer keeps
        // the fake alive for the release.
        m_model.reset();
        m_repository->release();
        QVERIFY(result && *result);
        QCOMPARE((*result)->city, std::optional<QString>("Umeå"));
    }
};

// Runs with a core application and no GUI, so the test needs no display.
QTEST_GUILESS_MAIN(CompanySettingsViewModelTest)
#include "tst_CompanySettingsViewModel.moc"
