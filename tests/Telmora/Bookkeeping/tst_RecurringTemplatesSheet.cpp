/*
 * Checks the recurring-templates sheet and the receipt-link badge on their own, with no view model
 * or repository behind them. The sheet is given its templates, the current date, a loading flag,
 * an optional error and a function to call when a template is posted; setters then change that
 * state while it is open. Since the date is handed in, due and not due come out the same on
 * whatever day the tests run. Sorting and the badge are checked from data tables, the other tests
 * step through one sheet.
 */
#include "Telmora/Bookkeeping/ReceiptLinkBadge.h"
#include "Telmora/Bookkeeping/RecurringTemplatesSheet.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/FakeLedgerRepositories.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace {

using Column = RecurringTemplateTableModel;

// Takes a plain C string so that the comparisons stay short.
QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }

// The border between due and not due in these tests: an active template dated 2026-03-15 is due,
// one dated 2026-03-16 is not.
const QString today = QStringLiteral("2026-03-15");

// Reduces templates to their IDs, so a comparison checks which ones there are and in what order,
// and leaves the other fields out.
QStringList ids(const QList<RecurringTemplate>& templates) {
    QStringList list;
    for (const RecurringTemplate& t : templates)
        list.append(t.id);
    return list;
}

// Goes through the sheet's model, where rows are already sorted: row 0 is the first template
// shown, not the first one passed in.
QString cell(const RecurringTemplatesSheet& sheet, int row, int column, int role = Qt::DisplayRole) {
    return sheet.model()->index(row, column).data(role).toString();
}

} // namespace

// The recurring-templates sheet and the receipt-link badge, as the bookkeeping list shows them.
class RecurringTemplatesSheetTest : public QObject {
    Q_OBJECT

private slots:
    // The order has two keys, due before not due and then the earlier date. In the first case
    // paused-old has the earliest date but is inactive, so it is not due and comes after
    // due-today; among the rest, January goes before 16 March.
    void ordering_data() {
        QTest::addColumn<QList<RecurringTemplate>>("templates");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("due first, even when dated later than a not-due one")
            << QList<RecurringTemplate>{makeTemplate("paused-old", "A", "2026-01-01", false),
                                        makeTemplate("due-today", "B", "2026-03-15"),
                                        makeTemplate("tomorrow", "C", "2026-03-16")}
            << QStringList{"due-today", "paused-old", "tomorrow"};
        // Both dates have passed, so only the second key decides and 1 February goes before 10
        // March.
        QTest::newRow("due ones by date between themselves")
            << QList<RecurringTemplate>{makeTemplate("due-late", "A", "2026-03-10"),
                                        makeTemplate("due-early", "B", "2026-02-01")}
            << QStringList{"due-early", "due-late"};
        // Only z is due and goes first. The dates of x and y are equal, so the sort has to be
        // stable to keep them as given.
        QTest::newRow("equal keys keep the given order")
            << QList<RecurringTemplate>{makeTemplate("x", "A", "2026-04-01"), makeTemplate("y", "B", "2026-04-01"),
                                        makeTemplate("z", "C", "2026-03-01")}
            << QStringList{"z", "x", "y"};
    }
    void ordering() {
        QFETCH(QList<RecurringTemplate>, templates);
        QFETCH(QStringList, expected);
        // Tested on the static function first and then through a sheet given the unsorted list, so
        // that the sheet is known to apply the same order.
        QCOMPARE(ids(RecurringTemplatesSheet::sortedTemplates(templates, today)), expected);
        RecurringTemplatesSheet sheet(templates, today, false, std::nullopt, {});
        QCOMPARE(ids(sheet.model()->templates()), expected);
    }

    // One row of each sort: rent is due today, paused is past its date but inactive, and later is
    // active and due tomorrow.
    void rowsShowDueStateAndPostButtons() {
        RecurringTemplate rent = makeTemplate("rent", "Hyra kontor", "2026-03-15");
        rent.grossAmount = 4500;
        rent.frequency = RecurringFrequency::quarterly;
        RecurringTemplate paused = makeTemplate("paused", "Gammal licens", "2026-02-01", false);
        paused.direction = MoneyDirection::moneyIn;
        RecurringTemplate later = makeTemplate("later", "Försäkring", "2026-03-16");
        // Collects what the sheet hands over. It is declared before the sheet because the callback
        // refers to it and must not outlive it.
        QList<RecurringTemplate> posted;
        RecurringTemplatesSheet sheet({later, paused, rent}, today, false, std::nullopt,
                                      [&posted](const RecurringTemplate& t) { posted.append(t); });
        sheet.resize(860, 420);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QCOMPARE(sheet.minimumSize(), QSize(720, 420));
        // Passed in as later, paused, rent. The due rent moves to the top, and the other two
        // follow by date, 1 February before 16 March.
        QCOMPARE(ids(sheet.model()->templates()), (QStringList{"rent", "paused", "later"}));
        QCOMPARE(sheet.model()->headerData(Column::settlement, Qt::Horizontal).toString(), text("posting.settlement"));
        // The column holds only the buttons, so its header is empty.
        QCOMPARE(sheet.model()->headerData(Column::post, Qt::Horizontal).toString(), QString());

        QCOMPARE(cell(sheet, 0, Column::description), QStringLiteral("Hyra kontor"));
        QCOMPARE(cell(sheet, 0, Column::settlement), text("bookkeeping.out"));
        QCOMPARE(cell(sheet, 1, Column::settlement), text("bookkeeping.in"));
        QCOMPARE(cell(sheet, 0, Column::frequency), text("recurring.frequency.quarterly"));
        QCOMPARE(cell(sheet, 0, Column::date), QStringLiteral("15 mars 2026"));
        QCOMPARE(cell(sheet, 0, Column::amount), QStringLiteral("4\u00A0500,00\u00A0kr"));
        // Due: the due text in orange; otherwise the next date, also for an inactive past one.
        QCOMPARE(cell(sheet, 0, Column::status), text("recurring.due"));
        QCOMPARE(sheet.model()->index(0, Column::status).data(Qt::ForegroundRole).value<QColor>(), Style::orange());
        QCOMPARE(cell(sheet, 1, Column::status), L10n::format("recurring.next", {QStringLiteral("1 februari 2026")}));
        QCOMPARE(cell(sheet, 2, Column::status), L10n::format("recurring.next", {QStringLiteral("16 mars 2026")}));

        // The button follows whether the template is active, not whether it is due: later can be
        // posted a day early, while the paused one cannot be posted at all.
        QVERIFY(sheet.postButton(0)->isEnabled());
        QVERIFY(!sheet.postButton(1)->isEnabled());
        QVERIFY(sheet.postButton(2)->isEnabled());
        QCOMPARE(sheet.postButton(0)->text(), text("recurring.post"));
        // The visible text is the same on all the buttons, so the description is added to the
        // accessible name to tell them apart.
        QCOMPARE(sheet.postButton(0)->accessibleName(), text("recurring.post") + QStringLiteral(" Hyra kontor"));
        saveScreenshot(&sheet, "RecurringTemplatesSheet");

        // A disabled button reports no click, so the callback stays silent. The click on row 2
        // then hands over exactly that row's template.
        QTest::mouseClick(sheet.postButton(1), Qt::LeftButton);
        QVERIFY(posted.isEmpty());
        QTest::mouseClick(sheet.postButton(2), Qt::LeftButton);
        QCOMPARE(ids(posted), QStringList{"later"});
    }

    // Steps one sheet through its states. An empty list shows the empty view only when nothing is
    // being loaded; during a load the table stays, so the user is not told there are no templates
    // too early.
    void emptyLoadingAndErrorStates() {
        // Loading with nothing yet: the (empty) table and the indicator, not the empty view.
        RecurringTemplatesSheet sheet({}, today, true, std::nullopt, {});
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QVERIFY(sheet.table()->isVisible());
        QVERIFY(!sheet.emptyView()->isVisible());
        QVERIFY(sheet.progressIndicator()->isVisible());
        QVERIFY(!sheet.errorLabel()->isVisible());

        // An error with an empty list: the message above the empty view.
        sheet.setLoading(false);
        // The message does not replace the content: the label and the empty view are visible
        // together.
        sheet.setError(QStringLiteral("Ingen kontakt med servern."));
        QVERIFY(!sheet.progressIndicator()->isVisible());
        QVERIFY(sheet.emptyView()->isVisible());
        auto* empty = qobject_cast<EmptyState*>(sheet.emptyView());
        QVERIFY(empty);
        QCOMPARE(empty->title(), text("recurring.empty"));
        QCOMPARE(empty->symbol(), QStringLiteral("arrow.triangle.2.circlepath"));
        QVERIFY(sheet.errorLabel()->isVisible());
        QCOMPARE(sheet.errorLabel()->text(), QStringLiteral("Ingen kontakt med servern."));
        // Both positions are mapped to the sheet first, as y() of widgets with different parents
        // cannot be compared directly.
        QVERIFY(sheet.errorLabel()->mapTo(&sheet, QPoint()).y() < sheet.emptyView()->mapTo(&sheet, QPoint()).y());
        saveScreenshot(&sheet, "RecurringTemplatesSheet-error");

        // Templates arriving while open show up, sorted.
        sheet.setTemplates({makeTemplate("b", "B", "2026-05-01"), makeTemplate("a", "A", "2026-03-01")});
        QVERIFY(sheet.table()->isVisible());
        QCOMPARE(ids(sheet.model()->templates()), (QStringList{"a", "b"}));
        // The buttons are made for rows that arrive later as well, not just for those given to the
        // constructor.
        QVERIFY(sheet.postButton(1));
    }

    // The close button and Escape both dismiss the sheet. It lives on the stack and is opened
    // twice, so dismissing it must only hide it and not delete it.
    void closeAndEscapeDismiss() {
        RecurringTemplatesSheet sheet({makeTemplate("a", "A", "2026-03-01")}, today, false, std::nullopt, {});
        sheet.open();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QCOMPARE(sheet.closeButton()->text(), text("common.close"));
        QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
        QVERIFY(!sheet.isVisible());
        // Closing counts as a rejection, so code that looks at the result sees no difference from
        // a cancelled dialog.
        QCOMPARE(sheet.result(), int(QDialog::Rejected));
        sheet.open();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QTest::keyClick(&sheet, Qt::Key_Escape);
        QVERIFY(!sheet.isVisible());
    }

    // Covers which parts of a link are there. The name is the supplier or else the file name; the
    // details hold the date, the amount or both, with the middle dot only between two parts.
    void receiptLinkBadge_data() {
        QTest::addColumn<std::optional<QString>>("supplier");
        QTest::addColumn<std::optional<QString>>("date");
        QTest::addColumn<std::optional<double>>("amount");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("details");
        QTest::newRow("supplier, date and amount")
            << std::optional<QString>("Kontorsvaruhuset AB") << std::optional<QString>("2026-03-05")
            << std::optional<double>(249.5) << "Kontorsvaruhuset AB"
            << QStringLiteral("5 mars 2026 \u00B7 249,50\u00A0kr");
        // An amount of 0.0 is still an amount and is shown as 0,00 kr; only an empty optional
        // leaves it out.
        QTest::newRow("no supplier: the file name, the amount alone")
            << std::optional<QString>() << std::optional<QString>() << std::optional<double>(0.0) << "kvitto.pdf"
            << QStringLiteral("0,00\u00A0kr");
        QTest::newRow("date alone") << std::optional<QString>("Acme AB") << std::optional<QString>("2026-12-01")
                                    << std::optional<double>() << "Acme AB" << QStringLiteral("1 december 2026");
        QTest::newRow("neither: empty details") << std::optional<QString>() << std::optional<QString>()
                                                << std::optional<double>() << "kvitto.pdf" << QString();
    }
    void receiptLinkBadge() {
        QFETCH(std::optional<QString>, supplier);
        QFETCH(std::optional<QString>, date);
        QFETCH(std::optional<double>, amount);
        QFETCH(QString, name);
        QFETCH(QString, details);
        // The file name is set for every row of data, so the badge has something to fall back on
        // when the supplier is missing.
        ReceiptLink link;
        link.receiptID = QStringLiteral("r-1");
        link.transactionID = QStringLiteral("t-1");
        link.fileName = QStringLiteral("kvitto.pdf");
        link.supplierName = supplier;
        link.receiptDate = date;
        link.grossAmount = amount;
        ReceiptLinkBadge badge(link);
        QCOMPARE(badge.nameLabel()->text(), name);
        QCOMPARE(badge.detailsLabel()->text(), details);
        // The accessible name uses the name that is shown, and so falls back to the file name in
        // the same cases.
        QCOMPARE(badge.accessibleName(), text("posting.receipt.linked") + QStringLiteral(": ") + name);
        // The screenshot is taken for the one row with all parts filled in. Wrapping the tag in a
        // QByteArray compares the characters, where two plain C strings would be compared by
        // address.
        if (QTest::currentDataTag() == QByteArray("supplier, date and amount")) {
            badge.show();
            saveScreenshot(&badge, "ReceiptLinkBadge");
        }
    }
};

QTEST_MAIN(RecurringTemplatesSheetTest)
#include "tst_RecurringTemplatesSheet.moc"
