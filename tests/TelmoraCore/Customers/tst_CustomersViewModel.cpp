/*
 * Checks the customer register's view model against a fake repository that records each call and
 * can answer, fail or hold it on request. A test sets the fake up, drives the view model as a
 * screen would, and then compares its state, its messages and the recorded calls. While calls are
 * held, a test can look at what shows in the middle of a load, save or deletion, and choose the
 * order in which they end. Errors are expected in the view model's state or saveError, while the
 * awaited tasks themselves end normally.
 */
#include "TelmoraCore/Customers/CustomersViewModel.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/FakeCustomerRepository.h"

#include <QSignalSpy>
#include <QtTest>

#include <stdexcept>

namespace {

using VM = CustomersViewModel;
using Call = FakeCustomerRepository::Call;

// Tests that do not care about the business all use b-1, so repeated loads count as loads of the
// same one. Those about a change of owner name b-2.
Business business(const QString& id = QStringLiteral("b-1")) { return makeBusiness(id); }

// Expected messages are looked up by key like the view model's own, so a changed wording does not
// break the tests.
QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }

} // namespace

// States, the editor's lifecycle and the save and delete flows of the customer register.
class CustomersViewModelTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeCustomerRepository> m_repo;
    // Read by the view model through the function given to it in init, each time it asks.
    // Resetting it in the middle of a test is the same as signing out.
    std::optional<QString> m_user;
    std::unique_ptr<VM> m_vm;
    QList<VM::State> m_states; // every state as observers were told of it

private slots:
    // Runs before each test function and each data row, so neither calls, queued answers nor
    // states carry over.
    void init() {
        m_repo = std::make_shared<FakeCustomerRepository>();
        m_repo->customers = {makeCustomer("c-1", "Alfa AB"), makeCustomer("c-2", "Beta HB")};
        m_user = QStringLiteral("u-1");
        // The function captures this test object and not the user's value, which is what lets a
        // test change m_user afterwards.
        m_vm = std::make_unique<VM>(m_repo, [this] { return m_user; });
        m_states.clear();
        // Connected once the view model exists, so the Idle it starts in is not among the recorded
        // states.
        connect(m_vm.get(), &VM::stateChanged, this, [this] { m_states.append(m_vm->state()); });
    }
    void cleanup() {
        // The view model goes first, while the repository it uses is still held here.
        m_vm.reset();
        m_repo.reset();
    }

    void startsIdleAndEmpty() {
        QCOMPARE(m_vm->state(), VM::State(VM::Idle{}));
        QVERIFY(m_vm->loadedCustomers().isEmpty());
        QCOMPARE(m_vm->searchText(), QString());
        QVERIFY(!m_vm->editor() && !m_vm->isSaving() && !m_vm->saveError() && !m_vm->pendingDeletion());
    }

    void loadMovesThroughLoadingToTheList() {
        m_vm->setSearchText("  ");
        QVERIFY(awaitTask(m_vm->load(business(), false)).ok());
        // Two changes and no more: Loading when the call starts and Loaded with the fake's
        // customers when it ends.
        QCOMPARE(m_states, (QList<VM::State>{VM::Loading{}, VM::Loaded{m_repo->customers}}));
        QCOMPARE(m_vm->loadedCustomers(), m_repo->customers);
        // The search text goes as typed; the repository decides it is no term.
        QCOMPARE(m_repo->calls(), (QList<Call>{{"list", "b-1", {}, {}, std::optional<QString>("  "), {}}}));
    }

    void unforcedLoadKeepsTheLoadedList() {
        QVERIFY(awaitTask(m_vm->load(business(), false)).ok());
        // Typing alone neither fetches nor filters. The unforced load that follows finds a list
        // for the same business and returns without a call, so the new text takes effect only with
        // a forced load.
        m_vm->setSearchText("beta");
        // Leaves out the first load's changes, so that the empty list below speaks for the second
        // load alone.
        m_states.clear();
        QVERIFY(awaitTask(m_vm->load(business(), false)).ok());
        QCOMPARE(m_repo->calls().size(), 1);
        QVERIFY(m_states.isEmpty());
    }

    void forcedLoadRefetchesWithTheSearchText() {
        QVERIFY(awaitTask(m_vm->load(business(), false)).ok());
        m_vm->setSearchText("beta");
        const QList<Customer> found{makeCustomer("c-2", "Beta HB")};
        // Queues an answer other than the fake's full list, so the result shows that the second
        // fetch replaced the first.
        m_repo->answerNextList(found);
        m_states.clear();
        QVERIFY(awaitTask(m_vm->load(business(), true)).ok());
        // A forced load passes through Loading again, even with a list already on show.
        QCOMPARE(m_states, (QList<VM::State>{VM::Loading{}, VM::Loaded{found}}));
        QCOMPARE(m_repo->calls().constLast().search, std::optional<QString>("beta"));
    }

    void failedLoadShowsTheMessage_data() {
        // An error of the backend's own kind brings its message along. Any other exception gets
        // the general network text, so "boom" never reaches the owner.
        QTest::addColumn<bool>("telmora");
        QTest::addColumn<QString>("message");
        QTest::newRow("backend error") << true << TelmoraError::sessionExpired().userMessage();
        QTest::newRow("anything else") << false << text("error.network");
    }
    void failedLoadShowsTheMessage() {
        QFETCH(bool, telmora);
        QFETCH(QString, message);
        if (telmora)
            m_repo->failNext("list", TelmoraError::sessionExpired());
        else
            m_repo->failNext("list", std::make_exception_ptr(std::runtime_error("boom")));
        // The awaited task ends well although the listing failed: the error has been turned into
        // the Failed state.
        QVERIFY(awaitTask(m_vm->load(business(), false)).ok());
        QCOMPARE(m_vm->state(), VM::State(VM::Failed{message}));

        // Any load retries from a failure, unforced too.
        QVERIFY(awaitTask(m_vm->load(business(), false)).ok());
        QCOMPARE(m_vm->loadedCustomers(), m_repo->customers);
    }

    void theLoadEndingLastDecides() {
        // Queued answers go to the calls in the order these are made, whatever order they are
        // released in: the first load gets "Först", the second "Sedan".
        const QList<Customer> first{makeCustomer("c-1", "Först")};
        const QList<Customer> second{makeCustomer("c-2", "Sedan")};
        m_repo->answerNextList(first);
        m_repo->answerNextList(second);
        m_repo->holdCalls = true;
        auto one = m_vm->load(business(), false);
        auto two = m_vm->load(business(), false);
        // An unforced load is skipped only when a list is there. While the first is still loading,
        // the second makes its own call.
        QCOMPARE(m_repo->calls("list").size(), 2);
        QCOMPARE(m_states, (QList<VM::State>{VM::Loading{}})); // the second write was equal
        // Ends the younger load first. Its list shows until the older load ends and replaces it,
        // since both are for the same business and neither is preferred.
        m_repo->release(1);
        QCOMPARE(m_vm->loadedCustomers(), second);
        m_repo->release(0);
        QCOMPARE(m_vm->loadedCustomers(), first);
        QVERIFY(awaitTask(std::move(one)).ok() && awaitTask(std::move(two)).ok());
    }

    void theListBelongsToItsBusiness() {
        // The same unforced load would be skipped for b-1. The other business id is what makes it
        // fetch.
        QVERIFY(awaitTask(m_vm->load(business("b-1"), false)).ok());
        // A new owner signs in: the unforced load of the screen fetches their list.
        const QList<Customer> theirs{makeCustomer("c-7", "Gamma AB", "b-2")};
        m_repo->answerNextList(theirs);
        QVERIFY(awaitTask(m_vm->load(business("b-2"), false)).ok());
        QCOMPARE(m_repo->calls("list").size(), 2);
        QCOMPARE(m_repo->calls().constLast().businessID, QStringLiteral("b-2"));
        QCOMPARE(m_vm->loadedCustomers(), theirs);
    }

    void aLateListOfTheFormerBusinessIsDropped() {
        m_repo->holdCalls = true;
        auto former = m_vm->load(business("b-1"), false);
        const QList<Customer> theirs{makeCustomer("c-7", "Gamma AB", "b-2")};
        // Queued after the first call was made, so it goes to the load for b-2 while the held b-1
        // load keeps the fake's default list.
        m_repo->answerNextList(theirs);
        auto current = m_vm->load(business("b-2"), false);
        m_repo->release(1);
        QCOMPARE(m_vm->loadedCustomers(), theirs);
        // The list for b-1 ends last, yet it must not replace what is shown, as b-2 has been asked
        // for since.
        m_repo->release(0);
        QCOMPARE(m_vm->loadedCustomers(), theirs);
        QVERIFY(awaitTask(std::move(former)).ok() && awaitTask(std::move(current)).ok());
        // And it counts as loaded for the business it was asked for.
        m_repo->holdCalls = false;
        // Had the late answer changed which business the list is held for, this unforced load
        // would make a third call.
        QVERIFY(awaitTask(m_vm->load(business("b-2"), false)).ok());
        QCOMPARE(m_repo->calls("list").size(), 2);
    }

    void sessionEndForgetsEverythingAndDropsWhatIsInFlight() {
        QVERIFY(awaitTask(m_vm->load(business(), false)).ok());
        // Puts something into each piece of state that the session's end has to clear: search
        // text, pending deletion, editor and, further down, a running save.
        m_vm->setSearchText("Alfa");
        m_vm->requestDeletion(m_repo->customers[0]);
        m_vm->startNew();
        auto editor = m_vm->editor();
        editor->draft.name = "Delta AB";
        m_vm->setEditor(editor);

        m_repo->holdCalls = true;
        // The create is held first and the forced reload after it, so both are under way when the
        // session ends.
        auto save = m_vm->save(business());
        auto reload = m_vm->load(business(), true);
        // Everything is back to its start at once, without waiting for the two held calls.
        m_vm->forgetSession();
        QCOMPARE(m_vm->state(), VM::State(VM::Idle{}));
        QCOMPARE(m_vm->searchText(), QString());
        QVERIFY(!m_vm->editor() && !m_vm->isSaving() && !m_vm->saveError() && !m_vm->pendingDeletion());

        // The former owner's create and list end afterwards: nothing of them shows, and the
        // save does not go on to reload the former business.
        m_repo->releaseAll();
        QVERIFY(awaitTask(std::move(save)).ok() && awaitTask(std::move(reload)).ok());
        QCOMPARE(m_vm->state(), VM::State(VM::Idle{}));
        QVERIFY(!m_vm->isSaving());
        // The first load and the forced reload make two. A third would mean that the finished
        // create had gone on to refresh the list of the former business.
        QCOMPARE(m_repo->calls("list").size(), 2);

        // The next owner's first load fetches.
        m_repo->holdCalls = false;
        QVERIFY(awaitTask(m_vm->load(business("b-2"), false)).ok());
        QCOMPARE(m_repo->calls("list").size(), 3);
    }

    void editorsForNewAndExistingCustomers() {
        m_vm->startNew();
        QVERIFY(m_vm->editor());
        // An editor for a new customer has the fixed id "new" and no customerID. That missing id
        // is also what separates a create from an update.
        QCOMPARE(m_vm->editor()->id, QStringLiteral("new"));
        QVERIFY(m_vm->editor()->isNew() && !m_vm->editor()->customerID);
        QCOMPARE(m_vm->editor()->draft, CustomerDraft());
        QCOMPARE(m_vm->editor()->draft.countryCode, QStringLiteral("SE"));
        QVERIFY(m_vm->editor()->draft.active);

        Customer stored = makeCustomer("c-5", "Delta AB");
        stored.city = QStringLiteral("Lund");
        stored.countryCode = QStringLiteral("DK");
        // Opening another editor replaces the open one, with no cancel in between.
        m_vm->startEditing(stored);
        QCOMPARE(m_vm->editor()->id, QStringLiteral("c-5"));
        QCOMPARE(m_vm->editor()->customerID, std::optional<QString>("c-5"));
        QVERIFY(!m_vm->editor()->isNew());
        // The made customer has no e-mail. In the draft that becomes an empty string, the form a
        // text field can hold.
        QCOMPARE(m_vm->editor()->draft.email, QString());
        QCOMPARE(m_vm->editor()->draft.city, QStringLiteral("Lund"));
        // The stored country wins over the SE that a new draft starts with.
        QCOMPARE(m_vm->editor()->draft.countryCode, QStringLiteral("DK"));

        m_vm->cancelEditing();
        QVERIFY(!m_vm->editor());
    }

    void equalWritesNotifyNobody() {
        m_vm->startNew();
        QSignalSpy editor(m_vm.get(), &VM::editorChanged);
        QSignalSpy search(m_vm.get(), &VM::searchTextChanged);
        // Hands back the value the view model already holds. Observers hear only of real changes,
        // so a form that writes its fields back does not set off a loop of updates.
        m_vm->setEditor(m_vm->editor());
        m_vm->setSearchText(QString());
        m_vm->cancelDeletion();
        QCOMPARE(editor.count(), 0);
        QCOMPARE(search.count(), 0);
        // The counterpart: one field differs and exactly one signal follows, which shows that the
        // zeros above are not due to a spy that hears nothing.
        auto changed = m_vm->editor();
        changed->draft.name = "E";
        m_vm->setEditor(changed);
        QCOMPARE(editor.count(), 1);
    }

    void blankNameIsRefusedWithoutACall_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("spaces, tabs and line breaks") << " \t\n ";
    }
    void blankNameIsRefusedWithoutACall() {
        QFETCH(QString, name);
        m_vm->startNew();
        auto editor = m_vm->editor();
        editor->draft.name = name;
        m_vm->setEditor(editor);
        QSignalSpy saving(m_vm.get(), &VM::isSavingChanged);
        QVERIFY(awaitTask(m_vm->save(business())).ok());
        QCOMPARE(m_vm->saveError(), std::optional<QString>(text("customers.nameRequired")));
        // The check comes before saving begins, so isSaving does not even flicker, and the editor
        // stays open with the name as typed.
        QCOMPARE(saving.count(), 0);
        QCOMPARE(m_vm->editor(), editor);
        QVERIFY(m_repo->calls().isEmpty());
    }

    // Held to the company name's length, counted as the owner sees characters. A customer
    // stored before the rule keeps its name through any other change; once edited it must fit.
    void nameLengthIsCheckedBeforeTheCall_data() {
        QTest::addColumn<QString>("stored"); // empty: a new customer
        QTest::addColumn<QString>("name");   // as the editor saves it
        QTest::addColumn<bool>("refused");
        // One over the limit of 200.
        QTest::newRow("201 letters") << QString() << QString(201, u'a') << true;
        // 204 units as typed, but the two blanks before and the blank and line break after are not
        // counted, which leaves 200.
        QTest::newRow("200 letters between blanks")
            << QString() << QStringLiteral("  ") + QString(200, u'a') + QStringLiteral(" \n") << false;
        // 400 UTF-16 units that read as 200 characters. A count by QString::size would refuse this
        // name.
        QTest::newRow("200 letters written with combining rings")
            << QString() << QStringLiteral("a\u030A").repeated(200) << false;
        // One character more, 402 units, is over the limit, so combining marks are no way round
        // the rule either.
        QTest::newRow("201 letters written with combining rings")
            << QString() << QStringLiteral("a\u030A").repeated(201) << true;
        const QString stored(300, u'n');
        QTest::newRow("stored name left, e-mail edited") << stored << stored << false;
        // Compared without the surrounding blanks the name is still the stored one, so its 300
        // letters are let through.
        QTest::newRow("stored name left but for blanks around it")
            << stored << QStringLiteral(" ") + stored + QStringLiteral("\n") << false;
        // 299 letters: shorter than before, yet edited and still over 200.
        QTest::newRow("stored name edited, still too long") << stored << stored.chopped(1) << true;
        QTest::newRow("stored name edited to fit") << stored << QString(200, u'n') << false;
    }
    void nameLengthIsCheckedBeforeTheCall() {
        QFETCH(QString, stored);
        QFETCH(QString, name);
        QFETCH(bool, refused);
        // An empty stored name stands for a new customer, so the same function covers both creates
        // and updates.
        if (stored.isEmpty())
            m_vm->startNew();
        else
            m_vm->startEditing(makeCustomer("c-9", stored));
        auto editor = m_vm->editor();
        // Changed in every row, so that a save with an untouched name still has something to save.
        editor->draft.email = "ny@example.se";
        editor->draft.name = name;
        m_vm->setEditor(editor);
        QVERIFY(awaitTask(m_vm->save(business())).ok());
        if (refused) {
            QCOMPARE(m_vm->saveError(), std::optional<QString>(text("customers.nameTooLong")));
            QCOMPARE(m_vm->editor(), editor);
            // A refused name must be stopped in the view model, before the repository hears of it.
            QVERIFY(m_repo->calls().isEmpty());
        } else {
            QCOMPARE(m_vm->saveError(), std::nullopt);
            // Looks for the one operation that fits the editor. The reload after the save is
            // recorded as well, under list.
            const QList<Call> saves = m_repo->calls(stored.isEmpty() ? "create" : "update");
            QCOMPARE(saves.size(), 1);
            QCOMPARE(saves.first().draft.email, QStringLiteral("ny@example.se"));
        }
    }

    void creatingNeedsASignedInUser() {
        // The view model asks for the user when saving, so signing out after it was built is
        // enough. Without a user there is no owner to store with the customer.
        m_user.reset();
        m_vm->startNew();
        auto editor = m_vm->editor();
        editor->draft.name = "Alfa";
        m_vm->setEditor(editor);
        QVERIFY(awaitTask(m_vm->save(business())).ok());
        QCOMPARE(m_vm->saveError(), std::optional<QString>(text("error.notAuthenticated")));
        QCOMPARE(m_vm->editor(), editor);
        QVERIFY(!m_vm->isSaving());
        QVERIFY(m_repo->calls().isEmpty());
    }

    void successfulSaveClosesTheEditorThenReloads() {
        QVERIFY(awaitTask(m_vm->load(business(), false)).ok());
        m_vm->startNew();
        auto editor = m_vm->editor();
        // The blanks are deliberate: the view model leaves them in the draft, and trimming is the
        // repository's part.
        editor->draft.name = "  Epsilon AB ";
        editor->draft.city = " Umeå";
        m_vm->setEditor(editor);

        m_repo->holdCalls = true;
        auto save = m_vm->save(business());
        QVERIFY(m_vm->isSaving());
        QVERIFY(m_vm->editor()); // open while the create runs
        // Ends the create. The view model goes on within this call as far as the held reload, so
        // the lines below can check at once without waiting.
        m_repo->release();
        // Created: the sheet has closed, the reload runs and the save still counts as running.
        QVERIFY(!m_vm->editor());
        QVERIFY(m_vm->isSaving());
        QCOMPARE(m_vm->state(), VM::State(VM::Loading{}));
        // Ends the reload, and only with it the save as a whole.
        m_repo->release();
        QVERIFY(!m_vm->isSaving());
        QVERIFY(std::holds_alternative<VM::Loaded>(m_vm->state()));
        QVERIFY(awaitTask(std::move(save)).ok());

        // The draft goes exactly as the form holds it, with the user asked at that moment.
        const QList<Call> creates = m_repo->calls("create");
        QCOMPARE(creates.size(), 1);
        QCOMPARE(creates[0].businessID, QStringLiteral("b-1"));
        QCOMPARE(creates[0].userID, QStringLiteral("u-1"));
        QCOMPARE(creates[0].draft, editor->draft);
        QCOMPARE(m_repo->calls().constLast().operation, QStringLiteral("list"));
    }

    void savingAnExistingCustomerUpdatesIt() {
        // The editor takes its customerID from this customer, and the save then goes to update
        // with that id.
        m_vm->startEditing(makeCustomer("c-2", "Beta HB"));
        auto editor = m_vm->editor();
        editor->draft.email = "beta@hb.se";
        m_vm->setEditor(editor);
        QVERIFY(awaitTask(m_vm->save(business())).ok());
        const QList<Call> updates = m_repo->calls("update");
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates[0].customerID, QStringLiteral("c-2"));
        QCOMPARE(updates[0].businessID, QStringLiteral("b-1"));
        QCOMPARE(updates[0].draft, editor->draft);
        QVERIFY(m_repo->calls("create").isEmpty());
        QVERIFY(!m_vm->editor() && !m_vm->saveError() && !m_vm->isSaving());
    }

    void failedSaveKeepsTheEditor_data() {
        // The three rows cover both operations and both kinds of error. An error of an unknown
        // kind gives the save's own text here, unlike a failed load, which gives the network text.
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("telmora");
        QTest::addColumn<QString>("message");
        QTest::newRow("update refused") << true << true << TelmoraError::accessDenied().userMessage();
        QTest::newRow("create, server error") << false << true << TelmoraError::server(500).userMessage();
        QTest::newRow("create, anything else") << false << false << text("customers.saveFailed");
    }
    void failedSaveKeepsTheEditor() {
        QFETCH(bool, existing);
        QFETCH(bool, telmora);
        QFETCH(QString, message);
        const QString operation = existing ? "update" : "create";
        if (telmora)
            m_repo->failNext(operation, existing ? TelmoraError::accessDenied() : TelmoraError::server(500));
        else
            m_repo->failNext(operation, std::make_exception_ptr(std::runtime_error("boom")));
        if (existing)
            m_vm->startEditing(makeCustomer("c-2", "Beta HB"));
        else
            m_vm->startNew();
        auto editor = m_vm->editor();
        editor->draft.name = "Namn";
        m_vm->setEditor(editor);

        QVERIFY(awaitTask(m_vm->save(business())).ok());
        QCOMPARE(m_vm->saveError(), std::optional<QString>(message));
        // The draft survives the failure unchanged, so the owner can correct it and save again.
        QCOMPARE(m_vm->editor(), editor);
        QVERIFY(!m_vm->isSaving());
        // Nothing was stored, so the list is not fetched again.
        QVERIFY(m_repo->calls("list").isEmpty());

        // Opening an editor clears the message of the save before it.
        m_vm->startNew();
        QVERIFY(!m_vm->saveError());
    }

    // The owner's save again after a failure is the same create: it carries the same id, so
    // the server keeps one customer however many of the attempts reached it. A new editor is a
    // new customer.
    void aRetriedCreateKeepsItsCustomerID() {
        // Only the first create fails. The second reaches the fake normally.
        m_repo->failNext("create", TelmoraError::network());
        m_vm->startNew();
        auto editor = m_vm->editor();
        editor->draft.name = "Kappa AB";
        m_vm->setEditor(editor);
        QVERIFY(awaitTask(m_vm->save(business())).ok());
        QVERIFY(m_vm->saveError());
        // Changes the copy taken before the first save. The id for the new customer is part of
        // that copy, so it goes back with the corrected name.
        editor->draft.name = "Kappa AB (rättad)";
        m_vm->setEditor(editor);
        QVERIFY(awaitTask(m_vm->save(business())).ok());
        QCOMPARE(m_vm->saveError(), std::nullopt);
        const QList<Call> creates = m_repo->calls("create");
        QCOMPARE(creates.size(), 2);
        // fromString gives a null id for text that is not a UUID, so this also rules out an empty
        // customerID.
        QVERIFY(!QUuid::fromString(creates[0].customerID).isNull());
        QCOMPARE(creates[1].customerID, creates[0].customerID);
        QCOMPARE(creates[1].draft.name, QStringLiteral("Kappa AB (rättad)"));

        m_vm->startNew();
        QVERIFY(m_vm->editor()->newCustomerID != creates[0].customerID);
        m_vm->startEditing(makeCustomer("c-2", "Beta HB"));
        // An existing customer has its own id, so none is set aside for a create.
        QCOMPARE(m_vm->editor()->newCustomerID, QString());
    }

    void cancelDuringASaveClosesAtOnce() {
        m_vm->startNew();
        auto editor = m_vm->editor();
        editor->draft.name = "Zeta";
        m_vm->setEditor(editor);
        m_repo->holdCalls = true;
        auto save = m_vm->save(business());
        // Closes the editor but does not call back the create that is already on its way.
        m_vm->cancelEditing();
        QVERIFY(!m_vm->editor());
        // The first round ends the create, which then starts the reload. That call is held too and
        // needs the second round.
        m_repo->releaseAll();
        m_repo->releaseAll();
        QVERIFY(awaitTask(std::move(save)).ok());
        QCOMPARE(m_repo->calls("create").size(), 1);
        QVERIFY(!m_vm->isSaving());
    }

    void confirmingWithoutAPendingCustomerDoesNothing() {
        QVERIFY(awaitTask(m_vm->confirmDeletion(business())).ok());
        QVERIFY(m_repo->calls().isEmpty());
    }

    void deletionDeletesThePendingCustomerAndReloads() {
        QVERIFY(awaitTask(m_vm->load(business(), false)).ok());
        // Asking for a deletion only notes the customer. The repository is called once it is
        // confirmed.
        m_vm->requestDeletion(m_repo->customers[1]);
        QCOMPARE(m_vm->pendingDeletion(), std::optional<Customer>(m_repo->customers[1]));
        m_vm->cancelDeletion();
        QVERIFY(!m_vm->pendingDeletion());

        m_vm->requestDeletion(m_repo->customers[1]);
        m_repo->holdCalls = true;
        auto deletion = m_vm->confirmDeletion(business());
        QVERIFY(!m_vm->pendingDeletion()); // cleared before the call ends
        // The first release ends the deletion, the second the reload that follows it.
        m_repo->release();
        m_repo->release();
        QVERIFY(awaitTask(std::move(deletion)).ok());
        // Compares the whole call, so the business is checked along with the customer: the
        // repository needs both to find the row.
        QCOMPARE(m_repo->calls("delete"), (QList<Call>{{"delete", "b-1", "c-2", {}, std::nullopt, {}}}));
        QCOMPARE(m_repo->calls("list").size(), 2);
    }

    void failedDeletionSetsTheMessage_data() {
        QTest::addColumn<bool>("telmora");
        QTest::addColumn<QString>("message");
        QTest::newRow("backend error") << true << TelmoraError::network().userMessage();
        QTest::newRow("anything else") << false << text("customers.deleteFailed");
    }
    void failedDeletionSetsTheMessage() {
        QFETCH(bool, telmora);
        QFETCH(QString, message);
        // Loads a list first, so the checks below can tell that a failed deletion leaves it on
        // show and does not fetch it again.
        QVERIFY(awaitTask(m_vm->load(business(), false)).ok());
        if (telmora)
            m_repo->failNext("delete", TelmoraError::network());
        else
            m_repo->failNext("delete", std::make_exception_ptr(std::runtime_error("boom")));
        m_vm->requestDeletion(m_repo->customers[0]);
        QVERIFY(awaitTask(m_vm->confirmDeletion(business())).ok());
        // Deletions report through the same saveError as saves, so one place on the screen can
        // show both.
        QCOMPARE(m_vm->saveError(), std::optional<QString>(message));
        QVERIFY(!m_vm->pendingDeletion());
        QVERIFY(!m_vm->isSaving());
        QCOMPARE(m_vm->loadedCustomers(), m_repo->customers);
        QCOMPARE(m_repo->calls("list").size(), 1);

        // The next attempt starts without the old message; its success leaves none.
        m_vm->requestDeletion(m_repo->customers[0]);
        QVERIFY(awaitTask(m_vm->confirmDeletion(business())).ok());
        QVERIFY(!m_vm->saveError());
    }
};

// No window is needed, since the view model is followed through its signals and getters alone.
QTEST_GUILESS_MAIN(CustomersViewModelTest)
#include "tst_CustomersViewModel.moc"
