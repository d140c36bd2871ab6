/*
 * Tests the panel for one VAT period against a fake repository that records its calls, so that
 * both the widgets and the order of requests can be checked. Showing the panel makes its view
 * model and asks for the period's overview, which fills the box; a review or a confirmed closing
 * sends its own call, and the overview is then read again. Overviews, failures and the clock have
 * to be set up before the step that uses them, and events must be processed after each click
 * before the result is read. Widgets are found by object name, where a missing one is itself a
 * result.
 */
#include "Telmora/Vat/VatPeriodViews.h"

#include "Telmora/Shell/AppEnvironment.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"

#include "support/AwaitTask.h"
#include "support/FakeVatPeriodRepository.h"
#include "support/Screenshots.h"
#include "support/ShellFakes.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {

// The keys used here are looked up in the Vouchers table, not in the default one.
QString text(const char* key) { return L10n::string(QString::fromLatin1(key), QStringLiteral("Vouchers")); }

// Runs the event loop several times because handling one event can queue another, as when a
// finished call leads to a reload. No time is waited for, which is enough with a fake that answers
// in the same process.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The sentence expected both as the tooltip of the disabled review button and as the visible
// reason.
const QString R2 = "Åtgärda de problem som blockerar innan du kan markera perioden som granskad.";

} // namespace

// Each test function gets its own fake environment and repository from init. The panel is not made
// there, because a test first has to prepare what the repository will answer.
class tst_VatPeriodPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeEnvironment> m_fake;
    // Shared, since the function handed to the panel holds a reference of its own; the test goes
    // on reading the recorded calls through this one.
    std::shared_ptr<FakeVatPeriodRepository> m_repository;
    std::unique_ptr<VatPeriodPanel> m_panel;
    // The index counts from 0, so this is Q1 2025, 1 January to 31 March.
    const VatPeriodDescriptor q1 = VatPeriods::descriptor(VatPeriodType::quarterly, 2025, 0);

    // Builds a panel for q1 in place of any earlier one and lets its first load finish. The
    // overview must have been set before, because showing the panel is what starts the load.
    VatPeriodPanel* show() {
        std::shared_ptr<FakeVatPeriodRepository> repository = m_repository;
        m_panel = std::make_unique<VatPeriodPanel>(m_fake->model(), [repository] { return repository; }, q1);
        m_panel->resize(640, m_panel->sizeHint().height());
        m_panel->show();
        settle();
        return m_panel.get();
    }
    // Returns null when there is no such widget, which the tests use to check that something is
    // not offered. A null name gives a null string, and that matches a child of the type under any
    // name.
    template <class T> T* find(const char* name) const { return m_panel->findChild<T*>(QString::fromLatin1(name)); }
    // The recorded calls in the order they were made; comparing the whole list also catches a
    // superfluous reload.
    QStringList operations() const {
        QStringList names;
        for (const auto& call : m_repository->calls)
            names.append(call.operation);
        return names;
    }
    // The overviews are keyed by the period's first day, so a second call for q1 replaces the
    // first.
    void setOverview(VatPeriodOverview overview) { m_repository->overviews.insert(q1.periodStart, std::move(overview)); }

private slots:
    void init() {
        m_fake = std::make_unique<FakeEnvironment>();
        m_fake->startSignedIn();
        m_repository = std::make_shared<FakeVatPeriodRepository>();
    }
    // The panel refers to the environment's model and therefore goes first.
    void cleanup() {
        m_panel.reset();
        m_fake.reset();
    }

    void viewModelIsMadeWhenShownAndProgressShowsUntilTheOverview() {
        std::shared_ptr<FakeVatPeriodRepository> repository = m_repository;
        // Constructed but not shown: it must neither make a view model nor send a call. The count
        // of one further down would be two if it did.
        VatPeriodPanel hidden(m_fake->model(), [repository] { return repository; }, q1);
        QVERIFY(!hidden.viewModel());
        QCOMPARE(hidden.content(), "progress");

        // Set before showing, so that the request stays unanswered and the progress state can be
        // observed.
        m_repository->gate.holdCalls = true;
        show();
        QVERIFY(m_panel->viewModel());
        QCOMPARE(m_panel->content(), "progress");
        QCOMPARE(m_repository->calls.size(), 1);
        QCOMPARE(m_repository->calls[0].businessID, "b1");
        QCOMPARE(m_repository->calls[0].descriptor, q1);
        m_repository->gate.releaseAll();
        settle();
        QCOMPARE(m_panel->content(), "box");
        m_panel->hide();
        m_panel->show();
        settle();
        QCOMPARE(m_repository->calls.size(), 1); // same identity: no new run
    }

    void openPeriodIsReviewedThenClosedAfterConfirmation() {
        // A net of -812.5 is money to get back: the panel shows 812.5 without a sign and leaves it
        // to the direction label. The warning does not stop a review, as the enabled button shows.
        setOverview(sampleOverview(q1, VatPeriodState::open, ReadinessStatus::warning, -812.5));
        show();
        QCOMPARE(find<StateBadge>(nullptr) ? m_panel->findChild<StateBadge*>()->text() : QString(), "Öppen");
        QCOMPARE(find<QLabel>("vatPeriod.direction")->text(), text("vatPeriod.toReceive"));
        QCOMPARE(find<QLabel>("vatPeriod.amount")->text(), Money::formatCurrency(812.5, "SEK"));
        QCOMPARE(find<QLabel>("vatPeriod.deadline")->text(), "12 maj 2025");
        QVERIFY(!find<QLabel>("vatPeriod.reviewedAt"));
        QPushButton* review = find<QPushButton>("vatPeriod.review");
        QVERIFY(review && review->isEnabled());
        QCOMPARE(review->toolTip(), QString());
        QVERIFY(!find<QLabel>("vatPeriod.reason"));
        QVERIFY(!find<QPushButton>("vatPeriod.close"));
        saveScreenshot(m_panel.get(), "VatPeriodPanel-open");

        QTest::mouseClick(review, Qt::LeftButton);
        settle();
        // The panel does not assume what the review led to but reads the overview again, and the
        // new badge and date come from there.
        QCOMPARE(operations(), (QStringList{"overview", "review", "overview"}));
        QCOMPARE(m_panel->findChild<StateBadge*>()->text(), "Granskad");
        QCOMPARE(find<QLabel>("vatPeriod.reviewedAt")->text(), "2 april 2025");
        QPushButton* close = find<QPushButton>("vatPeriod.close");
        QVERIFY(close && close->isEnabled());
        QVERIFY(!find<QPushButton>("vatPeriod.review"));

        // Cancel sends nothing.
        QTest::mouseClick(close, Qt::LeftButton);
        settle();
        QVERIFY(m_panel->isConfirmingClose());
        QMessageBox* dialog = m_panel->confirmation();
        QCOMPARE(dialog->text(), L10n::fill(text("vatPeriod.close.title"), {"Q1 2025"}));
        QCOMPARE(dialog->informativeText(), L10n::fill(text("vatPeriod.close.message"),
                                                       {text("vatPeriod.toReceive"), Money::formatCurrency(812.5, "SEK")}));
        saveScreenshot(dialog, "VatPeriodPanel-confirm");
        for (QAbstractButton* button : dialog->buttons())
            if (dialog->buttonRole(button) == QMessageBox::RejectRole)
                button->click();
        settle();
        QVERIFY(!m_panel->isConfirmingClose());
        // Still the three calls from before the question, so cancelling neither closed nor
        // reloaded anything.
        QCOMPARE(operations().size(), 3);

        QTest::mouseClick(find<QPushButton>("vatPeriod.close"), Qt::LeftButton);
        settle();
        // Fetched anew, since the earlier pointer belongs to the question that was cancelled.
        dialog = m_panel->confirmation();
        for (QAbstractButton* button : dialog->buttons())
            if (dialog->buttonRole(button) == QMessageBox::DestructiveRole)
                button->click();
        settle();
        QCOMPARE(operations(), (QStringList{"overview", "review", "overview", "close", "overview"}));
        QCOMPARE(m_panel->findChild<StateBadge*>()->text(), "Stängd");
        QVERIFY(!find<QPushButton>("vatPeriod.close"));
        QVERIFY(!find<QPushButton>("vatPeriod.review"));
        QVERIFY(!find<QLabel>("vatPeriod.reason"));
        // Once closed, the recorded figure is shown with its sign, unlike the unsigned amount with
        // a direction before closing.
        QCOMPARE(find<QLabel>("vatPeriod.netAtClose")->text(), Money::formatCurrency(-812.5, "SEK"));
        saveScreenshot(m_panel.get(), "VatPeriodPanel-closed");
    }

    // A month's name is written small inside the question; a line that starts with it keeps its capital.
    void monthNamesAreLowerCaseInsideASentence_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("question");
        // Index 10 counted from 0 is November. The name has a capital at the start of the line and
        // a small letter in the question, while Q1 in the other row must stay as it is in both
        // places.
        QTest::newRow("month") << int(VatPeriodType::monthly) << 10
                               << "November 2025 · 1 november 2025 – 30 november 2025" << "Stäng november 2025?";
        QTest::newRow("quarter") << int(VatPeriodType::quarterly) << 0 << "Q1 2025 · 1 januari 2025 – 31 mars 2025"
                                 << "Stäng Q1 2025?";
    }
    void monthNamesAreLowerCaseInsideASentence() {
        QFETCH(int, type);
        QFETCH(int, index);
        QFETCH(QString, line);
        QFETCH(QString, question);
        // The data column holds a plain int, so the type is cast back here.
        const VatPeriodDescriptor period = VatPeriods::descriptor(VatPeriodType(type), 2025, index);
        m_repository->overviews.insert(period.periodStart,
                                       sampleOverview(period, VatPeriodState::reviewed, ReadinessStatus::ready, 500));
        std::shared_ptr<FakeVatPeriodRepository> repository = m_repository;
        // Built by hand because show() is tied to q1 and this period varies with the row.
        m_panel = std::make_unique<VatPeriodPanel>(m_fake->model(), [repository] { return repository; }, period);
        m_panel->resize(640, 600);
        m_panel->show();
        settle();
        // The line with the period is searched for among the texts of all the labels, and they are
        // printed together if it is missing.
        QStringList texts;
        for (const QLabel* label : m_panel->findChildren<QLabel*>())
            texts << label->text();
        QVERIFY2(texts.contains(line), qPrintable(texts.join(u'|')));
        QTest::mouseClick(find<QPushButton>("vatPeriod.close"), Qt::LeftButton);
        settle();
        QVERIFY(m_panel->confirmation());
        QCOMPARE(m_panel->confirmation()->text(), question);
        QCOMPARE(m_panel->confirmation()->windowTitle(), question);
    }

    // The ledger moved on while the question was open: the server refuses the old figure, the
    // panel shows the fresh one with the refusal and asks again; the figure confirmed then is
    // the one recorded.
    void staleFigureIsAskedAgainWithTheFreshOne() {
        // The closing question will be asked with 250, a positive net and so an amount to pay.
        setOverview(sampleOverview(q1, VatPeriodState::reviewed, ReadinessStatus::ready, 250));
        show();
        QTest::mouseClick(find<QPushButton>("vatPeriod.close"), Qt::LeftButton);
        settle();
        QMessageBox* dialog = m_panel->confirmation();
        QVERIFY(dialog);
        QCOMPARE(dialog->informativeText(), L10n::fill(text("vatPeriod.close.message"),
                                                       {text("vatPeriod.toPay"), Money::formatCurrency(250, "SEK")}));
        // Changed in the repository without an announcement, so the panel still holds 250 when the
        // question is answered.
        m_repository->overviews[q1.periodStart].computation.result.netVat = 312.5; // booked in another window
        // Takes whichever dialog is open at the moment of the call. It is used twice, and the
        // second time the question is a new one with another figure.
        const auto confirm = [this] {
            QMessageBox* open = m_panel->confirmation();
            for (QAbstractButton* button : open->buttons())
                if (open->buttonRole(button) == QMessageBox::DestructiveRole)
                    button->click();
            settle();
        };
        confirm();

        QCOMPARE(m_repository->calls.last().operation, "overview");
        QCOMPARE(m_panel->findChild<StateBadge*>()->text(), "Granskad");
        QCOMPARE(find<QLabel>("vatPeriod.amount")->text(), Money::formatCurrency(312.5, "SEK"));
        QCOMPARE(find<QLabel>("vatPeriod.actionError")->text(), staleFigureRefusal(250, 312.5));
        // Nobody has pressed the close button again: the panel itself put the question anew after
        // the refusal.
        QVERIFY(m_panel->isConfirmingClose());
        dialog = m_panel->confirmation();
        QCOMPARE(dialog->informativeText(), L10n::fill(text("vatPeriod.close.message"),
                                                       {text("vatPeriod.toPay"), Money::formatCurrency(312.5, "SEK")}));
        saveScreenshot(m_panel.get(), "VatPeriodPanel-stale");
        confirm();

        QCOMPARE(m_panel->findChild<StateBadge*>()->text(), "Stängd");
        QCOMPARE(find<QLabel>("vatPeriod.netAtClose")->text(), Money::formatCurrency(312.5, "SEK"));
        QStringList closes;
        // Collects the figure sent with each closing. One sent without a figure would show up as
        // -1, so the list proves that 250 was sent first and 312.5 after the second question.
        for (const auto& call : m_repository->calls)
            if (call.operation == QStringLiteral("close"))
                closes.append(QString::number(call.netVat.value_or(-1)));
        QCOMPARE(closes, (QStringList{"250", "312.5"}));
    }

    void blockingReadinessDisablesReviewAndListsTheIssues() {
        VatPeriodOverview overview = sampleOverview(q1, VatPeriodState::open, ReadinessStatus::blocking, 0);
        // The sample's first check already has two issues; with these five there are seven, more
        // than the panel lists for one check.
        for (int i = 0; i < 5; ++i)
            overview.computation.readiness.checks[0].issues.append(
                VatCheck::Issue{"Fler", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        // One voucher ID in this list is enough to bring up the EU note checked below.
        overview.computation.euVoucherIDs = {"v-1"};
        setOverview(overview);
        show();
        QPushButton* review = find<QPushButton>("vatPeriod.review");
        QVERIFY(!review->isEnabled());
        QCOMPARE(review->toolTip(), R2);
        QCOMPARE(find<QLabel>("vatPeriod.reason")->text(), R2);
        // A net of exactly 0 counts as an amount to pay, not to receive.
        QCOMPARE(find<QLabel>("vatPeriod.direction")->text(), text("vatPeriod.toPay"));
        QCOMPARE(find<QLabel>("vatPeriod.eu")->text(), text("vatPeriod.eu"));

        QWidget* checklist = find<QWidget>("vatPeriod.checklist");
        QVERIFY(checklist->isHidden());
        find<QToolButton>("vatPeriod.checks")->click();
        settle();
        // Looked up again after the click rather than trusting that the same widget is still in
        // use.
        checklist = find<QWidget>("vatPeriod.checklist");
        QVERIFY(checklist->isVisible());
        QWidget* first = m_panel->findChild<QWidget*>("vatPeriod.check.balanced");
        QStringList lines;
        for (QLabel* issue : first->findChildren<QLabel*>("vatPeriod.issue"))
            lines.append(issue->text());
        QCOMPARE(lines.size(), 5); // seven issues, five shown
        // The first issue has a voucher number and is led by it; the second has none and starts
        // directly with the sentence.
        QCOMPARE(lines[0], "• A12: Verifikationen är obalanserad: debet 100 mot kredit 0.");
        QCOMPARE(lines[1], "• Verifikationen är obalanserad: debet 5 mot kredit 0.");
        saveScreenshot(m_panel.get(), "VatPeriodPanel-blocking");

        // A reload keeps the checklist open.
        BookkeepingNotifications::shared().postChanged();
        settle();
        // The announcement caused exactly one further overview, so the open checklist seen next is
        // one that survived a reload.
        QCOMPARE(operations(), (QStringList{"overview", "overview"}));
        QVERIFY(find<QWidget>("vatPeriod.checklist")->isVisible());
    }

    // Close waits for the day after the period's last day, on the application's clock, and
    // says from when; the panel the VAT screen builds on the new day offers it.
    void closeIsOfferedFromTheDayAfterThePeriod_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("enabled");
        // The limit lies at midnight after 31 March: 23:59 that evening is too early, and 00:01 on
        // 1 April is late enough.
        QTest::newRow("weeks before") << QDateTime(QDate(2025, 3, 10), QTime(12, 0)) << false;
        QTest::newRow("the last evening") << QDateTime(QDate(2025, 3, 31), QTime(23, 59)) << false;
        QTest::newRow("the first morning after") << QDateTime(QDate(2025, 4, 1), QTime(0, 1)) << true;
    }
    void closeIsOfferedFromTheDayAfterThePeriod() {
        QFETCH(QDateTime, now);
        QFETCH(bool, enabled);
        // Set before the panel is built, as whether closing is offered is judged from this clock.
        m_fake->clock->set(now);
        setOverview(sampleOverview(q1, VatPeriodState::reviewed, ReadinessStatus::ready, 250));
        show();
        QPushButton* close = find<QPushButton>("vatPeriod.close");
        QVERIFY(close);
        QCOMPARE(close->isEnabled(), enabled);
        const QString reason = "Momsperioden kan stängas när den är slut, från och med 1 april 2025.";
        QCOMPARE(close->toolTip(), enabled ? QString() : reason);
        QLabel* caption = find<QLabel>("vatPeriod.reason");
        // With closing allowed there is no caption at all, so a missing label is compared as an
        // empty string.
        QCOMPARE(caption ? caption->text() : QString(), enabled ? QString() : reason);
        if (!enabled) {
            saveScreenshot(m_panel.get(), "VatPeriodPanel-not-ended");
            m_fake->clock->set(QDateTime(QDate(2025, 4, 1), QTime(8, 0)));
            // The old panel goes first, and a new one is built under the moved clock, in the way
            // the screen would do it the next day.
            m_panel.reset();
            show();
            QVERIFY(find<QPushButton>("vatPeriod.close")->isEnabled());
            QVERIFY(!find<QLabel>("vatPeriod.reason"));
        }
    }

    void refusalShowsInRedAndFailuresInOrange() {
        setOverview(sampleOverview(q1, VatPeriodState::open));
        show();
        // actionFailures applies to the review and closing calls, while failures, used further
        // down, applies to reading the overview. It is queued after show() and hits the click that
        // follows.
        m_repository->actionFailures.failNext(std::make_exception_ptr(VatPeriodRefusal("Momsperioden är redan stängd och kan inte granskas igen.")));
        QTest::mouseClick(find<QPushButton>("vatPeriod.review"), Qt::LeftButton);
        settle();
        QCOMPARE(find<QLabel>("vatPeriod.actionError")->text(), "Momsperioden är redan stängd och kan inte granskas igen.");
        // A refused action leaves the box in place with the message added to it. A failed
        // overview, tested next, replaces the content, since there is nothing to show.
        QCOMPARE(m_panel->content(), "box");
        saveScreenshot(m_panel.get(), "VatPeriodPanel-refused");

        m_panel.reset();
        m_repository->failures.failNext(TelmoraError::network());
        show();
        QCOMPARE(m_panel->content(), "failure");
        QCOMPARE(find<QLabel>("vatPeriod.failure")->text(), TelmoraError::network().userMessage());
    }

    // The owner is asked to sign in again, over the screens as they are.
    void expiredSessionAsksForASignIn() {
        // Queued before the panel is shown, so the very first overview finds the session expired.
        m_repository->failures.failNext(TelmoraError::sessionExpired());
        show();
        settle();
        QVERIFY(m_panel->viewModel()->sessionExpired());
        QVERIFY(m_fake->model().isAwaitingSignIn());
        // The app stays in its signed-in phase while it waits for the sign-in, which is what
        // leaves the screens standing. The session itself has been signed out once.
        QCOMPARE(m_fake->model().phase(), AppModel::Phase::signedIn);
        QCOMPARE(m_fake->sessions->signOutCalls, 1);
    }
};

QTEST_MAIN(tst_VatPeriodPanel)
#include "tst_VatPeriodPanel.moc"
