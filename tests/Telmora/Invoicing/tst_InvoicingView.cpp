/*
 * Drives the invoicing screen through real clicks and key presses, with fakes standing in for
 * sign-in, invoices and customers, and checks what the widgets show, what the view model holds and
 * which calls reached the fakes. A test usually scripts the fakes, calls show() to sign in and
 * load the list, selects an invoice and then acts on it. Scripting must come first when it
 * concerns the first load, because show() runs that load. Answers can be failed once or held back,
 * which exposes the states between a request and its reply. init() and cleanup() run around each
 * test and data row and give it new fakes, a fixed clock and a private temporary folder.
 */
#include "Telmora/Customers/ErrorMessageRow.h"
#include "Telmora/Invoicing/InvoiceDetailPane.h"
#include "Telmora/Invoicing/InvoiceEditorSheet.h"
#include "Telmora/Invoicing/InvoicePDFSheets.h"
#include "Telmora/Invoicing/InvoiceStatusBadge.h"
#include "Telmora/Invoicing/InvoiceTableModel.h"
#include "Telmora/Invoicing/InvoicingView.h"
#include "Telmora/Receipts/DocumentPreviewSheet.h"
#include "Telmora/Shell/Appearance.h"
#include "Telmora/Shell/SharedViews.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Invoicing/InvoicePDF.h"

#include "support/AwaitTask.h"
#include "support/FakeCustomerRepository.h"
#include "support/FakeInvoiceRepository.h"
#include "support/Screenshots.h"
#include "support/ShellFakes.h"
#include "support/WidgetDriving.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMenu>
#include <QMimeData>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>

// Qt Test keeps data columns as QVariant values, so an optional string has to be a known metatype
// before actionsByStatus_data() can add it as a column and QFETCH can read it back.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

using Action = InvoicingViewModel::Action;
using List = InvoicingContent::ListContent;

// Looks the key up in the "Invoicing" string table, so expectations follow the wording of the
// translation rather than a copy of it. Strings of other tables are fetched with L10n::string
// directly.
QString text(const char* key) { return L10n::string(QString::fromLatin1(key), QStringLiteral("Invoicing")); }

// Handling one event can post another, for instance an answer that rebuilds widgets which then
// need a layout, so one pass is not enough. Nothing here waits for time to pass: whatever hangs on
// a timer or a slower load is checked with QTRY_ macros instead.
void settle() {
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

// Reads through the table's own model, so the cells come in the order the user sees and a sort
// shows up in the result.
QStringList column(const QTableView* table, int column) {
    QStringList cells;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        cells << table->model()->index(row, column).data().toString();
    return cells;
}

// The total includes VAT and is split as if the rate were 25 %: 8125 gives a subtotal of 6500 and
// VAT of 1625. VAT is the remainder, so the two parts add up to the total again. The figures are
// independent of any lines stored for the invoice. Anything but a draft also gets a path to a
// stored PDF, and an empty customer name leaves the customer as makeInvoice() made it.
Invoice invoice(const QString& id, qint64 number, InvoiceStatus status, const QString& customer = QString(),
                double total = 0) {
    Invoice made = makeInvoice(id, number, status);
    made.businessID = QStringLiteral("b1");
    if (!customer.isEmpty())
        made.customer = InvoiceCustomerSummary{customer, QStringLiteral("556677-8899"), QStringLiteral("ekonomi@kund.se")};
    made.total = total;
    made.subtotal = Money::round(total / 1.25);
    made.vatTotal = Money::round(total - made.subtotal);
    if (status != InvoiceStatus::draft)
        made.pdfStoragePath = QStringLiteral("u1/faktura-%1.pdf").arg(number);
    return made;
}

// Derives the amounts from quantity, price and rate, rounding at each step: 4 at 1000 with rate
// 0.25 gives net 4000, VAT 1000 and total 5000. The id joins invoice and line number, as in
// "i-1-l1", so lines of different invoices do not collide.
InvoiceLine storedLine(const QString& invoiceID, qint64 number, const QString& description, double quantity,
                       double price, double rate) {
    InvoiceLine line;
    line.id = invoiceID + QStringLiteral("-l") + QString::number(number);
    line.invoiceID = invoiceID;
    line.lineNo = number;
    line.description = description;
    line.quantity = quantity;
    line.unitPrice = price;
    line.vatRate = rate;
    line.netAmount = Money::round(quantity * price);
    line.vatAmount = Money::round(line.netAmount * rate);
    line.total = Money::round(line.netAmount + line.vatAmount);
    return line;
}

// A real PDF, so the sheets have pages to show.
QByteArray realPDF(qint64 number) {
    InvoicePdfInput input;
    input.company = InvoicePdfCompany{QStringLiteral("Ekström Snickeri"), QStringLiteral("198001011234"),
                                      QStringLiteral("Storgatan 1"), QStringLiteral("111 22"),
                                      QStringLiteral("Stockholm")};
    InvoicePdfCustomer customer;
    customer.name = QStringLiteral("Kund AB");
    input.customer = customer;
    input.invoiceNumber = number;
    input.invoiceDate = QStringLiteral("2026-12-01");
    input.dueDate = QStringLiteral("2026-12-31");
    input.status = InvoiceDisplayStatus::sent;
    // The totals are taken from the built lines, so the figures of the document agree with each
    // other: 8 at 650 is 5200 before VAT, and 1300 of VAT at 0.25.
    input.lines = InvoiceMath::build({InvoiceLineInput{QStringLiteral("Snickeriarbete"), 8, 650, 0.25,
                                                       InvoiceSupplyType::services}});
    input.totals = InvoiceMath::totals(input.lines);
    return InvoicePDF::render(input);
}

} // namespace

// The invoicing screen over the invoice repository fake, driven as a user would.
class InvoicingViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeEnvironment> m_fake;
    // The repositories are shared with the view through its Seams, and the test keeps its own
    // reference so that it can script answers and read the recorded calls while the view is
    // running.
    std::shared_ptr<FakeInvoiceRepository> m_invoices;
    std::shared_ptr<FakeCustomerRepository> m_customers;
    // The view gets a lambda that reads this field at each call, not a copy of the time, so a test
    // can move the clock after the view is built.
    QDateTime m_now;
    // Built with a reference to the environment inside m_fake, so it has to be destroyed before
    // m_fake is.
    std::unique_ptr<InvoicingView> m_view;
    // Optional so that each test can have a folder of its own: init() creates it and cleanup()
    // removes it with whatever was written there.
    std::optional<QTemporaryDir> m_temp;
    QByteArray m_savedTmp;
    // What the share and save controls were asked to do outside the program.
    QList<QPair<QString, QStringList>> m_started;
    QList<QUrl> m_opened;
    // Answers for the save hook, used from the front, one for each save. Once the list is empty
    // the hook answers cancelled.
    QList<SaveOutcome> m_saveAnswers;
    QStringList m_savedNames;

    // Null until the business has loaded, so table(), pane() and the helpers built on them may be
    // used only after show() or an equivalent sign-in.
    InvoicingContent* content() const { return m_view->content(); }
    QTableView* table() const { return content()->table(); }
    InvoiceDetailPane* pane() const { return content()->detailPane(); }
    InvoicingViewModel& model() const { return *m_view->viewModel(); }

    // Signs in, builds the view and lets the first load finish. The business has to be scripted
    // before startSignedIn(), and the invoices, customers and any failure of the first list before
    // this call. The default method is the one that lets a sent invoice be marked as paid; a
    // nullopt stands for a business that has chosen none.
    void show(const std::optional<QString>& method = QStringLiteral("kontantmetoden")) {
        Business business = testBusiness();
        business.accountingMethod = method;
        m_fake->businesses->answers = {business};
        m_fake->startSignedIn();
        m_view = std::make_unique<InvoicingView>(*m_fake->environment,
                                                 InvoicingView::Seams{m_invoices, m_customers, [this] { return m_now; }});
        // Wide enough for both panes, whose least widths add up to 800, with room to spare for the
        // columns the tests click.
        m_view->resize(1180, 680);
        m_view->show();
        settle();
    }
    // Gives the row as currently sorted, found by the id behind the row and not by its text. The
    // result is -1 when the invoice is not listed and goes stale as soon as the list is sorted or
    // reloaded.
    int rowOf(const QString& id) const {
        for (int row = 0; row < table()->model()->rowCount(); ++row)
            if (table()->model()->index(row, 0).data(InvoiceTableModel::idRole).toString() == id)
                return row;
        return -1;
    }
    // The click goes to the viewport, since that is the widget of a table which receives mouse
    // events and in whose coordinates visualRect() answers. The invoice must be listed: for an
    // unknown id the index is invalid and there is no cell to hit. It does not wait for the
    // detail, which makes it the helper to use while calls are held or the detail is meant to
    // fail.
    void clickRow(const QString& id, bool twice = false) {
        const QRect cell = table()->visualRect(table()->model()->index(rowOf(id), InvoiceTableModel::customer));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell.center());
        if (twice)
            QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, cell.center());
        settle();
    }
    // Returns once the detail of this very invoice has arrived, because the previous one may still
    // be there right after the click. While calls are held that answer cannot come, so such tests
    // use clickRow().
    void select(const QString& id) {
        clickRow(id);
        QTRY_VERIFY(model().detail() && model().detail()->invoice.id == id);
        settle();
    }
    // Asks through content() rather than through the pane's button, then accepts the message box.
    // The buttons' own path to the question is covered by
    // cancellingTheConfirmationChangesNothing() and keyboard(). With calls held it returns while
    // the action is still running.
    void confirm(Action action) {
        content()->ask(action);
        QVERIFY(content()->confirmation());
        click(content()->confirmButton());
        settle();
    }
    // Shortcuts reach the active window only. A message box or sheet takes the activation with it,
    // so a test has to call this again after closing one.
    void activate() {
        QApplication::setActiveWindow(m_view.get());
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
    }

private slots:
    void init() {
        // The folder is created while TMPDIR still has its old value, and TMPDIR is pointed at it
        // before any view exists. Copies of PDFs then land in this folder, where tests can look
        // for them by exact path.
        m_temp.emplace();
        m_savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", m_temp->path().toUtf8());
        m_fake = std::make_unique<FakeEnvironment>();
        m_invoices = std::make_shared<FakeInvoiceRepository>();
        m_customers = std::make_shared<FakeCustomerRepository>();
        m_customers->customers = {makeCustomer("c-1", "Ekström Bygg AB"), makeCustomer("c-2", "Lindqvist Konsult")};
        // A fixed noon in local time. The invoices made here are due on 2026-12-31, so a sent one
        // is not overdue unless a test gives it a date before 2026-12-15.
        m_now = QDateTime(QDate(2026, 12, 15), QTime(12, 0));
        // One invoice of each stored status. Some tests reach them by position: the first is the
        // sent one and index 2 is the draft, so a change of order here breaks those tests.
        m_invoices->invoices = {invoice("i-3", 3, InvoiceStatus::sent, "Lindqvist Konsult", 8125),
                                invoice("i-2", 2, InvoiceStatus::paid, "Ekström Bygg AB", 1250),
                                invoice("i-1", 1, InvoiceStatus::draft, "Ekström Bygg AB", 5600)};
        // Two lines with different rates, 5000 and 560 with VAT, so that a mix-up of rates would
        // show. The single line of "i-3" comes to 6500 and 1625 of VAT, which matches its total of
        // 8125.
        m_invoices->lines["i-1"] = {storedLine("i-1", 1, "Konsulttimmar", 4, 1000, 0.25),
                                    storedLine("i-1", 2, "Kurslitteratur", 1, 500, 0.12)};
        m_invoices->lines["i-3"] = {storedLine("i-3", 1, "Snickeriarbete", 10, 650, 0.25)};
        m_invoices->pdf = realPDF(3);
        // Qt Test runs the whole class on one object, so what an earlier test recorded would still
        // be here.
        m_started.clear();
        m_opened.clear();
        m_saveAnswers.clear();
        m_savedNames.clear();
        // The hooks are reached without an instance and serve whichever share buttons a test
        // creates, in a sheet or alone. Replacing them keeps programs, viewers and file dialogs
        // from really opening.
        PDFShareButtons::Hooks& hooks = PDFShareButtons::hooks();
        // Records the program with its arguments and reports a successful start.
        hooks.start = [this](const QString& program, const QStringList& arguments) {
            m_started.append({program, arguments});
            return true;
        };
        hooks.openFile = [this](const QUrl& url) { m_opened.append(url); };
        // Records the suggested name and drops the data. The default of cancelled means that a
        // test has to script a success before it can see one.
        hooks.save = [this](const QByteArray&, const QString& name, QWidget*) {
            m_savedNames.append(name);
            return m_saveAnswers.isEmpty() ? SaveOutcome::cancelled : m_saveAnswers.takeFirst();
        };
    }
    void cleanup() {
        // The view goes first because it refers to the environment owned by m_fake. Remaining
        // events are then handled while the temporary folder still exists, and TMPDIR is restored
        // before the folder goes, so the variable does not name a removed directory.
        m_view.reset();
        m_fake.reset();
        settle();
        qputenv("TMPDIR", m_savedTmp);
        m_temp.reset();
    }

    void theScreenWaitsForTheBusiness() {
        // Built by hand, as show() would sign in before the view exists and hide the waiting state
        // this test is about.
        m_view = std::make_unique<InvoicingView>(*m_fake->environment,
                                                 InvoicingView::Seams{m_invoices, m_customers, [this] { return m_now; }});
        m_view->show();
        settle();
        QVERIFY(m_view->viewModel());
        QVERIFY(m_view->showsProgress());
        QVERIFY(!m_view->content());
        // Invoices are listed per business, so nothing may be asked for while the business is
        // unknown.
        QVERIFY(m_invoices->calls().isEmpty());
        m_fake->startSignedIn();
        settle();
        QVERIFY(m_view->content());
        // Signing in leads to exactly one list request; a second one here would mean that the
        // start is handled twice.
        QCOMPARE(m_invoices->operations(), QStringList{"list"});
        QCOMPARE(m_invoices->calls().first().businessID, QString("b1"));
        QCOMPARE(m_customers->calls().size(), 1);
        QCOMPARE(content()->listContent(), List::table);
        // Both panes at their least widths, the list first.
        QCOMPARE(content()->splitter()->widget(0)->minimumWidth(), 460);
        QCOMPARE(content()->splitter()->widget(1)->minimumWidth(), 340);
    }

    // The list pane by state: the empty state has a "new" of its own that does not reload the
    // customers, while the toolbar's new command does.
    void emptyStateAndItsNewButton() {
        m_invoices->invoices.clear();
        show();
        QCOMPARE(content()->listContent(), List::empty);
        // The list pane swaps its widget with its state, so the cast proves which kind is in place
        // and not just that the state has the right name.
        auto* empty = qobject_cast<EmptyState*>(content()->listWidget());
        QVERIFY(empty);
        QCOMPARE(empty->title(), text("empty.title"));
        QCOMPARE(empty->message(), std::optional(text("empty.message")));
        // This one load belongs to the opening of the screen. The count stays at 1 through the
        // empty state's button and rises to 2 with the toolbar's.
        QCOMPARE(m_customers->calls().size(), 1);
        click(content()->emptyNewButton());
        QVERIFY(content()->editorSheet());
        QCOMPARE(model().editor()->id, QString("new"));
        QCOMPARE(m_customers->calls().size(), 1);
        // The first sheet has to be closed before the toolbar's button is tried, so that the sheet
        // found afterwards is the one this button opened.
        click(content()->editorSheet()->cancelButton());
        settle();
        QVERIFY(!content()->editorSheet());
        click(content()->newButton());
        QVERIFY(content()->editorSheet());
        QCOMPARE(m_customers->calls().size(), 2);
    }

    void failureViewRetries() {
        // Fails one list request only. It is scripted before show(), whose first load uses it up,
        // and the retry then meets a working repository.
        m_invoices->failNext("list", TelmoraError::network());
        show();
        QCOMPARE(content()->listContent(), List::failure);
        auto* failure = qobject_cast<FailureView*>(content()->listWidget());
        QVERIFY(failure);
        QVERIFY(!failure->message().isEmpty());
        // Without the hold the answer could arrive before the progress state is looked at. The
        // hold is lifted before the release, so that requests following the released one are not
        // held in their turn.
        m_invoices->holdCalls = true;
        click(failure->retryButton());
        QCOMPARE(content()->listContent(), List::progress);
        m_invoices->holdCalls = false;
        m_invoices->releaseAll();
        settle();
        QCOMPARE(content()->listContent(), List::table);
        // The failed request counts too: one from opening the screen and one from the retry.
        QCOMPARE(m_invoices->calls("list").size(), 2);
    }

    // Highest number first; a header click sorts by its column, a second click reverses.
    void listOrderAndSorting() {
        m_invoices->invoices.clear();
        for (int number = 1; number <= 12; ++number) {
            // The remainder by 3 spreads the statuses evenly: 3, 6, 9 and 12 are drafts, 1, 4, 7
            // and 10 are sent, and 2, 5, 8 and 11 are paid, four of each.
            const InvoiceStatus status = number % 3 == 0   ? InvoiceStatus::draft
                                         : number % 3 == 1 ? InvoiceStatus::sent
                                                           : InvoiceStatus::paid;
            // Names run against the numbers, 12 being "Kund A" and 1 being "Kund L", so sorting by
            // customer cannot be mistaken for the order by number. Number 5 has no customer and
            // tests where the placeholder goes.
            m_invoices->invoices << invoice(QString("i-%1").arg(number), number, status,
                                            number == 5 ? QString() : QString("Kund %1").arg(QChar('A' + 12 - number)));
        }
        m_invoices->invoices.move(4, 10); // the loaded order is not the shown one
        for (Invoice& listed : m_invoices->invoices)
            if (listed.id == "i-10")
                listed.dueDate = QStringLiteral("2026-11-01"); // sent and overdue
        show();
        QStringList numbers;
        // Numbers are padded to four digits, so the expected column runs from "0012" down to
        // "0001".
        for (int number = 12; number >= 1; --number)
            numbers << QString("%1").arg(number, 4, 10, QChar('0'));
        QCOMPARE(column(table(), InvoiceTableModel::number), numbers);

        QHeaderView* header = table()->horizontalHeader();
        // Sends a real click to the header. The point lies 10 pixels into the section because a
        // press close to its edge would take hold of the resize handle instead of sorting.
        auto clickHeader = [&](int column) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
            settle();
        };
        clickHeader(InvoiceTableModel::customer);
        QStringList customers = column(table(), InvoiceTableModel::customer);
        // The invoice without a customer comes before the named ones in rising order. After the
        // second click it is last, which shows that the placeholder is sorted along with the names
        // and not pinned to one end.
        QCOMPARE(customers.first(), text("customer.missing"));
        QCOMPARE(customers.mid(1, 2), (QStringList{"Kund A", "Kund B"}));
        clickHeader(InvoiceTableModel::customer);
        QCOMPARE(column(table(), InvoiceTableModel::customer).last(), text("customer.missing"));

        clickHeader(InvoiceTableModel::status);
        QStringList statuses;
        // Reads the status behind the cell through its role, so the check does not depend on the
        // translated words in the column.
        for (int row = 0; row < table()->model()->rowCount(); ++row)
            statuses << toRaw(static_cast<InvoiceDisplayStatus>(
                table()->model()->index(row, InvoiceTableModel::status).data(InvoiceTableModel::statusRole).toInt()));
        QCOMPARE(statuses.mid(0, 4), QStringList(4, "draft"));
        QCOMPARE(statuses.mid(4, 4), QStringList(4, "paid"));
        // Overdue is a sent invoice past its due date, here "i-10", and it shares the last group
        // with the other three. The order inside that group is left open, so the test only counts
        // them: 3 sent and 1 overdue make 4.
        QVERIFY(statuses.mid(8).contains("overdue"));
        QCOMPARE(statuses.mid(8).count("sent") + statuses.mid(8).count("overdue"), 4);

        // The list started with the highest number first, yet coming from another column the first
        // click sorts upwards. The second click brings back the starting order.
        clickHeader(InvoiceTableModel::number);
        QCOMPARE(column(table(), InvoiceTableModel::number).first(), QString("0001"));
        clickHeader(InvoiceTableModel::number);
        QCOMPARE(column(table(), InvoiceTableModel::number).first(), QString("0012"));
        saveScreenshot(m_view.get(), "invoicing-list-sorted");
    }

    void aFiveDigitNumberIsShownWhole() {
        // Four digits are a least width and not a limit: 9 is padded to "0009" while 12345 keeps
        // its five digits.
        m_invoices->invoices = {invoice("i-big", 12345, InvoiceStatus::draft), invoice("i-9", 9, InvoiceStatus::draft)};
        show();
        QCOMPARE(column(table(), InvoiceTableModel::number), (QStringList{"12345", "0009"}));
    }

    void doubleClick_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("opensEditor");
        // Only a draft can be edited, so a double click on a sent or paid invoice selects it and
        // does nothing more.
        QTest::newRow("draft") << "i-1" << true;
        QTest::newRow("sent") << "i-3" << false;
        QTest::newRow("paid") << "i-2" << false;
    }
    void doubleClick() {
        QFETCH(QString, id);
        QFETCH(bool, opensEditor);
        show();
        clickRow(id, true);
        // The editor is filled from the loaded detail, lines included, so its presence is checked
        // only after the detail has arrived.
        QTRY_VERIFY(model().detail() && model().detail()->invoice.id == id);
        settle();
        QCOMPARE(model().selectedID(), std::optional(id));
        QCOMPARE(bool(content()->editorSheet()), opensEditor);
        if (opensEditor) {
            QCOMPARE(model().editor()->invoiceID, std::optional(id));
            // The two lines are those stored for "i-1" in init(), which shows that the editor
            // opened with the stored draft and not as a new one.
            QCOMPARE(content()->editorSheet()->lineRows().size(), 2);
            QCOMPARE(content()->editorSheet()->titleLabel()->text(), L10n::fill(text("editor.editTitle"), {"0001"}));
        }
    }

    void actionsByStatus_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<std::optional<QString>>("method");
        QTest::addColumn<QStringList>("hints");
        // The names have to be listed in the order in which actionsByStatus() collects them: send,
        // edit, delete, pay, pdf. The lists are compared with their order.
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("badge");
        const std::optional<QString> cash = QStringLiteral("kontantmetoden");
        const std::optional<QString> accrual = QStringLiteral("faktureringsmetoden");
        QTest::newRow("draft") << "i-1" << cash << QStringList{text("detail.draftHint")}
                               << QStringList{"send", "edit", "delete"} << "draft";
        QTest::newRow("sent, cash method") << "i-3" << cash << QStringList{text("detail.sentHint")}
                                           << QStringList{"pay", "pdf"} << "sent";
        // Marking as paid is offered under the cash method alone. With the other method, or with
        // none chosen as in the next row, the button is missing and a second hint is shown.
        QTest::newRow("sent, invoice method") << "i-3" << accrual
                                              << QStringList{text("detail.sentHint"), text("detail.methodHint")}
                                              << QStringList{"pdf"} << "sent";
        QTest::newRow("sent, no method") << "i-3" << std::optional<QString>()
                                         << QStringList{text("detail.sentHint"), text("detail.methodHint")}
                                         << QStringList{"pdf"} << "sent";
        // A sent invoice that already has a voucher cannot be paid again from here. The method is
        // the right one, so no hint about the method appears either.
        QTest::newRow("sent, already booked") << "i-booked" << cash << QStringList{text("detail.sentHint")}
                                              << QStringList{"pdf"} << "sent";
        // The stored status is still sent, so the hint and the buttons match the sent row; only
        // the badge differs.
        QTest::newRow("overdue, cash method") << "i-late" << cash << QStringList{text("detail.sentHint")}
                                              << QStringList{"pay", "pdf"} << "overdue";
        QTest::newRow("paid") << "i-2" << cash << QStringList{text("detail.paidHint")} << QStringList{"pdf"} << "paid";
    }
    void actionsByStatus() {
        QFETCH(QString, id);
        QFETCH(std::optional<QString>, method);
        // Both extra invoices are added for each data row, and the row picks its own by id. The
        // late one is due the day before the fixed clock, which is enough to make it overdue.
        Invoice booked = invoice("i-booked", 4, InvoiceStatus::sent, "Kund AB", 100);
        booked.voucherID = QStringLiteral("v-1");
        Invoice late = invoice("i-late", 5, InvoiceStatus::sent, "Kund AB", 100);
        late.dueDate = QStringLiteral("2026-12-14");
        m_invoices->invoices << booked << late;
        show(method);
        select(id);
        // QTEST compares with the named column of the current data row, so these expectations need
        // no QFETCH of their own.
        QTEST(pane()->hints(), "hints");
        QStringList buttons;
        const std::pair<const char*, QPushButton*> shown[] = {
            {"send", pane()->sendButton()}, {"edit", pane()->editButton()}, {"delete", pane()->deleteButton()},
            {"pay", pane()->payButton()},   {"pdf", pane()->showPdfButton()}};
        // A button the pane has not built is null and one it hides is invisible; both count as not
        // offered.
        for (const auto& [name, button] : shown)
            if (button && button->isVisible())
                buttons << QString::fromLatin1(name);
        QTEST(buttons, "buttons");
        QTEST(toRaw(pane()->badge()->status()), "badge");
        QVERIFY(pane()->actionsSection()->isEnabled());
        QVERIFY(!pane()->busyIndicator());
    }

    void detailShowsTheInvoice() {
        // Changes a copy of the sent invoice and puts it back before the load. The number becomes
        // 7 while the id stays "i-3", so a title built from anything but the number would fail.
        Invoice sent = m_invoices->invoices.first();
        sent.invoiceNumber = 7;
        sent.notes = QStringLiteral("Tack för uppdraget!");
        // The row for the payment date follows this value and not the status, which is still sent.
        // Only the day of the timestamp is shown, "2026-12-20".
        sent.paidAt = QStringLiteral("2026-12-20T10:15:00+00:00");
        m_invoices->invoices[0] = sent;
        show();
        select("i-3");
        QCOMPARE(pane()->titleLabel()->text(), L10n::fill(text("detail.invoice"), {"0007"}));
        QCOMPARE(pane()->totalLabel()->text(), Money::formatCurrency(8125, "SEK"));
        // The full list is compared, so a row too many, a missing one or a changed order fails as
        // well.
        QCOMPARE(pane()->customerRows(),
                 (QList<QPair<QString, QString>>{{text("detail.customer"), "Lindqvist Konsult"},
                                                 {text("detail.orgNumber"), "556677-8899"},
                                                 {text("detail.email"), "ekonomi@kund.se"},
                                                 {text("detail.invoiceDate"), "2026-12-01"},
                                                 {text("detail.dueDate"), "2026-12-31"},
                                                 {text("detail.paidAt"), "2026-12-20"}}));
        QCOMPARE(pane()->lineRows().size(), 1);
        QCOMPARE(pane()->lineRows().first().first(), QString("Snickeriarbete"));
        QCOMPARE(pane()->totalRows().last(),
                 (QPair<QString, QString>{text("detail.total"), Money::formatCurrency(8125, "SEK")}));
        QCOMPARE(pane()->notesLabel()->text(), QString("Tack för uppdraget!"));
        saveScreenshot(m_view.get(), "invoicing-sent-detail");
    }

    void missingValuesHideTheirRows() {
        Invoice bare = invoice("i-9", 9, InvoiceStatus::draft);
        // A missing due date keeps its row and shows a dash, whereas empty notes have no label at
        // all. The missing customer is replaced by the placeholder text.
        bare.dueDate.reset();
        bare.notes = QString();
        Invoice emptyMail = invoice("i-8", 8, InvoiceStatus::draft, "Kund AB");
        // An empty e-mail and an absent organisation number are two kinds of "no value", and both
        // must hide their row. Customer, invoice date and due date are left, hence the 3 below.
        emptyMail.customer->email = QString();
        emptyMail.customer->organizationNumber.reset();
        m_invoices->invoices = {bare, emptyMail};
        show();
        select("i-9");
        QCOMPARE(pane()->customerRows(),
                 (QList<QPair<QString, QString>>{{text("detail.customer"), text("customer.missing")},
                                                 {text("detail.invoiceDate"), "2026-12-01"},
                                                 {text("detail.dueDate"), "\u2014"}}));
        QVERIFY(!pane()->notesLabel());
        select("i-8");
        QCOMPARE(pane()->customerRows().size(), 3);
    }

    // While the detail of the newly selected invoice loads, only its header and the messages.
    void anotherSelectionShowsOnlyItsHeaderUntilItsDetail() {
        show();
        select("i-1");
        // Held only after the first invoice is fully shown, so the request left hanging is the one
        // for the second. clickRow() is used since select() would wait for that answer.
        m_invoices->holdCalls = true;
        clickRow("i-3");
        QCOMPARE(pane()->titleLabel()->text(), L10n::fill(text("detail.invoice"), {"0003"}));
        // Empty rows here mean that the first invoice's customer is gone and not left standing
        // under the new title.
        QVERIFY(pane()->customerRows().isEmpty());
        QVERIFY(pane()->loadingIndicator());
        m_invoices->holdCalls = false;
        m_invoices->releaseAll();
        settle();
        QVERIFY(!pane()->loadingIndicator());
        QCOMPARE(pane()->customerRows().first().second, QString("Lindqvist Konsult"));
    }

    void busyDisablesTheActions() {
        show();
        select("i-3");
        // The hold has to begin after the selection, which needs its detail, and before the
        // confirmation, so that the payment itself stays unanswered.
        m_invoices->holdCalls = true;
        confirm(Action::pay);
        QCOMPARE(model().busy(), std::optional(Action::pay));
        QVERIFY(!pane()->actionsSection()->isEnabled());
        QVERIFY(!pane()->payButton()->isEnabled());
        QVERIFY(!pane()->showPdfButton()->isEnabled());
        QVERIFY(pane()->busyIndicator());
        m_invoices->holdCalls = false;
        m_invoices->releaseAll();
        settle();
        // The hint changes only when the payment has been answered and the pane shows the invoice
        // with its new status, which may take more rounds of events than settle() runs.
        QTRY_COMPARE(pane()->hints(), QStringList{text("detail.paidHint")});
        QVERIFY(pane()->actionsSection()->isEnabled());
        QCOMPARE(pane()->noticeLabel()->text(), text("notice.paid"));
    }

    void cancellingTheConfirmationChangesNothing() {
        show();
        select("i-1");
        click(pane()->deleteButton());
        QMessageBox* box = content()->confirmation();
        QVERIFY(box);
        QCOMPARE(content()->confirming(), std::optional(Action::delete_));
        QCOMPARE(box->text(), text("confirm.delete.title"));
        // The role tells the box how to present the button: deleting is marked as destructive,
        // while sending, further down, is an ordinary accept.
        QCOMPARE(box->buttonRole(content()->confirmButton()), QMessageBox::DestructiveRole);
        // The escape button is the one a press of Escape stands for, so this also checks that
        // Escape is tied to cancelling. It comes as a QAbstractButton, hence the cast for the
        // click below.
        QAbstractButton* cancel = box->escapeButton();
        QCOMPARE(cancel->text(), text("editor.cancel"));
        click(qobject_cast<QPushButton*>(cancel));
        settle();
        QCOMPARE(content()->confirming(), std::nullopt);
        QVERIFY(m_invoices->calls("delete").isEmpty());
        // Escape is the same.
        click(pane()->sendButton());
        QCOMPARE(content()->confirmation()->buttonRole(content()->confirmButton()), QMessageBox::AcceptRole);
        QTest::keyClick(content()->confirmation(), Qt::Key_Escape);
        settle();
        QCOMPARE(content()->confirming(), std::nullopt);
        QVERIFY(m_invoices->calls("send").isEmpty());
    }

    void deletingADraftClearsTheSelection() {
        show();
        select("i-1");
        confirm(Action::delete_);
        QCOMPARE(m_invoices->calls("delete").size(), 1);
        // The selection has to go in the model and in the table alike. If one kept it, the pane
        // could ask for an invoice that no longer exists, or a highlighted row would have no
        // detail.
        QCOMPARE(model().selectedID(), std::nullopt);
        QVERIFY(pane()->placeholder());
        QCOMPARE(pane()->noticeLabel()->text(), text("notice.deleted"));
        QCOMPARE(rowOf("i-1"), -1);
        QVERIFY(table()->selectionModel()->selectedRows().isEmpty());
    }

    void sendingShowsTheSentSheet() {
        // Index 2 is the draft "i-1". A number that differs from its id shows that the file name
        // is built from the number, padded to "0007".
        m_invoices->invoices[2].invoiceNumber = 7;
        show();
        select("i-1");
        confirm(Action::send);
        SentInvoiceSheet* sheet = content()->sentSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->pdf().fileName, QString("faktura-0007.pdf"));
        // Ready means that the document was parsed, which is why the fake hands out a rendered PDF
        // and not arbitrary bytes.
        QCOMPARE(sheet->pdfView()->document()->status(), QPdfDocument::Status::Ready);
        QCOMPARE(m_invoices->calls("send").first().userID, QString("u1"));
        // The draft is the last of the loaded invoices, and its changed status shows that the list
        // is brought up to date along with the pane.
        QCOMPARE(model().loadedInvoices().last().status, InvoiceStatus::sent);
        QCOMPARE(pane()->hints().first(), text("detail.sentHint"));
        QVERIFY(pane()->showPdfButton()->isEnabled());
        PDFShareButtons* buttons = sheet->shareButtons();
        QVERIFY(buttons->fileURL());
        QVERIFY(buttons->fileURL()->toLocalFile().endsWith("/Fakturor/faktura-0007.pdf"));
        QVERIFY(buttons->shareButton()->isVisible());
        // No answer is scripted, so the hook reports cancelled, but it still records the suggested
        // name, which is what matters here.
        click(buttons->saveButton());
        QCOMPARE(m_savedNames, QStringList{"faktura-0007.pdf"});
        saveScreenshot(sheet, "invoicing-sent-sheet");
        click(sheet->laterButton());
        settle();
        QVERIFY(!content()->sentSheet());
        // Closing the sheet must also clear the PDF in the model; the sheet is shown for that
        // value, so a leftover would no longer match the screen.
        QCOMPARE(model().sentPDF(), std::nullopt);
    }

    void previewingTheStoredPDF() {
        show();
        select("i-3");
        click(pane()->showPdfButton());
        // The stored PDF is fetched first and the sheet opens when it has arrived, hence the wait.
        QTRY_VERIFY(content()->previewSheet());
        InvoicePDFPreview* preview = content()->previewSheet();
        QCOMPARE(preview->pdf().fileName, QString("faktura-0003.pdf"));
        QCOMPARE(preview->pdfView()->document()->status(), QPdfDocument::Status::Ready);
        QCOMPARE(m_invoices->calls("pdf").first().userID, QString("u1"));
        // The path is kept as a string because the sheet that owns these buttons is closed before
        // the path is compared again.
        const QString copy = preview->shareButtons()->fileURL()->toLocalFile();
        QCOMPARE(QFile(copy).size(), m_invoices->pdf.size());
        // Ctrl+S asks where to save.
        QApplication::setActiveWindow(preview);
        QVERIFY(QTest::qWaitForWindowActive(preview));
        QTest::keyClick(preview, Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(m_savedNames, QStringList{"faktura-0003.pdf"});
        // Escape closes it; the next preview writes the copy again under the same name.
        QTest::keyClick(preview, Qt::Key_Escape);
        settle();
        QVERIFY(!content()->previewSheet());
        QCOMPARE(content()->previewPDF(), std::nullopt);
        // Another document for the same invoice. The file name comes from the invoice, so the path
        // repeats and the old copy has to be overwritten; the bytes are compared at the end
        // because a stale file would have the right name too.
        m_invoices->pdf = realPDF(33);
        click(pane()->showPdfButton());
        QTRY_VERIFY(content()->previewSheet());
        QCOMPARE(content()->previewSheet()->shareButtons()->fileURL()->toLocalFile(), copy);
        QFile written(copy);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), m_invoices->pdf);
    }

    // A refusal the server words for the user is shown as written, where the action was asked.
    void serverRefusalsAreShownAsWritten_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("id");
        QTest::newRow("send") << "send" << "i-1";
        QTest::newRow("pay") << "pay" << "i-3";
        QTest::newRow("delete") << "delete" << "i-1";
        // The editor's save of a stored draft reaches the repository as "update", so this row
        // takes the branch through the sheet.
        QTest::newRow("save") << "update" << "i-1";
    }
    void serverRefusalsAreShownAsWritten() {
        QFETCH(QString, operation);
        QFETCH(QString, id);
        const QString refusal = QStringLiteral("Perioden 2026-12 är stängd och kan inte längre ändras.");
        // The failure waits for the named operation, so it can be set before show(): loading the
        // list and the detail does not use it up. The hint passed as the last argument marks the
        // server's message as one to show to the user.
        m_invoices->failNext(operation, TelmoraError::server(400, refusal, QString::fromLatin1(refusalHint)));
        show();
        select(id);
        // A failed save is reported in the editor where it was asked for, while the other actions
        // report in the detail pane after their confirmation.
        if (operation == "update") {
            click(pane()->editButton());
            click(content()->editorSheet()->saveButton());
            settle();
            QCOMPARE(content()->editorSheet()->errorRow()->label()->text(), refusal);
            return;
        }
        confirm(operation == "send" ? Action::send : operation == "pay" ? Action::pay : Action::delete_);
        // A refused action is sent once and not repeated behind the user's back.
        QCOMPARE(m_invoices->calls(operation).size(), 1);
        QTRY_VERIFY(pane()->errorLabel());
        QCOMPARE(pane()->errorLabel()->text(), refusal);
    }

    // A failure the server gives no reason for names the action it stopped, never the posting of
    // a business event; a draft whose save failed stays open with what was typed.
    void serverTroubleNamesTheAction_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("key");
        QTest::newRow("send") << "send" << "i-1" << "error.send";
        QTest::newRow("pay") << "pay" << "i-3" << "error.pay";
        QTest::newRow("delete") << "delete" << "i-1" << "error.deleteDraft";
        QTest::newRow("save") << "update" << "i-1" << "error.saveDraft";
    }
    void serverTroubleNamesTheAction() {
        QFETCH(QString, operation);
        QFETCH(QString, id);
        QFETCH(QString, key);
        const QString expected = L10n::string(key, QStringLiteral("Invoicing"));
        // A status without any message, so the text has to come from the string table by the key
        // of the data row.
        m_invoices->failNext(operation, TelmoraError::server(503));
        show();
        select(id);
        if (operation == "update") {
            click(pane()->editButton());
            // The notes are changed through the model, so the form differs from the stored draft.
            // If the failed save reloaded or reset the editor, the comparison with what was typed
            // would fail.
            InvoiceDraftForm typed = model().editor()->form;
            typed.notes = QStringLiteral("Tack för senast");
            model().setEditorForm(typed);
            click(content()->editorSheet()->saveButton());
            settle();
            QCOMPARE(content()->editorSheet()->errorRow()->label()->text(), expected);
            QVERIFY(content()->editorSheet()->isVisible());
            QCOMPARE(model().editor()->form, typed);
            saveScreenshot(content()->editorSheet(), QStringLiteral("InvoiceEditor-saveFailed"));
            return;
        }
        confirm(operation == "send" ? Action::send : operation == "pay" ? Action::pay : Action::delete_);
        QTRY_VERIFY(pane()->errorLabel());
        QCOMPARE(pane()->errorLabel()->text(), expected);
    }

    // The words of a backend that did not answer go from the open invoice once the backend
    // answers again: the list's reload, and the detail it brings, show it without them. A
    // refusal of the server's stays: the action it refused has not succeeded.
    void backendWordsGoOnceTheListLoads_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("away");
        QTest::newRow("detail, backend away") << "detail" << "i-3" << true;
        QTest::newRow("send, backend away") << "send" << "i-1" << true;
        QTest::newRow("send refused") << "send" << "i-1" << false;
    }
    void backendWordsGoOnceTheListLoads() {
        QFETCH(QString, operation);
        QFETCH(QString, id);
        QFETCH(bool, away);
        // Both kinds of failure run through the same steps. Only the words from a backend that
        // could not be reached are expected to disappear afterwards.
        const TelmoraError failure =
            away ? TelmoraError::network().at(QUrl(QStringLiteral("http://127.0.0.1:9")))
                 : TelmoraError::server(400, QStringLiteral("Endast utkast kan skickas."), QString::fromLatin1(refusalHint));
        const QString words = failure.userMessage();
        show();
        if (operation == "detail") {
            // Another invoice is selected first, so that the click on the row's own id starts a
            // new detail request. The failure is set between the two, otherwise the first
            // selection would use it up.
            select("i-1");
            m_invoices->failNext("detail", failure);
            clickRow(id);
        } else {
            select(id);
            m_invoices->failNext(operation, failure);
            // The list a send loads afterwards meets the same backend.
            m_invoices->failNext("list", failure);
            confirm(Action::send);
        }
        QTRY_VERIFY(pane()->errorLabel());
        QCOMPARE(pane()->errorLabel()->text(), words);

        // The scripted failures are used up by now, so this reload gets its list and then the
        // detail of the invoice still selected.
        content()->refreshAction()->trigger();
        settle();
        QTRY_VERIFY(model().detail() && model().detail()->invoice.id == id);
        QVERIFY(std::holds_alternative<InvoicingViewModel::Loaded>(model().state()));
        if (away) {
            QCOMPARE(pane()->errorLabel(), nullptr);
            saveScreenshot(m_view.get(), QStringLiteral("Invoicing-backendBack-") + operation);
        } else {
            // The reload succeeded here too. The refusal stays although list and detail are new,
            // because neither says anything about the send.
            QVERIFY(pane()->errorLabel());
            QCOMPARE(pane()->errorLabel()->text(), words);
        }
    }

    void aFailedPDFOpensNoSheet() {
        show();
        select("i-3");
        // Set after the selection, and for the PDF alone, so the detail stays loaded and the pane
        // has a place for the message.
        m_invoices->failNext("pdf", InvoiceError("Ingen PDF finns för den här fakturan"));
        click(pane()->showPdfButton());
        settle();
        QVERIFY(!content()->previewSheet());
        QCOMPARE(pane()->errorLabel()->text(), QString("Ingen PDF finns för den här fakturan"));
    }

    // The copy lies where only the user may read it.
    void theTemporaryCopyIsPrivate() {
        // The share buttons need no view, just the PDF, so this test and the next three create
        // them directly.
        const InvoicingViewModel::SentPDF pdf{QUuid::createUuid(), "faktura-0042.pdf", realPDF(42)};
        PDFShareButtons buttons(pdf);
        QVERIFY(buttons.fileURL());
        const QString folder = m_temp->filePath("Fakturor");
        QCOMPARE(buttons.fileURL()->toLocalFile(), folder + "/faktura-0042.pdf");
        struct stat info {};
        // stat() is used for the real permission bits. The mask 0777 drops the file type, which
        // the mode also contains, so 0700 means that the owner alone can enter the folder and 0600
        // that the owner alone can read the file.
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        QCOMPARE(::stat(QFile::encodeName(folder + "/faktura-0042.pdf").constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        // A folder left open by an earlier run is closed again.
        QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
        // Qt's flags 0x7777 grant read, write and execute to everyone, 0777 in the terms of
        // stat(). The folder already exists this time, so its mode has to be set again and not
        // just at creation.
        PDFShareButtons again({QUuid::createUuid(), "faktura-0042.pdf", pdf.data});
        QVERIFY(again.fileURL());
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
    }

    void noShareMenuWithoutTheCopy_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("a file in the folder's place") << "file";
        QTest::newRow("a link in the folder's place") << "link";
    }
    void noShareMenuWithoutTheCopy() {
        QFETCH(QString, obstacle);
        const QString folder = m_temp->filePath("Fakturor");
        if (obstacle == "file") {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            // The link points to a real, writable folder, so writing through it would succeed. The
            // missing copy in "elsewhere" is therefore proof that the link is not followed.
            QVERIFY(QDir().mkpath(m_temp->filePath("elsewhere")));
            QVERIFY(QFile::link(m_temp->filePath("elsewhere"), folder));
        }
        PDFShareButtons buttons({QUuid::createUuid(), "faktura-0001.pdf", realPDF(1)});
        buttons.show();
        // Without a local copy there is no file to share, so the share button is hidden. Saving
        // works from the data in memory and has to stay available.
        QCOMPARE(buttons.fileURL(), std::nullopt);
        QVERIFY(!buttons.shareButton()->isVisible());
        QVERIFY(buttons.saveButton()->isVisible());
        QVERIFY(!QFile::exists(m_temp->filePath("elsewhere/faktura-0001.pdf")));
        m_saveAnswers = {SaveOutcome::saved};
        click(buttons.saveButton());
        QVERIFY(buttons.savedLabel()->isVisible());
    }

    void shareMenu() {
        const InvoicingViewModel::SentPDF pdf{QUuid::createUuid(), "faktura-0007.pdf", realPDF(7)};
        const QByteArray path = qgetenv("PATH");
        // xdg-email is offered only when it is on the PATH.
        QTemporaryDir bin;
        // An executable of the expected name is enough to be found. It is never run, because the
        // start hook only records the request.
        QFile fake(bin.filePath("xdg-email"));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write("#!/bin/sh\n");
        fake.close();
        fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // PATH holds nothing but this folder, so a mail program installed on the machine cannot
        // affect either case. The lookup happens while the buttons are built, which is why each
        // object is created under its own PATH. The old value is back before the first check that
        // could end the test early.
        qputenv("PATH", bin.path().toUtf8());
        PDFShareButtons withMail(pdf);
        qputenv("PATH", QByteArray("/nonexistent"));
        PDFShareButtons withoutMail(pdf);
        qputenv("PATH", path);
        QVERIFY(withMail.emailAction()->isVisible());
        QVERIFY(!withoutMail.emailAction()->isVisible());
        QCOMPARE(withMail.shareButton()->text(), text("action.share"));
        // The three entries are mail, open and copy. The mail entry is part of the menu even when
        // it is hidden.
        QCOMPARE(withMail.shareMenu()->actions().size(), 3);

        const QString file = withMail.fileURL()->toLocalFile();
        withMail.emailAction()->trigger();
        QCOMPARE(m_started, (QList<QPair<QString, QStringList>>{{"xdg-email", {"--attach", file}}}));
        withMail.openAction()->trigger();
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(file)});
        withMail.copyAction()->trigger();
        // The clipboard carries the address of the file and not its contents, in the format file
        // managers use for pasting files.
        const QMimeData* copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied->hasFormat("text/uri-list"));
        QCOMPARE(copied->urls(), QList<QUrl>{QUrl::fromLocalFile(file)});
    }

    // Cancelling shows nothing; a save says so once and keeps it; a failed write says that
    // instead and never "saved".
    void savingThePDF() {
        PDFShareButtons buttons({QUuid::createUuid(), "faktura-0007.pdf", realPDF(7)});
        // The buttons have to be shown, since isVisible() is false for a child of a hidden widget
        // whatever its own state.
        buttons.show();
        // One answer for each of the five clicks below, in this order. The cancellation after the
        // two saves checks that an earlier success keeps its message, and the failure at the end
        // that it loses it.
        m_saveAnswers = {SaveOutcome::cancelled, SaveOutcome::saved, SaveOutcome::saved, SaveOutcome::cancelled,
                         SaveOutcome::failed};
        click(buttons.saveButton());
        QVERIFY(!buttons.savedLabel()->isVisible());
        QVERIFY(!buttons.failureRow()->isVisible());
        click(buttons.saveButton());
        click(buttons.saveButton());
        QVERIFY(buttons.savedLabel()->isVisible());
        QCOMPARE(buttons.savedLabel()->text(), text("notice.saved"));
        click(buttons.saveButton());
        QVERIFY(buttons.savedLabel()->isVisible());
        click(buttons.saveButton());
        QVERIFY(!buttons.savedLabel()->isVisible());
        QVERIFY(buttons.failureRow()->isVisible());
        // The text comes from the general string table, under the key of the receipts, not from
        // "Invoicing".
        QCOMPARE(buttons.failureRow()->label()->text(), L10n::string("receipts.saveFailed"));
        QCOMPARE(m_savedNames, QStringList(5, "faktura-0007.pdf"));
    }

    // "Today" is the local calendar day: at 00:30 in Stockholm it is already the next day.
    void todayIsTheLocalDay() {
        Invoice due = invoice("i-due", 9, InvoiceStatus::sent, "Kund AB", 100);
        due.dueDate = QStringLiteral("2026-03-05");
        m_invoices->invoices = {due};
        // Expects the process to run in Stockholm time, one hour ahead of UTC in early March.
        // 23:30 UTC on the 5th is 00:30 on the 6th there, a day past the due date. An hour earlier
        // it is 23:30 on the 5th, and an invoice due today is not yet overdue.
        m_now = QDateTime(QDate(2026, 3, 5), QTime(23, 30), Qt::UTC);
        show();
        QCOMPARE(model().displayStatus(due), InvoiceDisplayStatus::overdue);
        m_now = QDateTime(QDate(2026, 3, 5), QTime(22, 30), Qt::UTC);
        QCOMPARE(model().displayStatus(due), InvoiceDisplayStatus::sent);
    }

    void writingANewDraft() {
        show();
        click(content()->newButton());
        InvoiceEditorSheet* sheet = content()->editorSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->titleLabel()->text(), text("editor.newTitle"));
        QCOMPARE(sheet->saveButton()->text(), text("editor.save"));
        // Two customers and, in first place, the entry for no customer.
        QCOMPARE(sheet->customerPicker()->count(), 3);
        QCOMPARE(sheet->customerPicker()->itemText(0), text("customer.none"));
        choose(sheet->customerPicker(), QString("c-2"));
        // A LineRow bundles the widgets of one line. It is fetched again after a line is added,
        // because the row held here still describes the first line.
        InvoiceEditorSheet::LineRow row = sheet->lineRows().first();
        typeInto(row.description, "Konsulttimmar");
        typeInto(row.quantity, "4");
        typeInto(row.unitPrice, "1000");
        click(sheet->addLineButton());
        settle();
        QCOMPARE(sheet->lineRows().size(), 2);
        row = sheet->lineRows().at(1);
        typeInto(row.description, "Kurslitteratur");
        // The quantity of this line is left alone and counts as 1: 500 with 0.12 of VAT gives the
        // 560 checked below.
        typeInto(row.unitPrice, "500");
        choose(row.vat, 0.12);
        click(qobject_cast<QPushButton*>(row.type->button(1)));
        QCOMPARE(row.total->text(), Money::formatCurrency(560, "SEK"));
        // Net 4000 + 500, VAT 1000 + 60, and the sum to pay. The first line was left at its preset
        // rate of 25 %, which the 1000 confirms.
        QCOMPARE(sheet->totals(), (QStringList{Money::formatCurrency(4500, "SEK"), Money::formatCurrency(1060, "SEK"),
                                               Money::formatCurrency(5560, "SEK")}));
        QTest::keyClicks(sheet->notesField(), "Tack!");
        saveScreenshot(sheet, "invoicing-editor");

        // Holding the save keeps it running during the second Return. If that key press started
        // another save, two "create" calls would be recorded instead of one.
        m_invoices->holdCalls = true;
        QTest::keyClick(row.unitPrice, Qt::Key_Return);
        QVERIFY(!sheet->saveButton()->isEnabled());
        QTest::keyClick(row.unitPrice, Qt::Key_Return); // not while the save runs
        m_invoices->holdCalls = false;
        m_invoices->releaseAll();
        settle();
        QCOMPARE(m_invoices->calls("create").size(), 1);
        const PreparedInvoiceDraft draft = *m_invoices->calls("create").first().draft;
        QCOMPARE(draft.customerID, std::optional<QString>("c-2"));
        QCOMPARE(draft.notes, std::optional<QString>("Tack!"));
        QCOMPARE(draft.lines.size(), 2);
        QCOMPARE(draft.lines.at(1).vatRate, 0.12);
        // The second button of the type group stands for services.
        QCOMPARE(draft.lines.at(1).supplyType, InvoiceSupplyType::services);
        // The date of a new draft comes from the injected clock, not from the day on which the
        // test runs.
        QCOMPARE(draft.invoiceDate, QString("2026-12-15"));
        QVERIFY(!content()->editorSheet());
        QCOMPARE(model().selectedID(), std::optional<QString>("new-1"));
    }

    // A stored line of a rate the editor does not offer shows that rate in its picker, written
    // as the others are; a line of no supply type shows neither kind chosen. Once another rate
    // is picked, the picker offers the usual rates.
    void aStoredRateOutsideTheOptionsIsShown() {
        // Rates of 10 % and 12,5 % are not on offer in the editor, and the second needs a decimal,
        // which checks the comma in its text. The second line has no supply type either.
        InvoiceLine tenPercent = storedLine("i-1", 1, "Konsulttimmar", 4, 1000, 0.10);
        tenPercent.supplyType = InvoiceSupplyType::services;
        InvoiceLine noType = storedLine("i-1", 2, "Kurslitteratur", 1, 500, 0.125);
        noType.supplyType = InvoiceSupplyType::none;
        m_invoices->lines["i-1"] = {tenPercent, noType};
        show();
        select("i-1");
        click(pane()->editButton());
        settle();
        InvoiceEditorSheet* sheet = content()->editorSheet();
        QVERIFY(sheet);
        saveScreenshot(sheet, "invoicing-editor-stored-rates");
        const auto entries = [](const QComboBox* picker) {
            QStringList texts;
            for (int i = 0; i < picker->count(); ++i)
                texts << picker->itemText(i);
            return texts;
        };
        const QStringList usual{"25 %", "12 %", "6 %", "0 %"};
        const InvoiceEditorSheet::LineRow first = sheet->lineRows().at(0);
        const InvoiceEditorSheet::LineRow second = sheet->lineRows().at(1);
        // The stored rate is added after the usual ones, so their positions do not shift.
        QCOMPARE(entries(first.vat), usual + QStringList{"10 %"});
        QCOMPARE(first.vat->currentText(), QString("10 %"));
        QCOMPARE(entries(second.vat), usual + QStringList{"12,5 %"});
        QCOMPARE(second.vat->currentText(), QString("12,5 %"));
        QVERIFY(qobject_cast<QPushButton*>(first.type->button(1))->isChecked());
        QVERIFY(!qobject_cast<QPushButton*>(second.type->button(0))->isChecked());
        QVERIFY(!qobject_cast<QPushButton*>(second.type->button(1))->isChecked());
        QCOMPARE(first.total->text(), Money::formatCurrency(4400, "SEK"));

        // Choosing a usual rate removes the extra entry. The rows are asked for again from here
        // on, so the checks read what the sheet shows after the change. The total goes from 4400
        // at 10 % to 5000 at 25 %.
        choose(first.vat, 0.25);
        settle();
        QCOMPARE(entries(sheet->lineRows().at(0).vat), usual);
        QCOMPARE(sheet->lineRows().at(0).vat->currentText(), QString("25 %"));
        QCOMPARE(sheet->lineRows().at(0).total->text(), Money::formatCurrency(5000, "SEK"));
    }

    // However long the customer's name, the sheet keeps its width: the picker shortens the name
    // and Netto, Moms and Att betala stay in view with their figures.
    void aLongCustomerNameWidensNothing_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("as long as a name may be") << 200;
        QTest::newRow("stored before names were limited") << 500;
    }
    void aLongCustomerNameWidensNothing() {
        QFETCH(int, length);
        // Five characters of "Bygg " and the rest in W, a wide letter, give a name of exactly the
        // wanted length and about the greatest width it can have.
        const QString name = QStringLiteral("Bygg ") + QString(length - 5, u'W');
        m_customers->customers = {makeCustomer("c-1", name), makeCustomer("c-2", "Lindqvist Konsult")};
        show();
        click(content()->newButton());
        InvoiceEditorSheet* sheet = content()->editorSheet();
        QVERIFY(sheet);
        choose(sheet->customerPicker(), QString("c-1"));
        InvoiceEditorSheet::LineRow row = sheet->lineRows().first();
        typeInto(row.description, "Konsulttimmar");
        typeInto(row.quantity, "4");
        typeInto(row.unitPrice, "1000");
        settle();
        saveScreenshot(sheet, QStringLiteral("invoicing-editor-long-name-%1").arg(length));
        QCOMPARE(sheet->width(), 840);
        auto* scroll = sheet->findChild<QScrollArea*>();
        QVERIFY(scroll);
        // Viewport and widgets are both mapped to the sheet's coordinates, since a widget's own
        // geometry is relative to its parent and could not be compared.
        const QRect viewport(scroll->viewport()->mapTo(sheet, QPoint(0, 0)), scroll->viewport()->size());
        const QRect picker(sheet->customerPicker()->mapTo(sheet, QPoint(0, 0)), sheet->customerPicker()->size());
        QVERIFY2(viewport.contains(picker), qPrintable(QStringLiteral("picker %1 px wide").arg(picker.width())));
        auto* eliding = qobject_cast<ElidingComboBox*>(sheet->customerPicker());
        QVERIFY(eliding);
        // The visible text has to begin as the name does and end in an ellipsis, so it is
        // shortened at the end and not squeezed or cut off by the frame.
        QVERIFY2(eliding->shownText().startsWith(QStringLiteral("Bygg WW")) &&
                     eliding->shownText().endsWith(QChar(0x2026)),
                 qPrintable(eliding->shownText()));
        const QStringList totals = sheet->totals();
        QCOMPARE(totals, (QStringList{Money::formatCurrency(4000, "SEK"), Money::formatCurrency(1000, "SEK"),
                                      Money::formatCurrency(5000, "SEK")}));
        QStringList seen;
        // The labels are found by their text. A figure can stand in more than one label, and each
        // of them must lie inside the viewport and be wide enough for its text. The loop after
        // this one makes sure that none of the three figures went unfound.
        for (const QLabel* label : sheet->findChildren<QLabel*>()) {
            if (!totals.contains(label->text()))
                continue;
            seen.append(label->text());
            const QRect shown(label->mapTo(sheet, QPoint(0, 0)), label->size());
            QVERIFY2(viewport.contains(shown), qPrintable(label->text()));
            QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
        }
        for (const QString& total : totals)
            QVERIFY2(seen.contains(total), qPrintable(total));
    }

    // However long the customer's name, the detail pane at its narrowest keeps the status, the
    // amounts, the dates and the actions in its visible area; the name wraps inside it.
    void aLongCustomerNameKeepsTheDetailInView_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("wholeName");
        // The phrase has 34 characters, so seven of them make 238, cut to 200. The longest row
        // repeats that text to 600 and cuts it to 500. These names can wrap between words; the
        // name of 195 letters in one piece cannot, so for it the full height is not checked.
        const QString words = QStringLiteral("Ekströms Bygg & Måleri Aktiebolag ").repeated(7).left(200);
        const QString oneWord = QStringLiteral("Bygg ") + QString(195, u'W');
        QTest::newRow("draft, words") << "i-1" << words << true;
        QTest::newRow("sent, words") << "i-3" << words << true;
        QTest::newRow("draft, one long word") << "i-1" << oneWord << false;
        QTest::newRow("paid, stored before names were limited") << "i-2" << words.repeated(3).left(500) << true;
    }
    void aLongCustomerNameKeepsTheDetailInView() {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(bool, wholeName);
        for (Invoice& stored : m_invoices->invoices)
            if (stored.id == id) stored.customer->name = name;
        show();
        select(id);
        // Asks for far more than there is on the left and next to nothing on the right. The
        // splitter respects the least widths of its panes, so the detail ends up at exactly 340.
        content()->splitter()->setSizes({2000, 1});
        settle();
        QCOMPARE(pane()->width(), 340);
        // Turns the tag of the data row into part of a file name: "draft, words" becomes
        // "draft-words".
        const QString shot = QString::fromLatin1(QTest::currentDataTag()).remove(u',').replace(u' ', u'-');
        saveScreenshot(m_view.get(), QStringLiteral("invoicing-detail-long-name-light-") + shot);
        // The appearance applies to the whole program, so it is set back to light before the
        // measurements and for the tests that follow.
        Appearance::apply(QStringLiteral("dark"));
        settle();
        saveScreenshot(m_view.get(), QStringLiteral("invoicing-detail-long-name-dark-") + shot);
        Appearance::apply(QStringLiteral("light"));
        settle();

        QScrollArea* scroll = nullptr;
        for (QScrollArea* area : pane()->findChildren<QScrollArea*>())
            if (area->isVisible()) scroll = area;
        QVERIFY(scroll);
        // Across: the pane is read top to bottom, so only its width must hold everything.
        const QRect viewport(scroll->viewport()->mapTo(pane(), QPoint(0, 0)), scroll->viewport()->size());
        // What keeps a widget from showing whole across the visible area; empty when nothing does.
        // Only the name may take more than one line.
        const auto problem = [&](const QWidget* widget, const QString& what) -> QString {
            if (!widget || !widget->isVisible())
                return what + QStringLiteral(" is not shown");
            // QRect::right() is the last pixel inside the rectangle, so comparing both ends
            // directly lets a widget fill the viewport exactly.
            const QRect shown(widget->mapTo(pane(), QPoint(0, 0)), widget->size());
            if (shown.left() < viewport.left() || shown.right() > viewport.right())
                return QStringLiteral("%1 at %2..%3 of %4..%5")
                    .arg(what)
                    .arg(shown.left())
                    .arg(shown.right())
                    .arg(viewport.left())
                    .arg(viewport.right());
            // A label whose text is wider than its contents is cut even when the label itself lies
            // in view. The name is exempt because it is allowed to wrap.
            if (const auto* label = qobject_cast<const QLabel*>(widget);
                label && label->text() != name &&
                label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
                return what + QStringLiteral(" is cut");
            return {};
        };
        // Problems are gathered and reported together at the end, so one failing run names each of
        // them and not just the first.
        QStringList problems{problem(pane()->badge(), QStringLiteral("status")),
                             problem(pane()->totalLabel(), QStringLiteral("total"))};
        QStringList values;
        for (const auto& row : pane()->customerRows())
            values << row.second;
        for (const auto& row : pane()->totalRows())
            values << row.second;
        // The last cell of an invoice line is its amount, the part that has to stay readable.
        for (const QStringList& line : pane()->lineRows())
            values << line.last();
        for (const QString& value : values) {
            // The same value can stand in several labels, for example an amount on a line and in
            // the totals, so each visible match is checked. No match at all is a problem of its
            // own.
            QList<const QLabel*> shown;
            for (const QLabel* label : pane()->findChildren<QLabel*>())
                if (label->text() == value && label->isVisible()) shown << label;
            if (shown.isEmpty())
                problems << value + QStringLiteral(" is not shown");
            for (const QLabel* label : shown)
                problems << problem(label, value == name ? QStringLiteral("the name") : value);
        }
        // Hidden buttons are found as well and would be reported as not shown, so the section may
        // hold only buttons that are on offer.
        for (QPushButton* button : pane()->actionsSection()->findChildren<QPushButton*>())
            problems << problem(button, button->text());
        if (scroll->horizontalScrollBar()->isVisible())
            problems << QStringLiteral("the pane scrolls sideways");
        // A widget without a problem contributes an empty string, which has to go before the list
        // can be tested for being empty.
        problems.removeAll(QString());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));

        const QLabel* nameLabel = nullptr;
        for (const QLabel* label : pane()->findChildren<QLabel*>())
            if (label->text() == name && label->isVisible()) nameLabel = label;
        // heightForWidth() tells how tall the wrapped text is at the label's present width. If the
        // label is lower than that, its last lines are clipped although the label seems in place.
        if (wholeName) // every line of it
            QVERIFY2(nameLabel->heightForWidth(nameLabel->width()) <= nameLabel->height(),
                     qPrintable(QStringLiteral("%1 of %2 px").arg(nameLabel->height())
                                    .arg(nameLabel->heightForWidth(nameLabel->width()))));
    }

    void aFailedSaveKeepsTheEditorOpen() {
        show();
        click(content()->newButton());
        InvoiceEditorSheet* sheet = content()->editorSheet();
        QVERIFY(sheet->hintLabel()->isVisible());
        // The draft is turned down before it reaches the repository, as the empty list of "create"
        // calls below shows. The error then takes the place of the hint.
        click(sheet->saveButton()); // a blank line cannot be saved
        settle();
        QVERIFY(content()->editorSheet());
        QVERIFY(sheet->errorRow()->isVisible());
        QVERIFY(!sheet->errorRow()->label()->text().isEmpty());
        QVERIFY(!sheet->hintLabel()->isVisible());
        QVERIFY(m_invoices->calls("create").isEmpty());
        // Escape cancels and clears the error.
        QTest::keyClick(sheet, Qt::Key_Escape);
        settle();
        QVERIFY(!content()->editorSheet());
        QCOMPARE(model().editor(), std::nullopt);
        QCOMPARE(model().editorError(), std::nullopt);
    }

    // A save still running when its editor is dismissed answers for that editor alone: a new
    // editor opened meanwhile stays open with what is typed into it, and no message of the
    // old save appears in it.
    void anEarlierSaveLeavesALaterEditorOpen_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("the draft is stored") << true;
        QTest::newRow("the save fails") << false;
    }
    void anEarlierSaveLeavesALaterEditorOpen() {
        QFETCH(bool, stored);
        show();
        click(content()->newButton());
        InvoiceEditorSheet* first = content()->editorSheet();
        InvoiceEditorSheet::LineRow row = first->lineRows().first();
        typeInto(row.description, "Konsulttimmar");
        typeInto(row.quantity, "4");
        typeInto(row.unitPrice, "1000");
        // The failure is set before the save starts, as the held request will be answered with it.
        if (!stored)
            m_invoices->failNext("create", TelmoraError::network());
        m_invoices->holdCalls = true;
        click(first->saveButton());
        // Makes sure that the save is really under way when its editor is cancelled; otherwise the
        // test would pass without testing anything.
        QCOMPARE(m_invoices->heldCount(), 1);
        click(first->cancelButton());
        settle();
        QVERIFY(!content()->editorSheet());

        click(content()->newButton());
        InvoiceEditorSheet* second = content()->editorSheet();
        QVERIFY(second);
        // Typed before the old save is answered, so there is something to lose if that answer
        // closed or refilled the new editor.
        typeInto(second->lineRows().first().description, "Kurslitteratur");
        m_invoices->holdCalls = false;
        m_invoices->releaseAll();
        settle();

        QCOMPARE(m_invoices->calls("create").size(), 1);
        // Compares the pointers: a sheet closed and opened again would look alike but would not be
        // this one.
        QCOMPARE(content()->editorSheet(), second);
        QVERIFY(second->isVisible());
        QVERIFY(model().editor());
        QCOMPARE(model().editor()->form.lines.first().description, QString("Kurslitteratur"));
        QCOMPARE(second->lineRows().first().description->text(), QString("Kurslitteratur"));
        QCOMPARE(model().editorError(), std::nullopt);
        QVERIFY(!second->errorRow()->isVisible());
        // The old save must not leave the new editor marked as saving, which would block its own
        // save.
        QVERIFY(second->saveButton()->isEnabled());
        // A stored draft is listed all the same.
        QCOMPARE(rowOf("new-1") >= 0, stored);
    }

    void customersArrivingWhileOpenAppear() {
        m_customers->customers.clear();
        show();
        click(content()->newButton());
        settle();
        QComboBox* picker = content()->editorSheet()->customerPicker();
        QCOMPARE(picker->count(), 1);
        QCOMPARE(picker->itemText(0), text("customer.none"));
        m_customers->customers = {makeCustomer("c-1", "Ekström Bygg AB")};
        // Loads the customers through the model while the sheet is open, and waits for the result.
        // The picker has to grow in place and keep its current choice, no customer.
        QVERIFY(awaitTask(model().loadCustomers(content()->business())).ok());
        QCOMPARE(picker->count(), 2);
        QCOMPARE(picker->currentIndex(), 0);
    }

    void keyboard() {
        show();
        activate();
        // Counted from here, so the check depends on what the key adds and not on how many loads
        // came before.
        const int lists = m_invoices->calls("list").size();
        QTest::keyClick(m_view.get(), Qt::Key_R, Qt::ControlModifier);
        settle();
        QCOMPARE(m_invoices->calls("list").size(), lists + 1);
        // The keys for sending and editing apply to the selected invoice, and a draft is the kind
        // that allows both.
        select("i-1");
        // A button's shortcut clicks it after a short delay, as a click would show.
        QTest::keyClick(m_view.get(), Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(content()->confirming());
        QCOMPARE(content()->confirming(), std::optional(Action::send));
        QTest::keyClick(content()->confirmation(), Qt::Key_Escape);
        settle();
        // The message box had the activation, so the window has to win it back before the next
        // shortcut. The same goes for the sheet further down.
        activate();
        QTest::keyClick(m_view.get(), Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(content()->editorSheet());
        InvoiceEditorSheet* sheet = content()->editorSheet();
        QCOMPARE(sheet->saveButton()->text(), text("editor.saveChanges"));
        QApplication::setActiveWindow(sheet);
        QTest::keyClick(sheet, Qt::Key_L, Qt::ControlModifier);
        // The two stored lines and the one added by the shortcut.
        QTRY_COMPARE(sheet->lineRows().size(), 3);
        QTest::keyClick(sheet, Qt::Key_Escape);
        settle();
        QVERIFY(!content()->editorSheet());
        activate();
        QTest::keyClick(m_view.get(), Qt::Key_N, Qt::ControlModifier);
        settle();
        QVERIFY(content()->editorSheet());
        QCOMPARE(model().editor()->id, QString("new"));
    }

    // The window's menu has a Ctrl+R of its own: the screen's refresh takes the key rather than
    // leaving two shortcuts that cancel each other out.
    void refreshTakesCtrlRFromTheWindowMenu() {
        // The view has to sit inside a main window with a menu, so show() is not used. The window
        // owns the view from setCentralWidget() on and, being local, destroys it at the end of
        // this function, before cleanup() removes the environment the view refers to.
        m_fake->startSignedIn();
        QMainWindow window;
        QAction* menuRefresh = window.menuBar()->addMenu("Visa")->addAction("Uppdatera");
        menuRefresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
        QSignalSpy menuRefreshes(menuRefresh, &QAction::triggered);
        auto* view = new InvoicingView(*m_fake->environment,
                                       InvoicingView::Seams{m_invoices, m_customers, [this] { return m_now; }});
        window.setCentralWidget(view);
        window.resize(1180, 680);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        settle();
        QCOMPARE(m_invoices->calls("list").size(), 1);
        // When two enabled shortcuts share a key in the same window, Qt reports the key as
        // ambiguous and triggers neither action. One more list request together with a silent menu
        // entry shows that the screen alone got the key.
        QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
        settle();
        QCOMPARE(m_invoices->calls("list").size(), 2);
        QCOMPARE(menuRefreshes.size(), 0);
    }

    // The toolbar's refresh reads as the other screens' does, with or without a failure: "Försök
    // igen" is the failure's own button, never a list that loaded.
    void theToolbarRefreshIsNoRetry_data() {
        QTest::addColumn<bool>("failed");
        QTest::newRow("the list loaded") << false;
        QTest::newRow("the list failed") << true;
    }
    void theToolbarRefreshIsNoRetry() {
        QFETCH(bool, failed);
        if (failed)
            m_invoices->failNext("list", TelmoraError::network());
        show();
        QCOMPARE(content()->listContent(), failed ? List::failure : List::table);
        const QString refresh = L10n::string(QStringLiteral("common.refresh"));
        QCOMPARE(content()->refreshButton()->text(), refresh);
        QCOMPARE(content()->refreshButton()->accessibleName(), refresh);
        QCOMPARE(content()->refreshAction()->text(), refresh);
        int retries = 0;
        // Counts the visible retry buttons of the whole screen, toolbar included. With a failed
        // list there is the failure's own and no other; with a loaded list there is none.
        for (const QAbstractButton* button : m_view->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(m_view.get()) && button->text() == L10n::string(QStringLiteral("common.retry")))
                ++retries;
        QCOMPARE(retries, failed ? 1 : 0);
    }

    void screenshotOfTheList() {
        // Checks nothing itself; it leaves a picture of the list as init() fills it.
        show();
        saveScreenshot(m_view.get(), "invoicing-list");
    }
};

// Provides main() with a QApplication, which the widgets need. The class is declared in a source
// file, so the output of moc has to be included below it, or the signals and slots of its Q_OBJECT
// would have no definition.
QTEST_MAIN(InvoicingViewTest)
#include "tst_InvoicingView.moc"
