/*
 * Pins the fixed sample data of the posting preview and the three preview repositories that serve
 * it. Functions ending in _data fill a table, and Qt Test runs the slot of the same name once per
 * row. The samples refer to each other by id, so the slots check the lists, then the links between
 * them, then the whole way from template through prefill to a balanced posting. Dated samples are
 * built from a day passed in, which the repositories take from an injected clock. Writes are
 * refused or answered without being stored.
 */
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Posting/PostingPreparation.h"
#include "TelmoraCore/Transactions/PostingPreviewMode.h"
#include "TelmoraCore/Transactions/PreviewRepositories.h"
#include "TelmoraCore/Transactions/RecurringPrefill.h"

#include "support/AwaitTask.h"

#include "support/TransactionFakes.h"

#include <QSet>

#include <QtTest>

namespace {

// The pointer leads into the caller's list, so that list must stay alive and unchanged while the
// result is used. A number that is not in the list gives null.
const Account* accountByNumber(const QList<Account>& accounts, const QString& number) {
    for (const Account& account : accounts) {
        if (account.accountNumber == number)
            return &account;
    }
    return nullptr;
}

} // namespace

// The sample data of the preview mode and the repositories that serve it.
class PostingPreviewModeTest : public QObject {
    Q_OBJECT

private slots:
    void launchArgument_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("enabled");
        // The switch has to be one whole argument, spelled exactly, but need not come first.
        // "--posting-preview=1" is a different string and leaves the mode off.
        QTest::newRow("among others") << QStringList{"telmora", "-v", "--posting-preview", "x"} << true;
        QTest::newRow("absent") << QStringList{"telmora"} << false;
        QTest::newRow("with a value") << QStringList{"telmora", "--posting-preview=1"} << false;
        QTest::newRow("other case") << QStringList{"telmora", "--Posting-Preview"} << false;
    }
    void launchArgument() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, enabled);
        QCOMPARE(PostingPreviewMode::isEnabled(arguments), enabled);
    }

    void sampleBusiness() {
        const Business b = PostingPreviewMode::business(sampleDay());
        QCOMPARE(b.id, QString("preview-business"));
        QCOMPARE(b.companyType, std::optional<QString>("enskild_firma"));
        QCOMPARE(b.countryCode, QString("SE"));
        QCOMPARE(b.currency, QString("SEK"));
        QVERIFY(b.vatRegistered);
        // An optional holding false is not an empty one: the sample states that OCR is off, while
        // the default payment account below is left unset.
        QCOMPARE(b.ocrEnabled, std::optional(false));
        QCOMPARE(b.defaultPaymentAccountID, std::nullopt);
    }

    void sampleAccounts() {
        const QList<Account> accounts = PostingPreviewMode::accounts();
        // The count and index 1 pin the size and order of the chart, so a sample account that is
        // added or moved shows up here.
        QCOMPARE(accounts.size(), 58);
        QCOMPARE(accounts[1].accountNumber, QString("1930"));
        QCOMPARE(accounts[1].name, QString("Företagskonto"));
        QCOMPARE(accounts[1].id, QString("preview-1930"));
        QCOMPARE(accounts[1].accountClass, 1);
        // 2641 begins with 2 and is still an asset, so the type does not follow from the first
        // digit. The class does in the cases checked here: 1 for 1930 and 7 for 7610.
        QCOMPARE(accountByNumber(accounts, "2641")->accountType, AccountType::asset);
        QCOMPARE(accountByNumber(accounts, "7610")->accountClass, 7);
        for (const Account& account : accounts) {
            QCOMPARE(account.businessID, std::optional<QString>("preview-business"));
            QVERIFY(account.active);
        }
    }

    void sampleProfiles() {
        const QList<VatProfile> profiles = PostingPreviewMode::vatProfiles();
        QCOMPARE(profiles.size(), 20);
        QCOMPARE(profiles[0].id, QString("preview-se_sale_25"));
        // The search result is dereferenced directly, so the code passed in must be one the sample
        // list holds.
        auto byCode = [&](const QString& code) {
            return *std::find_if(profiles.cbegin(), profiles.cend(), [&](const VatProfile& p) { return p.code == code; });
        };
        // Three answers are kept apart: 0.5 deducts half, 0.0 is a stated ratio of nothing, and an
        // empty optional means the profile gives no ratio.
        QCOMPARE(byCode("SE_PURCHASE_CAR_LEASING_50").inputVatDeductibleRatio, std::optional(0.5));
        QVERIFY(!byCode("PURCHASE_VAT_NOT_DEDUCTIBLE").inputVatDeductible);
        QCOMPARE(byCode("PURCHASE_VAT_NOT_DEDUCTIBLE").inputVatDeductibleRatio, std::optional(0.0));
        QCOMPARE(byCode("PURCHASE_NO_VAT").inputVatDeductibleRatio, std::nullopt);
        QCOMPARE(byCode("OWN_CONTRIBUTION").appliesToDirection, std::optional<QString>("money_in"));
        QCOMPARE(byCode("EU_SALE_SERVICES").euReporting, true);
        for (const VatProfile& profile : profiles) {
            QVERIFY(profile.id.startsWith("preview-"));
            QCOMPARE(profile.name, profile.code);
            QVERIFY(profile.customerLiableForVat.has_value());
        }
    }

    void everyReferenceNamesASampleEntry() {
        // Accounts are collected first because the profiles are checked against them, and the
        // profile ids gathered in that loop then serve the templates.
        QSet<QString> accountIDs, profileIDs;
        for (const Account& account : PostingPreviewMode::accounts())
            accountIDs.insert(account.id);
        for (const VatProfile& profile : PostingPreviewMode::vatProfiles()) {
            profileIDs.insert(profile.id);
            for (const auto& ref : {profile.outputVatAccountID, profile.inputVatAccountID, profile.defaultAccountID}) {
                // These links are optional: an unset one is skipped, a set one must be in the
                // chart. The failure text names the profile and the id not found.
                if (ref)
                    QVERIFY2(accountIDs.contains(*ref), qPrintable(profile.code + " " + *ref));
            }
        }
        for (const RecurringTemplate& t : PostingPreviewMode::templates(sampleDay())) {
            QVERIFY(profileIDs.contains(t.vatProfileID));
            QVERIFY(accountIDs.contains(t.categoryAccountID));
            QVERIFY(accountIDs.contains(t.paymentAccountID));
        }
    }

    void sampleTemplates() {
        const QList<RecurringTemplate> templates = PostingPreviewMode::templates(sampleDay());
        QCOMPARE(templates.size(), 3);
        QCOMPARE(templates[0].id, QString("preview-recurring-rent"));
        QCOMPARE(templates[2].id, QString("preview-recurring-insurance"));
        const RecurringTemplate& consulting = templates[1];
        QCOMPARE(consulting.id, QString("preview-recurring-consulting"));
        QCOMPARE(consulting.direction, MoneyDirection::moneyIn);
        QCOMPARE(consulting.grossAmount, 25000.0);
        QCOMPARE(consulting.frequency, RecurringFrequency::quarterly);
        // Worked out from sampleDay(), so this date and those in previewAdvance_data() change if
        // that day moves to another month.
        QCOMPARE(consulting.nextExecutionDate, QString("2026-12-01"));
        QCOMPARE(consulting.startDate, consulting.nextExecutionDate);
        QCOMPARE(consulting.vatProfileID, QString("preview-se_sale_25"));
        QCOMPARE(consulting.categoryAccountID, QString("preview-3041"));
        QCOMPARE(consulting.counterpartyName, std::optional<QString>("Exempel AB"));
        QCOMPARE(consulting.endDate, std::nullopt);
        QVERIFY(consulting.isActive);
    }

    // Each sample template fills the form completely and prepares on the sample chart.
    void everyTemplatePreparesOnTheSampleData() {
        for (const RecurringTemplate& t : PostingPreviewMode::templates(sampleDay())) {
            const RecurringPrefill prefill = RecurringPrefillResolver::resolve(t, PostingPreviewMode::accounts());
            // Must come before the optionals are dereferenced below. A failed check leaves the
            // slot here and names the template.
            QVERIFY2(prefill.isComplete(), qPrintable(t.id));
            PrepareInput input;
            input.businessID = PostingPreviewMode::businessID;
            input.date = prefill.executionDate;
            input.direction = prefill.direction;
            input.grossAmount = prefill.grossAmount;
            input.description = prefill.description;
            input.categoryID = *prefill.categoryID;
            input.settlementAccountNumber = *prefill.settlementAccountNumber;
            input.region = VatRegion::domestic;
            // The rate comes from the resolved category's default, not from the template's VAT
            // profile.
            input.vatRate = Categories::category(*prefill.categoryID)->defaultVatRate;
            try {
                const PreparedPosting prepared = PostingPreparation::prepare(
                    input, PostingPreviewMode::vatProfiles(), PostingPreviewMode::accounts());
                QVERIFY(prepared.isBalanced());
                // Balance alone would not show a changed amount, since debit and credit can agree
                // on a wrong one.
                QCOMPARE(prepared.grossAmount, t.grossAmount);
            } catch (const AccountingError& error) {
                QFAIL(qPrintable(t.id + ": " + error.userMessage()));
            }
        }
    }

    // The sample keeps its books by today's calendar year, and every template falls in it:
    // rent overdue, consulting due this month, insurance later in the year or on its last day.
    void sampleDatesFollowToday_data() {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QStringList>("dates"); // rent, consulting, insurance
        // The rows fit one pattern: rent on the first of the month two months back but not before
        // 1 January, consulting on the first of this month, insurance on the 15th of next month
        // but not after 31 December. From 29 February 2028 rent would fall on 2027-12-01 and is
        // held at 2028-01-01; from 31 December 2026 insurance would fall on 2027-01-15 and is held
        // at 2026-12-31.
        QTest::newRow("1 January") << QDate(2027, 1, 1) << QStringList{"2027-01-01", "2027-01-01", "2027-02-15"};
        QTest::newRow("29 February") << QDate(2028, 2, 29) << QStringList{"2028-01-01", "2028-02-01", "2028-03-15"};
        QTest::newRow("midsummer") << QDate(2027, 6, 25) << QStringList{"2027-04-01", "2027-06-01", "2027-07-15"};
        QTest::newRow("31 December") << QDate(2026, 12, 31) << QStringList{"2026-10-01", "2026-12-01", "2026-12-31"};
    }
    void sampleDatesFollowToday() {
        QFETCH(QDate, today);
        QFETCH(QStringList, dates);
        const Business business = PostingPreviewMode::business(today);
        QCOMPARE(business.fiscalYearStart, QDate(today.year(), 1, 1).toString(Qt::ISODate));
        QCOMPARE(business.fiscalYearEnd, QDate(today.year(), 12, 31).toString(Qt::ISODate));
        QCOMPARE(business.accountingYear, std::optional<int>(today.year()));
        QStringList next;
        for (const RecurringTemplate& t : PostingPreviewMode::templates(today)) {
            QCOMPARE(t.startDate, t.nextExecutionDate);
            next << t.nextExecutionDate;
        }
        QCOMPARE(next, dates);
        // The repositories read the day from their clock, afresh on every call.
        auto clock = clockAt(QDateTime(today, QTime(12, 0)));
        // Both repositories hold the same clock object, so setting it below reaches them without
        // building new ones.
        PreviewBusinessRepository businesses(clock);
        PreviewRecurringRepository recurring(clock);
        QCOMPARE(*awaitTask(businesses.currentBusiness()).value, business);
        // The business id is arbitrary and does not filter the samples. Index 1 is consulting in
        // both lists.
        QCOMPARE(awaitTask(recurring.listTemplates("any")).value->at(1).nextExecutionDate, dates[1]);
        // From 29 February 2028 addYears(1) gives 28 February 2029, so the expected year holds for
        // that row as well.
        clock->set(QDateTime(today.addYears(1), QTime(12, 0)));
        QCOMPARE(awaitTask(businesses.currentBusiness()).value->accountingYear, std::optional<int>(today.year() + 1));
    }

    void sampleCustomers() {
        const QList<Customer> customers = PostingPreviewMode::customers();
        QCOMPARE(customers.size(), 4);
        QCOMPARE(customers[0].name, QString("Exempelbygg AB"));
        QCOMPARE(customers[0].vatNumber, std::optional<QString>("SE556677889901"));
        QCOMPARE(customers[1].countryCode, QString("DE"));
        QCOMPARE(customers[2].vatNumber, std::nullopt);
        QCOMPARE(customers[3].customerType, CustomerKind::consumer);
        for (const Customer& customer : customers) {
            QCOMPARE(customer.businessID, QString("preview-business"));
            QCOMPARE(customer.email, std::nullopt);
            QCOMPARE(customer.city, std::nullopt);
        }
    }

    void businessRepositoryServesTheSamples() {
        PreviewBusinessRepository repository{clockAt(QDateTime(sampleDay(), QTime(12, 0)))};
        QCOMPARE(*awaitTask(repository.currentBusiness()).value, PostingPreviewMode::business(sampleDay()));
        QCOMPARE(*awaitTask(repository.accounts()).value, PostingPreviewMode::accounts());
        QCOMPARE(*awaitTask(repository.vatProfiles()).value, PostingPreviewMode::vatProfiles());
        // The update is refused with an error instead of being dropped silently, so a caller can
        // tell that nothing was saved.
        QCOMPARE(awaitTask(repository.updateBusiness("preview-business", {})).telmoraError(),
                 std::optional(TelmoraError::accessDenied()));
        QCOMPARE(PostingPreviewMode::business(sampleDay()).companyName, QString("Förhandsgranskning"));
    }

    void customerRepositorySearches_data() {
        QTest::addColumn<std::optional<QString>>("search");
        QTest::addColumn<QStringList>("ids");
        const QStringList all{"preview-customer-se", "preview-customer-de", "preview-customer-us",
                              "preview-customer-private"};
        QTest::newRow("no search") << std::optional<QString>() << all;
        QTest::newRow("empty") << std::optional<QString>("") << all;
        QTest::newRow("blanks only") << std::optional<QString>("   ") << all;
        // All three characters count as blanks, nothing is left after trimming, and so no filter
        // applies, just as with no search text.
        QTest::newRow("filter characters only") << std::optional<QString>("(*)") << all;
        // One text is tried against several fields without regard to case: "BAU" hits a name, "se"
        // a country code and "5566" the digits inside SE556677889901.
        QTest::newRow("name, case folded") << std::optional<QString>("BAU") << QStringList{"preview-customer-de"};
        QTest::newRow("country code") << std::optional<QString>("se")
                                      << QStringList{"preview-customer-se", "preview-customer-private"};
        QTest::newRow("VAT number") << std::optional<QString>("5566") << QStringList{"preview-customer-se"};
        QTest::newRow("inner blanks collapse")
            << std::optional<QString>("  kim   prov ") << QStringList{"preview-customer-private"};
        // Brackets and dot turn into blanks, which leaves "kim prov", the same search as in the
        // row above.
        QTest::newRow("filter characters are blanks")
            << std::optional<QString>("(kim.prov)") << QStringList{"preview-customer-private"};
        QTest::newRow("no match") << std::optional<QString>("xyz") << QStringList{};
    }
    void customerRepositorySearches() {
        QFETCH(std::optional<QString>, search);
        QFETCH(QStringList, ids);
        PreviewCustomerRepository repository;
        const auto result = awaitTask(repository.listCustomers("preview-business", search));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QStringList found;
        for (const Customer& customer : *result.value)
            found.append(customer.id);
        // Comparing whole lists pins the order of the customers too.
        QCOMPARE(found, ids);
    }

    void recurringRepositoryServesTheSamples() {
        PreviewRecurringRepository repository{clockAt(QDateTime(sampleDay(), QTime(12, 0)))};
        QCOMPARE(*awaitTask(repository.listTemplates("any")).value, PostingPreviewMode::templates(sampleDay()));
    }

    void previewAdvance_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("executed");
        QTest::addColumn<QString>("next");
        QTest::newRow("rent steps a month") << "preview-recurring-rent" << "2026-10-01" << "2026-11-01";
        QTest::newRow("insurance on its day") << "preview-recurring-insurance" << "2026-12-31" << "2027-12-31";
        // "2026-13-01" sorts after the stored 2026-12-01, so it does not count as an earlier
        // occurrence. It has no next date either, and the preview then answers with the stored
        // date, where the live repository reports recurring.advanceFailed.
        QTest::newRow("unreadable date keeps the schedule") << "preview-recurring-consulting" << "2026-13-01"
                                                            << "2026-12-01";
    }
    void previewAdvance() {
        QFETCH(QString, id);
        QFETCH(QString, executed);
        QFETCH(QString, next);
        PreviewRecurringRepository repository{clockAt(QDateTime(sampleDay(), QTime(12, 0)))};
        for (int round = 0; round < 2; ++round) { // nothing is stored: the same answer twice
            const auto result = awaitTask(repository.advanceTemplate(id, executed));
            QVERIFY2(result.ok(), qPrintable(result.errorText()));
            QCOMPARE(*result.value, (RecurringAdvance::Outcome{next, true}));
        }
        const QList<RecurringTemplate> templates = PostingPreviewMode::templates(sampleDay());
        QCOMPARE(templates[0].nextExecutionDate, QString("2026-10-01"));
    }

    void previewAdvanceOfAnUnknownTemplate() {
        PreviewRecurringRepository repository{clockAt(QDateTime(sampleDay(), QTime(12, 0)))};
        // "rent" is just the tail of preview-recurring-rent, and part of an id must not match. The
        // live repository gives the same error when its read finds no row.
        QCOMPARE(awaitTask(repository.advanceTemplate("rent", "2026-10-01")).telmoraError(),
                 std::optional(TelmoraError::posting(L10n::string("recurring.missing"))));
    }
};

// Runs the slots under a QCoreApplication, without a GUI. The class with Q_OBJECT is defined in a
// .cpp, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(PostingPreviewModeTest)
#include "tst_PostingPreviewMode.moc"
