/*
 * Drives a real customer picker dialog with key presses and mouse clicks, and checks what it
 * lists, what it signals and how it closes. A test usually builds its sheet with present(),
 * attaches signal spies and then calls show(). Whether a spy is attached before or after show()
 * matters, because showing the sheet itself requests a search. The sheet lives in a member shared
 * by the helpers and is destroyed after each test or data row. The last test joins the sheet to a
 * view model over a fake repository and follows a search from the typed term to the chosen
 * customer.
 */
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Transactions/CustomerPickerSheet.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"
#include "TelmoraCore/Transactions/PostingPreviewMode.h"
#include "TelmoraCore/Transactions/PreviewRepositories.h"

#include "support/FakeCustomerRepository.h"
#include "support/Screenshots.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include "support/TransactionFakes.h"

#include <QtTest>

namespace {

// Expected wording is looked up by key, so rewording a translation does not break the checks that
// use this.
QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }

// Between them the three cover the subtitle's variations: alfa has every part, berg has another
// country and an empty city, and cilla is a consumer without a VAT number. Several tests rely on
// the order and on there being three, for instance when they expect four rows with the none row
// included.
QList<Customer> sampleCustomers() {
    Customer alfa = makeCustomer("c-1", "Alfa Bygg AB");
    alfa.vatNumber = QStringLiteral("SE556123456701");
    alfa.organizationNumber = QStringLiteral("556123-4567");
    alfa.city = QStringLiteral("Göteborg");
    Customer berg = makeCustomer("c-2", "Berg GmbH");
    berg.countryCode = QStringLiteral("DE");
    berg.city = QString(); // present but empty
    Customer cilla = makeCustomer("c-3", "Cilla Nilsson");
    cilla.customerType = CustomerKind::consumer;
    cilla.city = QStringLiteral("Lund");
    return {alfa, berg, cilla};
}

// The name shown by a row's widget (its first label).
QString rowName(const QListWidget* list, QListWidgetItem* item) {
    // The name is found by position, so a row must keep its name label ahead of its other labels.
    // A row without labels gives an empty string, which then fails the comparison instead of
    // crashing.
    const auto labels = list->itemWidget(item)->findChildren<QLabel*>();
    return labels.isEmpty() ? QString() : labels.first()->text();
}

// Clicks a row where a user would: on its contents.
void clickRow(QListWidget* list, QListWidgetItem* item) {
    QCoreApplication::processEvents(); // rows are laid out by the event loop
    QWidget* row = list->itemWidget(item);
    // The click is sent to the row's own widget, not to the list, so it also shows that the widget
    // does not swallow clicks. The height is read after the events above have run, because half of
    // it is the click's vertical position.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
}

} // namespace

// The customer picker: searching through its caller, the rows it lists and how it ends.
class CustomerPickerSheetTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CustomerPickerSheet> m_sheet;

    // Builds the sheet but leaves it hidden, so a test can attach a spy before the search that
    // showing triggers. Each call replaces the previous sheet, which makes a reference from an
    // earlier call invalid.
    CustomerPickerSheet& present(const QList<Customer>& customers = sampleCustomers(),
                                 const std::optional<Customer>& selected = std::nullopt) {
        m_sheet = std::make_unique<CustomerPickerSheet>();
        m_sheet->setCustomers(customers);
        m_sheet->setSelected(selected);
        return *m_sheet;
    }

    // Waits until the window is exposed, since the visibility, size and row position checks that
    // follow need a window that is really on screen.
    void show() {
        m_sheet->show();
        m_sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_sheet.get()));
    }

private slots:
    // Qt Test runs this after every test function and every data row, so no sheet carries its
    // term, selection or result into the next one.
    void cleanup() { m_sheet.reset(); }

    void subtitle_data() {
        QTest::addColumn<Customer>("customer");
        QTest::addColumn<QString>("expected");
        const QString business = title(CustomerKind::business);
        const QString consumer = title(CustomerKind::consumer);
        const QList<Customer> sample = sampleCustomers();
        QTest::newRow("every part") << sample[0] << "Sverige · " + business + " · SE556123456701 · Göteborg";
        QTest::newRow("empty city left out") << sample[1] << "Tyskland · " + business;
        QTest::newRow("consumer with a city") << sample[2] << "Sverige · " + consumer + " · Lund";
        // This customer has neither city nor VAT number, so only the country and the kind remain.
        // A code with no known country name is shown in upper case: "zz" becomes "ZZ".
        Customer odd = makeCustomer("c-9", "Okänd");
        odd.countryCode = QStringLiteral("zz");
        odd.vatNumber = QString();
        QTest::newRow("code without a name") << odd << "ZZ · " + business;
        // Unlike an empty city or VAT number, an empty country is still joined in, so the subtitle
        // begins with the separator.
        odd.countryCode = QString();
        QTest::newRow("blank code: an empty first part") << odd << " · " + business;
    }
    void subtitle() {
        QFETCH(Customer, customer);
        QFETCH(QString, expected);
        QCOMPARE(CustomerPickerSheet::subtitle(customer), expected);
    }

    void showingSearchesOnceWithTheEmptyTerm() {
        CustomerPickerSheet& sheet = present();
        // Attached before show(), so the search made on opening is counted.
        QSignalSpy searched(&sheet, &CustomerPickerSheet::searchRequested);
        QVERIFY(sheet.isModal() || sheet.windowModality() == Qt::WindowModal);
        show();
        QCOMPARE(searched.count(), 1); // also with a list already loaded
        QCOMPARE(searched.at(0).at(0).toString(), QString());
        QVERIFY(sheet.width() >= 420 && sheet.height() >= 420);

        // Presented again after a choice: a fresh term, one more search, and it can choose again.
        QTest::keyClicks(sheet.searchField(), "alfa");
        // The typed "alfa" is never submitted. The total of two searches below therefore comes
        // from the two showings alone, and the term must be cleared by the second one.
        QSignalSpy chosen(&sheet, &CustomerPickerSheet::customerChosen);
        clickRow(sheet.list(), sheet.customerRow(0));
        QCOMPARE(chosen.count(), 1);
        show();
        QCOMPARE(searched.count(), 2);
        QCOMPARE(searched.at(1).at(0).toString(), QString());
        QCOMPARE(sheet.term(), QString());
        clickRow(sheet.list(), sheet.noneRow());
        QCOMPARE(chosen.count(), 2);
    }

    void submittingSendsTheTermAsTyped() {
        CustomerPickerSheet& sheet = present();
        show();
        // Attached after show(), so the opening search is left out and the counts below start at
        // zero.
        QSignalSpy searched(&sheet, &CustomerPickerSheet::searchRequested);
        QSignalSpy chosen(&sheet, &CustomerPickerSheet::customerChosen);
        QCOMPARE(sheet.searchField()->placeholderText(), text("posting.customer.search"));
        QCOMPARE(sheet.searchField()->accessibleName(), text("posting.customer.search"));
        QTest::keyClicks(sheet.searchField(), " alfa ");
        QCOMPARE(searched.count(), 0); // typing alone searches nothing
        QTest::keyClick(sheet.searchField(), Qt::Key_Return);
        QCOMPARE(searched.count(), 1);
        // The spaces are kept: trimming is left to whoever handles the signal, as the handler in
        // boundToTheViewModel() does.
        QCOMPARE(searched.at(0).at(0).toString(), QString(" alfa "));
        sheet.searchField()->clear();
        // An empty term is submitted like any other, so clearing the field and pressing Return
        // asks for a new search.
        QTest::keyClick(sheet.searchField(), Qt::Key_Return);
        QCOMPARE(searched.count(), 2);
        QCOMPARE(searched.at(1).at(0).toString(), QString());
        // Return searches; it does not close the sheet.
        QVERIFY(sheet.isVisible());
        QCOMPARE(chosen.count(), 0);
    }

    void listsTheRowsAndMarksTheChoice() {
        const QList<Customer> customers = sampleCustomers();
        CustomerPickerSheet& sheet = present(customers);
        show();
        QListWidget* list = sheet.list();
        // Three customers plus the none row.
        QCOMPARE(list->count(), 4);
        QCOMPARE(rowName(list, sheet.noneRow()), text("posting.customer.none"));
        QCOMPARE(sheet.noneRow()->data(Qt::AccessibleTextRole).toString(), text("posting.customer.none"));
        for (int i = 0; i < customers.size(); ++i) {
            QCOMPARE(rowName(list, sheet.customerRow(i)), customers[i].name);
            QCOMPARE(sheet.customerRow(i)->data(Qt::AccessibleTextRole).toString(), customers[i].name);
            // The subtitle may be in any of the row's labels; only the name has a fixed place.
            const auto labels = list->itemWidget(sheet.customerRow(i))->findChildren<QLabel*>();
            QVERIFY(std::any_of(labels.begin(), labels.end(), [&](const QLabel* l) {
                return l->text() == CustomerPickerSheet::subtitle(customers[i]);
            }));
        }
        // No customer chosen: only the none row is marked.
        QVERIFY(sheet.isMarked(sheet.noneRow()));
        for (int i = 0; i < customers.size(); ++i)
            QVERIFY(!sheet.isMarked(sheet.customerRow(i)));
        QVERIFY(!sheet.emptyLabel());

        // Changing the selection on a sheet already shown must move the mark at once, without
        // listing the customers again.
        sheet.setSelected(customers[1]);
        QVERIFY(!sheet.isMarked(sheet.noneRow()));
        QVERIFY(!sheet.isMarked(sheet.customerRow(0)));
        QVERIFY(sheet.isMarked(sheet.customerRow(1)));
        saveScreenshot(&sheet, "CustomerPickerSheet");

        // The choice is matched by id: an edited copy of the same customer still counts.
        Customer renamed = customers[2];
        renamed.name = QStringLiteral("Cilla N.");
        sheet.setSelected(renamed);
        QVERIFY(sheet.isMarked(sheet.customerRow(2)));
    }

    void loadingErrorAndEmptyList() {
        // The empty label is tested as a pointer because it is null whenever it does not apply.
        // The progress indicator and the error label exist throughout and are tested by
        // visibility.
        CustomerPickerSheet& sheet = present({});
        show();
        QVERIFY(sheet.emptyLabel());
        QCOMPARE(sheet.emptyLabel()->text(), text("customers.empty"));
        QVERIFY(!sheet.progressIndicator()->isVisible());
        QVERIFY(!sheet.errorLabel()->isVisible());
        saveScreenshot(&sheet, "CustomerPickerSheet-empty");

        // While a search runs and nothing is listed, only the none row shows.
        sheet.setIsLoading(true);
        QVERIFY(sheet.progressIndicator()->isVisible());
        QVERIFY(!sheet.emptyLabel());
        QCOMPARE(sheet.list()->count(), 1);

        // A message and rows can show together.
        sheet.setIsLoading(false);
        sheet.setError(QStringLiteral("Kunderna kunde inte hämtas."));
        // Setting customers does not clear the message; it stays until setError() is given no
        // value.
        sheet.setCustomers(sampleCustomers());
        QVERIFY(sheet.errorLabel()->isVisible());
        QCOMPARE(sheet.errorLabel()->text(), QString("Kunderna kunde inte hämtas."));
        QCOMPARE(sheet.list()->count(), 4);
        QVERIFY(!sheet.emptyLabel());
        saveScreenshot(&sheet, "CustomerPickerSheet-error");
        sheet.setError(std::nullopt);
        QVERIFY(!sheet.errorLabel()->isVisible());
    }

    void choosingReportsAndCloses_data() {
        QTest::addColumn<int>("row"); // -1: the none row
        // An index into the sample customers, or -1 when nothing is selected beforehand. The row
        // 1, selected 1 case shows that choosing the current customer again is still reported.
        QTest::addColumn<int>("selectedBefore");
        QTest::newRow("a customer") << 0 << -1;
        QTest::newRow("the one already chosen") << 1 << 1;
        QTest::newRow("no customer") << -1 << 2;
    }
    void choosingReportsAndCloses() {
        QFETCH(int, row);
        QFETCH(int, selectedBefore);
        const QList<Customer> customers = sampleCustomers();
        CustomerPickerSheet& sheet = present(customers, selectedBefore >= 0 ? std::optional(customers[selectedBefore])
                                                                            : std::nullopt);
        show();
        QSignalSpy chosen(&sheet, &CustomerPickerSheet::customerChosen);
        QSignalSpy finished(&sheet, &QDialog::finished);
        clickRow(sheet.list(), row >= 0 ? sheet.customerRow(row) : sheet.noneRow());
        QCOMPARE(chosen.count(), 1);
        // Choosing no customer is signalled too, with an empty optional. That sets it apart from
        // closing the sheet, which sends no signal at all.
        const auto choice = chosen.at(0).at(0).value<std::optional<Customer>>();
        QCOMPARE(choice, row >= 0 ? std::optional(customers[row]) : std::nullopt);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QVERIFY(!sheet.isVisible());
    }

    void closingReportsNothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("close button") << false;
        QTest::newRow("escape") << true;
    }
    void closingReportsNothing() {
        QFETCH(bool, escape);
        CustomerPickerSheet& sheet = present();
        show();
        QSignalSpy chosen(&sheet, &CustomerPickerSheet::customerChosen);
        QCOMPARE(sheet.closeButton()->text(), text("common.close"));
        // Escape goes to the search field, where the focus would be while typing; the line edit
        // leaves the key unhandled, so it reaches the dialog and rejects it.
        if (escape)
            QTest::keyClick(sheet.searchField(), Qt::Key_Escape);
        else
            QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
        QVERIFY(!sheet.isVisible());
        QCOMPARE(sheet.result(), int(QDialog::Rejected));
        QCOMPARE(chosen.count(), 0);
    }

    // Wired as the new-transaction sheet wires it, with a search action of the test's own.
    void boundToTheViewModel() {
        auto repository = std::make_shared<FakeCustomerRepository>();
        repository->customers = sampleCustomers();
        NewTransactionViewModel vm(std::make_shared<ReadOnlyBookkeepingRepository>(),
                                   std::make_shared<PreviewBusinessRepository>(), repository, nullptr,
                                   clockAt(QDateTime(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC)), QTimeZone("Europe/Stockholm"));
        const Business business = makeBusiness();
        // Held calls stay unanswered until release(), which gives the test a moment in which the
        // sheet is still loading.
        repository->holdCalls = true;

        m_sheet = std::make_unique<CustomerPickerSheet>();
        CustomerPickerSheet& sheet = *m_sheet;
        sheet.bind(vm);
        // Connected before show(), or the opening search would be missed. With the view model as
        // context, the connection ends when that local object goes, before cleanup() destroys the
        // sheet.
        connect(&sheet, &CustomerPickerSheet::searchRequested, &vm, [&](const QString& term) {
            const QString trimmed = term.trimmed();
            // On opening, the term is empty and the last argument false; "cilla " later arrives as
            // "cilla" with true.
            vm.loadCustomers(business, trimmed, !trimmed.isEmpty());
        });
        show();
        QCOMPARE(repository->calls("list").size(), 1);
        QVERIFY(sheet.isLoading());
        QVERIFY(!sheet.emptyLabel());
        repository->release();
        QVERIFY(!sheet.isLoading());
        QCOMPARE(sheet.list()->count(), 4);

        // The answer is queued before Return is pressed, and calls are still held, so this search
        // needs a release() of its own.
        repository->answerNextList({sampleCustomers()[2]});
        QTest::keyClicks(sheet.searchField(), "cilla ");
        QTest::keyClick(sheet.searchField(), Qt::Key_Return);
        QCOMPARE(repository->calls("list").last().search, std::optional<QString>("cilla"));
        repository->release();
        // The none row and Cilla: the new result replaces the earlier rows.
        QCOMPARE(sheet.list()->count(), 2);

        // Row numbers follow the current list, so row 0 is now Cilla, the third of the samples.
        // Her name must also arrive as the view model's counterparty.
        clickRow(sheet.list(), sheet.customerRow(0));
        QCOMPARE(vm.selectedCustomer(), std::optional(sampleCustomers()[2]));
        QCOMPARE(vm.counterpartyName(), QString("Cilla Nilsson"));
        QVERIFY(!sheet.isVisible());
    }
};

QTEST_MAIN(CustomerPickerSheetTest)
#include "tst_CustomerPickerSheet.moc"
