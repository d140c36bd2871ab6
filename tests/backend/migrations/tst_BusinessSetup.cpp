// telmora-test: backend
// A business created the way the application creates it (owner and name only) gets its
// defaults, its fiscal year, a chart holding every account the posting rules name, and VAT
// profiles for every treatment, wired to its own accounts.
#include "support/BackendSql.h"

#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Posting/Categories.h"
#include "TelmoraCore/Posting/PostingEngine.h"
#include "TelmoraCore/Posting/PostingPreparation.h"

#include <QDate>
#include <QHash>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

#include <optional>

using BackendSql::literal;

// Qt Test calls initTestCase first, and it fills the fields below from one freshly created
// business. The test slots only read those fields, so they do not depend on each other's order.
// everyBusinessGetsItsOwnChart creates a second business but keeps it in locals, leaving the
// shared lists describing the first one.
class tst_BusinessSetup : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    // The user and business behind chart, profiles and accountByID; its ids also select the rows
    // in the direct SQL queries.
    BackendSql::Owner owner;
    QList<Account> chart;
    QList<VatProfile> profiles;
    // Holds this business's accounts only, so a lookup here doubles as a test of ownership: an id
    // that is absent belongs to another business or to none.
    QHash<QString, Account> accountByID;

    // Returns the first match as a pointer into profiles, or null when no profile has the code.
    // The pointer lasts only as long as the list is left unchanged, which holds once initTestCase
    // is done.
    const VatProfile* profile(const QString& code) const
    {
        for (const VatProfile& p : profiles)
            if (p.code == code)
                return &p;
        return nullptr;
    }

    // An unset id and an id outside this chart both give an empty string. The startsWith checks on
    // account numbers therefore fail in either case, without a separate test for a missing
    // account.
    QString accountNumber(const std::optional<QString>& id) const
    {
        return id && accountByID.contains(*id) ? accountByID.value(*id).accountNumber : QString();
    }

private slots:
    void initTestCase()
    {
        // The backend has to exist before the next line dereferences it, and the owner before the
        // chart and profiles can be read for it.
        backend.emplace();
        owner = BackendSql::createOwner(*backend, QStringLiteral("setup"));
        chart = BackendSql::accounts(*backend, owner);
        profiles = BackendSql::vatProfiles(*backend, owner);
        for (const Account& account : chart)
            accountByID.insert(account.id, account);
    }

    void newBusinessIsAVatRegisteredSoleTraderOnTheCalendarYear()
    {
        // row_to_json packs the whole row into one text cell keyed by column name, so
        // Business::fromJson can read it. The value(0) calls give empty defaults instead of
        // indexing out of range if no row comes back.
        const QString json = BackendSql::execAs(*backend, owner.userID,
                                                QStringLiteral("select row_to_json(b) from businesses b where id = %1")
                                                    .arg(literal(owner.businessID)))
                                 .value(0)
                                 .value(0);
        const Business business = Business::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
        const int year = QDate::currentDate().year(); // tests run in Swedish time
        QCOMPARE(business.ownerID, owner.userID);
        QCOMPARE(business.companyType, std::optional<QString>("enskild_firma"));
        QCOMPARE(business.countryCode, QStringLiteral("SE"));
        QCOMPARE(business.currency, QStringLiteral("SEK"));
        QCOMPARE(business.fiscalYearStart, QStringLiteral("%1-01-01").arg(year));
        QCOMPARE(business.fiscalYearEnd, QStringLiteral("%1-12-31").arg(year));
        QCOMPARE(business.accountingYear, std::optional<int>(year));
        QCOMPARE(business.vatRegistered, true);
        QCOMPARE(business.vatPeriod, std::optional<QString>("quarterly"));
        QCOMPARE(business.accountingMethod, std::optional<QString>("kontantmetoden"));

        const QList<QStringList> years = BackendSql::execAs(
            *backend, owner.userID,
            QStringLiteral("select year_start, year_end, closed_at is null from fiscal_years where business_id = %1")
                .arg(literal(owner.businessID)));
        // Comparing the complete result also proves there is exactly one fiscal year: no rows or a
        // second row would fail as well. "t" is PostgreSQL's text for true, here meaning that the
        // year is still open.
        QCOMPARE(years, (QList<QStringList>{{business.fiscalYearStart, business.fiscalYearEnd, "t"}}));
    }

    void chartHoldsEveryAccountTheRulesName()
    {
        QSet<QString> named = {"1930", "1910", "1510", "2440"}; // the settlement choices
        // Collects every number a posting could ask for: the category's own account, its accounts
        // by rate, and any cross-border replacement. Each profile is tried with all four rates,
        // whatever its own rate is, so the set may be wider than real postings need but leaves no
        // replacement out.
        for (const BookkeepingCategory& category : Categories::all()) {
            named << category.accountNumber;
            for (const QString& number : category.accountByRate)
                named << number;
            // Trade across the border replaces the category account by one of its own.
            for (const VatProfile& p : profiles)
                for (double rate : {0.25, 0.12, 0.06, 0.0})
                    if (auto replaced = PostingPreparation::crossBorderAccountNumber(category.accountNumber, p, rate))
                        named << *replaced;
        }
        QSet<QString> present;
        for (const Account& account : chart) {
            // The check comes before the insert, so a second account with the same number fails
            // and is named in the message.
            QVERIFY2(!present.contains(account.accountNumber), qPrintable(account.accountNumber));
            present << account.accountNumber;
            QCOMPARE(account.businessID, std::optional<QString>(owner.businessID));
            QVERIFY(account.active);
            // The class is the first digit of the number: "1930" must have class 1 and "2440"
            // class 2.
            QCOMPARE(account.accountClass, account.accountNumber.left(1).toInt());
            QVERIFY(account.accountType != AccountType::other);
        }
        // The check runs one way only. The chart may hold accounts that no rule names, but each
        // named one must be there.
        for (const QString& number : named)
            QVERIFY2(present.contains(number), qPrintable("missing account " + number));
    }

    void profilesBookOnTheBusinessOwnVatAccounts()
    {
        QSet<QString> codes;
        for (const VatProfile& p : profiles) {
            // Kept in a variable because QVERIFY2 takes its message as a plain char pointer, which
            // must stay valid while the check runs.
            const QByteArray code = p.code.toUtf8();
            QVERIFY2(!codes.contains(p.code), code);
            codes << p.code;
            QVERIFY2(isActive(p), code);
            QVERIFY2(p.defaultAccountID && accountByID.contains(*p.defaultAccountID), code);
            // The VAT accounts are optional, unlike the default account, but one that is set must
            // be in this business's chart.
            if (p.outputVatAccountID)
                QVERIFY2(accountByID.contains(*p.outputVatAccountID), code);
            if (p.inputVatAccountID)
                QVERIFY2(accountByID.contains(*p.inputVatAccountID), code);

            // Turns the fraction into a whole percentage, 0.25 into 25, with rounding so that the
            // integer comparisons below are not upset by floating-point error.
            const int percent = qRound(p.vatRate * 100);
            if (p.vatBox) {
                // Output VAT goes to the box of its rate and to a 26xx liability.
                const QString byRate = percent == 25 ? "0" : percent == 12 ? "1" : percent == 6 ? "2" : "?";
                // At 12 % the box must end in "1", so "11" passes and "10" fails. A rate other
                // than 25, 12 or 6 gives "?", which no numeric box ends with, so a VAT box on such
                // a profile fails.
                QVERIFY2(p.vatBox->endsWith(byRate), code);
                QVERIFY2(accountNumber(p.outputVatAccountID).startsWith("26"), code);
                // The id can be dereferenced because the check above leaves the test when it is
                // unset.
                QCOMPARE(accountByID.value(*p.outputVatAccountID).accountType, AccountType::liability);
            }
            if (p.inputVatDeductible) {
                QCOMPARE(p.inputVatBox, std::optional<QString>("48"));
                QVERIFY2(accountNumber(p.inputVatAccountID).startsWith("264"), code);
                // A 264x account has class 2 by its first digit, yet its type must be asset, since
                // deductible input VAT is a claim. Type and class are thus checked independently.
                QCOMPARE(accountByID.value(*p.inputVatAccountID).accountType, AccountType::asset);
            }
            if (p.reverseCharge) {
                // The buyer reports the base and both VAT amounts.
                QVERIFY2(p.direction == "purchase" && p.vatRate > 0, code);
                QVERIFY2(p.baseBox && QSet<QString>({"20", "21", "22", "23", "24", "50"}).contains(*p.baseBox), code);
                // Together with the two blocks above, this requires an output account and an input
                // account. A purchase of 1000 at 25 % gives 250 of output VAT and 250 in box 48,
                // which cancel out when the VAT is fully deductible.
                QVERIFY2(p.vatBox && p.inputVatDeductible, code);
            }
            if (p.direction == "sales" && p.vatRate > 0)
                QVERIFY2(p.vatBox && p.outputVatAccountID && p.baseBox == "05", code);
            // Sales without VAT still report their base, but must have neither a VAT box nor an
            // output account.
            if (p.direction == "sales" && p.vatRate == 0)
                QVERIFY2(p.baseBox && !p.vatBox && !p.outputVatAccountID, code);
        }
        for (const BookkeepingCategory& category : Categories::all())
            if (category.profileCode)
                QVERIFY2(profile(*category.profileCode), qPrintable(*category.profileCode));
    }

    // Qt Test pairs this with everyTreatmentHasItsProfile by the _data suffix and runs that slot
    // once per row. The column names and types must match its QFETCH lines, and the values must be
    // streamed in column order.
    void everyTreatmentHasItsProfile_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("supply");
        QTest::addColumn<QString>("treatment");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("baseBox");

        // The double parameter turns the literal 0 in the calls below into a double, which the
        // rate column requires.
        const auto row = [](const QByteArray& name, const char* direction, const char* region, const char* supply,
                            const char* treatment, double rate, const char* baseBox) {
            QTest::newRow(name.constData()) << QString(direction) << QString(region) << QString(supply) << QString(treatment)
                                << rate << QString(baseBox);
        };
        for (double rate : {0.25, 0.12, 0.06}) {
            const QByteArray r = QByteArray::number(qRound(rate * 100)) + " %";
            row("domestic sale " + r, "sales", "domestic", "none", "standard_rated", rate, "05");
            row("domestic purchase " + r, "purchase", "domestic", "none", "standard_rated", rate, "");
            row("EU consumer sale " + r, "sales", "eu", "none", "standard_rated", rate, "05");
            row("EU goods purchase " + r, "purchase", "eu", "goods", "reverse_charge_eu", rate, "20");
            row("EU services purchase " + r, "purchase", "eu", "services", "reverse_charge_eu", rate, "21");
            row("non-EU services purchase " + r, "purchase", "non_eu", "services", "reverse_charge_non_eu", rate, "22");
            row("import " + r, "purchase", "non_eu", "goods", "import_", rate, "50");
        }
        row("exempt sale", "sales", "domestic", "none", "exempt", 0, "42");
        row("EU goods sale", "sales", "eu", "goods", "zero_rated_intra_eu", 0, "35");
        row("EU services sale", "sales", "eu", "services", "zero_rated_intra_eu", 0, "39");
        row("export of goods", "sales", "non_eu", "goods", "zero_rated_export", 0, "36");
        row("services sold outside the EU", "sales", "non_eu", "services", "zero_rated_export", 0, "40");
        // The two triangular rows set the base box apart from ordinary EU trade: this one differs
        // from "EU goods sale" only in having 38 instead of 35.
        row("triangular trade, sale", "sales", "eu", "goods", "zero_rated_intra_eu", 0, "38");
        row("triangular trade, purchase", "purchase", "eu", "goods", "zero_rated_intra_eu", 0, "37");
        row("domestic reverse charge, goods bought", "purchase", "domestic", "goods", "reverse_charge_domestic", 0.25,
            "23");
        row("domestic reverse charge, services bought", "purchase", "domestic", "services", "reverse_charge_domestic",
            0.25, "24");
        // The seller's side has rate 0, as the buyer accounts for the VAT; the two purchase rows
        // above carry 0.25.
        row("domestic reverse charge, sale", "sales", "domestic", "services", "reverse_charge_domestic", 0, "41");
        row("purchase without VAT", "purchase", "domestic", "none", "not_applicable", 0, "");
        row("own contribution and withdrawal", "none", "domestic", "none", "not_applicable", 0, "");
    }

    void everyTreatmentHasItsProfile()
    {
        QFETCH(QString, direction);
        QFETCH(QString, region);
        QFETCH(QString, supply);
        QFETCH(QString, treatment);
        QFETCH(double, rate);
        QFETCH(QString, baseBox);

        int found = 0;
        // All six properties must match on the same profile, and the rate is compared exactly.
        // Several profiles may share a combination, so one match is enough. A profile with no base
        // box is compared as an empty string.
        for (const VatProfile& p : profiles)
            if (p.direction == direction && p.region == region && p.supplyType == supply && p.vatTreatment == treatment
                && p.vatRate == rate && p.baseBox.value_or(QString()) == baseBox)
                ++found;
        QVERIFY(found >= 1);
    }

    // A profile meant only for the categories that ask for it must not compete with the
    // standard ones: the rules call it restricted, and exactly these are.
    void onlyTheSpecialProfilesAreRestricted()
    {
        const QSet<QString> special = {"SE_PURCHASE_CAR_LEASING_50", "PURCHASE_VAT_NOT_DEDUCTIBLE",
                                       "SE_PURCHASE_RC_GOODS_25",    "SE_PURCHASE_RC_SERVICES_25",
                                       "SE_SALE_REVERSE_CHARGE",     "EU_TRIANGULAR_SALE",
                                       "EU_TRIANGULAR_PURCHASE"};
        // Comparing the two booleans checks both directions: a listed profile must be restricted,
        // and an unlisted one must not be.
        for (const VatProfile& p : profiles)
            QVERIFY2(PostingPreparation::isRestricted(p) == special.contains(p.code), qPrintable(p.code));

        const VatProfile* nonDeductible = profile("PURCHASE_VAT_NOT_DEDUCTIBLE");
        QVERIFY(nonDeductible);
        QCOMPARE(nonDeductible->inputVatDeductible, false);
        QCOMPARE(nonDeductible->inputVatDeductibleRatio, std::optional<double>(0.0));
        // Checks the ratio the posting engine works out, not just the stored fields: nothing is
        // deductible here, while the car leasing profile below gives half, so 50 of 100 in VAT.
        QCOMPARE(PostingEngine::deductibleRatio(*nonDeductible), 0.0);
        QCOMPARE(PostingEngine::deductibleRatio(*profile("SE_PURCHASE_CAR_LEASING_50")), 0.5);
    }

    void everyBusinessGetsItsOwnChart()
    {
        const BackendSql::Owner other = BackendSql::createOwner(*backend, QStringLiteral("setup-other"));
        const QList<Account> otherChart = BackendSql::accounts(*backend, other);
        QCOMPARE(otherChart.size(), chart.size());
        // accountByID knows only the first business, so a hit would mean that both charts share an
        // account row.
        for (const Account& account : otherChart)
            QVERIFY(!accountByID.contains(account.id));
        // Joins each profile of both businesses to the accounts it points at and counts those
        // owned by another business. Unset account ids match nothing in the join, so optional
        // accounts do not disturb the count.
        const QList<QStringList> crossed = backend->exec(
            QStringLiteral("select count(*) from vat_profiles p join accounts a "
                           "on a.id in (p.output_vat_account_id, p.input_vat_account_id, p.default_account_id) "
                           "where p.business_id in (%1, %2) and a.business_id <> p.business_id")
                .arg(literal(owner.businessID), literal(other.businessID)));
        QCOMPARE(crossed.value(0).value(0), QStringLiteral("0"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include has to follow
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_BusinessSetup)
#include "tst_BusinessSetup.moc"
