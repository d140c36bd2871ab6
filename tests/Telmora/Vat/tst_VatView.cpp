/*
 * Tests the VAT screen with fake reports, returns and periods and a clock the test sets. The view
 * draws on a ReportsViewModel that holds the chosen period and the loaded return, and makes a
 * period panel through a function the test supplies. Picking a period goes through the view model
 * to the fake, whose recorded calls show what was asked for, and the answer comes back as boxes
 * and amounts. The view model outlives the view within a test, so that closing and reopening the
 * screen can be tried without losing what is loaded.
 */
#include "Telmora/Vat/VatView.h"

#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Vat/VatPeriodViews.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"

#include "support/AuthTestSupport.h"
#include "support/AwaitTask.h"
#include "support/FakeVatPeriodRepository.h"
#include "support/ReportFakes.h"
#include "support/Screenshots.h"
#include "support/ShellFakes.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }
QString sek(double amount) { return Money::formatCurrency(amount, QStringLiteral("SEK")); }

// Several rounds, because an event handled in one may queue work for the next; the fakes need no
// real waiting time.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Starts from the calculation without any entries, which supplies the boxes, and then sets three
// of them directly. The net goes both into box 49 and into the result's own field, as the screen
// could read either. The amounts are samples and are not meant to add up.
VatReturnResult sampleReturn(double netVat, bool withEU = false) {
    VatReturnResult result = VatReturnMath::calculate("b1", "2026-01-01", "2026-03-31", {}, {});
    for (VatBoxResult& box : result.boxes) {
        if (box.box == "05")
            box.amount = 1000;
        if (box.box == "10")
            box.amount = -250; // a correction: shown with its sign
        if (box.box == "49")
            box.amount = netVat;
    }
    result.netVat = netVat;
    if (withEU)
        result.euSales = {VatReturnResult::EUSale{"EU-TJ", 4000}};
    return result;
}

// The box numbers a section lists, in order.
QStringList boxesOf(QWidget* content, const QString& section) {
    QWidget* block = content->findChild<QWidget*>("vat.section." + section);
    // A marker instead of an empty list, so that a section that is missing is not mistaken for one
    // that lists no boxes.
    if (!block)
        return {"(no section)"};
    QStringList boxes;
    // Looks at the direct children, each of which may be a row. One without a label inside it,
    // such as a title that is itself a label, is passed over; otherwise the first label is taken
    // as the box number.
    for (QWidget* row : block->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const auto labels = row->findChildren<QLabel*>();
        if (!labels.isEmpty())
            boxes.append(labels.first()->text());
    }
    return boxes;
}

} // namespace

class tst_VatView : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeEnvironment> m_fake;
    std::shared_ptr<FakeReports> m_reports;
    std::shared_ptr<FakeVat> m_vat;
    // One clock for the whole run, read by every view model made in init. On 10 March 2026 the
    // current quarter is Q1 2026.
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
    std::shared_ptr<FakeVatPeriodRepository> m_periods;
    std::unique_ptr<ReportsViewModel> m_vm;
    std::unique_ptr<VatView> m_view;
    // Counts the panels made, to tell a kept panel from a rebuilt one that looks the same.
    int m_panelsMade = 0;

    // Makes a new view over the same view model, so what was loaded earlier in the test is still
    // held. The business is set before the view is shown. Calling it again replaces m_view, and a
    // reference from an earlier call is then no longer valid.
    VatView& showView(std::optional<Business> business = testBusiness()) {
        AppModel* model = &m_fake->model();
        std::shared_ptr<FakeVatPeriodRepository> periods = m_periods;
        // The function captures this test and the model by pointer, so both must outlast the view.
        // The repository is captured as a shared pointer and needs no such care.
        m_view = std::make_unique<VatView>(*m_vm, [this, model, periods](const VatPeriodDescriptor& descriptor) {
            ++m_panelsMade;
            return new VatPeriodPanel(*model, [periods] { return periods; }, descriptor);
        });
        m_view->setBusiness(business);
        m_view->resize(900, 900);
        m_view->show();
        settle();
        return *m_view;
    }
    // Changing the index in code does not emit activated, which Qt keeps for a user's choice, so
    // it is emitted by hand. It is sent even when the index stays the same, and the test of
    // picking the current type again relies on that.
    void pick(QComboBox* picker, int index) {
        picker->setCurrentIndex(index);
        emit picker->activated(index);
        settle();
    }

private slots:
    void init() {
        m_fake = std::make_unique<FakeEnvironment>();
        m_fake->startSignedIn();
        // Qt Test uses one object for all the test functions, so the clock is put back in case an
        // earlier one moved it.
        m_clock->set(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
        m_reports = std::make_shared<FakeReports>();
        m_reports->report = sampleReport();
        m_vat = std::make_shared<FakeVat>();
        m_vat->result = sampleReturn(750);
        m_periods = std::make_shared<FakeVatPeriodRepository>();
        m_vm = std::make_unique<ReportsViewModel>(m_reports, m_vat, m_clock);
        m_panelsMade = 0;
    }
    // The view goes before the view model it refers to, and the environment, whose model the
    // panels use, goes last.
    void cleanup() {
        m_view.reset();
        m_vm.reset();
        m_fake.reset();
    }

    void showsTheReturnWithItsPanel() {
        // Holds the answer back before the view is shown, so that the loading state can be seen.
        m_vat->gate.holdCalls = true;
        VatView& view = showView();
        QCOMPARE(view.content(), "progress");
        // The label exists during loading but is hidden, so no amount appears before there is a
        // return.
        QVERIFY(!view.findChild<QLabel*>("vat.netAmount")->isVisible());
        QCOMPARE(m_vat->calls.size(), 1);
        QCOMPARE(m_vat->calls[0].period, (FiscalPeriod{"2026-01-01", "2026-03-31"}));
        m_vat->gate.releaseAll();
        settle();
        QCOMPARE(view.content(), "return");
        QCOMPARE(view.findChild<QLabel*>("vat.direction")->text(), text("vat.payable"));
        QCOMPARE(view.findChild<QLabel*>("vat.netAmount")->text(), sek(750));
        QCOMPARE(view.periodTypePicker()->currentText(), VatPeriodTypes::label(VatPeriodType::quarterly));
        QCOMPARE(view.periodPicker()->currentText(), "Q1 2026");
        QCOMPARE(view.periodPicker()->count(), 4);
        QVERIFY(view.panel());
        QCOMPARE(view.panel()->descriptor(), VatPeriods::descriptor(VatPeriodType::quarterly, 2026, 0));

        QWidget* content = view.contentWidget();
        QCOMPARE(boxesOf(content, "sales"), QStringList{"05"});
        QCOMPARE(boxesOf(content, "output_vat"), QStringList{"10"});
        QCOMPARE(boxesOf(content, "purchases"), QStringList{});   // all zero: title only
        // Box 48 was left at zero by sampleReturn and is listed all the same, unlike the zero
        // boxes under purchases.
        QCOMPARE(boxesOf(content, "input_vat"), QStringList{"48"}); // listed even at zero
        QCOMPARE(boxesOf(content, "net"), QStringList{"49"});
        // Inside the list an amount keeps its sign, whereas the net at the top is shown unsigned
        // with a direction.
        QStringList amounts;
        for (QLabel* amount : content->findChild<QWidget*>("vat.section.output_vat")->findChildren<QLabel*>("vat.amount"))
            amounts.append(amount->text());
        QCOMPARE(amounts, QStringList{sek(-250)});
        QVERIFY(!content->findChild<QWidget*>("vat.euSales"));
        saveScreenshot(&view, "VatView-return");
    }

    void refundAndEUSales() {
        // A net of -1234.5 must come out as a refund of 1234.5.
        m_vat->result = sampleReturn(-1234.5, true);
        VatView& view = showView();
        QCOMPARE(view.findChild<QLabel*>("vat.direction")->text(), text("vat.refund"));
        QCOMPARE(view.findChild<QLabel*>("vat.netAmount")->text(), sek(1234.5));
        QWidget* eu = view.contentWidget()->findChild<QWidget*>("vat.euSales");
        QVERIFY(eu);
        QCOMPARE(eu->findChildren<QLabel*>("vat.amount").value(0)->text(), sek(4000));
    }

    void periodTypeSwitchSelectsTheNewestPeriodOfTheYear() {
        VatView& view = showView();
        // Switching the type selects the newest period of 2026, December, although the clock
        // stands in March.
        pick(view.periodTypePicker(), 0); // monthly
        QCOMPARE(m_vm->vatPeriodType(), VatPeriodType::monthly);
        QCOMPARE(view.periodPicker()->currentText(), "December 2026");
        QCOMPARE(view.periodPicker()->count(), 12);
        QCOMPARE(m_vat->calls.last().period, (FiscalPeriod{"2026-12-01", "2026-12-31"}));
        QCOMPARE(view.panel()->descriptor().label, "December 2026");

        // The newest period comes first, so of twelve months index 11 is January.
        pick(view.periodPicker(), 11); // January
        QCOMPARE(m_vm->vatPeriod().label, "Januari 2026");
        QCOMPARE(m_vat->calls.last().period, (FiscalPeriod{"2026-01-01", "2026-01-31"}));
    }

    // A monthly filer's screen opens on months, on the month that holds today; picking the
    // type already shown (activating the current item) changes nothing and loads nothing.
    void opensOnTheCompanysTypeAndRePickingChangesNothing() {
        Business business = testBusiness();
        business.vatPeriod = "monthly";
        m_clock->set(QDateTime(QDate(2027, 1, 4), QTime(9, 0)));
        // With entries from January 2026 on, the list reaches back past the new year, and December
        // 2026 can be picked in January 2027.
        m_vat->firstDay = "2026-01-01"; // booked since last year
        VatView& view = showView(business);
        QCOMPARE(view.periodTypePicker()->currentText(), VatPeriodTypes::label(VatPeriodType::monthly));
        QCOMPARE(view.periodPicker()->currentText(), "Januari 2027");
        QCOMPARE(m_vat->calls.last().period, (FiscalPeriod{"2027-01-01", "2027-01-31"}));
        pick(view.periodPicker(), view.periodPicker()->findText("December 2026"));
        QCOMPARE(m_vat->calls.last().period, (FiscalPeriod{"2026-12-01", "2026-12-31"}));
        // Taken just before the type is picked again, so an equal count afterwards shows that
        // nothing was loaded.
        const qsizetype calls = m_vat->calls.size();
        pick(view.periodTypePicker(), view.periodTypePicker()->currentIndex());
        QCOMPARE(m_vm->vatPeriodType(), VatPeriodType::monthly);
        QCOMPARE(view.periodPicker()->currentText(), "December 2026");
        QCOMPARE(m_vat->calls.size(), calls);
        QCOMPARE(view.panel()->descriptor().label, "December 2026");
        saveScreenshot(&view, "VatView-monthly-filer");
    }

    void earlierYearsCanBeChosen_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<FiscalPeriod>("loaded");
        // The first number is the position in the type picker, 2 for years; the third is the
        // position in the list offered, so 1 means 2025.
        QTest::newRow("yearly filer reviews last year")
            << 2 << QStringList{"2026", "2025"} << 1 << FiscalPeriod{"2025-01-01", "2025-12-31"};
        // Newest first, the four quarters of 2026 take positions 0 to 3, and position 4 is Q4
        // 2025.
        QTest::newRow("last year's fourth quarter")
            << 1 << QStringList{"Q4 2026", "Q3 2026", "Q2 2026", "Q1 2026", "Q4 2025", "Q3 2025", "Q2 2025", "Q1 2025"}
            << 4 << FiscalPeriod{"2025-10-01", "2025-12-31"};
    }
    void earlierYearsCanBeChosen() {
        QFETCH(int, type);
        QFETCH(QStringList, offered);
        QFETCH(int, chosen);
        QFETCH(FiscalPeriod, loaded);
        Business business = testBusiness();
        // The company's fiscal year is 2025 while the clock is in 2026, so the periods of both
        // years have to be offered.
        business.fiscalYearStart = "2025-01-01";
        business.fiscalYearEnd = "2025-12-31";
        VatView& view = showView(business);
        pick(view.periodTypePicker(), type);
        QStringList shown;
        for (int row = 0; row < view.periodPicker()->count(); ++row)
            shown << view.periodPicker()->itemText(row);
        QCOMPARE(shown, offered);
        pick(view.periodPicker(), chosen);
        QCOMPARE(m_vat->calls.last().period, loaded);
        QCOMPARE(view.periodPicker()->currentText(), offered.at(chosen));
        // The panel must follow the choice too; otherwise the figures of one period would stand
        // beside the closing of another.
        QCOMPARE(view.panel()->descriptor().periodStart, loaded.start);
        saveScreenshot(&view, "VatView-earlier-year");
    }

    void aScreenShownAgainLoadsWhatChanged() {
        showView();
        QCOMPARE(m_vat->calls.size(), 1);
        // Shown again with nothing new: what is held stays.
        showView();
        QCOMPARE(m_vat->calls.size(), 1);
        // A posting made while the screen was away.
        m_view.reset();
        BookkeepingNotifications::shared().postChanged();
        showView();
        QCOMPARE(m_vat->calls.size(), 2);
        // Another business: its own return, never the former one's.
        m_vat->gate.holdCalls = true;
        VatView& view = showView(testBusiness("b2", "Annan firma"));
        QCOMPARE(m_vat->calls.last().businessID, QString("b2"));
        QCOMPARE(view.content(), "progress");
        m_vat->gate.releaseAll();
        settle();
        QCOMPARE(view.content(), "return");
        QCOMPARE(m_vm->vatResult()->businessID, QString("b2"));
    }

    void withoutABusinessNothingLoads() {
        VatView& view = showView(std::nullopt);
        // Without a business a choice has nothing to load for: the type stays quarterly, and the
        // picker is set back to match.
        pick(view.periodTypePicker(), 2);
        pick(view.periodPicker(), 0);
        QVERIFY(m_vat->calls.isEmpty());
        QCOMPARE(m_vm->vatPeriodType(), VatPeriodType::quarterly);
        QCOMPARE(view.periodTypePicker()->currentText(), VatPeriodTypes::label(VatPeriodType::quarterly));
        QCOMPARE(view.content(), "progress");
        // The business can arrive after the screen is shown, and setting it is enough to start the
        // load.
        view.setBusiness(testBusiness());
        settle();
        QCOMPARE(m_vat->calls.size(), 1);
    }

    // The panel does not wait for the return: its period is asked for while the return loads,
    // and the panel that loaded it is the one shown.
    void thePanelLoadsAlongsideTheReturn() {
        m_vat->gate.holdCalls = true;
        VatView& view = showView();
        QCOMPARE(view.content(), "progress");
        // The period has been asked for while the return is still held back, so the two requests
        // do not wait for each other.
        QCOMPARE(m_periods->calls.size(), 1);
        QCOMPARE(m_periods->calls[0].operation, "overview");
        m_vat->gate.releaseAll();
        settle();
        QCOMPARE(view.content(), "return");
        // One panel and one request in all: the arrival of the return did not rebuild the panel
        // that was already loading.
        QCOMPARE(m_panelsMade, 1);
        QCOMPARE(m_periods->calls.size(), 1);
        QVERIFY(view.panel()->isVisible());
        QCOMPARE(view.panel()->content(), "box");
    }

    void failureOffersRetry() {
        // Applies to the next call alone, so the retry further down gets a proper answer.
        m_vat->failures.failNext(TelmoraError::network());
        VatView& view = showView();
        QCOMPARE(view.content(), "failure");
        auto* failure = qobject_cast<FailureView*>(view.contentWidget());
        QVERIFY(failure);
        QCOMPARE(failure->message(), TelmoraError::network().userMessage());
        saveScreenshot(&view, "VatView-failure");
        failure->retryButton()->click();
        settle();
        QCOMPARE(view.content(), "return");
        // The failed request and the retry.
        QCOMPARE(m_vat->calls.size(), 2);
    }

    void notificationReloadsWithAFreshPanel() {
        VatView& view = showView();
        QCOMPARE(m_panelsMade, 1);
        BookkeepingNotifications::shared().postChanged();
        settle();
        QCOMPARE(m_vat->calls.size(), 2);
        // A posting can change the period's state as well as the return, and a new panel reads its
        // overview again.
        QCOMPARE(m_panelsMade, 2);
        QCOMPARE(view.content(), "return");

        // Back on the screen with the return already loaded: shown at once, nothing loaded.
        m_view.reset();
        VatView& again = showView();
        QCOMPARE(again.content(), "return");
        QCOMPARE(m_vat->calls.size(), 2);
    }
};

QTEST_MAIN(tst_VatView)
#include "tst_VatView.moc"
