// telmora-test: backend
// The receipts screen over the real composition root and the local backend: a picked file is
// uploaded into the owner's folder, its form saved, the receipt booked by the server into a
// balanced voucher, its stored file previewed, and a second receipt deleted with its file.
#include "Telmora/Receipts/DocumentPreviewSheet.h"
#include "Telmora/Receipts/ReceiptsView.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "TelmoraCore/Backend/SecretStore.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Receipts/ReceiptsViewModel.h"
#include "TelmoraCore/Shell/Downloads.h"

#include "support/AwaitTask.h"
#include "support/ReceiptDocuments.h"
#include "support/Screenshots.h"
#include "support/SignedInEnvironment.h"
#include "support/TestBackend.h"
#include "support/WidgetDriving.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Milliseconds allowed for each wait on the server. A wait ends as soon as its condition holds, so
// the large value costs time only when a step fails.
constexpr int backendTimeout = 20000;

QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }

// Returns the full path of the new file. The QFile is local, so its destructor flushes and closes
// it before the caller uses the path. A failure to open stops the program through qFatal, because
// QVERIFY returns without a value and cannot be used in a function that returns one.
QString writeFile(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes) {
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(name));
    file.write(bytes);
    return file.fileName();
}

// A hand-written document: catalog 1 leads to page tree 2, which leads to page 3, a single page of
// 200 by 200 points. Save as later compares its download with these same bytes.
const QByteArray pdfBytes("%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                          "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                          "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj\n"
                          "trailer << /Root 1 0 R >>\n%%EOF\n");

} // namespace

// The slots run in the order they are declared and share one backend, one owner and the rows left
// behind. The first test leaves one booked receipt, and the next ones wait for a non-empty list or
// count exactly one row, so moving a test or running it alone changes what it finds.
class ReceiptsBackendTest : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    // Declared after the backend and so destroyed before it: the environment goes while the server
    // it was signed in to still exists.
    std::unique_ptr<AppEnvironment> m_environment;
    QString m_businessID, m_userID;
    QTemporaryDir m_folder;
    QString m_picked;

    // Makes a new view over the environment's one receipts model, so the model's state carries
    // over from test to test while the widgets do not. The download goes to the real server; the
    // picker is replaced, since a file dialog would wait for a person.
    std::unique_ptr<ReceiptsView> showScreen() {
        ReceiptsView::Services services;
        services.userID = m_environment->userIDProvider();
        const QUrl backend = m_environment->backendURL();
        // The URL is captured by value because the view keeps this function after showScreen() has
        // returned and its locals are gone.
        services.download = [backend](QUrl url) { return Downloads::downloadData(std::move(url), backend); };
        services.pickFile = [this](QWidget*) {
            return ReceiptFiles::ImportResult{{QUrl::fromLocalFile(m_picked)}, false};
        };
        auto view = std::make_unique<ReceiptsView>(m_environment->receipts(), std::move(services));
        view->setBusiness(m_environment->model().business());
        view->resize(1000, 680);
        view->show();
        return view;
    }

    // Uploads a picked file and waits until it is the draft being edited.
    Receipt uploadDraft(ReceiptsView& view, const QString& name, const QByteArray& bytes) {
        ReceiptsViewModel& model = m_environment->receipts();
        // The row count before the click. An earlier test may have left rows behind, so the upload
        // is recognised by one row more than this and not by a fixed number.
        const int shown = view.list()->count();
        m_picked = writeFile(m_folder, name, bytes);
        click(view.uploadButton());
        // Both conditions are needed: the new row in the list, and the model editing it, which is
        // the state the callers fill in or cancel. qWaitFor keeps the event loop turning, without
        // which the upload could not proceed.
        if (!QTest::qWaitFor([&] { return view.list()->count() == shown + 1 && model.isEditingDraft(); },
                             backendTimeout))
            qFatal("the upload of %s did not finish", qPrintable(name));
        // Returned as a copy, so the id and storage path can still be used in queries after the
        // receipt has left the model.
        return *model.selectedReceipt();
    }

    // Answers the deletion question by the button's role, so it works whatever the button's text.
    // It returns once the button is clicked; the deletion itself goes on in the event loop, and
    // the callers wait for its result.
    static void confirmDeletion(ReceiptsView& view) {
        click(view.deleteButton());
        QMessageBox* box = view.deletionDialog();
        if (!box) qFatal("deleting asked nothing");
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
    }

    // Gives the first column of the first row. The business id is bound as $1, so the query has to
    // filter on it, which also keeps other businesses' rows out of the counts.
    QString scalar(const QString& sql) const { return m_backend->exec(sql, {m_businessID}).value(0).value(0); }

private slots:
    // Runs once, before the first test. The optional is filled here so that the backend starts
    // with the test run and not with the object's construction. signInNewOwner fills in owner,
    // which is why the ids are read only afterwards.
    void initTestCase() {
        m_backend.emplace();
        BackendSql::Owner owner;
        m_environment = signInNewOwner(*m_backend, QStringLiteral("receipts-screen"), owner);
        m_businessID = owner.businessID;
        m_userID = owner.userID;
    }

    // Takes a new owner from the empty list to a booked receipt and its preview. The booked
    // receipt stays in the database and is the row the following tests start from.
    void uploadFillInAndBook() {
        auto view = showScreen();
        ReceiptsViewModel& model = m_environment->receipts();
        QTRY_COMPARE_WITH_TIMEOUT(view->listContent(), ReceiptsView::ListContent::empty, backendTimeout);
        // The categories are waited for separately from the list, since the category picker has
        // nothing to choose until they have arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!model.categories().isEmpty(), backendTimeout);

        m_picked = writeFile(m_folder, QStringLiteral("Kvitto lunch.pdf"), pdfBytes);
        click(view->uploadButton());
        QTRY_COMPARE_WITH_TIMEOUT(view->infoLine()->text(), text("receipts.uploaded"), backendTimeout);
        // The uploaded message does not mean that the file's link is ready, so the link gets a
        // wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(model.previewURL().has_value(), backendTimeout);
        QCOMPARE(view->list()->count(), 1);
        const Receipt uploaded = *model.selectedReceipt();
        QVERIFY(uploaded.storagePath.startsWith(m_userID + "/receipts/"));
        // The join counts a stored object only if a receipt row of this business names the same
        // path. A missing file, a missing row or two differing paths would all give 0.
        QCOMPARE(scalar("select count(*) from storage.objects o join kvitton k on k.storage_path = o.name "
                        "where k.business_id = $1"),
                 QStringLiteral("1"));

        // The blanks around the name are there on purpose: after saving, the field is expected to
        // hold the trimmed name.
        typeInto(view->supplierField(), QStringLiteral("  Kontorsvaror AB "));
        typeInto(view->grossField(), QStringLiteral("125"));
        // Button 0 is the 25 % rate. A gross amount of 125 then splits into 125 / 1.25 = 100 net
        // and 25 VAT, the amounts expected on the voucher further down.
        click(qobject_cast<QPushButton*>(view->vatRateGroup()->button(0)));
        // The picker's entries are chosen by account id, and ids differ from one database to the
        // next, so the id is looked up by the account number.
        const QString office = scalar("select id from accounts where business_id = $1 and account_number = '6110'");
        choose(view->categoryField(), office);
        view->dateField()->setDate(QDate(2026, 3, 15));
        click(view->saveButton());
        QTRY_COMPARE_WITH_TIMEOUT(view->infoLine()->text(), text("common.save") + QString::fromUtf8(" ✓"),
                                  backendTimeout);
        QCOMPARE(view->supplierField()->text(), QStringLiteral("Kontorsvaror AB"));

        QVERIFY(view->bookButton()->isEnabled());
        click(view->bookButton());
        QTRY_COMPARE_WITH_TIMEOUT(view->infoLine()->text(), text("receipts.booked.message"), backendTimeout);
        QCOMPARE(view->headerStatus()->text(), text("receipts.status.booked"));
        QVERIFY(!view->editButton()->isVisible());
        // Joins the voucher's lines into one string of account:debit/credit in line order, so
        // accounts, sides, amounts and order are checked at once. Net 100.00 and VAT 25.00 are
        // debits, the gross 125.00 is the credit, and the two sides are equal.
        QCOMPARE(scalar("select string_agg(a.account_number || ':' || l.debit || '/' || l.credit, ' ' "
                        "order by l.line_no) from kvitton k join voucher_lines l on l.voucher_id = k.voucher_id "
                        "join accounts a on a.id = l.account_id where k.business_id = $1"),
                 QStringLiteral("6110:100.00/0.00 2641:25.00/0.00 1930:0.00/125.00"));
        saveScreenshot(view.get(), "ReceiptsView-backend");

        // The stored file, through its signed link only.
        click(view->previewButton());
        QVERIFY(view->previewSheet());
        // Waits only for the progress state to end and compares the content afterwards. A preview
        // that fails is then reported at once with its actual state, not after the full timeout.
        QTRY_VERIFY_WITH_TIMEOUT(view->previewSheet()->content() != DocumentPreviewSheet::Content::progress,
                                 backendTimeout);
        QCOMPARE(view->previewSheet()->content(), DocumentPreviewSheet::Content::pdf);
        view->previewSheet()->closeButton()->click();
    }

    // Runs saveReceiptAs directly, with its own downloader and saver, against the real server. The
    // first download is given a link that has really expired, so the second signing is set off by
    // the server's own refusal.
    void saveAsSignsAnExpiredLinkAgain() {
        auto view = showScreen();
        ReceiptsViewModel& model = m_environment->receipts();
        QTRY_COMPARE_WITH_TIMEOUT(view->listContent(), ReceiptsView::ListContent::list, backendTimeout);
        view->list()->setCurrentRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(model.previewURL().has_value(), backendTimeout);
        const Receipt receipt = *model.selectedReceipt();

        // A link that has run out by the time Save as uses it.
        const auto signedShort = awaitTask(
            m_environment->storage().signedURL(AttachmentRules::bucket, receipt.storagePath, 1));
        QVERIFY(signedShort.value);
        const QUrl expired = *signedShort.value;
        // The link was signed for one second; waiting 2.1 seconds leaves more than a second of
        // margin before it is used.
        QTest::qWait(2100);

        const QUrl backend = m_environment->backendURL();
        QList<QUrl> asked;
        QList<std::optional<QString>> failures;
        const ReceiptFiles::Downloader download = [&](QUrl url) -> QCoro::Task<QByteArray> {
            // The first download uses the expired link whatever URL it was handed; later ones use
            // the URL they were given, which shows whether a new link was signed.
            const QUrl used = asked.isEmpty() ? expired : url;
            asked << used;
            try {
                co_return co_await Downloads::downloadData(used, backend);
            } catch (const TelmoraError& error) {
                failures << error.message();
                // Thrown on after being noted, because saveReceiptAs has to see the failure itself
                // in order to sign again.
                throw;
            }
        };
        std::optional<QByteArray> written;
        // Takes the place of the save dialog: it keeps the bytes and reports success without
        // asking where to put them.
        const ReceiptFiles::Saver save = [&](const QByteArray& data, const QString&) {
            written = data;
            return SaveOutcome::saved;
        };
        awaitTask(ReceiptFiles::saveReceiptAs(receipt, &model, download, save));
        QCOMPARE(asked.size(), 2);
        QCOMPARE(failures.size(), 1); // the expired link was refused by the server
        QVERIFY(asked.at(1) != expired);
        QVERIFY(written);
        QCOMPARE(*written, pdfBytes);
        QCOMPARE(model.infoMessage(), std::optional<QString>(text("receipts.savedAs")));
    }

    // Starts from the one booked receipt. The upload makes two rows, and the deletion brings the
    // list back to one.
    void aDraftGoesWithItsFile() {
        auto view = showScreen();
        QTRY_COMPARE_WITH_TIMEOUT(view->listContent(), ReceiptsView::ListContent::list, backendTimeout);
        QCOMPARE(view->list()->count(), 1);
        const Receipt photo = uploadDraft(*view, QStringLiteral("foto.png"), receiptPNG(40, 20));
        // An upload leaves the form in editing, so editing is cancelled before the deletion is
        // asked for.
        click(view->cancelButton());
        confirmDeletion(*view);
        QTRY_COMPARE_WITH_TIMEOUT(view->list()->count(), 1, backendTimeout);
        // The row leaving the list says nothing about storage, so the file is looked up by the
        // path kept from before the deletion.
        QCOMPARE(m_backend->exec("select count(*) from storage.objects where name = $1", {photo.storagePath})
                     .value(0)
                     .value(0),
                 QStringLiteral("0"));
        QCOMPARE(scalar("select count(*) from kvitton where business_id = $1"), QStringLiteral("1"));
    }

    // Booked from another window while this list still shows it as a draft: the deletion is
    // refused with a clear message, and the receipt keeps its row and its file.
    void aReceiptBookedElsewhereIsNotDeletedFromAStaleList() {
        auto view = showScreen();
        QTRY_COMPARE_WITH_TIMEOUT(view->listContent(), ReceiptsView::ListContent::list, backendTimeout);
        const Receipt stale = uploadDraft(*view, QStringLiteral("Kvitto taxi.pdf"), pdfBytes);
        click(view->cancelButton());

        // Fills in straight in the database what booking needs, past the model, so the open list
        // goes on showing a draft without these values. The amounts agree with each other: 100 net
        // plus 25 VAT is 125 gross.
        m_backend->exec("update kvitton set receipt_date = '2026-03-20', direction = 'money_out', gross_amount = 125, "
                        "net_amount = 100, vat_amount = 25, vat_rate = 0.25, category_id = (select id::text from "
                        "accounts where business_id = $1 and account_number = '6110') where id = $2",
                        {m_businessID, stale.id});
        // Booked through the server's function as the owner, so the status and the voucher come
        // about as in a real booking and not by setting the column by hand.
        BackendSql::execAs(*m_backend, m_userID,
                           BackendSql::functionCall("book_receipt", {{"_receipt_id", JSONValue::string(stale.id)}}));

        confirmDeletion(*view);
        QTRY_COMPARE_WITH_TIMEOUT(view->errorLine()->text(), text("receipts.deleteNotDraft"), backendTimeout);
        saveScreenshot(view.get(), "ReceiptsView-staleDeletion");
        // Both the row and the file are checked. A deletion that took the file away before the
        // server refused the row would leave a booked receipt without its document.
        QCOMPARE(m_backend->exec("select status from kvitton where id = $1", {stale.id}).value(0).value(0),
                 QStringLiteral("booked"));
        QCOMPARE(m_backend->exec("select count(*) from storage.objects where name = $1", {stale.storagePath})
                     .value(0).value(0),
                 QStringLiteral("1"));
    }

    // A receipt dated in a closed fiscal year: the screen shows the server's refusal as written.
    void bookingIntoAClosedYearShowsTheRefusal() {
        // Closes 2025 for this business, and the row stays in the database for the tests after
        // this one. The earlier bookings are dated in March 2026, outside the closed range.
        m_backend->exec("insert into fiscal_years (business_id, year_start, year_end, closed_at) "
                        "values ($1, '2025-01-01', '2025-12-31', now())",
                        {m_businessID});
        auto view = showScreen();
        QTRY_COMPARE_WITH_TIMEOUT(view->listContent(), ReceiptsView::ListContent::list, backendTimeout);
        const Receipt draft = uploadDraft(*view, QStringLiteral("Kvitto december.pdf"), pdfBytes);
        typeInto(view->grossField(), QStringLiteral("125"));
        click(qobject_cast<QPushButton*>(view->vatRateGroup()->button(0)));
        choose(view->categoryField(), scalar("select id from accounts where business_id = $1 and account_number = '6110'"));
        // A day inside the closed year. Saving the draft with this date still succeeds and the
        // book button is enabled; only the booking is refused.
        view->dateField()->setDate(QDate(2025, 12, 30));
        click(view->saveButton());
        QTRY_COMPARE_WITH_TIMEOUT(view->infoLine()->text(), text("common.save") + QString::fromUtf8(" ✓"),
                                  backendTimeout);
        QVERIFY(view->bookButton()->isEnabled());
        click(view->bookButton());
        // Written out here and not looked up through L10n, because the sentence comes from the
        // server and has to reach the screen unchanged.
        QTRY_COMPARE_WITH_TIMEOUT(view->errorLine()->text(),
                                  QStringLiteral("Räkenskapsåret 2025 är stängt för bokföring. "
                                                 "Välj ett datum i ett öppet räkenskapsår."),
                                  backendTimeout);
        QCOMPARE(m_backend->exec("select status from kvitton where id = $1", {draft.id}).value(0).value(0),
                 QStringLiteral("draft"));
    }

    // Comes last because it ends the session the other tests work in. Nothing is waited for after
    // signOut(), so the list and the selection have to be empty by the time its task has finished.
    void signingOutForgetsTheReceipts() {
        QVERIFY(awaitTask(m_environment->model().signOut()).ok());
        QVERIFY(m_environment->receipts().loadedReceipts().isEmpty());
        QVERIFY(!m_environment->receipts().selectedID());
    }
};

QTEST_MAIN(ReceiptsBackendTest)
#include "tst_ReceiptsBackend.moc"
