/*
 * Tests how a purchase or sale becomes a balanced voucher preview with VAT boxes, or is refused
 * with an AccountingError. An entry goes through PostingPreparation::prepare with a list of VAT
 * profiles and a chart of accounts, and the result is flattened into strings so that a whole
 * voucher can be compared at once. Slots ending in _data build the rows that the slot of the same
 * name fetches one at a time. Fixture lists are copied before they are changed, so the slots share
 * no mutable state. The rules for moving accounts and restricting profiles are also tested
 * directly, without a voucher.
 */
#include "TelmoraCore/Posting/PostingPreparation.h"

#include "TelmoraCore/Domain/L10n.h"
#include "support/PostingFixtures.h"

#include <QTest>

using PostingFixtures::make;
using PostingFixtures::profile;

namespace {
// The fixture supplies what is not passed here. An entry used as returned ends up domestic, at 25
// % and settled on 1930 unless its category dictates otherwise, and the short rows below rely on
// that.
PrepareInput entry(const QString& category, MoneyDirection direction, double gross) {
    return PostingFixtures::prepareInput(category, direction, gross);
}
} // namespace

namespace {

// Amounts use the general number format of QString::arg, so 112.0 reads D112. A name such as
// "Försäljning tjänster 12 %" leaves a bare percent sign in the string, which the later arg calls
// ignore because no digit follows it.
QStringList describe(const QList<PreviewLine>& lines) {
    QStringList out;
    for (const PreviewLine& l : lines)
        out.append(
            QStringLiteral("%1 %2 D%3 C%4").arg(l.accountNumber, l.accountName).arg(l.debit).arg(l.credit));
    return out;
}

// Keeps the boxes in returned order, so the expected lists check order as well as sums. A sum
// below zero keeps its sign, as in 49=-25.
QStringList describe(const QList<PreparedPosting::Box>& boxes) {
    QStringList out;
    for (const PreparedPosting::Box& b : boxes)
        out.append(QStringLiteral("%1=%2").arg(b.box).arg(b.amount));
    return out;
}

QStringList codes(const QList<PreparedPosting::Alternative>& alternatives) {
    QStringList out;
    for (const PreparedPosting::Alternative& a : alternatives)
        out.append(a.code);
    return out;
}

// Returns the message of the AccountingError, or an empty string when prepare accepts the entry,
// so a row expecting a refusal fails if none comes. localized is written only on a refusal.
// Exceptions of unrelated types are not caught here.
QString refusal(const PrepareInput& in, const QList<VatProfile>& profiles, const QList<Account>& accounts,
                std::optional<QString>* localized = nullptr) {
    try {
        PostingPreparation::prepare(in, profiles, accounts);
    } catch (const AccountingError& error) {
        if (localized)
            *localized = error.localizedMessage;
        return error.message;
    }
    return QString();
}

constexpr MoneyDirection in = MoneyDirection::moneyIn;
constexpr MoneyDirection out = MoneyDirection::moneyOut;

} // namespace

class tst_PostingPreparation : public QObject {
    Q_OBJECT

private slots:
    // e is rebuilt with entry before its fields are set, so a region or rate from one row cannot
    // leak into the next. Streaming e into a row stores a copy, which is why the variable can be
    // reused.
    void preparations_data() {
        QTest::addColumn<PrepareInput>("input");
        QTest::addColumn<QString>("profileCode");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("boxes");

        PrepareInput e = entry("sale_services", in, 112);
        e.vatRate = 0.12;
        // 112 / 1.12 gives 100 net and 12 VAT. The net lands in box 05, the VAT in 11, and 49
        // carries the VAT balance.
        QTest::newRow("domestic service sale at 12 % uses its own account")
            << e << "SALES_12"
            << QStringList{"1930 Företagskonto D112 C0", "3042 Försäljning tjänster 12 % D0 C100",
                           "2621 Utgående moms 12 % D0 C12"}
            << QStringList{"05=100", "11=12", "49=12"};

        e = entry("sale_goods", in, 106);
        e.vatRate = 0.06;
        QTest::newRow("domestic goods sale at 6 %")
            << e << "SALES_6"
            << QStringList{"1930 Företagskonto D106 C0", "3003 Försäljning varor 6 % D0 C100",
                           "2631 Utgående moms 6 % D0 C6"}
            << QStringList{"05=100", "12=6", "49=6"};

        e = entry("sale_goods", in, 1250);
        // No rate is set and 25 % applies: 1250 / 1.25 = 1000 net, leaving 250 VAT.
        QTest::newRow("default rate 25 %")
            << e << "SALES_25"
            << QStringList{"1930 Företagskonto D1250 C0", "3001 Försäljning varor 25 % D0 C1000",
                           "2611 Utgående moms 25 % D0 C250"}
            << QStringList{"05=1000", "10=250", "49=250"};

        e = entry("sale_goods", in, 800);
        e.region = VatRegion::eu;
        e.customerType = CustomerType::business;
        // No VAT is split off: the gross of 800 is all revenue, so there are two lines, one sales
        // box and no box 49.
        QTest::newRow("EU goods sale")
            << e << "SALES_EU_GOODS"
            << QStringList{"1930 Företagskonto D800 C0", "3106 Försäljning varor EU D0 C800"}
            << QStringList{"35=800"};

        e = entry("sale_services", in, 800);
        e.region = VatRegion::eu;
        e.customerType = CustomerType::business;
        QTest::newRow("EU services sale")
            << e << "SALES_EU_SERVICES"
            << QStringList{"1930 Företagskonto D800 C0", "3308 Försäljning tjänster EU D0 C800"}
            << QStringList{"39=800"};

        e = entry("sale_goods", in, 800);
        e.region = VatRegion::nonEu;
        // The region is enough here; unlike the two EU sales, this row sets no customer type.
        QTest::newRow("export of goods")
            << e << "SALES_EXPORT_GOODS"
            << QStringList{"1930 Företagskonto D800 C0", "3105 Försäljning varor export D0 C800"}
            << QStringList{"36=800"};

        e = entry("sale_services", in, 800);
        e.region = VatRegion::nonEu;
        QTest::newRow("services outside the EU")
            << e << "SALES_NONEU_SERVICES"
            << QStringList{"1930 Företagskonto D800 C0", "3305 Försäljning tjänster utanför EU D0 C800"}
            << QStringList{"40=800"};

        // 125 / 1.25 = 100 net. The deductible 25 counts against the VAT balance, so box 49 turns
        // negative.
        QTest::newRow("purchase with full deduction")
            << entry("software", out, 125) << "PURCHASE_25"
            << QStringList{"5420 Programvaror D100 C0", "2641 Ingående moms D25 C0",
                           "1930 Företagskonto D0 C125"}
            << QStringList{"48=25", "49=-25"};

        // 1000 holds 800 net and 200 VAT. Half of the VAT, 100, is deductible and goes to 2641;
        // the other half stays in the cost, giving 800 + 100 = 900.
        QTest::newRow("category with a fixed partly deductible profile")
            << entry("car_leasing", out, 1000) << "SE_PURCHASE_CAR_LEASING_50"
            << QStringList{"5615 Leasing av personbil D900 C0", "2641 Ingående moms D100 C0",
                           "1930 Företagskonto D0 C1000"}
            << QStringList{"48=100", "49=-100"};

        // The VAT stays in the cost, so the expense takes the full 1000 and there is nothing to
        // put in a box.
        QTest::newRow("category with a fixed non-deductible profile")
            << entry("representation_nondeductible", out, 1000) << "PURCHASE_VAT_NOT_DEDUCTIBLE"
            << QStringList{"6072 Representation ej avdragsgill D1000 C0", "1930 Företagskonto D0 C1000"}
            << QStringList{};

        e = entry("software", out, 1000);
        e.region = VatRegion::eu;
        // The 1000 paid is the net, and VAT is worked out on top: 1000 * 0.25 = 250, debited on
        // 2645 and credited on 2614. The two cancel, so the bank still pays 1000 while each side
        // totals 1250. Boxes 30 and 48 offset each other, and a balance of zero gives no box 49.
        QTest::newRow("EU reverse charge on services")
            << e << "PURCHASE_EU_SERVICES_RC"
            << QStringList{"5420 Programvaror D1000 C0", "1930 Företagskonto D0 C1000",
                           "2645 Beräknad ingående moms på förvärv från utlandet D250 C0",
                           "2614 Utgående moms omvänd skattskyldighet 25 % D0 C250"}
            << QStringList{"21=1000", "30=250", "48=250"};

        e = entry("goods", out, 1000);
        e.region = VatRegion::eu;
        // Same arithmetic as for services, but the base goes to box 20 instead of 21 and the cost
        // is booked on an account specific to EU goods at 25 %.
        QTest::newRow("EU goods purchase moves to 4056")
            << e << "PURCHASE_EU_GOODS_RC"
            << QStringList{"4056 Inköp varor EU 25 % D1000 C0", "1930 Företagskonto D0 C1000",
                           "2645 Beräknad ingående moms på förvärv från utlandet D250 C0",
                           "2614 Utgående moms omvänd skattskyldighet 25 % D0 C250"}
            << QStringList{"20=1000", "30=250", "48=250"};

        e = entry("software", out, 1000);
        e.constructionReverseCharge = true;
        // This profile is restricted, so an ordinary domestic purchase gets PURCHASE_25; the mark
        // on the entry lets it be chosen. The 1000 then counts as net, with 250 booked on both
        // sides.
        QTest::newRow("construction mark admits domestic reverse charge")
            << e << "PURCHASE_CONSTRUCTION_RC"
            << QStringList{"5420 Programvaror D1000 C0", "1930 Företagskonto D0 C1000",
                           "2645 Beräknad ingående moms på förvärv från utlandet D250 C0",
                           "2614 Utgående moms omvänd skattskyldighet 25 % D0 C250"}
            << QStringList{"24=1000", "30=250", "48=250"};

        QTest::newRow("own withdrawal changes no box")
            << entry("own_withdrawal", out, 500) << "OWN_WITHDRAWAL"
            << QStringList{"2013 Eget uttag D500 C0", "1930 Företagskonto D0 C500"} << QStringList{};
    }

    void preparations() {
        QFETCH(PrepareInput, input);
        QFETCH(QString, profileCode);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, boxes);
        const PreparedPosting prepared =
            PostingPreparation::prepare(input, PostingFixtures::profiles(), PostingFixtures::accounts());
        QCOMPARE(prepared.profileCode, profileCode);
        // The fixture derives id and name from the code, so these checks show that all three
        // values come from the same profile.
        QCOMPARE(prepared.vatProfileID, "vp-" + profileCode);
        QCOMPARE(prepared.profileName, "Mall " + profileCode);
        QCOMPARE(describe(prepared.lines), lines);
        QCOMPARE(describe(prepared.boxes), boxes);
        // The draft lines are what PostingRequest::make puts in the request, so none of the
        // preview lines may lack its counterpart.
        QCOMPARE(prepared.draftLines.size(), prepared.lines.size());
        QCOMPARE(prepared.settlementAccountID, QString("acc-1930"));
        QVERIFY(prepared.isBalanced());
        QCOMPARE(prepared.totalDebit(), prepared.totalCredit());
    }

    void preparedPostingCarriesAmountsCriteriaAndExplanation() {
        PrepareInput e = entry("software", out, 1000);
        e.region = VatRegion::eu;
        e.customerType = CustomerType::business;
        e.counterpartyName = QString("Leverantör AB");
        const PreparedPosting prepared =
            PostingPreparation::prepare(e, PostingFixtures::profiles(), PostingFixtures::accounts());
        // Under reverse charge gross and net are equal, and the VAT of 250 stands beside them, not
        // inside the gross.
        QCOMPARE(prepared.grossAmount, 1000.0);
        QCOMPARE(prepared.netAmount, 1000.0);
        QCOMPARE(prepared.vatAmount, 250.0);
        QCOMPARE(prepared.nonDeductibleVat, 0.0);
        QCOMPARE(prepared.categoryAccountID, QString("acc-5420"));
        QCOMPARE(prepared.explanation().headline, QString("Omvänd skattskyldighet, 25 % moms"));
        QCOMPARE(prepared.boxes.first().label, QString("Inköp av tjänster från annat EU-land"));
        // Initialised by position, so the values must follow the field order of
        // TransactionCriteria. Supply type and rate are not set in this slot, yet they are
        // expected as services and 0.25.
        const TransactionCriteria expected{MoneyDirection::moneyOut,
                                           VatRegion::eu,
                                           SupplyType::services,
                                           CustomerType::business,
                                           0.25,
                                           std::nullopt,
                                           std::nullopt,
                                           true};
        QCOMPARE(prepared.criteria, expected);
        // The id joins account id, debit and credit and keeps one decimal even for whole amounts:
        // 1000.0 here, where describe would print 1000.
        QCOMPARE(prepared.lines.first().id(), QString("acc-5420-1000.0-0.0"));
        QCOMPARE(prepared.lines[1].id(), QString("acc-1930-0.0-1000.0"));
    }

    // The criteria are not a plain copy of the input: the category can override the region, drop
    // the customer type or take the entry out of VAT.
    void criteriaForDomesticAndOutsideVat() {
        PrepareInput e = entry("rent", out, 100); // domestic only: region and customer ignored
        e.region = VatRegion::eu;
        e.customerType = CustomerType::consumer;
        PreparedPosting prepared =
            PostingPreparation::prepare(e, PostingFixtures::profiles(), PostingFixtures::accounts());
        QCOMPARE(prepared.criteria.region, VatRegion::domestic);
        QCOMPARE(prepared.criteria.customerType, std::nullopt);

        prepared = PostingPreparation::prepare(entry("own_contribution", in, 100),
                                               PostingFixtures::profiles(), PostingFixtures::accounts());
        // Outside VAT the rate is absent, which is kept apart from a rate of zero.
        QCOMPARE(prepared.criteria.vatRate, std::nullopt);
        QCOMPARE(prepared.criteria.vatRelevant, std::optional<bool>(false));
        QCOMPARE(prepared.profileCode, QString("OWN_DEPOSIT"));
    }

    // Each row breaks one condition and leaves the others valid, so the message points to a single
    // cause. The localized column holds the second text that the exception may carry.
    void refusals_data() {
        QTest::addColumn<PrepareInput>("input");
        QTest::addColumn<QList<VatProfile>>("profiles");
        QTest::addColumn<QList<Account>>("accounts");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("localized");

        const QList<VatProfile> profiles = PostingFixtures::profiles();
        const QList<Account> accounts = PostingFixtures::accounts();
        // Read from the category itself, so rewording the text does not break the row. value()
        // throws if the category has no such text.
        const QString salary = Categories::category("salary")->unsupported.value();

        QTest::newRow("unknown category")
            << entry("lunch", out, 100) << profiles << accounts << "Okänd kategori"
            << L10n::string("posting.error.unknownCategory");
        QTest::newRow("unsupported category")
            << entry("salary", out, 100) << profiles << accounts << salary << salary;
        QTest::newRow("category of the other direction") << entry("software", in, 100) << profiles << accounts
                                                         << "Kategorin passar inte den valda riktningen"
                                                         << L10n::string("posting.error.categoryDirection");
        QTest::newRow("no profile at all")
            << entry("software", out, 100) << QList<VatProfile>{} << accounts
            << "Ingen momsmall matchar händelsen" << L10n::string("posting.error.noMatchingProfile");
        PrepareInput e = entry("software", out, 100);
        e.settlementAccountNumber = "1940";
        QTest::newRow("settlement account missing")
            << e << profiles << accounts << "Kontot 1940 saknas i kontoplanen"
            << "Kontot 1940 saknas i kontoplanen";
        // A copy is thinned out, so accounts stays whole for the last row.
        QList<Account> withoutSoftware = accounts;
        withoutSoftware.removeIf([](const Account& a) { return a.accountNumber == "5420"; });
        QTest::newRow("category account missing") << entry("software", out, 100) << profiles
                                                  << withoutSoftware << "Kontot 5420 saknas i kontoplanen"
                                                  << "Kontot 5420 saknas i kontoplanen";
        // Rebuilt so that account 1940 from the earlier row does not cause the refusal. February
        // has no 30th day; the error is expected without a localized text, which the empty string
        // stands for.
        e = entry("software", out, 100);
        e.date = "2026-02-30";
        QTest::newRow("engine failure passes through")
            << e << profiles << accounts << "Invalid date: 2026-02-30" << QString();
    }

    void refusals() {
        QFETCH(PrepareInput, input);
        QFETCH(QList<VatProfile>, profiles);
        QFETCH(QList<Account>, accounts);
        QFETCH(QString, message);
        QFETCH(QString, localized);
        std::optional<QString> thrownLocalized;
        // Has to run before the next check, since it fills thrownLocalized. An absent text is then
        // compared as an empty one, so the two are not told apart.
        QCOMPARE(refusal(input, profiles, accounts, &thrownLocalized), message);
        QCOMPARE(thrownLocalized.value_or(QString()), localized);
        QVERIFY(!localized.startsWith("posting.")); // the key has a text
    }

    // An explicit choice may name a restricted profile, although such a profile is not offered as
    // an alternative. An inactive choice is passed over without an error and the automatic match
    // is used.
    void selectedProfile() {
        QList<VatProfile> profiles = PostingFixtures::profiles();
        PrepareInput e = entry("software", out, 125);

        e.selectedProfileCode = QString("SE_PURCHASE_CAR_LEASING_50"); // restricted, yet asked for
        PreparedPosting prepared = PostingPreparation::prepare(e, profiles, PostingFixtures::accounts());
        QCOMPARE(prepared.profileCode, QString("SE_PURCHASE_CAR_LEASING_50"));
        // The alternatives include PURCHASE_25, the profile that would have been picked without
        // the explicit choice.
        QCOMPARE(codes(prepared.alternatives), QStringList({"PURCHASE_25", "PURCHASE_VAT_NOT_DEDUCTIBLE"}));

        for (VatProfile& p : profiles)
            if (p.code == "PURCHASE_VAT_NOT_DEDUCTIBLE")
                p.active = false;
        e.selectedProfileCode = QString("PURCHASE_VAT_NOT_DEDUCTIBLE"); // inactive: not used
        prepared = PostingPreparation::prepare(e, profiles, PostingFixtures::accounts());
        QCOMPARE(prepared.profileCode, QString("PURCHASE_25"));
        // With the non-deductible profile inactive and car leasing restricted, PURCHASE_25 is the
        // sole match and nothing is left to offer.
        QCOMPARE(codes(prepared.alternatives), QStringList{});
    }

    // The profiles go in from G to A and the alternatives come back in code order. Of the six left
    // after C is chosen, five are returned and G drops out, so the list has an upper limit.
    void alternativesSkipTheChosenProfile() {
        QList<VatProfile> profiles;
        for (const char* code : {"G", "F", "E", "D", "C", "B", "A"})
            profiles.append(make({.code = code,
                                  .direction = "purchase",
                                  .rate = 0.25,
                                  .inputVatBox = "48",
                                  .deductible = true,
                                  .inputAccount = "acc-2641"}));
        PrepareInput e = entry("software", out, 125);
        e.selectedProfileCode = QString("C");
        const PreparedPosting prepared =
            PostingPreparation::prepare(e, profiles, PostingFixtures::accounts());
        QCOMPARE(prepared.profileCode, QString("C"));
        QCOMPARE(codes(prepared.alternatives), QStringList({"A", "B", "D", "E", "F"}));
        QCOMPARE(prepared.alternatives.first().id, QString("vp-A"));
        QCOMPARE(prepared.alternatives.first().name, QString("Mall A"));
    }

    // An id in a VAT profile that is not in the chart does not stop the preparation, unlike a
    // missing settlement or category account. The line gets placeholder texts and keeps its id.
    // Index 1 is the input VAT line, between cost and bank.
    void unknownAccountInThePreview() {
        VatProfile purchase = profile("PURCHASE_25");
        purchase.inputVatAccountID = QString("acc-gone");
        const PreparedPosting prepared =
            PostingPreparation::prepare(entry("software", out, 125), {purchase}, PostingFixtures::accounts());
        QCOMPARE(prepared.lines[1].accountNumber, QString("?"));
        QCOMPARE(prepared.lines[1].accountName, QString("Okänt konto"));
        QCOMPARE(prepared.lines[1].accountID, QString("acc-gone"));
    }

    // Two accounts share the number 1930. The extra one is put first and given its own id, so the
    // result tells which was found: the first match in list order, both in prepare and in
    // account().
    void firstAccountWithANumberWins() {
        QList<Account> accounts = PostingFixtures::accounts();
        Account second = PostingFixtures::account("1930", "Andra bankkontot", AccountType::asset);
        second.id = "acc-1930-b";
        accounts.prepend(second);
        const PreparedPosting prepared =
            PostingPreparation::prepare(entry("software", out, 125), PostingFixtures::profiles(), accounts);
        QCOMPARE(prepared.settlementAccountID, QString("acc-1930-b"));
        QCOMPARE(PostingPreparation::account("1930", accounts).name, QString("Andra bankkontot"));
    }

    void crossBorderAccounts_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<VatProfile>("profile");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("expected"); // empty: keep the base

        const VatProfile euGoods = profile("PURCHASE_EU_GOODS_RC");
        const VatProfile nonEuServices = profile("PURCHASE_NONEU_SERVICES_RC");
        // Each copy changes one field of the profile before it: services to goods, then the import
        // treatment, then the region. A differing result can thus be traced to that field.
        VatProfile nonEuGoods = nonEuServices;
        nonEuGoods.supplyType = "goods";
        VatProfile import = nonEuGoods;
        import.vatTreatment = "import_";
        VatProfile importEu = import;
        importEu.region = "eu";
        // For base 4010 the rate selects the account: 25, 12 and 6 % give 4056, 4057 and 4058.
        QTest::newRow("EU goods 25 %") << "4010" << euGoods << 0.25 << "4056";
        QTest::newRow("EU goods 12 %") << "4010" << euGoods << 0.12 << "4057";
        QTest::newRow("EU goods 6 %") << "4010" << euGoods << 0.06 << "4058";
        QTest::newRow("EU services 25 %") << "4010" << profile("PURCHASE_EU_SERVICES_RC") << 0.25 << "4531";
        QTest::newRow("non-EU services 12 %") << "4010" << nonEuServices << 0.12 << "4536";
        // Goods from outside the EU keep the base until the profile is marked as import, which is
        // all that the next row changes.
        QTest::newRow("non-EU goods keeps the base") << "4010" << nonEuGoods << 0.25 << "";
        QTest::newRow("import 25 %") << "4010" << import << 0.25 << "4545";
        // The import treatment outweighs the region: EU goods at 6 % would otherwise give 4058.
        QTest::newRow("import 6 %, whatever the region") << "4010" << importEu << 0.06 << "4547";
        QTest::newRow("purchase base 6540 is kept") << "6540" << euGoods << 0.25 << "";
        QTest::newRow("domestic purchase") << "4010" << profile("PURCHASE_25") << 0.25 << "";
        // The rate is written 0.0 because Qt Test checks a value's type against its column, and a
        // plain 0 would be an int.
        QTest::newRow("EU goods sale") << "3001" << profile("SALES_EU_GOODS") << 0.0 << "3106";
        QTest::newRow("EU services sale") << "3041" << profile("SALES_EU_SERVICES") << 0.0 << "3308";
        QTest::newRow("export of goods") << "3001" << profile("SALES_EXPORT_GOODS") << 0.0 << "3105";
        QTest::newRow("services outside the EU")
            << "3041" << profile("SALES_NONEU_SERVICES") << 0.0 << "3305";
        QTest::newRow("domestic sale keeps the base") << "3042" << profile("SALES_12") << 0.12 << "";
        // The lambda is called on the spot to build a profile for this row alone. The base moves
        // to 3305, the same account as for services sold outside the EU, where base 6540 above
        // stays put.
        QTest::newRow("base 46 with a withdrawal profile abroad") << "4600" << [] {
            VatProfile p = profile("OWN_WITHDRAWAL");
            p.region = "non_eu";
            return p;
        }() << 0.0 << "3305";
    }

    void crossBorderAccounts() {
        QFETCH(QString, base);
        // This local hides the profile() helper, so the helper cannot be called in this slot.
        QFETCH(VatProfile, profile);
        QFETCH(double, rate);
        QFETCH(QString, expected);
        // An absent result becomes an empty string, matching the rows that keep the base.
        QCOMPARE(PostingPreparation::crossBorderAccountNumber(base, profile, rate).value_or(QString()),
                 expected);
    }

    // Covers three separate grounds: construction reverse charge, partial deduction and base box
    // 38.
    void restrictedProfiles() {
        QVERIFY(PostingPreparation::isRestricted(profile("PURCHASE_CONSTRUCTION_RC")));
        QVERIFY(PostingPreparation::isRestricted(profile("SE_PURCHASE_CAR_LEASING_50")));
        QVERIFY(!PostingPreparation::isRestricted(profile("PURCHASE_25")));
        VatProfile triangular = profile("SALES_EU_GOODS");
        // Only the box differs from the ordinary EU goods sale, which preparations gets without
        // asking for it, so box 38 alone makes the profile restricted.
        triangular.baseBox = "38";
        QVERIFY(PostingPreparation::isRestricted(triangular));
        // Partial deduction restricts a profile only if there is a rate; at 0 there is no VAT to
        // split.
        VatProfile partlyWithoutRate = profile("SE_PURCHASE_CAR_LEASING_50");
        partlyWithoutRate.vatRate = 0;
        QVERIFY(!PostingPreparation::isRestricted(partlyWithoutRate));
    }
};

// Starts a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_PostingPreparation)
#include "tst_PostingPreparation.moc"
