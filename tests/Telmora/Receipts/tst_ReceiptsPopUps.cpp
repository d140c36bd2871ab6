// Every pop-up and sheet of the receipts screen opens inside its window, on a desktop screen
// larger than the window with the window away from the screen's corner, as on a laptop or a
// desktop. Offscreen's own screen is smaller than these windows, which would hide the fault.
#include "Telmora/Receipts/DocumentPreviewSheet.h"
#include "Telmora/Receipts/ReceiptsView.h"
#include "Telmora/Shell/Appearance.h"

#include "support/FakeReceiptRepository.h"
#include "support/ReceiptDocuments.h"
#include "support/Screenshots.h"
#include "support/ShellFakes.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A chart with as many expense accounts as a new business's has.
class ChartBusinesses final : public BusinessProviding {
public:
    QCoro::Task<Business> currentBusiness() override { co_return testBusiness(QStringLiteral("b-1")); }
    QCoro::Task<QList<Account>> accounts() override {
        QList<Account> accounts;
        // Gives the numbers 4010, 4040 and so on up to 4010 + 30 * 33 = 5000. They are all expense
        // accounts, so all 34 are offered for a receipt of money out and make the category list
        // long.
        for (int i = 0; i < 34; ++i) {
            Account account;
            account.id = QStringLiteral("a-%1").arg(i);
            account.accountNumber = QString::number(4010 + 30 * i);
            account.name = QStringLiteral("Kostnad för verksamheten %1").arg(i);
            account.accountType = AccountType::expense;
            accounts << account;
        }
        co_return accounts;
    }
    QCoro::Task<QList<VatProfile>> vatProfiles() override { co_return {}; }
    // There is no co_return or co_await here, so this is a plain function: the error is thrown at
    // the call itself and not when the task is awaited.
    QCoro::Task<Business> updateBusiness(QString, JSONValue::Object) override { throw TelmoraError::accessDenied(); }
};

// About 50 ms in ten rounds. The short waits let timers and window events come through as well as
// the queued tasks, which a pop-up needs to be placed and sized.
void settle() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

// Pop-ups, sheets and dialogs are windows of their own, so they are found among the top-level
// widgets whatever class they have. The first visible one besides the host is returned, or null if
// there is none; a pop-up left open by an earlier row could be mistaken for the one wanted.
QWidget* shownPopUp(const QWidget* window) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != window && top->isVisible()) return top;
    return nullptr;
}

} // namespace

class ReceiptsPopUpsTest : public QObject {
    Q_OBJECT

private slots:
    void popUpsOpenInsideTheWindow_data() {
        QTest::addColumn<QString>("popUp");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QRect>("window");
        // Two windows times five pop-ups make ten rows, named like "calendar 1280x800". Both
        // windows fit on the 2560x1600 screen: the larger one ends at 300 + 1600 = 1900 across and
        // 250 + 1000 = 1250 down.
        for (const QRect& window : {QRect(400, 300, 1280, 800), QRect(300, 250, 1600, 1000)})
            for (const auto& [popUp, mimeType] :
                 {std::pair{"category list", "application/pdf"}, {"calendar", "application/pdf"},
                  {"preview of a long PDF", "application/pdf"}, {"preview of a long image", "image/png"},
                  {"deletion question", "application/pdf"}})
                QTest::addRow("%s %dx%d", popUp, window.width(), window.height())
                    << QString::fromLatin1(popUp) << QString::fromLatin1(mimeType) << window;
    }
    void popUpsOpenInsideTheWindow() {
        QFETCH(QString, popUp);
        QFETCH(QString, mimeType);
        QFETCH(QRect, window);
        auto repository = std::make_shared<FakeReceiptRepository>();
        Receipt receipt = makeReadyReceipt(QStringLiteral("r-1"));
        receipt.mimeType = mimeType;
        repository->rows = {receipt};
        ReceiptsViewModel model(repository, std::make_shared<ChartBusinesses>());
        // A long till roll: one narrow page 60 cm tall, or a photo of one.
        const QPageSize tillRoll(QSizeF(80, 600), QPageSize::Millimeter);
        // Both documents are far taller than they are wide, so a sheet that took its size from its
        // content would reach outside the window.
        const QByteArray document = mimeType == QLatin1String("image/png") ? receiptPNG(800, 5000)
                                                                         : receiptPDF(tillRoll, QStringLiteral("Kvitto"));
        ReceiptsView::Services services;
        services.userID = [] { return std::optional<QString>(QStringLiteral("u-1")); };
        services.download = [document](QUrl) -> QCoro::Task<QByteArray> { co_return document; };

        // Declared after the model, so it is destroyed first and takes the view, its child, with
        // it before the model the view refers to.
        QWidget host;
        host.setGeometry(window);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new ReceiptsView(model, services);
        layout->addWidget(view);
        view->setBusiness(testBusiness(QStringLiteral("b-1")));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        settle();
        // Selecting the row opens the receipt, and the settling after it lets the file's link be
        // signed before the preview needs it.
        view->list()->setCurrentRow(0);
        settle();

        if (popUp == QLatin1String("category list")) {
            model.beginEditing();
            settle();
            auto* category = view->findChild<QComboBox*>();
            QVERIFY(category);
            // The 34 accounts plus one entry that stands for no category. The count shows that the
            // long list has loaded before its pop-up is measured.
            QCOMPARE(category->count(), 35);
            category->showPopup();
        } else if (popUp == QLatin1String("calendar")) {
            model.beginEditing();
            settle();
            auto* date = view->findChild<QDateEdit*>();
            QVERIFY(date);
            // Six pixels from the right edge and halfway down is on the field's drop-down arrow; a
            // click on the date text would not open the calendar.
            QTest::mouseClick(date, Qt::LeftButton, {}, QPoint(date->width() - 6, date->height() / 2));
        } else if (popUp == QLatin1String("deletion question")) {
            // Asked through the model; the view answers by opening its question, as it does for
            // the delete button.
            model.requestDelete(receipt);
        } else {
            view->previewButton()->click();
            settle();
            QVERIFY(view->previewSheet());
            QTest::qWait(200); // the PDF view lays out its pages asynchronously
        }
        settle();
        QWidget* shown = shownPopUp(&host);
        QVERIFY2(shown, qPrintable(popUp));
        saveScreenshot(shown, QStringLiteral("receipts-popup-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        const QRect frame = shown->frameGeometry();
        // Both rectangles are in screen coordinates and include the window frames, so contains()
        // fails if the pop-up sticks out on even one side. The message gives both places and
        // sizes.
        QVERIFY2(host.frameGeometry().contains(frame),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5, the window at %6,%7 %8x%9")
                                .arg(QString::fromLatin1(shown->metaObject()->className()))
                                .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                                .arg(host.frameGeometry().x()).arg(host.frameGeometry().y())
                                .arg(host.frameGeometry().width()).arg(host.frameGeometry().height())));
        // Closed so that the next row's search finds its own pop-up and not this one.
        shown->close();
        settle();
    }
};

// A 2560x1600 desktop in place of offscreen's 800x600 screen, and the application's own style.
int main(int argc, char** argv) {
    QTemporaryDir folder;
    QFile configuration(folder.filePath(QStringLiteral("screens.json")));
    if (!configuration.open(QIODevice::WriteOnly)) return 1;
    configuration.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 2560, "height": 1600}]})");
    // Closed before the application starts, so the whole configuration is on disk when the
    // platform plugin reads it.
    configuration.close();
    // Has to come before QApplication is constructed, because the platform plugin is chosen and
    // set up there. The temporary folder is declared first and stays until main returns.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + configuration.fileName().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setStyle(Appearance::style());
    ReceiptsPopUpsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ReceiptsPopUps.moc"
