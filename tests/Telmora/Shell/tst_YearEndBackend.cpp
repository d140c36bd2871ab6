// telmora-test: backend-new-year
// The books across a year end, through the application's own view models against the local
// backend, with the application's clock moved by the test. The backend's clock stands in early
// January 2027, so the server lets the last quarter of 2026 be closed; the server needs no other
// "today" here.
#include "Telmora/Shell/AppEnvironment.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraDate.h"
#include "TelmoraCore/Ledger/LedgerRepository.h"
#include "TelmoraCore/Receipts/AttachmentRules.h"
#include "TelmoraCore/Receipts/ReceiptsViewModel.h"
#include "TelmoraCore/Reports/ReportsViewModel.h"
#include "TelmoraCore/Settings/CompanySettingsRepository.h"
#include "TelmoraCore/Settings/CompanySettingsViewModel.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"
#include "TelmoraCore/Vat/VatPeriodService.h"
#include "TelmoraCore/Vat/VatPeriodViewModel.h"

#include "support/AuthTestSupport.h"
#include "support/AwaitTask.h"
#include "support/SignedInEnvironment.h"
#include "support/TestBackend.h"

#include <QtTest>

namespace {

const QByteArray pdfBytes("%PDF-1.4\n% a December receipt\n%%EOF\n");

QDateTime stockholm(int year, int month, int day, int hour) {
    return QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone("Europe/Stockholm"));
}

} // namespace

class tst_YearEndBackend : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    std::shared_ptr<ManualClock> m_clock;
    std::unique_ptr<AppEnvironment> m_env;
    BackendSql::Owner m_owner;

    Business business() const { return *m_env->model().business(); }

    QString accountID(const QString& number) const {
        return m_backend
            ->exec(QStringLiteral("select id from accounts where business_id = $1 and account_number = $2"),
                   {m_owner.businessID, number})
            .value(0)
            .value(0);
    }

    // A new event as the sheet begins it: a sale or purchase of the category, on the day typed
    // (or today's when none is typed), prepared; the notice the preview shows.
    std::optional<QString> prepareEvent(MoneyDirection direction, const QString& category, const QString& amount,
                                        const std::optional<QString>& day = std::nullopt) {
        NewTransactionViewModel& vm = m_env->newTransaction();
        vm.reset(true); // Klar after the last one
        vm.beginEvent();
        vm.setDirection(direction);
        vm.setCategoryID(category);
        vm.refreshProfileChoice();
        vm.setAmountText(amount);
        if (day)
            vm.setDate(*day);
        awaitTask(vm.prepare(business()));
        if (!vm.preview())
            qWarning("not prepared: %s", qPrintable(vm.failureMessage().value_or(QString())));
        return vm.dateNotice();
    }

    // The voucher date the last posting got, or the failure shown.
    QString post() {
        NewTransactionViewModel& vm = m_env->newTransaction();
        awaitTask(vm.post());
        if (!vm.receipt() || !std::holds_alternative<NewTransactionViewModel::Posted>(vm.phase()))
            return QStringLiteral("(refused: ") + vm.failureMessage().value_or(QString()) + u')';
        return m_backend->exec(QStringLiteral("select voucher_date::text from vouchers where id = $1"),
                               {vm.receipt()->voucherID})
            .value(0)
            .value(0);
    }

    QString notice(const QString& day, const QString& first, const QString& last) const {
        return L10n::format(QStringLiteral("posting.notice.dateOutsideFiscalYear"),
                            {TelmoraDate::displayString(day), first, last});
    }

private slots:
    void initTestCase() {
        m_backend.emplace();
        m_clock = std::make_shared<ManualClock>(stockholm(2026, 12, 30, 10));
        m_env = signInNewOwner(*m_backend, QStringLiteral("yearend"), m_owner, m_clock);
        // A business kept by the calendar year 2026 since its start (the server's own clock
        // already stands in 2027, where a new business would begin).
        m_backend->exec(QStringLiteral("update businesses set fiscal_year_start = '2026-01-01', "
                                       "fiscal_year_end = '2026-12-31', accounting_year = 2026, "
                                       "vat_period = 'quarterly' where id = $1"),
                        {m_owner.businessID});
        m_backend->exec(QStringLiteral("update fiscal_years set year_start = '2026-01-01', year_end = '2026-12-31' "
                                       "where business_id = $1"),
                        {m_owner.businessID});
        QVERIFY(awaitTask(m_env->model().loadBusiness()).ok());
        QCOMPARE(business().fiscalYearStart, QStringLiteral("2026-01-01"));
    }

    void theBooksGoOnPastTheYearEnd() {
        // 30 December 2026: a sale of 12 500 kr with VAT, dated today.
        QCOMPARE(prepareEvent(MoneyDirection::moneyIn, "sale_services", "12500"), std::nullopt);
        QCOMPARE(m_env->newTransaction().date(), QStringLiteral("2026-12-30"));
        QCOMPARE(post(), QStringLiteral("2026-12-30"));

        // 4 January 2027, the 2026 year still stored: a new event is dated today and posts,
        // with the notice that the day lies outside the stored year.
        m_clock->set(stockholm(2027, 1, 4, 9));
        QCOMPARE(prepareEvent(MoneyDirection::moneyOut, "software", "125"),
                 std::optional<QString>(notice("2027-01-04", "2026-01-01", "2026-12-31")));
        QCOMPARE(post(), QStringLiteral("2027-01-04"));

        // A December receipt of 625 kr with VAT, booked in January.
        ReceiptsViewModel& receipts = m_env->receipts();
        awaitTask(receipts.load(business(), true));
        AttachmentCandidate candidate{QStringLiteral("Kvitto december.pdf"), QStringLiteral("application/pdf"),
                                      pdfBytes.size(), AttachmentRules::receiptsFolder(m_owner.userID), pdfBytes,
                                      std::nullopt};
        awaitTask(receipts.upload(candidate, pdfBytes, business(), m_owner.userID));
        QVERIFY2(receipts.selectedReceipt(), qPrintable(receipts.errorMessage().value_or(QString())));
        receipts.beginEditing();
        ReceiptDraft draft = *receipts.draft();
        draft.supplierName = QStringLiteral("Kontorsvaror AB");
        draft.receiptDate = QStringLiteral("2026-12-28");
        draft.grossText = QStringLiteral("625");
        draft.vatRate = 0.25;
        draft.categoryID = accountID(QStringLiteral("6110"));
        receipts.setDraft(draft);
        awaitTask(receipts.saveDraft(business()));
        awaitTask(receipts.book(business()));
        QVERIFY2(receipts.selectedReceipt() && receipts.selectedReceipt()->isBooked(),
                 qPrintable(receipts.errorMessage().value_or(QString())));
        QCOMPARE(m_backend
                     ->exec(QStringLiteral("select v.voucher_date::text from vouchers v join kvitton k on "
                                           "k.voucher_id = v.id where k.id = $1"),
                            {receipts.selectedReceipt()->id})
                     .value(0)
                     .value(0),
                 QStringLiteral("2026-12-28"));

        // The owner moves the fiscal year on to 2027 in the company settings.
        CompanySettingsViewModel settings(business(),
                                          std::make_shared<LiveCompanySettingsRepository>(m_env->rest()));
        awaitTask(settings.loadReferences());
        BusinessSettingsInput form = settings.form();
        form.fiscalYearStart = QStringLiteral("2027-01-01");
        form.fiscalYearEnd = QStringLiteral("2027-12-31");
        settings.setForm(form);
        const auto stored = awaitTask(settings.save());
        QVERIFY2(stored.value && *stored.value, qPrintable(settings.saveError().value_or(QString())));
        QVERIFY(awaitTask(m_env->model().loadBusiness()).ok());
        QCOMPARE(business().fiscalYearStart, QStringLiteral("2027-01-01"));

        // A late entry for the old year: a sale of 2 500 kr with VAT on 31 December.
        QCOMPARE(prepareEvent(MoneyDirection::moneyIn, "sale_services", "2500", QStringLiteral("2026-12-31")),
                 std::optional<QString>(notice("2026-12-31", "2027-01-01", "2027-12-31")));
        QCOMPARE(post(), QStringLiteral("2026-12-31"));

        // The VAT screen opens on the company's quarters and still offers last year's; the
        // fourth quarter's VAT: 2 500 + 500 out, 125 in.
        ReportsViewModel& reports = m_env->reports();
        awaitTask(reports.load(business()));
        QCOMPARE(reports.vatPeriodType(), VatPeriodType::quarterly);
        QCOMPARE(reports.vatPeriod().label, QStringLiteral("Q1 2027"));
        std::optional<VatPeriodDescriptor> q4;
        for (const VatPeriodDescriptor& option : reports.vatPeriodOptions())
            if (option.label == QStringLiteral("Q4 2026"))
                q4 = option;
        QVERIFY(q4);
        awaitTask(reports.selectVatPeriod(*q4, business()));
        QVERIFY2(reports.vatResult(), qPrintable(reports.errorMessage().value_or(QString())));
        QCOMPARE(reports.vatResult()->netVat, 2875.0);

        // Review and close it, as the panel does, with the figure shown.
        VatPeriodViewModel period(std::make_shared<LiveVatPeriodRepository>(m_env->rest(), m_env->ledgerRepository()));
        awaitTask(period.load(m_owner.businessID, *q4));
        QVERIFY(period.overview());
        QCOMPARE(period.overview()->netVat(), 2875.0);
        awaitTask(period.review());
        QVERIFY2(period.overview() && period.overview()->state() == VatPeriodState::reviewed,
                 qPrintable(period.actionError().value_or(QString())));
        QVERIFY(period.overview()->closeDecision(QDate(2027, 1, 4)).allowed);
        QVERIFY(!period.overview()->closeDecision(QDate(2026, 12, 31)).allowed);
        awaitTask(period.close(period.overview()->netVat()));
        QVERIFY2(period.overview() && period.overview()->state() == VatPeriodState::closed,
                 qPrintable(period.actionError().value_or(QString())));
        QCOMPARE(period.overview()->period.netVatAtClose->value, 2875.0);

        // The reports of both years: 10 000 + 2 000 sold and 500 spent in 2026, 100 in 2027.
        awaitTask(reports.selectPeriod(ReportsViewModel::PeriodChoice::lastYear, business(), m_clock->now()));
        QVERIFY2(reports.report(), qPrintable(reports.errorMessage().value_or(QString())));
        QCOMPARE(reports.period(), (FiscalPeriod{"2026-01-01", "2026-12-31"}));
        QCOMPARE(reports.report()->incomeStatement.totalIncome, 12000.0);
        QCOMPARE(reports.report()->incomeStatement.totalExpenses, 500.0);
        awaitTask(reports.selectPeriod(ReportsViewModel::PeriodChoice::fiscalYear, business(), m_clock->now()));
        QCOMPARE(reports.period(), (FiscalPeriod{"2027-01-01", "2027-12-31"}));
        QCOMPARE(reports.report()->incomeStatement.totalIncome, 0.0);
        QCOMPARE(reports.report()->incomeStatement.totalExpenses, 100.0);

        // The closed quarter takes nothing more: the server's refusal is shown as written.
        prepareEvent(MoneyDirection::moneyOut, "software", "250", QStringLiteral("2026-12-15"));
        QCOMPARE(post(), QStringLiteral("(refused: Den här momsperioden är stängd för bokföring (2026-10-01 – "
                                        "2026-12-31). Välj ett datum i en öppen period.)"));
        QVERIFY(!m_env->newTransaction().canPost());
    }
};

QTEST_MAIN(tst_YearEndBackend)
#include "tst_YearEndBackend.moc"
