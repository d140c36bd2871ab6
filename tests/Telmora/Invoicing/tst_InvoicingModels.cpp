/*
 * Checks the rules behind the invoice list, editor, confirmations and badges, mostly by calling
 * static functions or reading models directly. The editor tests open a form in a real view model
 * over fake repositories, put an unshown sheet on top, and then read the form back, because the
 * form and not the widgets holds the truth. A new model is built before each test, with a fixed
 * day, so no editor or selection carries over. Table-driven tests pair a slot with a _data slot of
 * the same name.
 */
#include "Telmora/Invoicing/InvoiceDetailPane.h"
#include "Telmora/Invoicing/InvoiceEditorSheet.h"
#include "Telmora/Invoicing/InvoiceStatusBadge.h"
#include "Telmora/Invoicing/InvoiceTableModel.h"
#include "Telmora/Invoicing/InvoicingView.h"
#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"

#include "support/AwaitTask.h"
#include "support/FakeCustomerRepository.h"
#include "support/FakeInvoiceRepository.h"

#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QtTest>

// Lets test tables carry these types through QVariant. The declarations must stand at global scope
// and before the first use, so the action is written with its full name here, ahead of the alias.
Q_DECLARE_METATYPE(Invoice)
Q_DECLARE_METATYPE(InvoiceDisplayStatus)
Q_DECLARE_METATYPE(std::optional<InvoicingViewModel::Action>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

using Action = InvoicingViewModel::Action;

QString text(const char* key) { return L10n::string(QString::fromLatin1(key), QStringLiteral("Invoicing")); }

// Builds one editor line. Quantity and price are texts, as typed by a user, and each new form has
// an identity of its own, which the removal tests rely on.
InvoiceLineForm line(const QString& description, const QString& quantity = "1") {
    InvoiceLineForm form;
    form.description = description;
    form.quantity = quantity;
    form.unitPrice = "100";
    return form;
}

} // namespace

// The invoicing screens' rules that need no running screen: the sort keys, the editor's dates
// and line rules, the confirmations, the badge colours and the detail's line summary.
class InvoicingModelsTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeInvoiceRepository> m_invoices;
    // Set in init, which Qt Test runs before each test function and each data row, so a test may
    // leave an editor open.
    std::unique_ptr<InvoicingViewModel> m_model;

    // An editor open over a form with these lines.
    InvoicingViewModel& editing(const QList<InvoiceLineForm>& lines) {
        // Starts from the model's own new invoice, so all fields but the lines have their normal
        // defaults. The form is copied, changed and written back whole; changing the copy alone
        // would not reach the model.
        m_model->startNewInvoice();
        InvoiceDraftForm form = m_model->editor()->form;
        form.lines = lines;
        m_model->setEditorForm(form);
        return *m_model;
    }
    // Reads the model's form, not the sheet's fields, and needs an open editor.
    QStringList descriptions() const {
        QStringList texts;
        for (const InvoiceLineForm& l : m_model->editor()->form.lines)
            texts << l.description;
        return texts;
    }

private slots:
    void init() {
        m_invoices = std::make_shared<FakeInvoiceRepository>();
        m_model = std::make_unique<InvoicingViewModel>(
            m_invoices, std::make_shared<FakeCustomerRepository>(), [] { return std::optional<QString>("u-1"); },
            [] { return QStringLiteral("2026-12-15"); });
    }

    void sortKeys_data() {
        QTest::addColumn<Invoice>("invoice");
        QTest::addColumn<QString>("customer");
        QTest::addColumn<QString>("due");
        QTest::addColumn<QString>("status");
        Invoice plain = makeInvoice("i-1", 7);
        // A missing due date and a missing customer both give an empty key, so such invoices still
        // have a defined place when sorted.
        plain.dueDate.reset();
        QTest::newRow("no customer, no due date") << plain << "" << "" << "draft";
        Invoice named = makeInvoice("i-2", 12345, InvoiceStatus::sent);
        named.customer = InvoiceCustomerSummary{"Ekström Bygg AB", std::nullopt, std::nullopt};
        QTest::newRow("customer and due date") << named << "Ekström Bygg AB" << "2026-12-31" << "sent";
        // An overdue invoice keeps its stored status as its key.
        Invoice overdue = makeInvoice("i-3", 3, InvoiceStatus::sent);
        // The date has passed by 2026-12-15, but the key is still the stored sent; overdue is only
        // worked out for display.
        overdue.dueDate = "2026-01-01";
        QTest::newRow("overdue") << overdue << "" << "2026-01-01" << "sent";
        QTest::newRow("paid") << makeInvoice("i-4", 4, InvoiceStatus::paid) << "" << "2026-12-31" << "paid";
    }
    void sortKeys() {
        QFETCH(Invoice, invoice);
        // The key is the number itself, without the zero padding used in titles.
        QCOMPARE(InvoiceSortKeys::number(invoice), invoice.invoiceNumber);
        QTEST(InvoiceSortKeys::customer(invoice), "customer");
        QTEST(InvoiceSortKeys::dueDate(invoice), "due");
        QTEST(InvoiceSortKeys::status(invoice), "status");
    }

    void tableCells() {
        Invoice big = makeInvoice("i-1", 12345, InvoiceStatus::sent);
        big.total = 1234.5;
        big.dueDate.reset();
        big.dueDate = std::nullopt;
        big.invoiceDate = "2026-03-05";
        // The table gets its display status from this function, so the day is decided by the
        // caller. With no due date the sent invoice cannot become overdue.
        InvoiceTableModel model([](const Invoice& i) { return i.displayStatus("2026-12-15"); });
        model.setInvoices({big});
        auto cell = [&](int column, int role = Qt::DisplayRole) { return model.index(0, column).data(role); };
        QCOMPARE(cell(InvoiceTableModel::number).toString(), QString("12345"));
        QCOMPARE(cell(InvoiceTableModel::customer).toString(), text("customer.missing"));
        // The placeholder for a missing customer is set apart from real names by the secondary
        // colour.
        QCOMPARE(cell(InvoiceTableModel::customer, Qt::ForegroundRole).value<QColor>(),
                 Style::secondary(QApplication::palette()));
        QCOMPARE(cell(InvoiceTableModel::date).toString(), QString("2026-03-05"));
        QCOMPARE(cell(InvoiceTableModel::due).toString(), QString("\u2014"));
        QCOMPARE(cell(InvoiceTableModel::amount).toString(), Money::formatCurrency(1234.5, "SEK"));
        // The role packs horizontal and vertical flags into one number, so the right-hand bit is
        // tested instead of comparing the whole value.
        QVERIFY(cell(InvoiceTableModel::amount, Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
        QCOMPARE(cell(InvoiceTableModel::status, InvoiceTableModel::statusRole).toInt(),
                 int(InvoiceDisplayStatus::sent));
        // Sorting uses a number, not the shown text: as texts, 7 would come after 12345.
        QCOMPARE(cell(InvoiceTableModel::number, InvoiceTableModel::sortRole).toLongLong(), 12345);
    }

    // A stored date is read as exactly three whole numbers between dashes. Too few, too many, or
    // any other character in a piece gives today instead, while repeated dashes count as one.
    // Numbers out of range roll over: February 2024 has 29 days, so the 30th becomes 1 March, and
    // month 13 becomes January 2025.
    void editorDates_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QDate>("shown");
        const QDate today(2026, 12, 15);
        QTest::newRow("storage form") << "2024-05-01" << QDate(2024, 5, 1);
        QTest::newRow("without leading zeros") << "2024-5-1" << QDate(2024, 5, 1);
        QTest::newRow("empty") << "" << today;
        QTest::newRow("two numbers") << "2024-05" << today;
        QTest::newRow("with a time") << "2024-05-01T10:00" << today;
        QTest::newRow("a letter in a piece") << "2024-O5-01" << today;
        QTest::newRow("a space in a piece") << "2024-05- 01" << today;
        QTest::newRow("four numbers") << "2024-05-01-02" << today;
        QTest::newRow("day past the month's end") << "2024-02-30" << QDate(2024, 3, 1);
        QTest::newRow("thirteenth month") << "2024-13-01" << QDate(2025, 1, 1);
        QTest::newRow("doubled dashes") << "2024--05--01" << QDate(2024, 5, 1);
    }
    void editorDates() {
        QFETCH(QString, stored);
        // The second argument is the day to fall back on, passed in so the result does not hang on
        // the clock.
        QTEST(InvoiceEditorSheet::date(stored, QDate(2026, 12, 15)), "shown");
    }

    // The year is padded to four digits, so 987 becomes 0987 and stored texts keep sorting by
    // date. An invalid day gives 1970-01-01 rather than an empty text.
    void storageText_data() {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QString>("stored");
        QTest::newRow("june") << QDate(2024, 6, 3) << "2024-06-03";
        QTest::newRow("short year") << QDate(987, 1, 2) << "0987-01-02";
        QTest::newRow("no day") << QDate() << "1970-01-01";
    }
    void storageText() {
        QFETCH(QDate, day);
        QTEST(InvoiceEditorSheet::storageText(day), "stored");
    }

    // A stored text the picker cannot show stays as it is until a day is picked.
    void unreadableStoredDatesStayUntilPicked() {
        InvoicingViewModel& model = editing({line("A")});
        InvoiceDraftForm form = model.editor()->form;
        // Two numbers only, so this cannot be read as a date; the due date below can be read but
        // is not in storage form.
        form.invoiceDate = "2024-05";
        form.dueDate = "2024-5-1";
        model.setEditorForm(form);
        InvoiceEditorSheet sheet(model, makeBusiness());
        // The sheet falls back on the real current date, not on the model's fixed day.
        QCOMPARE(sheet.invoiceDatePicker()->date(), QDate::currentDate());
        QCOMPARE(sheet.dueDatePicker()->date(), QDate(2024, 5, 1));
        // Opening the sheet must not write back what the pickers show. Otherwise a user who only
        // looks would replace 2024-05 with today, and 2024-5-1 with its padded form.
        QCOMPARE(model.editor()->form.invoiceDate, QString("2024-05"));
        QCOMPARE(model.editor()->form.dueDate, QString("2024-5-1"));
        // Picking a day is what writes to the form, now in storage form.
        sheet.invoiceDatePicker()->setDate(QDate(2024, 6, 3));
        QCOMPARE(model.editor()->form.invoiceDate, QString("2024-06-03"));
    }

    void removingLines_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("middle") << QStringList{"A", "B", "C"} << 1 << QStringList{"A", "C"};
        QTest::newRow("last") << QStringList{"A", "B"} << 1 << QStringList{"A"};
        // An invoice in the editor keeps at least one line, so removing the last one puts a blank
        // in its place. An index outside the list changes nothing.
        QTest::newRow("only one: a blank line stays") << QStringList{"A"} << 0 << QStringList{""};
        QTest::newRow("past the end") << QStringList{"A", "B"} << 2 << QStringList{"A", "B"};
        QTest::newRow("negative") << QStringList{"A"} << -1 << QStringList{"A"};
    }
    void removingLines() {
        QFETCH(QStringList, before);
        QFETCH(int, index);
        QList<InvoiceLineForm> lines;
        // Quantity 2 differs from the 1 that a blank line starts with, so a line that was reset by
        // mistake would show.
        for (const QString& description : before)
            lines << line(description, "2");
        InvoicingViewModel& model = editing(lines);
        InvoiceEditorSheet sheet(model, makeBusiness());
        sheet.removeLine(index);
        QTEST(descriptions(), "after");
        // The lines left keep their own values and identities.
        for (const InvoiceLineForm& kept : model.editor()->form.lines) {
            // The blank line put in for the last one has no original to be compared with.
            if (kept.description.isEmpty())
                continue;
            // Matched by identity and then compared whole, so values that slid from one line to
            // another would be caught even if the descriptions looked right.
            const auto original = std::find_if(lines.begin(), lines.end(),
                                               [&](const InvoiceLineForm& l) { return l.id == kept.id; });
            QVERIFY(original != lines.end());
            QCOMPARE(kept, *original);
        }
        QCOMPARE(sheet.lineRows().size(), model.editor()->form.lines.size());
    }

    void theBlankLineLeftIsANewOne() {
        InvoicingViewModel& model = editing({line("A", "3")});
        const QUuid removed = model.editor()->form.lines.first().id;
        InvoiceEditorSheet sheet(model, makeBusiness());
        sheet.removeLine(0);
        const InvoiceLineForm blank = model.editor()->form.lines.value(0);
        QCOMPARE(model.editor()->form.lines.size(), 1);
        // A new identity shows that the old line was replaced, not just cleared; the checks below
        // confirm that its quantity 3 and price 100 are gone too.
        QVERIFY(blank.id != removed);
        QCOMPARE(blank.quantity, QString("1"));
        QCOMPARE(blank.unitPrice, QString());
        QCOMPARE(blank.vatRate, 0.25);
        QCOMPARE(blank.supplyType, InvoiceSupplyType::goods);
    }

    // Rows follow the lines by identity: after a removal each row edits its new position.
    void rowsAddressTheirNewPositions() {
        InvoicingViewModel& model = editing({line("A"), line("B"), line("C")});
        InvoiceEditorSheet sheet(model, makeBusiness());
        sheet.removeLine(0);
        QCoreApplication::processEvents();
        QCOMPARE(sheet.lineRows().size(), 2);
        QCOMPARE(sheet.lineRows().at(1).description->text(), QString("C"));
        // C has moved from position 2 to 1. A row that remembered its old position would write
        // past the two remaining lines, and C2 would not appear.
        QTest::keyClicks(sheet.lineRows().at(1).description, "2");
        QCOMPARE(descriptions(), (QStringList{"B", "C2"}));
        sheet.addLine();
        QCOMPARE(descriptions(), (QStringList{"B", "C2", ""}));
        QCOMPARE(sheet.lineRows().size(), 3);
    }

    void withoutAnEditorNothingIsWritten() {
        InvoicingViewModel& model = editing({line("A")});
        InvoiceEditorSheet sheet(model, makeBusiness());
        // The form goes while the sheet still exists. Adding or removing a line then must do
        // nothing, and above all must not open a new form.
        model.cancelEditing();
        sheet.addLine();
        sheet.removeLine(0);
        QCOMPARE(model.editor(), std::nullopt);
    }

    // Without an editor the title is that of a new invoice. For an existing one the number comes
    // from the loaded detail, padded to four digits, so 7 reads 0007.
    void editorTitle() {
        QCOMPARE(InvoiceEditorSheet::title(*m_model), text("editor.newTitle"));
        m_model->startNewInvoice();
        QCOMPARE(InvoiceEditorSheet::title(*m_model), text("editor.newTitle"));
        m_invoices->invoices = {makeInvoice("i-7", 7)};
        QVERIFY(awaitTask(m_model->load(makeBusiness(), false)).ok());
        m_model->setSelectedID(QString("i-7"));
        // The order counts: the list is loaded, the invoice selected and its detail fetched before
        // editing can start from it.
        QVERIFY(awaitTask(m_model->loadDetail(makeBusiness())).ok());
        m_model->editSelected();
        QCOMPARE(InvoiceEditorSheet::title(*m_model), L10n::fill(text("editor.editTitle"), {"0007"}));
        // Without the placeholder, both filled texts would be the same with and without a number,
        // and the comparisons would prove nothing.
        QVERIFY(text("editor.editTitle").contains("%@"));
        m_model->setSelectedID(std::nullopt); // the detail goes, the editor stays
        QCOMPARE(InvoiceEditorSheet::title(*m_model), L10n::fill(text("editor.editTitle"), {QString()}));
    }

    void confirmations_data() {
        QTest::addColumn<std::optional<Action>>("action");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<QString>>("confirm");
        QTest::addColumn<bool>("destructive");
        // The optionals are spelled out because a value streamed into a test row must have exactly
        // the column's type.
        QTest::newRow("send") << std::optional(Action::send) << text("confirm.send.title")
                              << text("confirm.send.message") << std::optional(text("confirm.send.button")) << false;
        QTest::newRow("pay") << std::optional(Action::pay) << text("confirm.pay.title") << text("confirm.pay.message")
                             << std::optional(text("confirm.pay.button")) << false;
        // Deleting is the only action marked destructive.
        QTest::newRow("delete") << std::optional(Action::delete_) << text("confirm.delete.title")
                                << text("confirm.delete.message") << std::optional(text("confirm.delete.button"))
                                << true;
        // An action that needs no question gives empty texts and no button label, the same as
        // having no action at all.
        QTest::newRow("pdf") << std::optional(Action::pdf) << QString() << QString() << std::optional<QString>()
                             << false;
        QTest::newRow("none") << std::optional<Action>() << QString() << QString() << std::optional<QString>()
                              << false;
    }
    void confirmations() {
        QFETCH(std::optional<Action>, action);
        const InvoicingConfirmation confirmation = InvoicingConfirmation::of(action);
        QTEST(confirmation.title, "title");
        QTEST(confirmation.message, "message");
        QTEST(confirmation.confirmLabel, "confirm");
        QTEST(confirmation.destructive, "destructive");
    }

    void badgeColours_data() {
        QTest::addColumn<InvoiceDisplayStatus>("status");
        QTest::addColumn<QColor>("colour");
        // The draft colour is taken from the palette, so it follows the application's theme; it
        // must be computed from the same palette as in the check below.
        QTest::newRow("draft") << InvoiceDisplayStatus::draft << Style::secondary(QApplication::palette());
        QTest::newRow("sent") << InvoiceDisplayStatus::sent << Style::blue();
        QTest::newRow("paid") << InvoiceDisplayStatus::paid << Style::green();
        QTest::newRow("overdue") << InvoiceDisplayStatus::overdue << Style::red();
    }
    void badgeColours() {
        QFETCH(InvoiceDisplayStatus, status);
        QTEST(InvoiceStatusBadge::colour(status, QApplication::palette()), "colour");
        InvoiceStatusBadge badge(status);
        // The badge gives its status in words as well, so a screen reader does not depend on the
        // colour.
        QCOMPARE(badge.accessibleName(), label(status));
    }

    // Whole quantities show no decimals and others use a comma, so 1.5 reads 1,5. The rate is
    // stored as a fraction and shown in percent, 0.25 as 25 %, and a line without VAT still says 0
    // %.
    void lineSummary_data() {
        QTest::addColumn<double>("quantity");
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("whole quantity") << 2.0 << 500.0 << 0.25 << QStringList{"2", Money::format(500), "25 %"};
        QTest::newRow("decimal comma") << 1.5 << 1234.5 << 0.12 << QStringList{"1,5", Money::format(1234.5), "12 %"};
        QTest::newRow("no VAT") << 3.0 << 99.0 << 0.0 << QStringList{"3", Money::format(99), "0 %"};
    }
    void lineSummary() {
        QFETCH(double, quantity);
        QFETCH(double, price);
        QFETCH(double, rate);
        QFETCH(QStringList, parts);
        InvoiceLine stored;
        stored.quantity = quantity;
        stored.unitPrice = price;
        stored.vatRate = rate;
        QCOMPARE(InvoiceDetailPane::lineSummary(stored), L10n::fill(text("detail.lineSummary"), parts));
        // Three placeholders for three parts: with one missing, a part would drop out of the
        // actual and the expected text alike, unnoticed.
        QCOMPARE(text("detail.lineSummary").count("%@"), 3);
    }
};

// The badge and editor tests create widgets, and several checks read the application's palette, so
// the QApplication that this macro sets up is needed.
QTEST_MAIN(InvoicingModelsTest)
#include "tst_InvoicingModels.moc"
