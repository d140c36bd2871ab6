/*
 * Checks which VAT profiles are suggested for a transaction, with what score and reasons, and in
 * what order. Each table row pairs criteria with candidate profiles, taken from the shared
 * fixtures, built with make() or altered from a copy. The test passes them to Classifier::suggest
 * and turns the result into text with describe(), so one list comparison covers selection, points,
 * wording and order. The last tests cover best(), which takes the top suggestion, and the label
 * for a rate.
 */
#include "TelmoraCore/Posting/Classifier.h"

#include "support/PostingFixtures.h"

#include <QTest>

using PostingFixtures::make;
using PostingFixtures::profile;

namespace {

TransactionCriteria criteria(MoneyDirection direction, VatRegion region, std::optional<SupplyType> supply,
                             std::optional<double> rate) {
    // Customer type, VAT treatment, category account and VAT relevance keep their defaults; tests
    // that need them set them on the returned value.
    TransactionCriteria c;
    c.direction = direction;
    c.region = region;
    c.supplyType = supply;
    c.vatRate = rate;
    return c;
}

// "CODE score: reason, reason" per suggestion.
QStringList describe(const QList<ProfileSuggestion>& suggestions) {
    // The reasons go in with the last arg() call, so the percent sign in "25 % moms" is not
    // scanned for place markers afterwards.
    QStringList out;
    for (const ProfileSuggestion& s : suggestions)
        out.append(QStringLiteral("%1 %2: %3").arg(s.profile.code).arg(s.score).arg(s.reasons.join(", ")));
    return out;
}

} // namespace

class tst_Classifier : public QObject {
    Q_OBJECT

private slots:
    void ranking_data() {
        QTest::addColumn<TransactionCriteria>("criteria");
        QTest::addColumn<QList<VatProfile>>("profiles");
        QTest::addColumn<QStringList>("expected");

        const VatProfile services25 =
            make({.code = "P_SERVICES_25", .direction = "purchase", .rate = 0.25, .supply = "services"});
        const VatProfile services12 =
            make({.code = "P_SERVICES_12", .direction = "purchase", .rate = 0.12, .supply = "services"});
        const VatProfile euServices = make({.code = "P_EU_SERVICES",
                                            .direction = "purchase",
                                            .rate = 0.25,
                                            .region = "eu",
                                            .supply = "services"});
        // The 12 % profile drops out on its rate and the EU one on its region, so a mismatch
        // excludes a profile instead of only lowering its score. The 90 points are 40 for the
        // region, 25 for the rate and 25 for the supply type.
        QTest::newRow("domestic services purchase at 25 %")
            << criteria(MoneyDirection::moneyOut, VatRegion::domestic, SupplyType::services, 0.25)
            << QList<VatProfile>{services12, euServices, services25}
            << QStringList{"P_SERVICES_25 90: region domestic, tjänster, 25 % moms"};

        VatProfile zeroRatedEu = make({.code = "P_EU_ZERO",
                                       .direction = "purchase",
                                       .region = "eu",
                                       .treatment = "zero_rated_intra_eu"});
        // The copy differs only in code and treatment, so the treatment alone decides that it is
        // dropped in the next row.
        VatProfile reverseEu = zeroRatedEu;
        reverseEu.code = "P_EU_RC";
        reverseEu.vatTreatment = "reverse_charge_eu";
        QTest::newRow("foreign rate mismatch kept only without Swedish VAT")
            << criteria(MoneyDirection::moneyOut, VatRegion::eu, std::nullopt, 0.25)
            << QList<VatProfile>{reverseEu, zeroRatedEu}
            << QStringList{"P_EU_ZERO 40: region eu, ingen svensk moms"};

        // Profiles without a supply type get 5 points instead of 25, hence 40 + 25 + 5 = 70
        // against 90. The three that tie at 70 are listed by code.
        QTest::newRow("fixture: domestic purchase of services at 25 %")
            << criteria(MoneyDirection::moneyOut, VatRegion::domestic, SupplyType::services, 0.25)
            << PostingFixtures::profiles()
            << QStringList{"PURCHASE_CONSTRUCTION_RC 90: region domestic, tjänster, 25 % moms",
                           "PURCHASE_25 70: region domestic, 25 % moms",
                           "PURCHASE_VAT_NOT_DEDUCTIBLE 70: region domestic, 25 % moms",
                           "SE_PURCHASE_CAR_LEASING_50 70: region domestic, 25 % moms"};

        // The 25 % asked for does not rule this profile out, since it carries no Swedish VAT; the
        // reason says so in place of a rate label.
        QTest::newRow("fixture: EU goods sale to a business")
            <<
            [] {
                TransactionCriteria c =
                    criteria(MoneyDirection::moneyIn, VatRegion::eu, SupplyType::goods, 0.25);
                c.customerType = CustomerType::business;
                return c;
            }()
            << PostingFixtures::profiles()
            << QStringList{"SALES_EU_GOODS 80: region eu, varor, ingen svensk moms, företagskund"};

        // With VAT relevance off, the EU region given here neither excludes the deposit profile
        // nor shows up among its reasons.
        TransactionCriteria outsideVat =
            criteria(MoneyDirection::moneyIn, VatRegion::eu, std::nullopt, std::nullopt);
        outsideVat.vatRelevant = false;
        QTest::newRow("outside VAT: direction none only, region costs nothing")
            << outsideVat << PostingFixtures::profiles() << QStringList{"OWN_DEPOSIT 20: insättning"};

        // The treatment and the matching account together add 40 points to the 90 that this
        // profile gets in the fixture row. PURCHASE_25 scores 70 there but drops out once these
        // two criteria are added.
        TransactionCriteria construction =
            criteria(MoneyDirection::moneyOut, VatRegion::domestic, SupplyType::services, 0.25);
        construction.vatTreatment = VatTreatment::reverseChargeDomestic;
        construction.categoryAccountID = QString("acc-6991");
        VatProfile constructionWithAccount = profile("PURCHASE_CONSTRUCTION_RC");
        constructionWithAccount.defaultAccountID = QString("acc-6991");
        QTest::newRow("treatment and category account")
            << construction << QList<VatProfile>{profile("PURCHASE_25"), constructionWithAccount}
            << QStringList{"PURCHASE_CONSTRUCTION_RC 130: region domestic, tjänster, 25 % moms, "
                           "reverse_charge_domestic, matchar valt konto"};

        // The profiles go in with the later code first, so the expected order can't come from the
        // input order.
        QTest::newRow("equal scores by code, whatever the input order")
            << criteria(MoneyDirection::moneyOut, VatRegion::domestic, std::nullopt, std::nullopt)
            << QList<VatProfile>{profile("PURCHASE_VAT_NOT_DEDUCTIBLE"), profile("PURCHASE_NO_VAT")}
            << QStringList{"PURCHASE_NO_VAT 40: region domestic",
                           "PURCHASE_VAT_NOT_DEDUCTIBLE 40: region domestic"};

        // Both profiles have the code SALES_25, so the single expected line is what shows that the
        // consumer one was dropped. The other names no customer type: it stays, but earns nothing
        // for it, 40 + 25 = 65.
        VatProfile consumerOnly = profile("SALES_25");
        consumerOnly.customerType = "consumer";
        TransactionCriteria business =
            criteria(MoneyDirection::moneyIn, VatRegion::domestic, std::nullopt, 0.25);
        business.customerType = CustomerType::business;
        QTest::newRow("customer type excludes the other kind")
            << business << QList<VatProfile>{consumerOnly, profile("SALES_25")}
            << QStringList{"SALES_25 65: region domestic, 25 % moms"};

        // The new code tells the copy apart from the original in the result. The original gets 40
        // + 25 + 5 = 70, and the 5 points for having no supply type add no reason to the text.
        VatProfile goodsOnly = profile("SALES_25");
        goodsOnly.code = "SALES_GOODS";
        goodsOnly.supplyType = "goods";
        QTest::newRow("supply type: the other kind excluded, none gets 5")
            << criteria(MoneyDirection::moneyIn, VatRegion::domestic, SupplyType::services, 0.25)
            << QList<VatProfile>{goodsOnly, profile("SALES_25")}
            << QStringList{"SALES_25 70: region domestic, 25 % moms"};

        // A readable applies-to value that contradicts the transaction excludes the profile, even
        // though SALES_25 would otherwise fit. An unreadable one is ignored, so SALES_12 keeps its
        // 40 points for the region.
        VatProfile paysOut = profile("SALES_25");
        paysOut.appliesToDirection = "money_out";
        VatProfile oddApplies = profile("SALES_12");
        oddApplies.appliesToDirection = "sideways";
        QTest::newRow("applies-to: the wrong direction never fits, an odd text counts as none")
            << criteria(MoneyDirection::moneyIn, VatRegion::domestic, std::nullopt, std::nullopt)
            << QList<VatProfile>{paysOut, oddApplies} << QStringList{"SALES_12 40: region domestic"};

        // The 12 % rate matches, but the profile is domestic and the region asked for is not, so a
        // matching rate can't make up for the wrong region.
        QTest::newRow("nothing fits")
            << criteria(MoneyDirection::moneyIn, VatRegion::nonEu, SupplyType::goods, 0.12)
            << QList<VatProfile>{profile("SALES_12")} << QStringList{};
    }

    void ranking() {
        QFETCH(TransactionCriteria, criteria);
        QFETCH(QList<VatProfile>, profiles);
        QFETCH(QStringList, expected);
        // The comparison is on ordered lists, so a change in points, reason order or tie-breaking
        // fails here just as a wrong profile does.
        QCOMPARE(describe(Classifier::suggest(criteria, profiles)), expected);
    }

    void bestIsTheFirstSuggestion() {
        const TransactionCriteria c =
            criteria(MoneyDirection::moneyIn, VatRegion::domestic, SupplyType::goods, 0.12);
        QCOMPARE(Classifier::best(c, PostingFixtures::profiles())->profile.code, QString("SALES_12"));
        // Without candidates there is no suggestion, so callers have to check the optional before
        // using it.
        QCOMPARE(Classifier::best(c, {}), std::nullopt);
    }

    void percentLabel() {
        QCOMPARE(Classifier::percentLabel(0.25), QString("25 % moms"));
        QCOMPARE(Classifier::percentLabel(0.06), QString("6 % moms"));
        // 0.125 is exact in binary, so this is a true tie at 12.5, and it rounds up to 13 rather
        // than to the even 12.
        QCOMPARE(Classifier::percentLabel(0.125), QString("13 % moms"));
    }
};

QTEST_APPLESS_MAIN(tst_Classifier)
#include "tst_Classifier.moc"
