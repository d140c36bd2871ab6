// telmora-test: backend
// The company settings against the local backend: the owner saves the form and reads the
// lists back; nobody else can change or read the business.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Settings/BusinessSettings.h"
#include "TelmoraCore/Settings/CompanySettingsRepository.h"
#include "TelmoraCore/Settings/CompanySettingsViewModel.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"
#include "support/TestBackend.h"

#include <QtTest>

// The tests share the users, businesses and tokens made once in initTestCase, and QtTest runs them
// in the order of declaration. The two list tests come before the save test, which rewrites
// business A. Tests after it therefore compare with a fresh snapshot from storedA instead of fixed
// values.
class CompanySettingsRepositoryBackendTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestBackend> m_backend;
    // One client for both owners; what separates them is the token alone.
    std::shared_ptr<URLSessionHTTPClient> m_http;
    // Ids given out by the database on insert, needed both as arguments and in the direct SQL
    // checks.
    QString m_businessA, m_businessB;
    // Optional because a repository can be built only once its user has an access token, which
    // happens at the end of initTestCase.
    std::optional<LiveCompanySettingsRepository> m_asA, m_asB;

    // The token decides whose rights the requests carry; configuration and client are the same for
    // everyone.
    LiveCompanySettingsRepository repositoryFor(const QString& token) {
        return LiveCompanySettingsRepository(
            SupabaseRESTClient(m_backend->configuration(), std::make_shared<StaticTokenProvider>(token), m_http));
    }

    // Reads the row by SQL, past the repository under test, so a save is checked against the table
    // itself. row_to_json names the keys after the columns, which lets Business::fromJson read it
    // like an answer. If no row matched, value(0) would give empty text and the Business would be
    // read from an empty object.
    Business storedA() {
        const QString sql = "select row_to_json(b)::text from public.businesses b where id = $1";
        return Business::fromJson(
            QJsonDocument::fromJson(m_backend->exec(sql, {m_businessA}).value(0).value(0).toUtf8()).object());
    }

private slots:
    // Runs once, and the order matters: users before their businesses, because owner_id refers to
    // them, and the tokens last. No accounts and no 2025 year are inserted here, although the
    // tests expect them; they come from the backend's own set-up of a business.
    void initTestCase() {
        m_backend = std::make_unique<TestBackend>();
        m_http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
        // New addresses for each run keep users left in the backend by an earlier run from
        // colliding with these.
        const QString a = TestBackend::uniqueEmail("company-a"), b = TestBackend::uniqueEmail("company-b");
        const QString userA = m_backend->createUser(a, "lösenord-a");
        const QString userB = m_backend->createUser(b, "lösenord-b");
        const QString insertBusiness =
            "insert into public.businesses (owner_id, company_name, fiscal_year_start, fiscal_year_end) "
            "values ($1, $2, '2025-01-01', '2025-12-31') returning id";
        m_businessA = m_backend->exec(insertBusiness, {userA, "Firma A"}).value(0).value(0);
        m_businessB = m_backend->exec(insertBusiness, {userB, "Firma B"}).value(0).value(0);
        // A closed year written directly in SQL, so the list has one closed year beside the open
        // one.
        m_backend->exec("insert into public.fiscal_years (business_id, year_start, year_end, closed_at) "
                        "values ($1, '2024-01-01', '2024-12-31', '2025-01-15 09:30:00+00')",
                        {m_businessA});
        m_asA = repositoryFor(m_backend->accessToken(a, "lösenord-a"));
        m_asB = repositoryFor(m_backend->accessToken(b, "lösenord-b"));
    }

    void paymentAccountsAreTheOwnersCashAndBank() {
        // No business is named in this call. That the list holds just A's accounts is the work of
        // the token and the database's row rules.
        const auto result = awaitTask(m_asA->paymentAccounts());
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QStringList numbers;
        // Joining number and name lets one comparison cover count, order and both fields.
        for (const CompanyPaymentAccount& account : *result.value)
            numbers << account.accountNumber + QLatin1Char(' ') + account.name;
        QCOMPARE(numbers, (QStringList{"1910 Kassa", "1930 Företagskonto"}));
        // The id is looked up separately, by business and number, to show that the row returned is
        // A's own 1930 and not the account of the same number in another business. Index 1 is
        // valid because the comparison above has already fixed the list at two entries.
        const QString idOf1930 = m_backend
                                     ->exec("select id from public.accounts where business_id = $1 and "
                                            "account_number = '1930'",
                                            {m_businessA})
                                     .value(0)
                                     .value(0);
        QCOMPARE(result.value->at(1).id, idOf1930);
    }

    void fiscalYearsNewestFirstWithTheClosedOne() {
        const auto result = awaitTask(m_asA->fiscalYears(m_businessA));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->size(), 2);
        QCOMPARE(result.value->at(0).yearStart, QStringLiteral("2025-01-01"));
        QCOMPARE(result.value->at(0).closedAt, std::optional<QString>());
        QCOMPARE(result.value->at(1).yearEnd, QStringLiteral("2024-12-31"));
        // Guards the dereference on the next line.
        QVERIFY(result.value->at(1).closedAt);
        // Only the date is compared, as the server chooses how it writes the time and offset.
        // 09:30 UTC falls on the 15th in zones from -09:30 to +14:00.
        QCOMPARE(result.value->at(1).closedAt->left(10), QStringLiteral("2025-01-15"));
    }

    void ownerSavesTheNormalisedForm() {
        // Starting from the stored row keeps the fields that are not touched below at values that
        // belong to the business.
        BusinessSettingsInput form(storedA());
        // The edits are untidy on purpose, and the stored row must show the tidy form: outer
        // spaces trimmed, 19800101-1234 without its century as 800101-1234, 90325 as 903 25, and
        // an address of blanks as null.
        form.companyName = "  Firma A Snickeri ";
        form.orgNumber = "19800101-1234";
        form.postalCode = "90325";
        form.city = "Umeå";
        form.addressLine = "   ";
        form.accountingMethod = "faktureringsmetoden";
        form.vatPeriod = "monthly";
        form.vatRegistered = false;
        form.fiscalYearStart = "2025-07-01";
        form.fiscalYearEnd = "2026-06-30";
        const auto accounts = awaitTask(m_asA->paymentAccounts());
        // constLast needs a non-empty list. With the accounts ordered by number, the last one is
        // 1930.
        QVERIFY(accounts.ok() && !accounts.value->isEmpty());
        form.defaultPaymentAccountID = accounts.value->constLast().id;

        const auto result = awaitTask(m_asA->updateBusiness(m_businessA, BusinessSettings::validate(form)));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        const Business& saved = *result.value;
        QCOMPARE(saved.companyName, QStringLiteral("Firma A Snickeri"));
        QCOMPARE(saved.orgNumber, std::optional<QString>("800101-1234"));
        QCOMPARE(saved.postalCode, std::optional<QString>("903 25"));
        QCOMPARE(saved.addressLine, std::optional<QString>());
        QCOMPARE(saved.accountingMethod, std::optional<QString>("faktureringsmetoden"));
        QCOMPARE(saved.vatPeriod, std::optional<QString>("monthly"));
        QCOMPARE(saved.vatRegistered, false);
        QCOMPARE(saved.fiscalYearStart, QStringLiteral("2025-07-01"));
        QCOMPARE(saved.fiscalYearEnd, QStringLiteral("2026-06-30"));
        // No edit above sets this field. For a year from 2025-07-01 to 2026-06-30 it must be 2025,
        // the year of the start and not of the end.
        QCOMPARE(saved.accountingYear, std::optional<int>(2025));
        QCOMPARE(saved.defaultPaymentAccountID, std::optional<QString>(accounts.value->constLast().id));
        // The row handed back has to equal the row in the table in all compared fields, including
        // those not listed above.
        QCOMPARE(storedA(), saved);
    }

    // A business stored with what the form now refuses (a long name from the sign-up, an
    // organisation number of five digits): its settings save while those stay, and keep them.
    void storedValuesTheFormRefusesStayThroughASave() {
        // A user and business of its own, so the odd values do not disturb the tests that use A
        // and B.
        const QString email = TestBackend::uniqueEmail("company-old");
        const QString owner = m_backend->createUser(email, "lösenord-c");
        const QString name(300, u'f');
        // Inserted by SQL, which goes around the form's checks; that is how a name of 300
        // characters and a five-digit number get into the row.
        const QString business = m_backend
                                     ->exec("insert into public.businesses (owner_id, company_name, org_number) "
                                            "values ($1, $2, '12345') returning id",
                                            {owner, name})
                                     .value(0)
                                     .value(0);
        const QString sql = "select row_to_json(b)::text from public.businesses b where id = $1";
        const Business stored = Business::fromJson(
            QJsonDocument::fromJson(m_backend->exec(sql, {business}).value(0).value(0).toUtf8()).object());
        // The model is given the stored row and not just a form, because it must be able to tell
        // untouched values from edited ones.
        CompanySettingsViewModel model(
            stored, std::make_shared<LiveCompanySettingsRepository>(repositoryFor(m_backend->accessToken(email, "lösenord-c"))));
        BusinessSettingsInput form = model.form();
        // One valid edit, so there is something to save while both refused values stay as they
        // are.
        form.vatPeriod = QStringLiteral("monthly");
        model.setForm(form);
        const auto saved = awaitTask(model.save());
        // A successful task does not mean a successful save: a refused save also ends normally,
        // with an empty value. The saveError check and the SQL below carry the proof.
        QVERIFY(saved.ok());
        QCOMPARE(model.saveError(), std::nullopt);
        QCOMPARE(m_backend->exec("select company_name, org_number, vat_period from public.businesses where id = $1",
                                 {business})
                     .value(0),
                 (QStringList{name, "12345", "monthly"}));
    }

    void anotherOwnerCannotChangeOrReadTheBusiness() {
        // Taken now because the save test has already changed this row.
        const Business before = storedA();
        // Validated values, so the refusal must come from the backend and not from the form's own
        // rules.
        JSONValue::Object values = BusinessSettings::validate(BusinessSettingsInput(QStringLiteral("Kapad firma")));
        const auto result = awaitTask(m_asB->updateBusiness(m_businessA, values));
        // The update finds no row that B may change and gets an empty list back, which the
        // repository reports as denied access.
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(TelmoraError::accessDenied()));
        QCOMPARE(storedA(), before);
        // Reading differs from writing: hidden rows give an empty list and no error.
        const auto years = awaitTask(m_asB->fiscalYears(m_businessA));
        QVERIFY2(years.ok(), qPrintable(years.errorText()));
        QVERIFY(years.value->isEmpty());
        // B's own list holds only B's accounts.
        const auto accounts = awaitTask(m_asB->paymentAccounts());
        QVERIFY(accounts.ok());
        for (const CompanyPaymentAccount& account : *accounts.value)
            QCOMPARE(m_backend->exec("select business_id from public.accounts where id = $1", {account.id}).value(0).value(0),
                     m_businessB);
    }

    void ownerCannotGiveTheBusinessAwayOrUseAnotherOwnersAccount() {
        const Business before = storedA();
        const QString userB = m_backend->exec("select owner_id from public.businesses where id = $1", {m_businessB})
                                  .value(0)
                                  .value(0);
        // Written straight into the values object, past the form. The rule under test is the
        // database's, so the test requires a failure without fixing which error it is.
        JSONValue::Object giveAway{{"owner_id", JSONValue::string(userB)}};
        const auto moved = awaitTask(m_asA->updateBusiness(m_businessA, giveAway));
        QVERIFY(!moved.ok());
        const QString foreignAccount = m_backend
                                           ->exec("select id from public.accounts where business_id = $1 and "
                                                  "account_number = '1930'",
                                                  {m_businessB})
                                           .value(0)
                                           .value(0);
        // The account does exist, so a check that merely looked for its id would let it pass; it
        // must be refused because it belongs to another business.
        JSONValue::Object foreign{{"default_payment_account_id", JSONValue::string(foreignAccount)}};
        const auto refused = awaitTask(m_asA->updateBusiness(m_businessA, foreign));
        QVERIFY(!refused.ok());
        // Neither attempt may leave a partial change behind.
        QCOMPARE(storedA(), before);
    }
};

QTEST_GUILESS_MAIN(CompanySettingsRepositoryBackendTest)
#include "tst_CompanySettingsRepositoryBackend.moc"
