// telmora-test: backend
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Transactions/NewTransactionSheet.h"
#include "TelmoraCore/Posting/LiveBookkeepingRepository.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"
#include "TelmoraCore/Transactions/RecurringRepository.h"
#include "TelmoraCore/Backend/SecretStore.h"

#include <QLabel>

#include "support/AwaitTask.h"
#include "support/SignedInEnvironment.h"
#include "support/TestBackend.h"
#include "support/WidgetDriving.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

constexpr int postingTimeout = 20000;

} // namespace

// The sheet over the real composition root against the local backend: what is entered is
// booked as a balanced voucher, a repeated posting of the same preview books nothing more,
// and a template's next date moves on after its posting.
class NewTransactionSheetBackendTest : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    std::unique_ptr<AppEnvironment> m_environment;
    QString m_businessID;


    // The voucher's lines as "account|debit|credit", in line order.
    QStringList voucherLines(const QString& voucherID) const {
        QStringList lines;
        const auto rows = m_backend->exec(
            QStringLiteral("select a.account_number, l.debit::text, l.credit::text from voucher_lines l "
                           "join accounts a on a.id = l.account_id where l.voucher_id = $1 order by l.line_no"),
            {voucherID});
        for (const QStringList& row : rows)
            lines << row.join(u'|');
        return lines;
    }

    bool voucherBalances(const QString& voucherID) const {
        const auto rows = m_backend->exec(
            QStringLiteral("select sum(debit) = sum(credit) and sum(debit) > 0 from voucher_lines where voucher_id = $1"),
            {voucherID});
        return rows.value(0).value(0) == QStringLiteral("t");
    }

    int transactionCount() const {
        return m_backend
            ->exec(QStringLiteral("select count(*) from bookkeeping_transactions where business_id = $1"), {m_businessID})
            .value(0)
            .value(0)
            .toInt();
    }

    std::unique_ptr<NewTransactionSheet> showSheet(std::optional<RecurringTemplate> recurringTemplate = std::nullopt) {
        auto sheet = std::make_unique<NewTransactionSheet>(*m_environment, nullptr, std::move(recurringTemplate));
        sheet->resize(760, 680);
        sheet->show();
        return sheet;
    }

private slots:
    void initTestCase() {
        m_backend.emplace();
        BackendSql::Owner owner;
        m_environment = signInNewOwner(*m_backend, QStringLiteral("entry"), owner);
        m_businessID = owner.businessID;
    }

    void purchaseAndSaleAreBookedBalanced() {
        NewTransactionViewModel& vm = m_environment->newTransaction();
        auto sheet = showSheet();
        QTRY_VERIFY_WITH_TIMEOUT(!vm.accounts().isEmpty() && !vm.profiles().isEmpty(), postingTimeout);

        // A software purchase of 125 kr, paid from the business account.
        click(sheet->directionSegments()[1]);
        choose(sheet->categoryPicker(), QStringLiteral("software"));
        typeInto(sheet->amountField(), QStringLiteral("125"));
        typeInto(sheet->descriptionField(), QStringLiteral("Figma"));
        click(sheet->previewButton());
        QCOMPARE(sheet->step(), NewTransactionSheet::Step::preview);
        click(sheet->postButton());
        QTRY_COMPARE_WITH_TIMEOUT(sheet->step(), NewTransactionSheet::Step::success, postingTimeout);
        QVERIFY(vm.receipt());
        const QString purchase = vm.receipt()->voucherID;
        QCOMPARE(voucherLines(purchase), QStringList({"5420|100.00|0.00", "2641|25.00|0.00", "1930|0.00|125.00"}));
        QVERIFY(voucherBalances(purchase));
        QCOMPARE(sheet->voucherLabel()->text(), QStringLiteral("Verifikation ") + purchase.left(8));

        // Then a sale of services for 1 000 kr including VAT.
        click(sheet->anotherButton());
        click(sheet->directionSegments()[0]);
        choose(sheet->categoryPicker(), QStringLiteral("sale_services"));
        typeInto(sheet->amountField(), QStringLiteral("1 000"));
        typeInto(sheet->descriptionField(), QStringLiteral("Konsulttimmar"));
        typeInto(sheet->counterpartyField(), QStringLiteral("Kund AB"));
        click(sheet->previewButton());
        QCOMPARE(sheet->step(), NewTransactionSheet::Step::preview);
        click(sheet->postButton());
        QTRY_COMPARE_WITH_TIMEOUT(sheet->step(), NewTransactionSheet::Step::success, postingTimeout);
        const QString sale = vm.receipt()->voucherID;
        QVERIFY(sale != purchase);
        QCOMPARE(voucherLines(sale), QStringList({"1930|1000.00|0.00", "3041|0.00|800.00", "2611|0.00|200.00"}));
        QVERIFY(voucherBalances(sale));
        const auto booked = m_backend->exec(
            QStringLiteral("select direction, gross_amount::text, vat_amount::text, description from "
                           "bookkeeping_transactions where voucher_id = $1"),
            {sale});
        QCOMPARE(booked.value(0), QStringList({"money_in", "1000.00", "200.00", "Konsulttimmar"}));
        QCOMPARE(transactionCount(), 2);

        // The same preview posted again (a retry after a lost answer) books nothing new and
        // answers the first posting's voucher.
        QVERIFY(vm.preparedRequest() && vm.preparedRequest()->clientRequestID);
        const auto again = awaitTask(m_environment->bookkeepingRepository()->post(*vm.preparedRequest()));
        QVERIFY2(again.ok(), qPrintable(again.errorText()));
        QCOMPARE(again.value->voucherID, sale);
        QCOMPARE(transactionCount(), 2);
        click(sheet->doneButton());
    }

    void templateAdvancesAfterItsPosting_data() {
        QTest::addColumn<QString>("active");
        QTest::newRow("active") << "true";
        // The owner switched it off: advancing moves the date and keeps it off.
        QTest::newRow("paused") << "false";
    }
    void templateAdvancesAfterItsPosting() {
        QFETCH(QString, active);
        const QString templateID =
            m_backend
                ->exec(QStringLiteral(
                           "insert into recurring_transactions (business_id, owner_id, description, direction, "
                           "gross_amount, vat_profile_id, category_account_id, payment_account_id, frequency, "
                           "start_date, next_execution_date, is_active) select b.id, b.owner_id, 'Lokalhyra', 'money_out', 5000, "
                           "(select id from vat_profiles where business_id = b.id and code = 'SE_PURCHASE_25'), "
                           "(select id from accounts where business_id = b.id and account_number = '5010'), "
                           "(select id from accounts where business_id = b.id and account_number = '1930'), "
                           "'monthly', '2026-01-31', '2026-01-31', $2::boolean from businesses b where b.id = $1 "
                           "returning id"),
                       {m_businessID, active})
                .value(0)
                .value(0);
        QVERIFY(!templateID.isEmpty());
        const auto templates = awaitTask(m_environment->recurringRepository()->listTemplates(m_businessID));
        QVERIFY2(templates.ok(), qPrintable(templates.errorText()));
        std::optional<RecurringTemplate> rent;
        for (const RecurringTemplate& candidate : *templates.value)
            if (candidate.id == templateID)
                rent = candidate;
        QVERIFY(rent);

        NewTransactionViewModel& vm = m_environment->newTransaction();
        auto sheet = showSheet(rent);
        QTRY_VERIFY_WITH_TIMEOUT(vm.recurring().has_value(), postingTimeout);
        QVERIFY(sheet->recurringBanner()->isVisible());
        QCOMPARE(sheet->amountField()->text(), QString("5000"));
        QCOMPARE(vm.date(), QString("2026-01-31"));
        click(sheet->previewButton());
        QCOMPARE(sheet->step(), NewTransactionSheet::Step::preview);
        click(sheet->postButton());
        QTRY_COMPARE_WITH_TIMEOUT(sheet->step(), NewTransactionSheet::Step::success, postingTimeout);
        QVERIFY2(!vm.postWarning(), qPrintable(vm.postWarning().value_or(QString())));

        const auto stored = m_backend->exec(
            QStringLiteral("select next_execution_date::text, is_active::text from recurring_transactions where id = $1"),
            {templateID});
        QCOMPARE(stored.value(0), QStringList({"2026-02-28", active}));
        const auto booked = m_backend->exec(
            QStringLiteral("select recurring_transaction_id::text, recurring_execution_date::text from "
                           "bookkeeping_transactions where voucher_id = $1"),
            {vm.receipt()->voucherID});
        QCOMPARE(booked.value(0), QStringList({templateID, "2026-01-31"}));
        QVERIFY(voucherBalances(vm.receipt()->voucherID));
    }

    void cleanupTestCase() { m_environment.reset(); }
};

QTEST_MAIN(NewTransactionSheetBackendTest)
#include "tst_NewTransactionSheetBackend.moc"
