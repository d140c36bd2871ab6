/*
 * Drives the receipts screen over a fake repository and fake file services, checking what the
 * widgets show and which calls reach the repository. Before each test a new repository, model and
 * view are built and three receipts put in place: one ready to book, one booked and one unfinished
 * draft. A test changes those rows first and then shows the view with a business, which loads
 * them. Clicks start asynchronous work, so settle() has to run before its result is compared. The
 * fake services read the fixture's fields when they are called, so a test can change their outcome
 * between two clicks. File names, file reading and the preview sheet are also tested without the
 * view.
 */
#include "Telmora/Receipts/DocumentPreviewSheet.h"
#include "Telmora/Receipts/ReceiptFiles.h"
#include "Telmora/Receipts/ReceiptsView.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Backend/URLComponents.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"
#include "TelmoraCore/Transactions/PostingPreviewMode.h"

#include "support/AwaitTask.h"
#include "support/FakeReceiptRepository.h"
#include "support/ReceiptDocuments.h"
#include "support/Screenshots.h"
#include "support/ShellFakes.h"
#include "support/TransactionFakes.h"
#include "support/WidgetDriving.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPdfDocument>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }

// Lets queued work (the fire-and-forget tasks the screen starts) run.
void settle() {
    // Several rounds, because a task that finishes may queue the next one. No time is waited, so
    // this is enough for fakes that answer at once but not for work that depends on a timer; such
    // places use QTRY_ or qWait.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

} // namespace

// Test data columns are kept in QVariant, which needs to know the type; the tables for suggested
// names and declared file types have columns of it.
Q_DECLARE_METATYPE(std::optional<QString>)

class ReceiptsViewTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeReceiptRepository> m_repository;
    // Counts how often the accounts are loaded, which shows when the screen fetches its
    // categories.
    std::shared_ptr<CountingBusinesses> m_businesses;
    std::unique_ptr<ReceiptsViewModel> m_model;
    // Holds a reference to the model, so it is declared after it and goes before it.
    std::unique_ptr<ReceiptsView> m_view;
    // The URLs asked for, in order. A URL is noted before any failure is thrown, so refused
    // downloads count as well.
    QList<QUrl> m_downloads;
    QByteArray m_served;
    // While set, each download fails with this error. It is looked at before m_expiredDownloads,
    // so the countdown does not move as long as it is set.
    std::optional<TelmoraError> m_downloadFailure;
    int m_expiredDownloads = 0; // downloads still to be refused as an expired link
    // What the next pick returns: the chosen files, and whether the importer itself failed. No
    // files and false is a picker that was closed without a choice.
    ReceiptFiles::ImportResult m_picked;
    // The data and suggested name of each save, noted even when the outcome is cancelled or
    // failed.
    QList<QPair<QByteArray, QString>> m_saved;
    SaveOutcome m_saveOutcome = SaveOutcome::saved;

    // The functions capture this and not the values, so the view built in init() follows what a
    // test sets later. The preview sheet test takes its download function from here too.
    ReceiptsView::Services services() {
        ReceiptsView::Services s;
        s.userID = [] { return std::optional<QString>("u-1"); };
        s.download = [this](QUrl url) -> QCoro::Task<QByteArray> {
            m_downloads << url;
            if (m_downloadFailure) throw *m_downloadFailure;
            if (m_expiredDownloads > 0) {
                --m_expiredDownloads;
                // The form in which a storage server refuses an expired link. Save as answers this
                // one by signing a new link, as saveAsSignsAnExpiredLinkAgainOnce checks.
                throw TelmoraError::server(400, QStringLiteral("The signature is invalid or has expired"));
            }
            co_return QByteArray(m_served);
        };
        s.pickFile = [this](QWidget*) { return m_picked; };
        s.saveData = [this](const QByteArray& data, const QString& name, QWidget*) {
            m_saved << qMakePair(data, name);
            return m_saveOutcome;
        };
        return s;
    }

    // The receipts are loaded here, once a business is set, so changes to the repository's rows
    // have to be made before the call. The fixed size keeps layout and screenshots the same from
    // run to run.
    void showWithBusiness() {
        m_view->setBusiness(testBusiness(QStringLiteral("b-1")));
        m_view->resize(1000, 680);
        m_view->show();
        settle();
    }

    // Finds the row by the receipt id stored under Qt::UserRole; an id that is not in the list
    // leaves the selection alone. This member hides the free function of the same name, which is
    // why the tests write ::choose for a combo box.
    void choose(const QString& id) {
        for (int i = 0; i < m_view->list()->count(); ++i)
            if (m_view->list()->item(i)->data(Qt::UserRole).toString() == id) m_view->list()->setCurrentRow(i);
        settle();
    }

    QString rowText(int row, const char* name) {
        QWidget* widget = m_view->list()->itemWidget(m_view->list()->item(row));
        auto* label = widget ? widget->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        return label ? label->text() : QStringLiteral("<none>");
    }

private slots:
    // Runs before each test, and for a data-driven test before each of its rows. The view is built
    // first and the receipts are added after it, which works because nothing is loaded until a
    // business is set.
    void init() {
        m_repository = std::make_shared<FakeReceiptRepository>();
        m_businesses = std::make_shared<CountingBusinesses>();
        m_model = std::make_unique<ReceiptsViewModel>(m_repository, m_businesses);
        m_view = std::make_unique<ReceiptsView>(*m_model, services());
        m_downloads.clear();
        m_served = receiptPDF();
        m_downloadFailure.reset();
        m_expiredDownloads = 0;
        m_picked = {};
        m_saved.clear();
        m_saveOutcome = SaveOutcome::saved;
        Receipt photo = makeDraftReceipt("r-3", QString());
        photo.fileName = "IMG_0001.JPG";
        photo.mimeType = "image/webp";
        photo.status = "pending"; // an unknown status reads as a draft
        Receipt booked = makeReadyReceipt("r-2");
        booked.status = "booked";
        m_repository->rows = {makeReadyReceipt("r-1"), booked, photo};
    }
    void cleanup() {
        // The view goes first because it refers to the model; the other way round it would for a
        // moment point to a destroyed one.
        m_view.reset();
        m_model.reset();
    }

    // Without a business there is nothing to load, so the list is shown with no rows. The empty
    // state is not used here, since that would claim there are no receipts before anyone has
    // looked.
    void withoutABusinessNothingLoads() {
        m_view->show();
        settle();
        QVERIFY(m_repository->calls.isEmpty());
        QCOMPARE(m_view->listContent(), ReceiptsView::ListContent::list);
        QCOMPARE(m_view->list()->count(), 0);
        QCOMPARE(m_view->detailContent(), ReceiptsView::DetailContent::prompt);
        QVERIFY(m_view->splitter()->widget(0)->minimumWidth() == 280);
        QVERIFY(m_view->splitter()->widget(1)->minimumWidth() == 460);
    }

    void listOverlays() {
        // Holds the repository's answers back until releaseAll(), which makes the progress state
        // last long enough to be checked.
        m_repository->gate.holdCalls = true;
        m_repository->rows.clear();
        showWithBusiness();
        QCOMPARE(m_view->listContent(), ReceiptsView::ListContent::progress);
        m_repository->gate.releaseAll();
        settle();
        QCOMPARE(m_view->listContent(), ReceiptsView::ListContent::empty);
        // The cast gives null if the overlay is some other widget, so this also checks that the
        // progress sign has been replaced.
        auto* empty = qobject_cast<EmptyState*>(m_view->listOverlay());
        QVERIFY(empty);
        QCOMPARE(empty->title(), text("receipts.empty"));
        QCOMPARE(empty->message(), std::optional<QString>(text("receipts.emptyHint")));
        QCOMPARE(m_businesses->accountLoads, 1); // categories after the list
    }

    // Row 2 shows the gaps of an unfinished draft. Its missing amount leaves out the label
    // altogether, its missing date reads as a dash, and its missing supplier is replaced by the
    // file name.
    void rowsShowTitleAmountDateAndStatus() {
        showWithBusiness();
        QCOMPARE(m_view->listContent(), ReceiptsView::ListContent::list);
        QCOMPARE(m_view->list()->count(), 3);
        QCOMPARE(rowText(0, "rowTitle"), QStringLiteral("Kontorsvaror AB"));
        QCOMPARE(rowText(0, "rowAmount"), Money::formatCurrency(125, "SEK"));
        QCOMPARE(rowText(0, "rowDate"), TelmoraDate::displayString(QStringLiteral("2026-03-15")));
        QCOMPARE(rowText(1, "rowStatus"), text("receipts.status.booked"));
        QCOMPARE(rowText(2, "rowTitle"), QStringLiteral("IMG_0001.JPG"));
        QCOMPARE(rowText(2, "rowAmount"), QStringLiteral("<none>"));
        QCOMPARE(rowText(2, "rowDate"), QStringLiteral("\u2014"));
        QCOMPARE(rowText(2, "rowStatus"), text("receipts.status.draft"));
        saveScreenshot(m_view.get(), "receipts-list");
    }

    // Selecting a receipt signs its link once and shows it read-only, with Edit and Book in view
    // and Save hidden until editing begins.
    void choosingARowOpensItWithItsLink() {
        showWithBusiness();
        choose("r-1");
        QCOMPARE(m_repository->calls.count("sign r-1"), 1);
        QCOMPARE(m_view->detailContent(), ReceiptsView::DetailContent::receipt);
        QCOMPARE(m_view->headerTitle()->text(), QStringLiteral("Kontorsvaror AB"));
        // The symbol's name is kept as a property on the widget, so the icon can be checked
        // without comparing pixels.
        QCOMPARE(m_view->fileSymbol()->property("symbol").toString(), QStringLiteral("doc.richtext"));
        QVERIFY(m_view->dateItem()->isVisibleTo(m_view.get()));
        QVERIFY(!m_view->supplierField()->isEnabled());
        QVERIFY(m_view->saveAsButton()->isEnabled());
        QVERIFY(m_view->editButton()->isVisible() && m_view->bookButton()->isVisible());
        QVERIFY(!m_view->saveButton()->isVisible());
        // Choosing the same row again does nothing.
        choose("r-1");
        // Qt reports a change of current row only when the row differs, so the count of signed
        // links stays at one.
        QCOMPARE(m_repository->calls.count("sign r-1"), 1);

        choose("r-3");
        QCOMPARE(m_view->headerTitle()->text(), QStringLiteral("IMG_0001.JPG"));
        QCOMPARE(m_view->fileSymbol()->property("symbol").toString(), QStringLiteral("photo"));
        QVERIFY(!m_view->dateItem()->isVisibleTo(m_view.get()));
        QVERIFY(m_view->editButton()->isVisible()); // unknown status: a draft
        QCOMPARE(m_view->headerStatus()->text(), text("receipts.status.draft"));
    }

    void theFormEditsTheDraft() {
        showWithBusiness();
        choose("r-3");
        QStringList segments;
        // The buttons' ids follow this order, and the tests choose a rate by id: 0 is 25 %, 1 is
        // 12 %.
        for (QAbstractButton* button : m_view->vatRateGroup()->buttons()) segments << button->text();
        QCOMPARE(segments, (QStringList{"25 %", "12 %", "6 %", "0 %"}));
        QCOMPARE(m_view->dateField()->text(), text("receipts.noDate")); // no date yet, and none shown
        // A QDateEdit holds some date at all times, so a missing one has to be shown by its text.
        // The draft must stay empty as well, or saving would write a date nobody chose.
        QCOMPARE(m_model->draft()->receiptDate, QString());

        click(m_view->editButton());
        QVERIFY(m_view->supplierField()->isEnabled());
        QVERIFY(m_view->saveButton()->isVisible() && m_view->cancelButton()->isVisible());
        QVERIFY(!m_view->bookButton()->isVisible());
        typeInto(m_view->supplierField(), "Kontorsvaror AB");
        typeInto(m_view->grossField(), "100");
        click(qobject_cast<QPushButton*>(m_view->vatRateGroup()->button(1)));
        // At 12 %, a gross amount of 100 gives 100 / 1.12 = 89.2857, rounded to 89.29 net, and 100
        // - 89.29 = 10.71 VAT. The two rounded parts still add up to the gross amount.
        QCOMPARE(m_view->netValue()->text(), Money::formatCurrency(89.29, "SEK"));
        QCOMPARE(m_view->vatValue()->text(), Money::formatCurrency(10.71, "SEK"));
        ::choose(m_view->categoryField(), m_model->categories().first().id);
        QCOMPARE(m_model->draft()->categoryID, std::optional<QString>(m_model->categories().first().id));
        m_view->dateField()->setDate(QDate(2026, 3, 20));
        QCOMPARE(m_model->draft()->receiptDate, QStringLiteral("2026-03-20"));
        saveScreenshot(m_view.get(), "receipts-editing");

        // The shortcut is sent to a field inside the form, where the owner would be typing, and
        // has to save just as the button does.
        QTest::keyClick(m_view->supplierField(), Qt::Key_S, Qt::ControlModifier);
        settle();
        QCOMPARE(m_repository->calls.count("update r-3"), 1);
        QCOMPARE(m_repository->lastFields.value("supplier_name"), JSONValue::string("Kontorsvaror AB"));
        // A successful save also ends editing, so the fields are locked again.
        QVERIFY(!m_view->supplierField()->isEnabled());
        QCOMPARE(m_view->infoLine()->text(), text("common.save") + QString::fromUtf8(" ✓"));
        QVERIFY(m_view->infoLine()->isVisibleTo(m_view.get()));
        // Not editing: Ctrl+S saves nothing.
        QTest::keyClick(m_view->supplierField(), Qt::Key_S, Qt::ControlModifier);
        settle();
        QCOMPARE(m_repository->calls.count("update r-3"), 1);
    }

    // Money in offers the income accounts, money out the expense accounts: the picker follows
    // the direction the owner clicks, and a fresh receipt opens at 25 %.
    void theCategoryPickerFollowsTheDirection() {
        showWithBusiness();
        choose("r-3");
        // Id 0 is the 25 % button, already checked though nobody has clicked a rate.
        QCOMPARE(m_view->vatRateGroup()->checkedId(), 0);
        click(m_view->editButton());
        // Collects the account types behind the entries offered. It starts at 1 because entry 0 is
        // no category, finds each id in the sample chart and drops repeats, so a picker with
        // expense accounts only gives exactly one word. An id missing from the chart would add
        // nothing.
        const auto offeredTypes = [this] {
            QStringList types;
            for (int i = 1; i < m_view->categoryField()->count(); ++i)
                for (const Account& account : PostingPreviewMode::accounts())
                    if (account.id == m_view->categoryField()->itemData(i).toString()) types << toRaw(account.accountType);
            types.removeDuplicates();
            return types;
        };
        QCOMPARE(offeredTypes(), QStringList{"expense"});
        // In the direction group, button 1 is money in and button 0 is money out.
        click(qobject_cast<QPushButton*>(m_view->directionGroup()->button(1)));
        QCOMPARE(m_model->draft()->direction, MoneyDirection::moneyIn);
        QCOMPARE(m_view->categoryField()->count(), m_model->categories().size() + 1);
        QCOMPARE(offeredTypes(), QStringList{"income"});
        ::choose(m_view->categoryField(), m_model->categories().first().id);
        QCOMPARE(m_model->draft()->categoryID, std::optional<QString>(m_model->categories().first().id));
        saveScreenshot(m_view.get(), "receipts-money-in");
        click(qobject_cast<QPushButton*>(m_view->directionGroup()->button(0)));
        QCOMPARE(offeredTypes(), QStringList{"expense"});
        // The income account chosen above is not among the expense accounts, so after switching
        // back the picker has to stand on the entry for no category.
        QCOMPARE(m_view->categoryField()->currentIndex(), 0);
    }

    // Today is the hard case: a date field reports a change only when its date differs, so if a
    // field without a date quietly held today, choosing today would go unnoticed. Yesterday is the
    // ordinary case beside it.
    void todayCanBeChosenForADraftWithoutADate_data() {
        QTest::addColumn<int>("daysFromToday");
        QTest::newRow("today") << 0;
        QTest::newRow("yesterday") << -1;
    }
    void todayCanBeChosenForADraftWithoutADate() {
        QFETCH(int, daysFromToday);
        // Taken away before the list is loaded, so r-1 lacks only its date and is otherwise ready
        // to book.
        m_repository->rows[0].receiptDate.reset();
        showWithBusiness();
        choose("r-1");
        QVERIFY(!m_view->bookButton()->isEnabled()); // no date: not ready
        QCOMPARE(m_view->dateField()->text(), text("receipts.noDate"));
        click(m_view->editButton());
        const QDate day = QDate::currentDate().addDays(daysFromToday);
        // What picking a day in the calendar does.
        m_view->dateField()->setDate(day);
        QCOMPARE(m_model->draft()->receiptDate, TelmoraDate::string(day));
        // With the date set nothing blocks the booking any more, which shows that the date was the
        // one thing missing.
        QCOMPARE(m_model->bookingBlocker(), std::nullopt);
        // The calendar of a dateless draft opens on today's month.
        choose("r-3");
        click(m_view->editButton());
        QDateEdit* field = m_view->dateField();
        // The click lands on the drop-down arrow at the right edge, the part that opens the
        // calendar.
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 6, field->height() / 2));
        QTRY_VERIFY(field->calendarWidget()->isVisible());
        QCOMPARE(field->calendarWidget()->monthShown(), QDate::currentDate().month());
        QCOMPARE(field->calendarWidget()->yearShown(), QDate::currentDate().year());
        // The calendar sits inside a pop-up window, and it is that window which has to be closed;
        // left open it would go on taking the mouse.
        field->calendarWidget()->window()->close();
    }

    // A draft that is not ready has its Book button disabled, with the reason as its tooltip.
    // value() throws if there is no reason, so a draft wrongly counted as ready fails here too.
    void bookIsBlockedUntilReady() {
        showWithBusiness();
        choose("r-3");
        QVERIFY(!m_view->bookButton()->isEnabled());
        QCOMPARE(m_view->bookButton()->toolTip(), m_model->bookingBlocker().value());
        choose("r-1");
        QVERIFY(m_view->bookButton()->isEnabled());
        QCOMPARE(m_view->bookButton()->toolTip(), text("receipts.booking"));
        click(m_view->bookButton());
        settle();
        QCOMPARE(m_repository->calls.count("book r-1"), 1);
        QCOMPARE(m_view->infoLine()->text(), text("receipts.booked.message"));
        // Booking takes away the actions that change the receipt. Preview and Save as stay, since
        // they only read the file.
        QVERIFY(!m_view->bookButton()->isVisible() && !m_view->editButton()->isVisible());
        QVERIFY(m_view->bookedNote()->isVisibleTo(m_view.get()));
        QVERIFY(m_view->previewButton()->isVisible() && m_view->saveAsButton()->isVisible());
        saveScreenshot(m_view.get(), "receipts-booked");
    }

    void theDeleteButtonIsWrittenInRed() {
        showWithBusiness();
        choose("r-1");
        QCOMPARE(m_view->deleteButton()->palette().color(QPalette::ButtonText), Style::red());
        saveScreenshot(m_view.get(), "receipts-draft");
    }

    // Goes through both answers: confirming deletes exactly one receipt and closes its detail,
    // while turning the question down makes no call to the repository.
    void deletionAsksFirst() {
        // Set before loading, because the question is expected to name the file.
        m_repository->rows[0].fileName = "kvitto.pdf";
        showWithBusiness();
        choose("r-1");
        click(m_view->deleteButton());
        QMessageBox* box = m_view->deletionDialog();
        QVERIFY(box);
        QCOMPARE(box->informativeText(), "kvitto.pdf \u2014 " + text("receipts.delete.message"));
        QPushButton* confirm = nullptr;
        // The button is found by its role, so its text can be checked separately below.
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::DestructiveRole) confirm = qobject_cast<QPushButton*>(button);
        QVERIFY(confirm);
        QCOMPARE(confirm->text(), text("receipts.delete.confirm"));
        confirm->click();
        settle();
        QCOMPARE(m_repository->calls.count("delete r-1"), 1);
        QCOMPARE(m_view->list()->count(), 2);
        QCOMPARE(m_view->detailContent(), ReceiptsView::DetailContent::prompt);

        choose("r-3");
        click(m_view->deleteButton());
        m_view->deletionDialog()->reject();
        settle();
        // The request has to be cleared as well as the dialog closed; otherwise the model would
        // still be waiting for an answer about r-3.
        QVERIFY(!m_model->pendingDeletion());
        QCOMPARE(m_repository->calls.count("delete r-3"), 0);
    }

    // What the owner or the file wrote shows as written, in the list, the detail and the
    // delete question: "<s>Hyra</s>" is not struck through, and a link in a file name is no link.
    void userTextIsShownAsWritten() {
        const QString marked = QStringLiteral("<s>Hyra</s>");
        const QString fileName = QStringLiteral("<a href=\"https://example.com/\">kvitto</a>.pdf");
        // A QLabel left on its default text format takes strings like these for rich text and
        // would draw the tags as formatting, so labels that show user text have to be set to plain
        // text.
        m_repository->rows[0].supplierName = marked;
        m_repository->rows[0].description = marked;
        m_repository->rows[0].fileName = fileName;
        showWithBusiness();
        choose("r-1");
        QVERIFY(labelsShowing(m_view.get(), marked) >= 2); // the row and the detail's title
        QCOMPARE(labelsShowing(m_view.get(), fileName), 1);
        // Lists the labels that would read their text as markup; an empty list means there are
        // none in the whole view.
        QCOMPARE(labelsReadAsMarkup(m_view.get()), QStringList());
        saveScreenshot(m_view.get(), "receipts-user-text-as-written");

        click(m_view->deleteButton());
        QMessageBox* box = m_view->deletionDialog();
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(labelsShowing(box, fileName), 1);
        QCOMPARE(labelsReadAsMarkup(box), QStringList());
        saveScreenshot(box, "receipts-delete-question-as-written");
        box->reject();
        settle();
    }

    // Clicks Save as through its outcomes in turn on one receipt: saved, cancelled, failed while
    // writing, and refused while downloading. The order matters, since each check also looks at
    // what the step before it left on the screen.
    void saveAsOffersTheSupplierName() {
        showWithBusiness();
        choose("r-1");
        click(m_view->saveAsButton());
        settle();
        QCOMPARE(m_downloads.size(), 1);
        QCOMPARE(m_saved.size(), 1);
        QCOMPARE(m_saved.first().second, QStringLiteral("Kontorsvaror AB.pdf"));
        QCOMPARE(m_view->infoLine()->text(), text("receipts.savedAs"));

        // The message from the first save is cleared so that the check after cancelling sees only
        // what the second click did.
        m_model->clearMessages();
        m_saveOutcome = SaveOutcome::cancelled;
        click(m_view->saveAsButton());
        settle();
        QVERIFY(!m_model->infoMessage()); // cancelled: nothing shown

        // A failed write says so, and the earlier "saved" goes.
        m_saveOutcome = SaveOutcome::saved;
        click(m_view->saveAsButton());
        settle();
        QCOMPARE(m_view->infoLine()->text(), text("receipts.savedAs"));
        m_saveOutcome = SaveOutcome::failed;
        click(m_view->saveAsButton());
        settle();
        QCOMPARE(m_model->errorMessage(), std::optional<QString>(text("receipts.saveFailed")));
        // Without this check an old success message could stand beside the new error.
        QVERIFY(!m_model->infoMessage());
        m_saveOutcome = SaveOutcome::saved;

        // A refusal that is not about an expired link is shown in the error's own words, unlike
        // the general save message used when a newly signed link is refused as well.
        m_downloadFailure = TelmoraError::accessDenied();
        click(m_view->saveAsButton());
        settle();
        QCOMPARE(m_model->errorMessage(), std::optional<QString>(TelmoraError::accessDenied().userMessage()));
    }

    // The first column is how many downloads are refused. With 1 the second attempt gets the file;
    // with 5 the second is refused too, and refusals are left over that a further attempt would
    // meet.
    void saveAsSignsAnExpiredLinkAgainOnce_data() {
        QTest::addColumn<int>("expired");
        QTest::addColumn<int>("saved");
        QTest::newRow("expired once") << 1 << 1;
        QTest::newRow("refused again") << 5 << 0;
    }
    void saveAsSignsAnExpiredLinkAgainOnce() {
        QFETCH(int, expired);
        QFETCH(int, saved);
        showWithBusiness();
        choose("r-1");
        QCOMPARE(m_repository->calls.count("sign r-1"), 1);
        m_expiredDownloads = expired;
        click(m_view->saveAsButton());
        settle();
        // One signing came from choosing the receipt and one from the refused download. Both rows
        // expect 2, so a link refused again does not start a third round.
        QCOMPARE(m_repository->calls.count("sign r-1"), 2);
        QCOMPARE(m_downloads.size(), 2);
        QCOMPARE(m_saved.size(), saved);
        if (saved)
            QCOMPARE(m_model->infoMessage(), std::optional<QString>(text("receipts.savedAs")));
        else
            QCOMPARE(m_model->errorMessage(), std::optional<QString>(text("receipts.saveFailed")));
    }

    void saveAsWaitsForTheLink() {
        showWithBusiness();
        // Held only after the list has loaded, so that the call kept waiting is the signing of the
        // link. Save as needs that link to begin, while the preview can be opened without it.
        m_repository->gate.holdCalls = true;
        choose("r-1");
        QVERIFY(!m_view->saveAsButton()->isEnabled());
        QVERIFY(m_view->previewButton()->isEnabled());
        m_repository->gate.releaseAll();
        settle();
        QVERIFY(m_view->saveAsButton()->isEnabled());
    }

    // Cleaning "../../etc/AB" takes out the separators, leaving "....etcAB", and then the leading
    // dots, leaving "etcAB". A supplier that is missing, empty or blank falls back to the stored
    // file name, but one like "/../", which has characters and loses them all, becomes "kvitto".
    void suggestedName_data() {
        QTest::addColumn<std::optional<QString>>("supplier");
        QTest::addColumn<QString>("name");
        QTest::newRow("supplier") << std::optional<QString>("Kontorsvaror AB") << "Kontorsvaror AB.jpg";
        QTest::newRow("dots inside stay") << std::optional<QString>("A.B. Handel") << "A.B. Handel.jpg";
        QTest::newRow("empty supplier") << std::optional<QString>("") << "IMG_0001.JPG";
        QTest::newRow("no supplier") << std::optional<QString>() << "IMG_0001.JPG";
        QTest::newRow("folder separators") << std::optional<QString>("../../etc/AB") << "etcAB.jpg";
        QTest::newRow("backslashes") << std::optional<QString>("..\\..\\Bar AB") << "Bar AB.jpg";
        QTest::newRow("leading dots") << std::optional<QString>("...Dold AB") << "Dold AB.jpg";
        // The NUL is added as a QChar because a C string literal would end at it. The last of the
        // removed characters, U+0085, is a control character outside ASCII, so a check for codes
        // below 32 would miss it.
        QTest::newRow("NUL and control characters")
            << std::optional<QString>(QString("Kaf") + QChar(0) + QString("e\n\t\u0085AB")) << "KafeAB.jpg";
        QTest::newRow("nothing left") << std::optional<QString>("/../") << "kvitto.jpg";
        QTest::newRow("blank supplier") << std::optional<QString>("  ") << "IMG_0001.JPG";
    }
    void suggestedName() {
        QFETCH(std::optional<QString>, supplier);
        QFETCH(QString, name);
        Receipt receipt = makeDraftReceipt("r");
        receipt.fileName = "IMG_0001.JPG";
        receipt.supplierName = supplier;
        QCOMPARE(ReceiptFiles::suggestedName(receipt), name);
    }

    // Follows one view through a good upload, a failed import, a failure on the server and a
    // failure with nothing selected. Upload errors have a row of their own, so they do not
    // overwrite what the detail says about the open receipt.
    void importReadsThePickedFile() {
        QTemporaryDir folder;
        const QString path = folder.filePath("Kvitto lunch.pdf");
        // One document for both sides: each one drawn carries its own creation time.
        const QByteArray bytes = receiptPDF();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed so that all the bytes are on disk before the screen opens the same path.
        file.close();
        showWithBusiness();
        m_picked = {{QUrl::fromLocalFile(path)}, false};
        click(m_view->uploadButton());
        settle();
        // The fake's log entry holds the business, the user and the file name, so this checks all
        // three arguments at once.
        QCOMPARE(m_repository->calls.count("upload b-1 u-1 Kvitto lunch.pdf"), 1);
        QCOMPARE(m_repository->lastData, bytes);
        QCOMPARE(m_model->selectedID(), std::optional<QString>("new"));
        QCOMPARE(m_view->detailContent(), ReceiptsView::DetailContent::receipt);
        // A newly uploaded receipt opens in editing, without a click on Edit.
        QVERIFY(m_view->supplierField()->isEnabled());
        QCOMPARE(m_view->infoLine()->text(), text("receipts.uploaded"));
        QVERIFY(m_view->uploadButton()->isEnabled());

        QVERIFY(!m_view->uploadErrorRow()->isVisible());

        // The importer failing shows the upload failure with the upload, while the receipt the
        // last upload opened stays as it is, without its success mark; no file picked shows nothing.
        m_picked = {{}, true};
        click(m_view->uploadButton());
        settle();
        QCOMPARE(m_model->uploadError(), std::optional<QString>(text("receipts.uploadFailed")));
        QVERIFY(m_view->uploadErrorRow()->isVisible());
        QCOMPARE(m_view->uploadErrorLine()->text(), text("receipts.uploadFailed"));
        QCOMPARE(m_view->detailContent(), ReceiptsView::DetailContent::receipt);
        QVERIFY(!m_view->errorLine()->isVisible());
        QVERIFY(!m_view->infoLine()->isVisible());
        saveScreenshot(m_view.get(), QStringLiteral("Receipts-uploadFailed"));

        // A failure on the server, likewise.
        m_repository->failures.failNext(TelmoraError::network());
        // The file itself is fine this time. The repository was told to fail its next call, and
        // that call is the upload.
        m_picked = {{QUrl::fromLocalFile(path)}, false};
        click(m_view->uploadButton());
        settle();
        QCOMPARE(m_view->uploadErrorLine()->text(), text("error.network"));
        QCOMPARE(m_model->selectedID(), std::optional<QString>("new"));
        QVERIFY(!m_view->errorLine()->isVisible());
        QVERIFY(!m_view->infoLine()->isVisible());

        // With nothing selected it shows there too, and the detail keeps its prompt.
        m_model->clearSelection();
        m_picked = {{}, true};
        click(m_view->uploadButton());
        settle();
        QVERIFY(m_view->uploadErrorRow()->isVisible());
        QCOMPARE(m_view->detailContent(), ReceiptsView::DetailContent::prompt);
    }

    // The limit is 20 * 1024 * 1024 = 20971520 bytes and is itself allowed; one byte more is
    // refused. An empty file is read without an error here. The declared type follows the file
    // name's extension and is missing when there is none or it is unknown.
    void readReceiptFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");
        QTest::addColumn<std::optional<QString>>("declared");
        QTest::newRow("exactly the limit") << "stor.pdf" << qint64(20971520) << "" << std::optional<QString>("application/pdf");
        QTest::newRow("one byte over") << "stor.pdf" << qint64(20971521)
                                       << errorText(TelmoraError::fileTooLarge(20971520)) << std::optional<QString>();
        QTest::newRow("empty") << "tom.png" << qint64(0) << "" << std::optional<QString>("image/png");
        QTest::newRow("short, no extension") << "scan" << qint64(10) << "" << std::optional<QString>();
        QTest::newRow("unknown extension") << "bild.zzq" << qint64(10) << "" << std::optional<QString>();
    }
    void readReceiptFile() {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, error);
        QFETCH(std::optional<QString>, declared);
        QTemporaryDir folder;
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Gives the file its size without building 20 MB of data in the test.
        QVERIFY(file.resize(size));
        file.close();
        try {
            const auto [candidate, bytes] =
                ReceiptFiles::readReceiptFile(QUrl::fromLocalFile(folder.filePath(name)), "u-1/receipts");
            // Reached only if nothing was thrown, so a row that expects an error fails here and
            // does not pass unnoticed.
            QVERIFY2(error.isEmpty(), "read a file over the limit");
            QCOMPARE(candidate.size, size);
            QCOMPARE(bytes.size(), size);
            // Only the start of the file is kept as its header: 1024 bytes of a large file, all 10
            // of a 10-byte file and none of an empty one.
            QCOMPARE(candidate.header.size(), std::min<qint64>(size, 1024));
            QCOMPARE(candidate.fileName, name);
            QCOMPARE(candidate.prefix, QStringLiteral("u-1/receipts"));
            QCOMPARE(candidate.declaredType, declared);
        } catch (const TelmoraError& e) {
            // A row that expects success has an empty text here, so an unexpected error fails the
            // comparison and shows its words.
            QCOMPARE(errorText(e), error);
        }
        // A file that does not exist has to give the unreadable error. The function returns an
        // empty string if nothing is thrown, which then fails the comparison.
        QCOMPARE(errorText(TelmoraError::fileUnreadable()),
                 [&] {
                     try {
                         ReceiptFiles::readReceiptFile(QUrl::fromLocalFile(folder.filePath("missing.pdf")), "p");
                     } catch (const TelmoraError& e) {
                         return errorText(e);
                     }
                     return QString();
                 }());
    }

    // One byte over the limit, picked through the screen. The size is checked before the
    // repository is called, so its log holds no upload.
    void aTooLargePickShowsTheLimitAndUploadsNothing() {
        QTemporaryDir folder;
        QFile file(folder.filePath("stor.pdf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(20971521));
        file.close();
        showWithBusiness();
        m_picked = {{QUrl::fromLocalFile(folder.filePath("stor.pdf"))}, false};
        click(m_view->uploadButton());
        settle();
        QCOMPARE(m_model->uploadError(), std::optional<QString>(TelmoraError::fileTooLarge(20971520).userMessage()));
        QCOMPARE(m_view->uploadErrorLine()->text(), TelmoraError::fileTooLarge(20971520).userMessage());
        QVERIFY(!m_repository->calls.join(",").contains("upload"));
    }

    // Each row gives the link, the declared type, the bytes and the kind of failure, with the
    // content and message expected from them. The content is stored as an int, which a data column
    // takes without the enum being registered.
    void previewSheet_data() {
        QTest::addColumn<bool>("withURL");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QByteArray>("bytes");
        // How the download fails: "" not at all, "refused", or a backend that does not answer:
        // "stopped here" (another port on this machine), "own stopped" (this build's own) or
        // "database lost" (this build's own answers without its database).
        QTest::addColumn<QString>("fails");
        QTest::addColumn<int>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("pdf") << true << "application/pdf" << receiptPDF() << ""
                             << int(DocumentPreviewSheet::Content::pdf) << "";
        QTest::newRow("png") << true << "image/png" << receiptPNG() << ""
                             << int(DocumentPreviewSheet::Content::image) << "";
        // The type is compared with its case: the bytes are a good PDF, but "APPLICATION/PDF" is
        // not recognised and ends as a preview that is unavailable.
        QTest::newRow("pdf typed otherwise") << true << "APPLICATION/PDF" << receiptPDF() << ""
                                             << int(DocumentPreviewSheet::Content::failure)
                                             << text("receipts.previewUnavailable");
        // With no link there is nothing to download, so the message speaks of a missing file and
        // not of a failed preview.
        QTest::newRow("no link") << false << "application/pdf" << QByteArray() << ""
                                 << int(DocumentPreviewSheet::Content::failure) << text("receipts.missingFile");
        QTest::newRow("refused link") << true << "application/pdf" << QByteArray() << "refused"
                                      << int(DocumentPreviewSheet::Content::failure)
                                      << text("receipts.previewUnavailable");
        // The words every other screen has for a backend that does not answer.
        QTest::newRow("backend stopped here") << true << "application/pdf" << QByteArray() << "stopped here"
                                              << int(DocumentPreviewSheet::Content::failure)
                                              << text("error.localServerStopped");
        // The two messages about the build's own backend apply only when its address is on this
        // machine, so the rows are left out for a build set up with a remote one.
        if (URLComponents::isOnThisMachine(TelmoraConfiguration::builtInSupabaseURL())) {
            QTest::newRow("own backend stopped") << true << "application/pdf" << QByteArray() << "own stopped"
                                                 << int(DocumentPreviewSheet::Content::failure)
                                                 << text("error.localBackendStopped");
            QTest::newRow("own database lost") << true << "image/png" << QByteArray() << "database lost"
                                               << int(DocumentPreviewSheet::Content::failure)
                                               << text("error.localDatabaseUnreachable");
        }
    }
    void previewSheet() {
        QFETCH(bool, withURL);
        QFETCH(QString, mime);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fails);
        QFETCH(int, content);
        QFETCH(QString, message);
        m_served = bytes;
        const QUrl own = TelmoraConfiguration::builtInSupabaseURL();
        // Turns the row's word into the error the download throws, with the address it happened
        // at. For "stopped here" the port is 1, or 2 if the build's own address uses 1, so the
        // address cannot be taken for the build's own and the two messages stay apart.
        if (fails == "refused")
            m_downloadFailure = TelmoraError::accessDenied();
        else if (fails == "stopped here")
            m_downloadFailure = TelmoraError::network().at(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(own.port(80) == 1 ? 2 : 1)));
        else if (fails == "own stopped")
            m_downloadFailure = TelmoraError::network().at(own);
        else if (fails == "database lost")
            m_downloadFailure = TelmoraError::server(503, QStringLiteral("database"), QString::fromLatin1(databaseUnreachableHint)).at(own);
        std::optional<QUrl> url;
        if (withURL) url = QUrl("https://project.example/storage/v1/object/sign/x?token=t");
        // Built without the screen, from a link, a type and a download function. Whatever is to be
        // served or thrown has to be set before this line.
        DocumentPreviewSheet sheet(url, mime, services().download);
        sheet.show();
        settle();
        QCOMPARE(int(sheet.content()), content);
        QCOMPARE(sheet.loadError().value_or(QString()), message);
        // A failing download is still tried once and not repeated, and without a link none is
        // tried at all.
        QCOMPARE(m_downloads.size(), withURL ? 1 : 0);
        QVERIFY(sheet.minimumWidth() >= 720 && sheet.minimumHeight() >= 540);
        if (sheet.content() == DocumentPreviewSheet::Content::pdf) {
            QCOMPARE(sheet.pdfView()->document()->pageCount(), 1);
            QTest::qWait(200); // the PDF view paints its pages asynchronously
        }
        if (sheet.content() == DocumentPreviewSheet::Content::image) {
            QCOMPARE(sheet.imageLabel()->pixmap().width(), 900);
            QCOMPARE(sheet.imageLabel()->accessibleName(), text("receipts.preview"));
        }
        saveScreenshot(&sheet, "receipts-preview-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        // Escape has to close the sheet in the failure states as well as with a document on show,
        // since this runs for each row.
        QTest::keyClick(&sheet, Qt::Key_Escape);
        QVERIFY(!sheet.isVisible());
    }

    void previewButtonOpensTheSheet() {
        showWithBusiness();
        choose("r-1");
        click(m_view->previewButton());
        settle();
        QVERIFY(m_view->previewSheet());
        QCOMPARE(m_view->previewSheet()->content(), DocumentPreviewSheet::Content::pdf);
        m_view->previewSheet()->closeButton()->click();
        settle();
        // Closing the sheet has to make the view let go of it too; otherwise previewSheet() would
        // still hand out a sheet that is no longer open.
        QVERIFY(!m_view->previewSheet());
    }
};

QTEST_MAIN(ReceiptsViewTest)
#include "tst_ReceiptsView.moc"
