/*
 * Checks which VAT choices are offered for a transaction, in what order, and with which label and
 * hint. Qt Test runs options() and labels() once for each row of the matching _data slot, and a
 * row must stream its values in the order of the addColumn calls. options() sends a row through
 * vatOptions and compares the result as flattened text, while labels() checks the wording of a
 * single profile through optionText.
 */
#include "TelmoraCore/Posting/PostingPreparation.h"

#include "support/PostingFixtures.h"

#include <QTest>

using PostingFixtures::make;
using PostingFixtures::profile;

namespace {

// The customer type keeps its default here; a row that needs another one sets it itself.
TransactionCriteria criteria(MoneyDirection direction, VatRegion region, std::optional<SupplyType> supply) {
    TransactionCriteria c;
    c.direction = direction;
    c.region = region;
    c.supplyType = supply;
    c.vatRate = 0.25; // ignored: every rate is offered
    return c;
}

// "label [hint] rate code" per option.
QStringList describe(const QList<VatOption>& options) {
    QStringList out;
    // A missing rate prints as "-" and a rate of zero as "0", so the expected texts can tell the
    // two apart. The single arg() call fills the places in one pass, so text from a label or hint
    // is not scanned for placeholders again.
    for (const VatOption& o : options)
        out.append(QStringLiteral("%1 [%2] %3 %4")
                       .arg(o.label, o.hint.value_or(""),
                            o.vatRate ? QString::number(*o.vatRate) : QStringLiteral("-"), o.profileCode));
    return out;
}

} // namespace

class tst_VatOptions : public QObject {
    Q_OBJECT

private slots:
    void options_data() {
        QTest::addColumn<TransactionCriteria>("criteria");
        QTest::addColumn<QList<VatProfile>>("profiles");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("expected");

        const QList<VatProfile> all = PostingFixtures::profiles();
        const auto out = MoneyDirection::moneyOut;
        const auto in = MoneyDirection::moneyIn;

        QTest::newRow("no profiles") << criteria(out, VatRegion::domestic, SupplyType::services)
                                     << QList<VatProfile>{} << "software" << QStringList{};
        // The profile would match the criteria, so the inactive flag alone empties the list.
        QList<VatProfile> inactive{profile("PURCHASE_25")};
        inactive[0].active = false;
        QTest::newRow("none active") << criteria(out, VatRegion::domestic, SupplyType::services) << inactive
                                     << "software" << QStringList{};
        // The car leasing profile further down also reads "25 % moms", yet only PURCHASE_25 stands
        // for that label here. PURCHASE_NO_VAT comes out without a rate.
        QTest::newRow("domestic purchase: one option per label, rates first")
            << criteria(out, VatRegion::domestic, SupplyType::services) << all << "software"
            << QStringList{"25 % moms [] 0.25 PURCHASE_25", "12 % moms [] 0.12 PURCHASE_12",
                           "6 % moms [] 0.06 PURCHASE_6",
                           "Momsfri försäljning [Undantagen från moms.] - PURCHASE_NO_VAT"};
        // The category's rate list filters the positive rates, so 12 % disappears, but the exempt
        // choice is not subject to it.
        QTest::newRow("rate list 0.25 and 0.06 leaves 12 % out, keeps rate 0")
            << criteria(out, VatRegion::domestic, SupplyType::services) << all << "education"
            << QStringList{"25 % moms [] 0.25 PURCHASE_25", "6 % moms [] 0.06 PURCHASE_6",
                           "Momsfri försäljning [Undantagen från moms.] - PURCHASE_NO_VAT"};
        // A category that names a profile bypasses the general selection: one option comes back,
        // and it is a profile that the general list above leaves out.
        QTest::newRow("category profile code: exactly that option, even restricted")
            << criteria(out, VatRegion::domestic, SupplyType::services) << all << "car_leasing"
            << QStringList{"25 % moms [] 0.25 SE_PURCHASE_CAR_LEASING_50"};
        // The same PURCHASE_NO_VAT shows "-" in the general list. Named by the category, it keeps
        // its own rate of 0.
        QTest::newRow("category profile code keeps rate 0")
            << criteria(out, VatRegion::domestic, std::nullopt) << all << "insurance"
            << QStringList{"Momsfri försäljning [Undantagen från moms.] 0 PURCHASE_NO_VAT"};
        // A reverse charge with a positive rate is labelled by that rate; only the hint tells it
        // apart from an ordinary 25 % purchase.
        QTest::newRow("reverse charge purchase offered with its hint")
            << criteria(out, VatRegion::eu, SupplyType::services) << all << "software"
            << QStringList{"25 % moms [Du redovisar momsen själv och drar av den samtidigt.] 0.25 "
                           "PURCHASE_EU_SERVICES_RC"};
        QTest::newRow("EU sale without Swedish VAT")
            <<
            [] {
                TransactionCriteria c = criteria(MoneyDirection::moneyIn, VatRegion::eu, SupplyType::goods);
                // The criteria helper takes no customer type, so this lambda, called on the spot,
                // adds it before the row is streamed.
                c.customerType = CustomerType::business;
                return c;
            }()
            << all << "sale_goods"
            << QStringList{
                   "Ingen svensk moms [Omsättningen är inte skattepliktig i Sverige \u2013 köparen hanterar "
                   "momsen.] - SALES_EU_GOODS"};
        QTest::newRow("domestic sales")
            << criteria(in, VatRegion::domestic, SupplyType::services) << all << "sale_services"
            << QStringList{"25 % moms [] 0.25 SALES_25", "12 % moms [] 0.12 SALES_12",
                           "6 % moms [] 0.06 SALES_6",
                           "Momsfri försäljning [Undantagen från moms.] - SALES_EXEMPT"};

        // With rate 0 this profile reads "Omvänd skattskyldighet", as labels_data shows. Its
        // absence below is therefore a real exclusion and not a label shared with PURCHASE_25.
        VatProfile constructionAtZero = profile("PURCHASE_CONSTRUCTION_RC");
        constructionAtZero.vatRate = 0;
        QTest::newRow("domestic reverse charge at 0 is not offered unless named")
            << criteria(out, VatRegion::domestic, SupplyType::services)
            << QList<VatProfile>{constructionAtZero, profile("PURCHASE_25")} << "software"
            << QStringList{"25 % moms [] 0.25 PURCHASE_25"};

        // Shuffled so that neither the input order nor plain code order gives the expected result.
        // Rates must fall from 0.25 to 0.06, and then A_EXEMPT precedes Z_NONE by code.
        QList<VatProfile> unordered{
            make({.code = "Z_NONE", .direction = "purchase"}),
            make({.code = "P6", .direction = "purchase", .rate = 0.06}),
            make({.code = "P25", .direction = "purchase", .rate = 0.25}),
            make({.code = "A_EXEMPT", .direction = "purchase", .treatment = "exempt"}),
            make({.code = "P12", .direction = "purchase", .rate = 0.12}),
        };
        QTest::newRow("sorted by rate, rate-less last by code")
            << criteria(out, VatRegion::domestic, std::nullopt) << unordered << ""
            << QStringList{"25 % moms [] 0.25 P25", "12 % moms [] 0.12 P12", "6 % moms [] 0.06 P6",
                           "Momsfri försäljning [Undantagen från moms.] - A_EXEMPT",
                           "Ingen moms [] - Z_NONE"};
    }

    void options() {
        QFETCH(TransactionCriteria, criteria);
        QFETCH(QList<VatProfile>, profiles);
        QFETCH(QString, category);
        QFETCH(QStringList, expected);
        // An empty category column means that none was chosen, so nullopt is passed instead of
        // looking up an empty code.
        const std::optional<BookkeepingCategory> chosen =
            category.isEmpty() ? std::nullopt : Categories::category(category);
        const QList<VatOption> options = PostingPreparation::vatOptions(criteria, profiles, chosen);
        QCOMPARE(describe(options), expected);
        // describe() leaves out the ids, so they are checked here. The fixtures' profile ids are
        // "vp-" followed by the code.
        for (const VatOption& option : options) {
            QCOMPARE(option.id, option.profileCode);
            QCOMPARE(option.profileID, "vp-" + option.profileCode);
        }
    }

    void optionCarriesTheBaseBox() {
        // The base box is not part of the described text either, so it gets its own check, with a
        // single profile and no category.
        const QList<VatOption> options = PostingPreparation::vatOptions(
            criteria(MoneyDirection::moneyIn, VatRegion::domestic, std::nullopt), {profile("SALES_25")},
            std::nullopt);
        QCOMPARE(options.size(), 1);
        QCOMPARE(options[0].baseBox, std::optional<QString>("05"));
    }

    void labels_data() {
        QTest::addColumn<VatProfile>("profile");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("hint");
        QTest::newRow("outside VAT") << profile("OWN_WITHDRAWAL") << "Ingen moms"
                                     << "";
        QTest::newRow("rate") << profile("SALES_12") << "12 % moms"
                              << "";
        QTest::newRow("export")
            << profile("SALES_EXPORT_GOODS") << "Ingen svensk moms"
            << "Omsättningen är inte skattepliktig i Sverige \u2013 köparen hanterar momsen.";
        QTest::newRow("exempt") << profile("SALES_EXEMPT") << "Momsfri försäljning"
                                << "Undantagen från moms.";
        VatProfile construction = profile("PURCHASE_CONSTRUCTION_RC");
        // Set to 0 so that the label comes from the treatment; with a positive rate the label
        // would be the percentage.
        construction.vatRate = 0;
        QTest::newRow("domestic reverse charge") << construction << "Omvänd skattskyldighet"
                                                 << "Köparen är skattskyldig i Sverige.";
        QTest::newRow("outside scope") << profile("SALES_NONEU_SERVICES") << "Ingen moms"
                                       << "";
        // With neither a rate nor a treatment, the text falls back to "Ingen moms" without a hint.
        QTest::newRow("no treatment") << make({.code = "X", .direction = "sales"}) << "Ingen moms"
                                      << "";
    }

    void labels() {
        QFETCH(VatProfile, profile);
        QFETCH(QString, label);
        QFETCH(QString, hint);
        const auto [text, explanation] = PostingPreparation::optionText(profile);
        QCOMPARE(text, label);
        // A missing hint becomes an empty string, so the tables write "" for profiles that have
        // none.
        QCOMPARE(explanation.value_or(QString()), hint);
    }

    void rateLabels() {
        QCOMPARE(PostingPreparation::rateLabel(0.25), QString("25 % moms"));
        QCOMPARE(PostingPreparation::rateLabel(0.12), QString("12 % moms"));
        QCOMPARE(PostingPreparation::rateLabel(0.06), QString("6 % moms"));
        // 0.005 is 0.5 percent, and the half is rounded up to 1, not down to 0.
        QCOMPARE(PostingPreparation::rateLabel(0.005), QString("1 % moms"));
    }
};

// Creates no application object, so the code under test here must not depend on one.
QTEST_APPLESS_MAIN(tst_VatOptions)
#include "tst_VatOptions.moc"
