/*
 * Checks how a recurring template is turned into the values of a posting form. The resolver looks
 * up the template's two account ids in a chart; the category account's number then leads to a
 * category, and the payment account yields its number. What cannot be found stays empty and is
 * reported by issue() as a localized text, while the plain fields are carried over regardless. The
 * slots vary one valid rent template.
 */
#include "TelmoraCore/Transactions/RecurringPrefill.h"

#include "TelmoraCore/Domain/L10n.h"

#include "support/PostingFixtures.h"

#include <QtTest>

namespace {

// Both account ids exist in the fixture chart, so the template resolves as it stands. Start and
// next date differ on purpose of the checks: a prefill that took the wrong one would show
// 2026-01-01.
RecurringTemplate rentTemplate() {
    RecurringTemplate t;
    t.id = "tpl-rent";
    t.businessID = "biz-1";
    t.description = "Lokalhyra";
    t.direction = MoneyDirection::moneyOut;
    t.grossAmount = 8000;
    t.vatProfileID = "vp-SE_PURCHASE_25";
    t.categoryAccountID = "acc-5010";
    t.paymentAccountID = "acc-1930";
    t.counterpartyName = QString("Hyresvärden AB");
    t.startDate = "2026-01-01";
    t.nextExecutionDate = "2026-10-01";
    return t;
}

} // namespace

class RecurringPrefillTest : public QObject {
    Q_OBJECT

private slots:
    void resolvesTemplateAgainstTheChart() {
        const RecurringPrefill prefill =
            RecurringPrefillResolver::resolve(rentTemplate(), PostingFixtures::accounts());
        QCOMPARE(prefill.templateID, QString("tpl-rent"));
        QCOMPARE(prefill.executionDate, QString("2026-10-01"));
        QCOMPARE(prefill.nextExecutionDate, QString("2026-10-01"));
        QCOMPARE(prefill.paymentAccountID, QString("acc-1930"));
        QCOMPARE(prefill.vatProfileID, QString("vp-SE_PURCHASE_25"));
        QCOMPARE(prefill.direction, MoneyDirection::moneyOut);
        QCOMPARE(prefill.grossAmount, 8000.0);
        QCOMPARE(prefill.description, QString("Lokalhyra"));
        QCOMPARE(prefill.counterpartyName, std::optional<QString>("Hyresvärden AB"));
        // Found in two steps: acc-5010 is looked up in the chart, and its account number leads to
        // the category "rent".
        QCOMPARE(prefill.categoryID, std::optional<QString>("rent"));
        QCOMPARE(prefill.settlementAccountNumber, std::optional<QString>("1930"));
        QVERIFY(prefill.isComplete());
        QCOMPARE(prefill.issue(), std::nullopt);
    }

    void inactiveAccountsStillResolve() {
        QList<Account> accounts = PostingFixtures::accounts();
        for (Account& account : accounts)
            account.active = false;
        // Resolving ignores the active flag, so a template keeps working after its accounts have
        // been switched off.
        QVERIFY(RecurringPrefillResolver::resolve(rentTemplate(), accounts).isComplete());
    }

    void issues_data() {
        QTest::addColumn<QString>("categoryAccount");
        QTest::addColumn<QString>("paymentAccount");
        QTest::addColumn<QString>("issueKey");
        QTest::newRow("category account missing") << "acc-gone" << "acc-1930" << "recurring.categoryMissing";
        // With both accounts missing, just one issue is reported, and the category comes first.
        QTest::newRow("both missing") << "acc-gone" << "acc-gone-too" << "recurring.categoryMissing";
        QTest::newRow("payment account missing") << "acc-5010" << "acc-gone" << "recurring.paymentAccountMissing";
        // 1930 is in the chart but books no category.
        QTest::newRow("account without category") << "acc-1930" << "acc-1930" << "recurring.categoryMissing";
    }
    void issues() {
        QFETCH(QString, categoryAccount);
        QFETCH(QString, paymentAccount);
        QFETCH(QString, issueKey);
        RecurringTemplate t = rentTemplate();
        t.categoryAccountID = categoryAccount;
        t.paymentAccountID = paymentAccount;
        const RecurringPrefill prefill = RecurringPrefillResolver::resolve(t, PostingFixtures::accounts());
        QVERIFY(!prefill.isComplete());
        QCOMPARE(prefill.issue(), std::optional<QString>(L10n::string(issueKey)));
        QVERIFY(prefill.issue() != std::optional<QString>(issueKey)); // a text, not the bare key
        // An unresolved account does not empty the rest: id and amount still arrive, so the form
        // can be filled in part.
        QCOMPARE(prefill.templateID, QString("tpl-rent"));
        QCOMPARE(prefill.grossAmount, 8000.0);
    }

    void categoryByAccountNumber_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("category"); // empty: none
        QTest::newRow("own account") << "5420" << "software";
        QTest::newRow("per-rate account") << "3042" << "sale_services";
        // 3041 can be reached both as a category's own account and as a per-rate account, and both
        // ways must lead to the same category.
        QTest::newRow("own account also per-rate") << "3041" << "sale_services";
        QTest::newRow("goods at 6 %") << "3003" << "sale_goods";
        // Where several categories book to one account, catalogue order decides, so reordering the
        // catalogue can change this result.
        QTest::newRow("shared account: first in catalogue") << "6991" << "other_expense";
        QTest::newRow("bank account") << "1930" << "";
        QTest::newRow("unknown") << "9999" << "";
    }
    void categoryByAccountNumber() {
        QFETCH(QString, number);
        QFETCH(QString, category);
        const auto found = RecurringPrefillResolver::category(number);
        QCOMPARE(found ? found->id : QString(), category);
    }
};

QTEST_GUILESS_MAIN(RecurringPrefillTest)
#include "tst_RecurringPrefill.moc"
