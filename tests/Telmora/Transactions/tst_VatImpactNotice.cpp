/*
 * Tests the box that shows how edited lines change the VAT and asks the user to acknowledge it.
 * Two tests drive the box directly, through setImpact and setAcknowledged. The last one binds it
 * and a VoucherEditorView to the same NewTransactionViewModel: typing in the editor changes the
 * model's lines, the notice shows the resulting impact, and its check box decides whether the
 * voucher can be posted.
 */
#include "Telmora/Transactions/VatImpactNotice.h"
#include "Telmora/Transactions/VoucherEditorView.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"
#include "TelmoraCore/Transactions/PostingPreviewMode.h"
#include "TelmoraCore/Transactions/PreviewRepositories.h"

#include "support/AwaitTask.h"
#include "support/Screenshots.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include "support/TransactionFakes.h"

#include <QtTest>

namespace {

QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }
QString kr(double value) { return Money::formatCurrency(value, QStringLiteral("SEK")); }

QStringList shown(const QList<QLabel*>& labels) {
    QStringList out;
    for (const QLabel* label : labels)
        out << label->text();
    return out;
}

} // namespace

class VatImpactNoticeTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs the slot without the _data suffix once for each row added here.
    void showsTheReasonsAndTheAmount_data() {
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<double>("vatAmount");
        QTest::newRow("two reasons") << QStringList{"Momsbeloppet ändras från 25,00 till 20,00 kr.",
                                                    "Ruta 48 påverkas."}
                                     << 20.0;
        // Without reasons the list of labels must be empty, yet the amount is still shown.
        QTest::newRow("no reasons") << QStringList{} << 1234.5;
    }
    void showsTheReasonsAndTheAmount() {
        QFETCH(QStringList, reasons);
        QFETCH(double, vatAmount);
        VatImpactNotice notice;
        // `changed` is the caller's business; the box shows what it is given either way.
        notice.setImpact(VatImpactChange{false, reasons, vatAmount});
        QCOMPARE(notice.titleLabel()->text(), text("posting.vatImpact.title"));
        QCOMPARE(shown(notice.reasonLabels()), reasons);
        QCOMPARE(notice.totalTitleLabel()->text(), text("posting.vatImpact.total"));
        QCOMPARE(notice.totalLabel()->text(), kr(vatAmount));
        QCOMPARE(notice.acknowledgeToggle()->text(), text("posting.vatImpact.acknowledge"));
        QCOMPARE(notice.acknowledgeToggle()->accessibleName(), text("posting.vatImpact.acknowledge"));
        QCOMPARE(notice.hintLabel()->text(), text("posting.vatImpact.hint"));

        // A new impact replaces the lines rather than adding to them.
        notice.setImpact(VatImpactChange{true, {"En annan orsak."}, 5});
        QCOMPARE(shown(notice.reasonLabels()), QStringList{"En annan orsak."});
        // Searching the notice's descendants shows that the label sits inside the box and is not
        // just returned by reasonLabels().
        QCOMPARE(notice.findChildren<QLabel*>().contains(notice.reasonLabels().first()), true);
        QCOMPARE(notice.totalLabel()->text(), kr(5));
    }

    void checkBoxReportsAndFollowsItsInput() {
        VatImpactNotice notice;
        notice.show();
        // The spy is attached before the first setAcknowledged, so the count of zero covers that
        // call.
        QSignalSpy edited(&notice, &VatImpactNotice::acknowledgedEdited);
        notice.setAcknowledged(true);
        QVERIFY(notice.acknowledged());
        QCOMPARE(edited.count(), 0); // the caller's own value is not echoed back
        // The box is checked at this point, so one click unchecks it and the signal carries false.
        QTest::mouseClick(notice.acknowledgeToggle(), Qt::LeftButton);
        QCOMPARE(edited.count(), 1);
        QCOMPARE(edited.at(0).at(0).toBool(), false);
        notice.setAcknowledged(false);
        QVERIFY(!notice.acknowledged());
    }

    // Edited lines that move VAT onto the cost account: the notice follows the view model.
    void boundToTheViewModel() {
        // The fixed clock keeps the prepared posting independent of the day the test runs.
        NewTransactionViewModel vm(std::make_shared<ReadOnlyBookkeepingRepository>(),
                                   std::make_shared<PreviewBusinessRepository>(), nullptr, nullptr,
                                   clockAt(QDateTime(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC)), QTimeZone("Europe/Stockholm"));
        vm.setCategoryID(QString("software"));
        vm.refreshProfileChoice();
        vm.setAmountText("125");
        awaitTask(vm.prepare(sampleBusiness()));
        vm.beginEditingLines();

        // The layout makes step the parent of both widgets, so they are deleted with it. Since
        // step is declared after vm, it is destroyed first and the bound widgets never outlive the
        // view model.
        QWidget step;
        auto* layout = new QVBoxLayout(&step);
        auto* editor = new VoucherEditorView;
        auto* notice = new VatImpactNotice;
        layout->addWidget(editor);
        layout->addWidget(notice);
        editor->bind(vm);
        notice->bind(vm);
        step.resize(680, 640);
        step.show();
        QVERIFY(notice->reasonLabels().isEmpty());

        // Rows are looked up by account, so the test does not depend on their order in the
        // posting.
        int vatRow = -1, costRow = -1;
        for (int i = 0; i < vm.editableLines().size(); ++i) {
            if (vm.editableLines()[i].accountID == std::optional<QString>("preview-2641")) vatRow = i;
            if (vm.editableLines()[i].accountID == std::optional<QString>("preview-5420")) costRow = i;
        }
        QVERIFY(vatRow >= 0 && costRow >= 0);
        // With the old amount selected, the typed digits replace it. VAT becomes 20 and cost 105,
        // still 125 together, so the debit total is unchanged and only the split has moved.
        editor->debitField(vatRow)->selectAll();
        QTest::keyClicks(editor->debitField(vatRow), "20");
        editor->debitField(costRow)->selectAll();
        QTest::keyClicks(editor->debitField(costRow), "105");

        const std::optional<VatImpactChange> impact = vm.vatImpact();
        QVERIFY(impact && impact->changed && !impact->reasons.isEmpty());
        QCOMPARE(shown(notice->reasonLabels()), impact->reasons);
        QCOMPARE(notice->totalLabel()->text(), kr(impact->vatAmount));
        // The missing acknowledgement is what holds posting back here: the click below changes no
        // amount, and canPost turns true.
        QVERIFY(!vm.canPost());

        QTest::mouseClick(notice->acknowledgeToggle(), Qt::LeftButton);
        QVERIFY(vm.acknowledgesVatImpact());
        QVERIFY(vm.canPost());
        saveScreenshot(&step, "VatImpactNotice");

        // This time the view model changes first and the check box has to follow, the reverse of
        // the click above.
        vm.setAcknowledgesVatImpact(false);
        QVERIFY(!notice->acknowledged());
        vm.discardLineEdits();
        QVERIFY(notice->reasonLabels().isEmpty());
    }
};

QTEST_MAIN(VatImpactNoticeTest)
#include "tst_VatImpactNotice.moc"
