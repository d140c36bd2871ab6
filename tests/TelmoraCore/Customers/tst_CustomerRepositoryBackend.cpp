// telmora-test: backend
// The customer repository against the local backend: what it stores is what it finds, the
// row policies keep each owner's customers to that owner, and a customer with invoices stays.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Customers/CustomerRepository.h"
#include "TelmoraCore/Customers/CustomersViewModel.h"

#include "support/AwaitTask.h"
#include "support/DroppingRelay.h"
#include "support/RecordingHTTPClient.h"
#include "support/TestBackend.h"

#include <QTimer>
#include <QtTest>

namespace {

// Keeps the order and any duplicates of the listing, so a comparison with a plain list of names
// checks the sorting and the number of rows as well as the names.
QStringList names(const QList<Customer>& customers) {
    QStringList list;
    for (const Customer& customer : customers)
        list.append(customer.name);
    return list;
}

// The fields without a parameter keep what CustomerDraft starts with. The tests lean on that: a
// draft made here never names a country and is still stored with SE.
CustomerDraft draft(const QString& name, const QString& email = {}, const QString& orgNumber = {},
                    const QString& city = {}) {
    CustomerDraft d;
    d.name = name;
    d.email = email;
    d.organizationNumber = orgNumber;
    d.city = city;
    return d;
}

} // namespace

// The test functions share one backend, two signed-in users with a business each, and the rows the
// functions before them have stored. Customers are seldom removed, so a function that counts or
// lists rows has to search for a name of its own. Qt Test runs the slots in the order they are
// declared, and searchFindsByEachColumn depends on that order.
class CustomerRepositoryBackendTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestBackend> m_backend;
    // One client serves every repository made by repositoryFor, so it has to exist before the
    // first of them is built.
    std::shared_ptr<URLSessionHTTPClient> m_http;
    // The ids are kept as the text the database returned. User A's address is kept too, because
    // the relay tests ask for a new access token for the same user.
    QString m_userA, m_userB, m_businessA, m_businessB, m_backendEmailA;
    // Optional because a repository needs the running backend and a user's token, which exist only
    // from initTestCase on. The tests dereference them without asking.
    std::optional<LiveCustomerRepository> m_asA, m_asB;

    // The url replaces nothing but the address: key, schema settings and client stay the same. A
    // relay put in front of the backend therefore sees the same requests the backend would get
    // directly.
    LiveCustomerRepository repositoryFor(const QString& token, std::optional<QUrl> url = std::nullopt) {
        TelmoraConfiguration configuration(url.value_or(QUrl(m_backend->url())), m_backend->publishableKey(),
                                           QUrl("https://web.example"), "telmora-native", "app", 3600,
                                           33554432);
        return LiveCustomerRepository(
            SupabaseRESTClient(configuration, std::make_shared<StaticTokenProvider>(token), m_http));
    }

    // Fails through qFatal and not QVERIFY, since the Qt Test macros leave with a bare return and
    // this function has to return a value. An empty result is thus a listing that succeeded and
    // found nothing, which the tests for the other owner rely on.
    QList<Customer> list(LiveCustomerRepository& repository, const QString& business,
                         std::optional<QString> search = std::nullopt) {
        auto result = awaitTask(repository.listCustomers(business, search));
        if (!result.ok()) qFatal("listing failed: %s", qPrintable(result.errorText()));
        return *result.value;
    }

    // The id is compared as text with the one the server returns, so it is written the way the
    // server answers: hyphens, no braces.
    static QString newID() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

    // Always user A in business A, under a new id each time. Two calls with the same draft are
    // therefore two customers and not a repeated save.
    Customer create(const CustomerDraft& d) {
        auto result = awaitTask(m_asA->createCustomer(m_businessA, m_userA, d, newID()));
        if (!result.ok()) qFatal("create failed: %s", qPrintable(result.errorText()));
        return *result.value;
    }

private slots:
    // Runs once before the test functions. The order of the steps is fixed: the users come before
    // the businesses that name them as owner, and the tokens before the repositories that carry
    // them.
    void initTestCase() {
        m_backend = std::make_unique<TestBackend>();
        m_http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
        m_backendEmailA = TestBackend::uniqueEmail("customers-a");
        const QString a = m_backendEmailA, b = TestBackend::uniqueEmail("customers-b");
        m_userA = m_backend->createUser(a, "lösenord-a");
        m_userB = m_backend->createUser(b, "lösenord-b");
        // Written straight to the database, past the repositories under test. The
        // value(0).value(0) after each exec takes the first column of the first row and gives an
        // empty string when no row came back.
        const QString insertBusiness =
            "insert into public.businesses (owner_id, company_name) values ($1, $2) returning id";
        m_businessA = m_backend->exec(insertBusiness, {m_userA, "Firma A"}).value(0).value(0);
        m_businessB = m_backend->exec(insertBusiness, {m_userB, "Firma B"}).value(0).value(0);
        m_asA = repositoryFor(m_backend->accessToken(a, "lösenord-a"));
        m_asB = repositoryFor(m_backend->accessToken(b, "lösenord-b"));

        // The names come in pairs that differ only if a search character is taken literally. As a
        // pattern, 50% would also match the 50 in "Hyra 5000 AB", and a_b would also match "axb".
        // The comma and the parenthesis are separators in a PostgREST filter list.
        create(draft(" Rabatt 50% AB "));
        create(draft("Hyra 5000 AB", {}, {}, "Kiruna"));
        create(draft("Annika Ström", "annika@example.se"));
        create(draft("Special a,b) AB"));
        create(draft("Understreck a_b AB"));
        create(draft("Understreck axb AB"));
    }

    void createStoresTheTrimmedDraft() {
        // Blanks around both name and e-mail, a line break among them, must be gone from the
        // stored row. The phone is left empty and has to come back as no value, not as an empty
        // string.
        const Customer stored = create(draft("  Anna Berg Konsult AB\n", " anna.berg@firma.se ", "556677-8899", "Umeå"));
        QVERIFY(!stored.id.isEmpty());
        QCOMPARE(stored.businessID, m_businessA);
        QCOMPARE(stored.name, QStringLiteral("Anna Berg Konsult AB"));
        QCOMPARE(stored.email, std::optional<QString>("anna.berg@firma.se"));
        QCOMPARE(stored.phone, std::optional<QString>());
        QCOMPARE(stored.countryCode, QStringLiteral("SE"));
        // Read from the table itself, to see that the user id handed to createCustomer ended up in
        // the row.
        QCOMPARE(m_backend->exec("select created_by from public.customers where id = $1", {stored.id}).value(0).value(0),
                 m_userA);
    }

    void searchFindsByEachColumn_data() {
        QTest::addColumn<std::optional<QString>>("search");
        QTest::addColumn<QStringList>("found");
        // Six of these come from initTestCase and "Anna Berg Konsult AB" from
        // createStoresTheTrimmedDraft, so that function has to run first, and no customer may be
        // added to business A in between. The order is by name: Rabatt was created first and
        // stands fourth.
        const QStringList all{"Anna Berg Konsult AB", "Annika Ström",      "Hyra 5000 AB",      "Rabatt 50% AB",
                              "Special a,b) AB",      "Understreck a_b AB", "Understreck axb AB"};
        QTest::newRow("no search, by name") << std::optional<QString>() << all;
        // Blanks alone count as no search at all, not as a search for blanks.
        QTest::newRow("blank search") << std::optional<QString>("  \n ") << all;
        // The outer blanks go and the three inner ones become one, so "anna BERG" is what gets
        // compared, without regard to case.
        QTest::newRow("name, any case, blanks joined")
            << std::optional<QString>("  anna   BERG ") << QStringList{"Anna Berg Konsult AB"};
        // A dot separates column, operator and value in a PostgREST filter, so an address has to
        // arrive as one value to be found.
        QTest::newRow("e-mail address with its dots")
            << std::optional<QString>("anna.berg@firma.se") << QStringList{"Anna Berg Konsult AB"};
        QTest::newRow("part of an e-mail") << std::optional<QString>("@example.se") << QStringList{"Annika Ström"};
        QTest::newRow("organisation number") << std::optional<QString>("556677-88") << QStringList{"Anna Berg Konsult AB"};
        QTest::newRow("city") << std::optional<QString>("kiru") << QStringList{"Hyra 5000 AB"};
        QTest::newRow("filter characters are text") << std::optional<QString>("a,b)") << QStringList{"Special a,b) AB"};
        // Taken as a wildcard this would find "Hyra 5000 AB" too.
        QTest::newRow("per cent is a per cent") << std::optional<QString>("50%") << QStringList{"Rabatt 50% AB"};
        // Taken as a wildcard the underscore stands for any one character, and "Understreck axb
        // AB" would be found as well.
        QTest::newRow("underscore is an underscore") << std::optional<QString>("a_b") << QStringList{"Understreck a_b AB"};
        // These two characters end or escape a quoted filter value. The expected answer is an
        // empty list and not an error, since list() ends the run when a request is refused.
        QTest::newRow("quotes and backslashes match nothing") << std::optional<QString>("\"\\") << QStringList{};
        // The text closes a quoted value and its list and then adds a condition on the name. Read
        // as a filter it would be refused or find other customers; read as text it matches none.
        QTest::newRow("an injected condition stays text")
            << std::optional<QString>("x\"),name.ilike.*") << QStringList{};
    }
    void searchFindsByEachColumn() {
        QFETCH(std::optional<QString>, search);
        QFETCH(QStringList, found);
        QCOMPARE(names(list(*m_asA, m_businessA, search)), found);
    }

    // The answer to the insert is lost: the network layer sends it again by itself, or every
    // attempt of it is lost and the owner saves again, with the name changed meanwhile. One
    // customer is stored, with the last save's values, and the save reports it.
    void aLostAnswerStoresOneCustomer_data() { addLostAnswerRows("saved again by the owner"); }
    // The relay passes the insert on to the backend and withholds the answer, so the row may be
    // stored although the client hears nothing. The rows give the number of answers lost and
    // whether that leaves the owner with an error to act on.
    void aLostAnswerStoresOneCustomer() {
        QFETCH(int, lost);
        QFETCH(bool, ownerRetries);
        // The row's tag keeps the customers of the different data rows apart, so that the search
        // at the end finds only this row's.
        const QString name = QStringLiteral("Borttappat Svar AB ") + QTest::currentDataTag();
        DroppingRelay relay{QUrl(m_backend->url())};
        LiveCustomerRepository throughRelay =
            repositoryFor(m_backend->accessToken(m_backendEmailA, "lösenord-a"), relay.url());
        // Both saves below carry this one id. It is what lets the second be recognised as the same
        // customer and not stored as another.
        const QString id = newID();
        relay.dropAnswers("POST /rest/v1/customers", lost);
        auto created =
            awaitTask(throughRelay.createCustomer(m_businessA, m_userA, draft(name + " (utkast)"), id));
        // Checked before the owner's own retry, so at least two requests are the network layer's
        // work alone.
        QVERIFY2(relay.count("POST /rest/v1/customers") >= 2,
                 "the network layer did not send the request again");
        if (ownerRetries) {
            // With every attempt lost the save must report a network error, even though the insert
            // may have reached the table.
            QCOMPARE(created.telmoraError(), std::optional<TelmoraError>(TelmoraError::network()));
            // From here on answers come through, so the second save can report what was stored.
            relay.dropAnswers("POST /rest/v1/customers", 0);
            created = awaitTask(
                throughRelay.createCustomer(m_businessA, m_userA, draft(name, "ny@example.se"), id));
        }
        QVERIFY2(created.ok(), qPrintable(created.errorText()));
        QCOMPARE(created.value->id, id);
        // A save the network layer completed keeps the draft's name with " (utkast)" after it.
        // After the owner's retry the name is the one without it, so the later values have
        // replaced those of the first attempt.
        QCOMPARE(created.value->name, ownerRetries ? name : name + " (utkast)");
        // Asked directly and not through the relay. The search text is the beginning of both
        // possible names, so a second row under either of them would show here.
        QCOMPARE(list(*m_asA, m_businessA, QStringLiteral("Borttappat Svar AB ") + QTest::currentDataTag()),
                 QList<Customer>{*created.value});
    }

    // Saved while the gateway restarts, refusing connections for a moment: the save goes once the
    // gateway listens again and reports its customer, stored once.
    void aSaveWhileTheGatewayRestartsStoresOneCustomer() {
        const QString name = QStringLiteral("Omstart AB");
        DroppingRelay relay{QUrl(m_backend->url())};
        LiveCustomerRepository throughRelay =
            repositoryFor(m_backend->accessToken(m_backendEmailA, "lösenord-a"), relay.url());
        // Has to come before the save, so that the first attempt meets a refused connection.
        relay.setUnreachable(true);
        QTimer restarted;
        restarted.setSingleShot(true);
        QObject::connect(&restarted, &QTimer::timeout, [&relay] { relay.setUnreachable(false); });
        // The timer fires from the event loop, which runs while awaitTask waits. The client must
        // still be trying after these 1.5 seconds for the save to succeed.
        restarted.start(1500);
        const auto created = awaitTask(throughRelay.createCustomer(m_businessA, m_userA, draft(name), newID()));
        QVERIFY2(created.ok(), qPrintable(created.errorText()));
        QCOMPARE(created.value->name, name);
        // A refused connection never becomes a request at the relay, so only the attempt that got
        // through is counted.
        QCOMPARE(relay.count("POST /rest/v1/customers"), 1);
        QCOMPARE(list(*m_asA, m_businessA, name), QList<Customer>{*created.value});
    }

    void editChangesAndClearsFields() {
        Customer stored = create(draft("Redigeras AB", "fore@example.se", {}, "Luleå"));
        // The draft starts from the stored customer, so the name and city go back unchanged with
        // the update. The check on Luleå below shows that they are not cleared.
        CustomerDraft changed(stored);
        // Blanks in an optional field clear it: the e-mail comes back as no value.
        changed.email = "  ";
        changed.phone = "070-123 45 67";
        changed.customerType = CustomerKind::consumer;
        changed.active = false;
        auto result = awaitTask(m_asA->updateCustomer(stored.id, m_businessA, changed));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->email, std::optional<QString>());
        QCOMPARE(result.value->phone, std::optional<QString>("070-123 45 67"));
        QCOMPARE(result.value->city, std::optional<QString>("Luleå"));
        QCOMPARE(result.value->customerType, CustomerKind::consumer);
        QVERIFY(!result.value->active);
        // Listing it again shows that the customer the update returned is the one in the table,
        // field by field.
        const QList<Customer> listed = list(*m_asA, m_businessA, QStringLiteral("Redigeras"));
        QCOMPARE(listed, QList<Customer>{*result.value});
    }

    // The server holds names to the length the client checks, with its own Swedish refusal; a
    // name stored before the limit still reads and keeps while other fields change.
    void anOverlongNameIsRefusedByTheServer() {
        // The repository is called directly here, without the view model and its own length check,
        // so the refusal is the server's.
        const QString refusal = QStringLiteral("Kundnamnet är för långt. Det får vara högst 200 tecken.");
        const auto created =
            awaitTask(m_asA->createCustomer(m_businessA, m_userA, draft(QString(201, u'k')), newID()));
        QVERIFY(created.telmoraError());
        QCOMPARE(created.telmoraError()->userMessage(), refusal);
        // Each repeat is a letter and a combining ring, two UTF-16 units seen as one character.
        // 200 characters are within the limit, and the size of 400 shows that the pairs were
        // stored as sent and not merged into 200 single letters.
        QCOMPARE(create(draft(QStringLiteral("a\u030A").repeated(200))).name.size(), 400);

        // The same limit on an update, which reaches the server by another route than an insert.
        Customer stored = create(draft("Kort Namn AB"));
        CustomerDraft renamed(stored);
        renamed.name = QString(201, u'k');
        const auto update = awaitTask(m_asA->updateCustomer(stored.id, m_businessA, renamed));
        QVERIFY(update.telmoraError());
        QCOMPARE(update.telmoraError()->userMessage(), refusal);

        // A row as one stored before the limit was: written with the triggers off.
        const QString old = m_backend
                                ->exec("insert into public.customers (business_id, name) select $1, $2 from "
                                       "(select set_config('session_replication_role', 'replica', true)) off "
                                       "returning id",
                                       {m_businessA, QString(500, u'g')})
                                .value(0)
                                .value(0);
        QVERIFY(!old.isEmpty());
        // Forty letters are enough to single out this row. The size is checked before first() is
        // used on the list.
        const QList<Customer> listed = list(*m_asA, m_businessA, QString(40, u'g'));
        QCOMPARE(listed.size(), 1);
        CustomerDraft changed(listed.first());
        changed.city = QStringLiteral("Kiruna");
        // The name goes along unchanged at 500 letters. The server accepts it because only the
        // city differs from the stored row.
        const auto kept = awaitTask(m_asA->updateCustomer(old, m_businessA, changed));
        QVERIFY2(kept.ok(), qPrintable(kept.errorText()));
        QCOMPARE(kept.value->name.size(), 500);
    }

    // A customer an earlier version stored with a name over the limit: the register saves it
    // when only its e-mail changes, and refuses the name once it is edited.
    void aStoredOverlongNameSavesWhileItStays() {
        const QString name(300, u'm');
        // With session_replication_role set to replica, PostgreSQL skips ordinary triggers, so the
        // 300 letters get past the length rule. The last argument, true, confines the setting to
        // this transaction, and later updates meet the triggers again.
        const QString id = m_backend
                               ->exec("insert into public.customers (business_id, name) select $1, $2 from "
                                      "(select set_config('session_replication_role', 'replica', true)) off "
                                      "returning id",
                                      {m_businessA, name})
                               .value(0)
                               .value(0);
        CustomersViewModel viewModel(std::make_shared<LiveCustomerRepository>(*m_asA),
                                     [this] { return std::optional<QString>(m_userA); });
        Business business;
        business.id = m_businessA;
        // Narrows the register to the row above, which is what makes first() below the right
        // customer, also after the reload that follows a save.
        viewModel.setSearchText(QString(40, u'm'));
        QVERIFY(awaitTask(viewModel.load(business, true)).ok());
        QCOMPARE(viewModel.loadedCustomers().size(), 1);
        viewModel.startEditing(viewModel.loadedCustomers().first());
        // The editor is handed out as a copy. A change to it counts only once setEditor has put it
        // back.
        auto editor = viewModel.editor();
        editor->draft.email = QStringLiteral("lang@example.se");
        viewModel.setEditor(editor);
        // That the task ended well says nothing about the save: a refusal also ends it normally
        // and is found in saveError, as the second half shows.
        QVERIFY(awaitTask(viewModel.save(business)).ok());
        QCOMPARE(viewModel.saveError(), std::nullopt);
        // Queries the table anew on each call, so the same check serves before and after the
        // refused save. A missing e-mail reads as an empty string.
        const auto stored = [&] {
            return m_backend->exec("select name, coalesce(email, '') from public.customers where id = $1", {id})
                .value(0);
        };
        QCOMPARE(stored(), (QStringList{name, "lang@example.se"}));

        viewModel.startEditing(viewModel.loadedCustomers().first());
        editor = viewModel.editor();
        // Three more characters make the name differ from the stored one, and from then on the
        // limit applies to it.
        editor->draft.name = name + QStringLiteral(" AB");
        viewModel.setEditor(editor);
        QVERIFY(awaitTask(viewModel.save(business)).ok());
        QCOMPARE(viewModel.saveError(),
                 std::optional<QString>("Kundnamnet är för långt. Det får vara högst 200 tecken."));
        QCOMPARE(stored(), (QStringList{name, "lang@example.se"}));
    }

    void deleteRemovesAndRepeatsQuietly() {
        const Customer stored = create(draft("Tas Bort AB"));
        QVERIFY(awaitTask(m_asA->deleteCustomer(stored.id, m_businessA)).ok());
        QVERIFY(list(*m_asA, m_businessA, QStringLiteral("Tas Bort")).isEmpty());
        // Deleting a customer that is already gone is a success, so a repeated request does no
        // harm. An update of one is refused as access denied, the same answer as for a customer
        // the user may not see.
        QVERIFY(awaitTask(m_asA->deleteCustomer(stored.id, m_businessA)).ok());
        const auto update = awaitTask(m_asA->updateCustomer(stored.id, m_businessA, CustomerDraft(stored)));
        QCOMPARE(update.telmoraError(), std::optional<TelmoraError>(TelmoraError::accessDenied()));
    }

    // The invoices name the customer: the deletion is refused with a Swedish reason, which the
    // register shows as written, and the customer stays until no invoice is left.
    void aCustomerWithInvoicesIsNotDeleted() {
        const Customer stored = create(draft("Fakturerad Kund AB"));
        const QString invoice =
            m_backend
                ->exec("insert into public.invoices (business_id, customer_id, invoice_number, invoice_date, "
                       "created_by) values ($1, $2, 901, '2026-12-01', $3) returning id",
                       {m_businessA, stored.id, m_userA})
                .value(0)
                .value(0);
        const QString reason = QStringLiteral(
            "Kunden har fakturor och kan därför inte tas bort. Markera kunden som inaktiv i stället.");

        const auto refused = awaitTask(m_asA->deleteCustomer(stored.id, m_businessA));
        QVERIFY(refused.telmoraError());
        QCOMPARE(refused.telmoraError()->refusal(), std::optional<QString>(reason));
        // Compared whole, so the refused deletion has changed nothing in the row either.
        QCOMPARE(list(*m_asA, m_businessA, QStringLiteral("Fakturerad")), QList<Customer>{stored});

        CustomersViewModel viewModel(std::make_shared<LiveCustomerRepository>(*m_asA),
                                     [this] { return std::optional<QString>(m_userA); });
        Business business;
        business.id = m_businessA;
        viewModel.requestDeletion(stored);
        // The refusal does not fail the task. It ends in saveError with the server's own wording.
        QVERIFY(awaitTask(viewModel.confirmDeletion(business)).ok());
        QCOMPARE(viewModel.saveError(), std::optional<QString>(reason));

        // With the invoice gone the same call succeeds, which shows that the invoice alone was
        // holding the customer.
        m_backend->exec("delete from public.invoices where id = $1", {invoice});
        QVERIFY(awaitTask(m_asA->deleteCustomer(stored.id, m_businessA)).ok());
        QVERIFY(list(*m_asA, m_businessA, QStringLiteral("Fakturerad")).isEmpty());
    }

    // A business that goes takes its invoiced customers with it.
    void aBusinessGoesWithItsInvoicedCustomers() {
        // An owner and a business of their own, since the deletion would otherwise take the
        // customers the other tests share.
        const QString owner = m_backend->createUser(TestBackend::uniqueEmail("customers-gone"), "lösenord-c");
        const QString business = m_backend
                                     ->exec("insert into public.businesses (owner_id, company_name) values "
                                            "($1, 'Firma C') returning id",
                                            {owner})
                                     .value(0)
                                     .value(0);
        const QString customer =
            m_backend
                ->exec("insert into public.customers (business_id, name) values ($1, 'Kund C') returning id",
                       {business})
                .value(0)
                .value(0);
        m_backend->exec(
            "insert into public.invoices (business_id, customer_id, invoice_number, invoice_date) "
            "values ($1, $2, 1, '2026-12-01')",
            {business, customer});
        // One statement has to remove the business, the customer and the invoice, although an
        // invoice otherwise blocks the removal of its customer.
        m_backend->exec("delete from public.businesses where id = $1", {business});
        // The count arrives as text. A query that returned no row would give an empty string and
        // not "0", so it could not pass for a deleted customer.
        QCOMPARE(m_backend->exec("select count(*) from public.customers where id = $1", {customer})
                     .value(0)
                     .value(0),
                 QStringLiteral("0"));
    }

    void anotherOwnerNeverSeesTheCustomers() {
        const Customer stored = create(draft("Hemlig Kund AB", "hemlig@example.se"));
        // The listing succeeds and is empty: rows of another owner are left out without an error.
        QVERIFY(list(*m_asB, m_businessA).isEmpty());
        QVERIFY(list(*m_asB, m_businessA, QStringLiteral("Hemlig")).isEmpty());
        QVERIFY(list(*m_asB, m_businessB).isEmpty());

        CustomerDraft takeover(stored);
        takeover.name = "Övertagen";
        // Tried first with the business the customer belongs to, then with B's own. Neither finds
        // a row that B may change.
        const auto update = awaitTask(m_asB->updateCustomer(stored.id, m_businessA, takeover));
        QCOMPARE(update.telmoraError(), std::optional<TelmoraError>(TelmoraError::accessDenied()));
        const auto moved = awaitTask(m_asB->updateCustomer(stored.id, m_businessB, takeover));
        QCOMPARE(moved.telmoraError(), std::optional<TelmoraError>(TelmoraError::accessDenied()));
        // Reported as done, as for a customer already gone, so this line does not show that the
        // row survived. The comparison at the end does.
        QVERIFY(awaitTask(m_asB->deleteCustomer(stored.id, m_businessA)).ok());
        const auto planted =
            awaitTask(m_asB->createCustomer(m_businessA, m_userB, draft("Inplanterad"), newID()));
        QVERIFY(!planted.ok());
        // A new customer under an id that A's customer has: the collision is refused, and A's
        // customer is not taken for an earlier attempt of this save.
        const auto collided = awaitTask(m_asB->createCustomer(m_businessB, m_userB, takeover, stored.id));
        QVERIFY(!collided.ok());
        QVERIFY(list(*m_asB, m_businessB).isEmpty());

        // Equality with the customer as first created rules out the new name, a move to another
        // business and the deletion in one check.
        QCOMPARE(list(*m_asA, m_businessA, QStringLiteral("Hemlig")), QList<Customer>{stored});
        QVERIFY(list(*m_asA, m_businessA, QStringLiteral("Inplanterad")).isEmpty());
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop the network calls and
// timers need without a display. The moc include after it is required because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(CustomerRepositoryBackendTest)
#include "tst_CustomerRepositoryBackend.moc"
