/*
 * Drives the invoicing view model through loading, editing, saving, sending and paying, and checks
 * the state it shows and the repository calls it makes. The two repositories are fakes that record
 * calls, fail the next call of a given name, or hold calls until released, which lets a test look
 * at the model between a request and its answer. The model asks for the user and the date through
 * callbacks into the fixture, so a test changes either in the middle of a run. Most tests begin
 * with loadAndSelect, whose list and detail calls are the first two recorded; later checks skip
 * them with mid(2).
 */
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Invoicing/InvoicingViewModel.h"

#include "support/AwaitTask.h"
#include "support/FakeCustomerRepository.h"
#include "support/FakeInvoiceRepository.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// The default is the cash method, under which a sent invoice can be marked paid. Passing
// std::nullopt gives a business that has no method set.
Business cashBusiness(std::optional<QString> method = QStringLiteral("kontantmetoden")) {
    Business business = makeBusiness();
    business.accountingMethod = method;
    return business;
}

// Worth 2 × 100 = 200 net and 50 in VAT at 25 %. The amounts themselves are not set here, only the
// numbers they are drawn from.
InvoiceLine storedLine(const QString& invoiceID) {
    InvoiceLine line;
    line.id = "l-1";
    line.invoiceID = invoiceID;
    line.lineNo = 1;
    line.description = "Konsult";
    line.quantity = 2;
    line.unitPrice = 100;
    line.vatRate = 0.25;
    return line;
}

// Looks the key up in the Invoicing table, so notices are compared with the localised text and a
// change of wording does not break the tests.
QString invoicing(const char* key) {
    return L10n::string(QString::fromLatin1(key), "Invoicing");
}

} // namespace

class InvoicingViewModelTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeInvoiceRepository> m_invoices;
    std::shared_ptr<FakeCustomerRepository> m_customers;
    // Empty means signed out. The model reads it through a callback, so resetting it takes effect
    // without building a new model.
    std::optional<QString> m_user;
    // An ISO date, read through a callback in the same way, which keeps due dates and overdue
    // checks independent of the real clock.
    QString m_today;
    std::unique_ptr<InvoicingViewModel> m_model;

    // Waits for the task and requires that it ended without an error. That holds after a planned
    // failure too: the model turns repository errors into state or text and does not pass them on.
    // QVERIFY2 returns from this helper only, so the calling test goes on after a failure here,
    // though it is recorded as failed.
    void run(QCoro::Task<void> task) {
        const auto result = awaitTask(std::move(task));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
    }
    // True only when the task ended without an error and reported the draft as saved. A refusal is
    // a plain false, with the reason, if there is one, in editorError().
    bool save() {
        auto result = awaitTask(m_model->saveDraft(cashBusiness()));
        return result.ok() && *result.value;
    }
    // The order matters: the detail is loaded for the selected invoice, so the selection has to
    // come first. The load is not forced, so a second use in the same test asks for the detail
    // again but not for the list.
    void loadAndSelect(const QString& id) {
        run(m_model->load(cashBusiness(), false));
        m_model->setSelectedID(id);
        run(m_model->loadDetail(cashBusiness()));
    }

private slots:
    // QtTest runs this before each test and each data row, so no calls, planned failures or signal
    // connections carry over. The list holds a sent invoice, i-2, ahead of a draft, i-1, and only
    // the draft has a stored line; tests rely on both the statuses and the order.
    void init() {
        m_invoices = std::make_shared<FakeInvoiceRepository>();
        m_customers = std::make_shared<FakeCustomerRepository>();
        m_user = "u-1";
        m_today = "2026-12-15";
        m_invoices->invoices = {makeInvoice("i-2", 2, InvoiceStatus::sent), makeInvoice("i-1", 1)};
        m_invoices->lines["i-1"] = {storedLine("i-1")};
        m_model = std::make_unique<InvoicingViewModel>(
            m_invoices, m_customers, [this] { return m_user; }, [this] { return m_today; });
    }

    void loadStates() {
        QVERIFY(std::holds_alternative<InvoicingViewModel::Idle>(m_model->state()));
        // With calls held, the list request stays unanswered and the Loading state can be seen.
        // The task starts running when load is called, not when it is awaited, so the state has
        // changed by the next line.
        m_invoices->holdCalls = true;
        auto pending = m_model->load(cashBusiness(), false);
        QVERIFY(std::holds_alternative<InvoicingViewModel::Loading>(m_model->state()));
        m_invoices->releaseAll();
        m_invoices->holdCalls = false;
        run(std::move(pending));
        QCOMPARE(m_model->loadedInvoices().size(), 2);
        // A list already loaded is not asked for again unless the load is forced, so the count of
        // list calls stays at 1.
        run(m_model->load(cashBusiness(), false));
        QCOMPARE(m_invoices->calls("list").size(), 1);

        // A forced reload keeps the list shown; a failure replaces it with the text.
        m_invoices->holdCalls = true;
        // The spy is set up after the first load and sees only the forced one. A count of 0 while
        // the request is held shows that the model does not fall back to Loading and blank the
        // list.
        QSignalSpy states(m_model.get(), &InvoicingViewModel::stateChanged);
        auto forced = m_model->load(cashBusiness(), true);
        QCOMPARE(states.count(), 0);
        // Planned after the load was started, and still met by it, because the held call has not
        // been answered yet.
        m_invoices->failNext("list", TelmoraError::network());
        m_invoices->releaseAll();
        m_invoices->holdCalls = false;
        run(std::move(forced));
        QCOMPARE(std::get<InvoicingViewModel::Failed>(m_model->state()).message, L10n::string("error.network"));
    }

    void selectionAndDetail() {
        loadAndSelect("i-1");
        QCOMPARE(m_model->selectedInvoice()->id, QString("i-1"));
        QCOMPARE(m_model->detail()->lines.size(), 1);
        QVERIFY(!m_model->isLoadingDetail());
        m_model->setSelectedID(QString("i-1"));
        QVERIFY(m_model->detail()); // the same id keeps the detail
        m_model->setSelectedID(QString("i-2"));
        QVERIFY(!m_model->detail());

        // A late answer for an invoice no longer selected is dropped.
        m_invoices->holdCalls = true;
        // This request is for i-2. The selection moves to i-1 before the answer is released, so
        // the answer must neither appear as i-1's detail nor leave the loading flag standing.
        auto late = m_model->loadDetail(cashBusiness());
        QVERIFY(m_model->isLoadingDetail());
        m_model->setSelectedID(QString("i-1"));
        m_invoices->releaseAll();
        m_invoices->holdCalls = false;
        run(std::move(late));
        QVERIFY(!m_model->detail());
        QVERIFY(!m_model->isLoadingDetail());

        // An InvoiceError carries text meant for the owner, and the model shows it as it is.
        m_invoices->failNext("detail", InvoiceError("Fakturan hittades inte"));
        run(m_model->loadDetail(cashBusiness()));
        QCOMPARE(m_model->actionError(), std::optional<QString>("Fakturan hittades inte"));
    }

    // A detail load that the change of selection starts keeps its answer, even a prompt one.
    void aDetailLoadStartedByTheSelectionKeepsItsAnswer() {
        run(m_model->load(cashBusiness(), false));
        // The fake answers at once here, so the new detail is in place before setSelectedID
        // returns. The model therefore has to clear the old detail before it emits the signal;
        // clearing afterwards would wipe the answer just received. The task is dropped by the
        // lambda and still runs to its end.
        connect(m_model.get(), &InvoicingViewModel::selectedIDChanged, this,
                [this] { m_model->loadDetail(cashBusiness()); });
        m_model->setSelectedID(QString("i-1"));
        QVERIFY(m_model->detail());
        QCOMPARE(m_model->detail()->invoice.id, QString("i-1"));
        m_model->setSelectedID(QString("i-2"));
        QCOMPARE(m_model->detail()->invoice.id, QString("i-2"));
    }

    // i-1 is the last in the list, so removeLast takes away the selected invoice. The reload has
    // to be forced, as a plain load would not ask the repository again and the selection would
    // stay.
    void reloadDropsAVanishedSelection() {
        loadAndSelect("i-1");
        m_invoices->invoices.removeLast();
        run(m_model->load(cashBusiness(), true));
        QCOMPARE(m_model->selectedID(), std::nullopt);
        QCOMPARE(m_model->detail(), std::nullopt);
    }

    // An invoice is overdue from the day after its due date: due on the 14th, it is overdue on the
    // 15th and still just sent on the 14th. The second check uses the same invoice and moves only
    // the date.
    void displayStatusUsesToday() {
        Invoice invoice = makeInvoice("i-9", 9, InvoiceStatus::sent);
        invoice.dueDate = "2026-12-14";
        QCOMPARE(m_model->displayStatus(invoice), InvoiceDisplayStatus::overdue);
        m_today = "2026-12-14";
        QCOMPARE(m_model->displayStatus(invoice), InvoiceDisplayStatus::sent);
    }

    // A failed reload of the customers is silent: the earlier list stays and no action error is
    // shown.
    void customersKeepTheirListOnFailure() {
        m_customers->customers = {makeCustomer("c-1", "Kund AB")};
        run(m_model->loadCustomers(cashBusiness()));
        QCOMPARE(m_model->customers().size(), 1);
        m_customers->failNext("list", TelmoraError::network());
        run(m_model->loadCustomers(cashBusiness()));
        QCOMPARE(m_model->customers().size(), 1);
        QCOMPARE(m_model->actionError(), std::nullopt);
    }

    void editorOpensAndCloses() {
        m_model->startNewInvoice();
        QCOMPARE(m_model->editor()->id, QString("new"));
        // 30 days from the fixture's date: 2026-12-15 gives 2027-01-14.
        QCOMPARE(m_model->editor()->form.dueDate, QString("2027-01-14"));
        m_model->editSelected(); // no detail: nothing
        QCOMPARE(m_model->editor()->id, QString("new"));

        loadAndSelect("i-2");
        // The editor for the new invoice is still open. It is closed first, so that an empty
        // editor afterwards shows that editSelected opened nothing.
        m_model->cancelEditing();
        m_model->editSelected(); // sent: nothing
        QCOMPARE(m_model->editor(), std::nullopt);
        loadAndSelect("i-1");
        m_model->editSelected();
        QCOMPARE(m_model->editor()->invoiceID, std::optional<QString>("i-1"));
        QCOMPARE(m_model->editor()->form.lines.first().description, QString("Konsult"));

        QSignalSpy edits(m_model.get(), &InvoicingViewModel::editorChanged);
        InvoiceDraftForm form = m_model->editor()->form;
        // Setting a form equal to the present one still emits the signal, and does so once.
        m_model->setEditorForm(form);
        QCOMPARE(edits.count(), 1);
    }

    // Walks through the reasons for refusing a save in the order the model checks them: no editor,
    // then a form that does not hold up, then no user. None of these reaches the repository.
    void saveRefusals() {
        QVERIFY(!save()); // no editor
        m_model->startNewInvoice();
        // Signed out with an empty form, the owner is told about the form. Only when the line is
        // filled in does the missing user become the message.
        m_user.reset();
        QVERIFY(!save());
        QCOMPARE(m_model->editorError(), std::optional<QString>("Lägg till minst en rad med beskrivning"));
        InvoiceDraftForm form = m_model->editor()->form;
        form.lines.first().description = "Konsult";
        form.lines.first().unitPrice = "100";
        m_model->setEditorForm(form);
        QVERIFY(!save());
        QCOMPARE(m_model->editorError(), L10n::string("error.notAuthenticated"));
        QVERIFY(m_invoices->calls().isEmpty());

        m_user = "u-1";
        // A server failure is shown as a general text about saving, not as the status code. The
        // editor stays open with the form untouched and isSaving is cleared, so the owner can try
        // again.
        m_invoices->failNext("create", TelmoraError::server(500));
        QVERIFY(!save());
        QCOMPARE(m_model->editorError(), L10n::string("error.saveDraft", "Invoicing"));
        QCOMPARE(m_model->editor()->form, form);
        QVERIFY(!m_model->isSaving());

        // Saved again, the draft is the same create: one request key for both attempts, so the
        // server keeps one draft whichever of them reached it.
        QVERIFY(save());
        // The failed attempt is recorded too, hence two calls. For a create the call's id is the
        // request key, which is why it must parse as a UUID.
        const QList<FakeInvoiceRepository::Call> creates = m_invoices->calls("create");
        QCOMPARE(creates.size(), 2);
        QVERIFY(!QUuid::fromString(creates.at(0).id).isNull());
        QCOMPARE(creates.at(1).id, creates.at(0).id);
        // The key belongs to the editor session, so opening a new invoice must draw another one.
        // Reusing it would make the next draft look like a repeat of the saved one.
        m_model->startNewInvoice();
        QVERIFY(m_model->editor()->session.toString(QUuid::WithoutBraces) != creates.at(0).id);
    }

    // The message is about the form as it was when saving was tried.
    void aChangedFormClearsTheMessage() {
        // A new form has no line with a description, which is enough to be refused and get a
        // message to clear.
        m_model->startNewInvoice();
        QVERIFY(!save());
        QCOMPARE(m_model->editorError(), std::optional<QString>("Lägg till minst en rad med beskrivning"));
        m_model->setEditorForm(m_model->editor()->form); // unchanged: the message stands
        QVERIFY(m_model->editorError());
        InvoiceDraftForm form = m_model->editor()->form;
        form.lines.first().description = "Konsult";
        m_model->setEditorForm(form);
        QCOMPARE(m_model->editorError(), std::nullopt);
        QVERIFY(m_invoices->calls().isEmpty());
    }

    // Follows one creation from start to end, with the create call held so that a second save can
    // be tried while the first is under way.
    void saveCreatesSelectsAndReloads() {
        m_model->startNewInvoice();
        InvoiceDraftForm form = m_model->editor()->form;
        form.lines.first().description = "Konsult";
        form.lines.first().unitPrice = "100";
        m_model->setEditorForm(form);

        m_invoices->holdCalls = true;
        auto pending = m_model->saveDraft(cashBusiness());
        QVERIFY(m_model->isSaving());
        // A save during a save returns false without an error. The list of operations further down
        // shows that it sent no create of its own.
        auto second = awaitTask(m_model->saveDraft(cashBusiness()));
        QVERIFY(second.ok() && !*second.value);
        // Holding is switched off before the release, because the save goes on to ask for the list
        // and the detail. With holding still on, those calls could be held in turn and the task
        // would not finish.
        m_invoices->holdCalls = false;
        m_invoices->releaseAll();
        const auto result = awaitTask(std::move(pending));
        QVERIFY(result.ok() && *result.value);
        QCOMPARE(m_model->selectedID(), std::optional<QString>("new-1"));
        QCOMPARE(m_model->editor(), std::nullopt);
        QVERIFY(!m_model->isSaving());
        QCOMPARE(m_model->detail()->invoice.id, QString("new-1"));
        // The save does its own reload: after the create come the list and the detail of the new
        // invoice, with no call from the test.
        QCOMPARE(m_invoices->operations(), (QStringList{"create", "list", "detail"}));
        QCOMPARE(m_invoices->calls("create").first().userID, QString("u-1"));
        // One line at 100 with the form's default quantity and rate: 100 net and 25 in VAT.
        QCOMPARE(m_invoices->calls("create").first().draft->totals.total, 125.0);
    }

    // An editor opened on a stored draft saves by update under that invoice's id, and the
    // selection stays where it was.
    void saveUpdatesTheDraft() {
        loadAndSelect("i-1");
        m_model->editSelected();
        QVERIFY(save());
        QCOMPARE(m_invoices->calls("update").first().id, QString("i-1"));
        QCOMPARE(m_model->selectedID(), std::optional<QString>("i-1"));
    }

    // A line stored with numbers the editor no longer takes as typed (a third decimal, a
    // number it writes with an exponent) saves as stored while they stay; a number the owner
    // edits must fit. Net and VAT are drawn again from what is saved.
    void storedNumbersAreCheckedOnlyOnceEdited_data() {
        QTest::addColumn<double>("quantity"); // stored
        QTest::addColumn<double>("unitPrice"); // stored
        QTest::addColumn<QString>("editedPrice"); // empty: as stored
        QTest::addColumn<double>("savedPrice");
        QTest::addColumn<QString>("refusal"); // empty: saved
        QTest::newRow("price with a third decimal") << 1.0 << 12.345 << QString() << 12.345 << QString();
        QTest::newRow("quantity with a third decimal") << 1.125 << 100.0 << QString() << 100.0 << QString();
        QTest::newRow("price written with an exponent") << 3.0 << 0.00001 << QString() << 0.00001 << QString();
        // The saved price of 0.0 is a filler: a refused row returns before it is compared.
        QTest::newRow("price edited to a third decimal")
            << 1.0 << 12.345 << "12,346" << 0.0 << L10n::string("amount.error.decimals");
        QTest::newRow("price edited to fit") << 1.0 << 12.345 << "12,35" << 12.35 << QString();
    }
    // Stores a line with the row's numbers, opens it in the editor, changes the notes and perhaps
    // the price, and saves.
    void storedNumbersAreCheckedOnlyOnceEdited() {
        QFETCH(double, quantity);
        QFETCH(double, unitPrice);
        QFETCH(QString, editedPrice);
        QFETCH(double, savedPrice);
        QFETCH(QString, refusal);
        InvoiceLine line = storedLine("i-1");
        line.quantity = quantity;
        line.unitPrice = unitPrice;
        m_invoices->lines["i-1"] = {line};
        loadAndSelect("i-1");
        m_model->editSelected();
        InvoiceDraftForm form = m_model->editor()->form;
        // Changes something other than the numbers, so the save carries a real edit while quantity
        // and price stay as stored.
        form.notes = "Ny notering";
        if (!editedPrice.isEmpty())
            form.lines[0].unitPrice = editedPrice;
        m_model->setEditorForm(form);
        const bool saved = save();
        if (!refusal.isEmpty()) {
            QVERIFY(!saved);
            QCOMPARE(m_model->editorError(), std::optional<QString>(refusal));
            // The refusal comes from checking the form, before the repository is called.
            QVERIFY(m_invoices->calls("update").isEmpty());
            return;
        }
        QVERIFY(saved);
        const PreparedInvoiceDraft draft = *m_invoices->calls("update").first().draft;
        QCOMPARE(draft.notes, std::optional<QString>("Ny notering"));
        QCOMPARE(draft.lines.size(), 1);
        // The number must come back exactly as stored. A quantity of 1.125 passed through text
        // with two decimals would be lost here; kept, it gives 1.125 × 100 = 112.5 net.
        QCOMPARE(draft.lines[0].quantity, quantity);
        QCOMPARE(draft.lines[0].unitPrice, savedPrice);
        QCOMPARE(draft.lines[0].netAmount, Money::round(quantity * savedPrice));
    }

    // A line stored with a rate the editor does not offer, or of no supply type, saves with
    // them while the owner leaves them; its rate is offered beside the usual ones until the
    // owner picks another. VAT is drawn at the rate that is saved.
    void storedRateAndSupplyTypeKeepUntilChanged_data() {
        QTest::addColumn<double>("storedRate");
        QTest::addColumn<QString>("storedType");
        QTest::addColumn<double>("pickedRate"); // negative: left as stored
        QTest::addColumn<QString>("pickedType"); // empty: left as stored
        QTest::addColumn<QList<double>>("choices"); // the rates offered once picked
        QTest::addColumn<double>("savedRate");
        QTest::addColumn<QString>("savedType");
        // The order is part of the check, since the lists are compared as they stand. A stored
        // rate that is not among these is expected last, so a 10 % line offers 25, 12, 6, 0 and
        // 10.
        const QList<double> usual{0.25, 0.12, 0.06, 0.0};
        QTest::newRow("a 10 % line") << 0.10 << "services" << -1.0 << QString() << (usual + QList<double>{0.10})
                                     << 0.10 << "services";
        QTest::newRow("a 12,5 % goods line") << 0.125 << "goods" << -1.0 << QString()
                                             << (usual + QList<double>{0.125}) << 0.125 << "goods";
        QTest::newRow("a line of no supply type") << 0.25 << "none" << -1.0 << QString() << usual << 0.25 << "none";
        // Once 12 % is picked, the stored 10 % is no longer offered: the extra choice follows the
        // line's present rate, not the one it was opened with.
        QTest::newRow("a 10 % line given 12 %") << 0.10 << "goods" << 0.12 << QString() << usual << 0.12 << "goods";
        QTest::newRow("no supply type made services")
            << 0.06 << "none" << -1.0 << "services" << usual << 0.06 << "services";
    }
    void storedRateAndSupplyTypeKeepUntilChanged() {
        QFETCH(double, storedRate);
        QFETCH(QString, storedType);
        QFETCH(double, pickedRate);
        QFETCH(QString, pickedType);
        QFETCH(QList<double>, choices);
        QFETCH(double, savedRate);
        QFETCH(QString, savedType);
        InvoiceLine line = storedLine("i-1");
        line.quantity = 3;
        // 3 × 333.33 = 999.99, chosen so that VAT needs rounding: at 10 % it is 99.999 before
        // Money::round.
        line.unitPrice = 333.33;
        line.vatRate = storedRate;
        // fromRaw gives an optional that is dereferenced unchecked, so a row's type must be one of
        // the raw values the enum knows.
        line.supplyType = *fromRaw<InvoiceSupplyType>(storedType);
        m_invoices->lines["i-1"] = {line};
        loadAndSelect("i-1");
        m_model->editSelected();
        InvoiceDraftForm form = m_model->editor()->form;
        QCOMPARE(form.lines[0].vatRate, storedRate);
        // Zero is a real rate, so "left as stored" has to be a negative number and the test is >=
        // 0.
        if (pickedRate >= 0)
            form.lines[0].vatRate = pickedRate;
        if (!pickedType.isEmpty())
            form.lines[0].supplyType = *fromRaw<InvoiceSupplyType>(pickedType);
        QCOMPARE(form.lines[0].vatRateChoices(), choices);
        m_model->setEditorForm(form);
        QVERIFY(save());
        const PreparedInvoiceDraft draft = *m_invoices->calls("update").first().draft;
        QCOMPARE(draft.lines.size(), 1);
        QCOMPARE(draft.lines[0].vatRate, savedRate);
        QCOMPARE(toRaw(draft.lines[0].supplyType), savedType);
        QCOMPARE(draft.lines[0].netAmount, 999.99);
        QCOMPARE(draft.lines[0].vatAmount, Money::round(999.99 * savedRate));
        // With a single line the invoice's VAT equals the line's.
        QCOMPARE(draft.totals.vatTotal, Money::round(999.99 * savedRate));
    }

    // After a send the model holds the PDF for the view, shows the notice and is no longer busy.
    // The file name is drawn from the invoice number padded to four digits, so invoice 1 gives
    // 0001.
    void sendHandsThePDFAndReloads() {
        loadAndSelect("i-1");
        run(m_model->send(cashBusiness()));
        QCOMPARE(m_model->sentPDF()->fileName, QString("faktura-0001.pdf"));
        QCOMPARE(m_model->sentPDF()->data, m_invoices->pdf);
        QCOMPARE(m_model->notice(), invoicing("notice.sent"));
        QCOMPARE(m_model->busy(), std::nullopt);
        QCOMPARE(m_invoices->calls("send").first().userID, QString("u-1"));
        QCOMPARE(m_invoices->operations().mid(2), (QStringList{"send", "list", "detail"}));
        // The PDF stays until the view takes it away by setting it to nothing.
        m_model->setSentPDF(std::nullopt);
        QCOMPARE(m_model->sentPDF(), std::nullopt);
    }

    // First a loaded list with nothing selected, then a selection with no user. In both cases the
    // operations stay at the one list call, so not even a reload is made.
    void actionsWithoutSelectionOrUserDoNothing() {
        run(m_model->load(cashBusiness(), false));
        run(m_model->send(cashBusiness()));
        run(m_model->markPaid(cashBusiness()));
        run(m_model->deleteDraft(cashBusiness()));
        QCOMPARE(m_invoices->operations(), QStringList{"list"});
        m_model->setSelectedID(QString("i-1"));
        m_user.reset();
        run(m_model->send(cashBusiness()));
        const auto pdf = awaitTask(m_model->showPDF());
        // Two layers: the task itself ended well, and the PDF it returned is absent.
        QVERIFY(pdf.ok() && !*pdf.value);
        QCOMPARE(m_invoices->operations(), QStringList{"list"});
    }

    void oneActionAtATime() {
        loadAndSelect("i-2");
        m_invoices->holdCalls = true;
        auto paying = m_model->markPaid(cashBusiness());
        QCOMPARE(m_model->busy(), std::optional(InvoicingViewModel::Action::pay));
        // Affects new calls; the payment already held stays held. Without this the reload made by
        // deleteDraft would be held too, and waiting for it would not end.
        m_invoices->holdCalls = false;
        run(m_model->deleteDraft(cashBusiness())); // refused, only reloads
        QCOMPARE(m_invoices->calls("delete").size(), 0);
        // Showing a PDF counts as an action as well and gives nothing while the payment is under
        // way.
        const auto pdf = awaitTask(m_model->showPDF());
        QVERIFY(pdf.ok() && !*pdf.value);
        m_invoices->releaseAll();
        run(std::move(paying));
        QCOMPARE(m_model->notice(), invoicing("notice.paid"));
        QCOMPARE(m_model->busy(), std::nullopt);
    }

    // The reload after a failure must not clear the message: the text is checked once the list has
    // been asked for again. No notice and no PDF may appear beside it.
    void failedActionsShowTheTextAndStillReload() {
        loadAndSelect("i-1");
        m_invoices->failNext("send", InvoiceError("Fakturan måste ha minst en rad"));
        run(m_model->send(cashBusiness()));
        QCOMPARE(m_model->actionError(), std::optional<QString>("Fakturan måste ha minst en rad"));
        QCOMPARE(m_model->notice(), std::nullopt);
        QCOMPARE(m_model->sentPDF(), std::nullopt);
        QCOMPARE(m_invoices->operations().mid(2, 2), (QStringList{"send", "list"}));
    }

    // The owner's retry after a failure asks for the same send or payment: the same request
    // key, also after looking at another invoice, so the server can answer an attempt that did
    // go through. A new action, on another invoice or after a success, has a key of its own.
    void aRetryKeepsTheActionsKey() {
        loadAndSelect("i-1");
        m_invoices->failNext("send", TelmoraError::network());
        run(m_model->send(cashBusiness()));
        // Looks at i-2 and comes back before retrying, so the key has to be kept per invoice and
        // not dropped with the selection.
        m_model->setSelectedID(QString("i-2"));
        m_model->setSelectedID(QString("i-1"));
        run(m_model->send(cashBusiness()));
        QCOMPARE(m_model->sentPDF()->fileName, QString("faktura-0001.pdf"));
        // Still on i-1, now for its payment: one failure and one retry, then a payment of i-2.
        // That gives three pay calls, of which the first two must share a key.
        m_invoices->failNext("pay", TelmoraError::network());
        run(m_model->markPaid(cashBusiness()));
        run(m_model->markPaid(cashBusiness()));
        m_model->setSelectedID(QString("i-2"));
        run(m_model->markPaid(cashBusiness()));

        QStringList sends, pays;
        // Failed calls are recorded as well, so index 0 is the first attempt and index 1 its
        // retry.
        for (const auto& call : m_invoices->calls("send"))
            sends << call.requestKey;
        for (const auto& call : m_invoices->calls("pay"))
            pays << call.requestKey;
        QCOMPARE(sends.size(), 2);
        // Two empty keys would also be equal, so the key is checked for content before the
        // attempts are compared.
        QVERIFY(!sends.at(0).isEmpty());
        QCOMPARE(sends.at(1), sends.at(0));
        QCOMPARE(pays.size(), 3);
        // A send and a payment of the same invoice are different requests and must not share a
        // key.
        QVERIFY(!pays.at(0).isEmpty() && pays.at(0) != sends.at(0));
        QCOMPARE(pays.at(1), pays.at(0));
        QVERIFY(!pays.at(2).isEmpty() && pays.at(2) != pays.at(0));
    }

    // The reload that follows the delete brings the list from two invoices down to one, and the
    // selection must not go on pointing at the one removed.
    void deleteClearsTheSelection() {
        loadAndSelect("i-1");
        run(m_model->deleteDraft(cashBusiness()));
        QCOMPARE(m_model->selectedID(), std::nullopt);
        QCOMPARE(m_model->detail(), std::nullopt);
        QCOMPARE(m_model->notice(), invoicing("notice.deleted"));
        QCOMPARE(m_model->loadedInvoices().size(), 1);
    }

    // Showing the same stored PDF twice gives two items that compare as different, so a view that
    // watches for a change opens it the second time too. The item is returned to the caller and
    // sentPDF stays empty, as that is kept for a PDF just sent.
    void storedPDFsAreNewItems() {
        loadAndSelect("i-2");
        const auto first = awaitTask(m_model->showPDF());
        const auto second = awaitTask(m_model->showPDF());
        // The outer optional is the task's result, the inner one says whether there was a PDF to
        // show.
        QVERIFY(*first.value && *second.value);
        QVERIFY(**first.value != **second.value);
        QCOMPARE((*first.value)->fileName, QString("faktura-0002.pdf"));
        QCOMPARE(m_model->sentPDF(), std::nullopt);
        m_invoices->failNext("pdf", InvoiceError("Ingen PDF finns för den här fakturan"));
        const auto failed = awaitTask(m_model->showPDF());
        QVERIFY(!*failed.value);
        QCOMPARE(m_model->actionError(), std::optional<QString>("Ingen PDF finns för den här fakturan"));
    }

    // The payment books a voucher: the ledger screens hear of it, as after any booking.
    void markingPaidTellsTheLedgerScreens() {
        loadAndSelect("i-2");
        // The notifier is shared by the whole process, so the spy is set up after loading and
        // counts only what the payments below set off.
        QSignalSpy changed(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged);
        m_invoices->failNext("pay", InvoiceError("Fakturan är redan bokförd"));
        run(m_model->markPaid(cashBusiness()));
        // A refused payment booked nothing, so nothing is announced.
        QCOMPARE(changed.size(), 0);
        run(m_model->markPaid(cashBusiness()));
        QCOMPARE(m_model->notice(), invoicing("notice.paid"));
        QCOMPARE(changed.size(), 1);
        // Neither a send nor a delete may add to the count: it stays at the 1 from the payment.
        run(m_model->send(cashBusiness()));
        run(m_model->deleteDraft(cashBusiness()));
        QCOMPARE(changed.size(), 1);
    }

    void aMissingStoredPDFSaysSo_data() {
        QTest::addColumn<TelmoraError>("failure");
        QTest::addColumn<QString>("shown");
        // One text for both 404 rows: the model goes by the status code, whether or not the error
        // brings a text of its own. Other failures, such as the network one, keep their usual
        // message.
        const QString missing = QStringLiteral("Fakturans PDF finns inte längre i lagringen och kan inte visas.");
        // What the storage client throws when the object is gone.
        QTest::newRow("not in storage") << TelmoraError::server(404, L10n::string("receipts.missingFile")) << missing;
        QTest::newRow("not in storage, no text") << TelmoraError::server(404) << missing;
        QTest::newRow("network") << TelmoraError::network() << L10n::string("error.network");
    }
    void aMissingStoredPDFSaysSo() {
        QFETCH(TelmoraError, failure);
        QFETCH(QString, shown);
        loadAndSelect("i-2");
        m_invoices->failNext("pdf", failure);
        const auto failed = awaitTask(m_model->showPDF());
        QVERIFY(!*failed.value);
        QCOMPARE(m_model->actionError(), std::optional<QString>(shown));
        // The storage text used in the first row comes from a receipts key. What the owner reads
        // about an invoice must not speak of booking.
        QVERIFY(!m_model->actionError()->contains(QStringLiteral("bokföra")));
    }

    // Each check changes one thing from a case that is allowed: a sent invoice, the cash method,
    // and no voucher or transaction tied to it. A business with no method set is refused just like
    // one on the other method.
    void canMarkPaid() {
        Invoice sent = makeInvoice("i", 1, InvoiceStatus::sent);
        QVERIFY(InvoicingViewModel::canMarkPaid(sent, cashBusiness()));
        QVERIFY(!InvoicingViewModel::canMarkPaid(sent, cashBusiness(std::nullopt)));
        QVERIFY(!InvoicingViewModel::canMarkPaid(sent, cashBusiness("faktureringsmetoden")));
        QVERIFY(!InvoicingViewModel::canMarkPaid(makeInvoice("i", 1), cashBusiness()));
        QVERIFY(!InvoicingViewModel::canMarkPaid(makeInvoice("i", 1, InvoiceStatus::paid), cashBusiness()));
        sent.voucherID = "v-1";
        QVERIFY(!InvoicingViewModel::canMarkPaid(sent, cashBusiness()));
        // The voucher is removed before the transaction is set, so each link is shown to be enough
        // by itself to refuse.
        sent.voucherID.reset();
        sent.transactionID = "t-1";
        QVERIFY(!InvoicingViewModel::canMarkPaid(sent, cashBusiness()));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(InvoicingViewModelTest)
#include "tst_InvoicingViewModel.moc"
