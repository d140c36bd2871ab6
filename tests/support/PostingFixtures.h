/*
 * Builds accounts, VAT profiles and posting inputs in memory that refer to one another by id or
 * number. A profile names its accounts by strings such as "acc-2611", so accounts() must hold a
 * number from which account() makes that same id. profiles() writes down each profile as a
 * ProfileFixture, which make() turns into a VatProfile, and profile() picks one out by its code.
 * prepareInput() and postingRequest() give the two kinds of input the posting code takes. Results
 * are built afresh on each call and returned by value, so a test may change its own copy without
 * touching another's.
 */
#pragma once
// A small chart of accounts and a set of VAT profiles shaped like a sole trader's, for the
// posting-rule tests. Account ids are "acc-" and the number; profile ids "vp-" and the code.

#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Domain/VatProfile.h"
#include "TelmoraCore/Posting/PostingPreparation.h"
#include "TelmoraCore/Posting/PostingRequest.h"

#include <QList>
#include <QString>

#include <optional>

namespace PostingFixtures {

// The type defaults to expense so that the cost accounts in accounts() can leave it out; an
// account of another kind must name its type, or it silently becomes an expense.
inline Account account(const QString& number, const QString& name, AccountType type = AccountType::expense) {
    Account a;
    // The profiles and postingRequest() spell these ids out by hand, so a change to the prefix has
    // to be made there as well.
    a.id = QStringLiteral("acc-") + number;
    a.businessID = QStringLiteral("biz-1");
    a.accountNumber = number;
    a.name = name;
    a.accountType = type;
    // The class is the first digit of the number: "1930" gives 1 and "2641" gives 2. An empty
    // number, or one that starts with something other than a digit, gives 0, because toInt()
    // returns 0 on failure.
    a.accountClass = number.left(1).toInt();
    a.active = true;
    return a;
}

// The type is given by hand and does not follow from the number: 2641 and 2645 are assets although
// their class is 2, where the other VAT accounts are liabilities. Removing an account can leave a
// profile pointing at an id that is no longer in the list, for instance 2614 and 2645 for the
// reverse-charge profiles.
inline QList<Account> accounts() {
    return {
        account("1930", "Företagskonto", AccountType::asset),
        account("2013", "Eget uttag", AccountType::equity),
        account("2018", "Egen insättning", AccountType::equity),
        account("2611", "Utgående moms 25 %", AccountType::liability),
        account("2614", "Utgående moms omvänd skattskyldighet 25 %", AccountType::liability),
        account("2621", "Utgående moms 12 %", AccountType::liability),
        account("2631", "Utgående moms 6 %", AccountType::liability),
        account("2641", "Ingående moms", AccountType::asset),
        account("2645", "Beräknad ingående moms på förvärv från utlandet", AccountType::asset),
        account("3001", "Försäljning varor 25 %", AccountType::income),
        account("3002", "Försäljning varor 12 %", AccountType::income),
        account("3003", "Försäljning varor 6 %", AccountType::income),
        account("3041", "Försäljning tjänster 25 %", AccountType::income),
        account("3042", "Försäljning tjänster 12 %", AccountType::income),
        account("3043", "Försäljning tjänster 6 %", AccountType::income),
        account("3105", "Försäljning varor export", AccountType::income),
        account("3106", "Försäljning varor EU", AccountType::income),
        account("3305", "Försäljning tjänster utanför EU", AccountType::income),
        account("3308", "Försäljning tjänster EU", AccountType::income),
        account("3900", "Övriga intäkter", AccountType::income),
        account("3999", "Momsfri försäljning", AccountType::income),
        account("4010", "Varuinköp"),
        account("4056", "Inköp varor EU 25 %"),
        account("4057", "Inköp varor EU 12 %"),
        account("4058", "Inköp varor EU 6 %"),
        account("4531", "Inköp tjänster EU 25 %"),
        account("4535", "Inköp tjänster utanför EU 25 %"),
        account("4536", "Inköp tjänster utanför EU 12 %"),
        account("4545", "Import av varor 25 %"),
        account("5010", "Lokalhyra"),
        account("5420", "Programvaror"),
        account("5615", "Leasing av personbil"),
        account("5810", "Biljetter"),
        account("6071", "Representation avdragsgill"),
        account("6072", "Representation ej avdragsgill"),
        account("6310", "Företagsförsäkringar"),
        account("6540", "IT-tjänster"),
        account("6570", "Bankkostnader"),
        account("6991", "Övriga kostnader"),
    };
}

// The settings of one profile, with defaults that suit a plain domestic one, so that an entry in
// profiles() states only what sets it apart. Designated initialisers must follow the order of
// declaration in C++, so moving a field here breaks the entries that name it, and a new field must
// be named in its place. A new field also has to be copied in make() to have an effect.
struct ProfileFixture {
    QString code{};
    QString direction{};
    // A fraction, not a percentage: 0.25 stands for 25 %. It stays 0 for the exempt, zero-rated
    // and own-money profiles.
    double rate = 0;
    // The EU and non-EU profiles override this. PURCHASE_CONSTRUCTION_RC relies on it, being a
    // reverse charge that stays domestic.
    QString region = QStringLiteral("domestic");
    QString supply = QStringLiteral("none");
    // Left unset by the two own-money profiles alone; even the profiles without VAT say "exempt".
    std::optional<QString> treatment{};
    // Boxes are text, not numbers, so that the leading zero of "05" is kept. The sales profiles
    // and the reverse-charge purchases have a base box, while ordinary purchases report through
    // inputVatBox only.
    std::optional<QString> baseBox{};
    std::optional<QString> vatBox{};
    std::optional<QString> inputVatBox{};
    // The profiles that set this also set both VAT accounts and both VAT boxes, since the buyer
    // accounts for output VAT and input VAT on the same purchase: 2614 with box 30, and 2645 with
    // box 48.
    bool reverseCharge = false;
    // False unless stated, so a purchase profile must ask for deduction.
    // PURCHASE_VAT_NOT_DEDUCTIBLE depends on this default: it has a rate of 0.25 and an input
    // account, but neither this flag nor an input box.
    bool deductible = false;
    bool euReporting = false;
    std::optional<QString> outputAccount{};
    std::optional<QString> inputAccount{};
    // Only SALES_25 sets one, so tests can compare a profile that brings its own account with
    // profiles that do not.
    std::optional<QString> defaultAccount{};
    std::optional<QString> customerType{};
    // Set for the own-money profiles, whose direction is "none"; this is what tells a withdrawal
    // ("money_out") from a deposit ("money_in").
    std::optional<QString> appliesTo{};
    // Three states: the two EU sales profiles say true, and the others leave it unset, which is
    // not the same as saying false.
    std::optional<bool> customerLiable{};
    // The share of input VAT that may be deducted, also a fraction. Only the car-leasing profile
    // sets it, to 0.5; unset means that no share was stated, which differs from a share of 0.
    std::optional<double> ratio{};
};

// Copies the settings field by field under the names VatProfile uses, and derives the id and name
// from the code: "SALES_12" becomes id "vp-SALES_12" and name "Mall SALES_12". Codes must
// therefore be unique for the ids to be.
inline VatProfile make(const ProfileFixture& s) {
    VatProfile p;
    p.id = QStringLiteral("vp-") + s.code;
    p.code = s.code;
    p.name = QStringLiteral("Mall ") + s.code;
    p.vatRate = s.rate;
    p.direction = s.direction;
    p.region = s.region;
    p.supplyType = s.supply;
    p.vatTreatment = s.treatment;
    p.baseBox = s.baseBox;
    p.vatBox = s.vatBox;
    p.inputVatBox = s.inputVatBox;
    p.reverseCharge = s.reverseCharge;
    p.inputVatDeductible = s.deductible;
    p.euReporting = s.euReporting;
    // These are account ids with the "acc-" prefix, not bare account numbers; unset options stay
    // unset in the profile.
    p.outputVatAccountID = s.outputAccount;
    p.inputVatAccountID = s.inputAccount;
    p.defaultAccountID = s.defaultAccount;
    p.customerType = s.customerType;
    p.appliesToDirection = s.appliesTo;
    p.customerLiableForVat = s.customerLiable;
    p.inputVatDeductibleRatio = s.ratio;
    return p;
}

// Designated initialisers name only the fields a profile sets.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
inline QList<VatProfile> profiles() {
    // Shared by the profiles that charge VAT at an ordinary rate; the others spell out their own
    // treatment.
    const QString standard = QStringLiteral("standard_rated");
    return {
        make({.code = "SALES_25",
              .direction = "sales",
              .rate = 0.25,
              .treatment = standard,
              .baseBox = "05",
              .vatBox = "10",
              .outputAccount = "acc-2611",
              .defaultAccount = "acc-3001"}),
        make({.code = "SALES_12",
              .direction = "sales",
              .rate = 0.12,
              .treatment = standard,
              .baseBox = "05",
              .vatBox = "11",
              .outputAccount = "acc-2621"}),
        make({.code = "SALES_6",
              .direction = "sales",
              .rate = 0.06,
              .treatment = standard,
              .baseBox = "05",
              .vatBox = "12",
              .outputAccount = "acc-2631"}),
        make({.code = "SALES_EXEMPT", .direction = "sales", .treatment = "exempt", .baseBox = "42"}),
        make({.code = "SALES_EU_GOODS",
              .direction = "sales",
              .region = "eu",
              .supply = "goods",
              .treatment = "zero_rated_intra_eu",
              .baseBox = "35",
              .euReporting = true,
              .customerType = "business",
              .customerLiable = true}),
        make({.code = "SALES_EU_SERVICES",
              .direction = "sales",
              .region = "eu",
              .supply = "services",
              .treatment = "zero_rated_intra_eu",
              .baseBox = "39",
              .euReporting = true,
              .customerType = "business",
              .customerLiable = true}),
        make({.code = "SALES_EXPORT_GOODS",
              .direction = "sales",
              .region = "non_eu",
              .supply = "goods",
              .treatment = "zero_rated_export",
              .baseBox = "36"}),
        make({.code = "SALES_NONEU_SERVICES",
              .direction = "sales",
              .region = "non_eu",
              .supply = "services",
              .treatment = "outside_scope",
              .baseBox = "40"}),
        make({.code = "PURCHASE_25",
              .direction = "purchase",
              .rate = 0.25,
              .treatment = standard,
              .inputVatBox = "48",
              .deductible = true,
              .inputAccount = "acc-2641"}),
        make({.code = "PURCHASE_12",
              .direction = "purchase",
              .rate = 0.12,
              .treatment = standard,
              .inputVatBox = "48",
              .deductible = true,
              .inputAccount = "acc-2641"}),
        make({.code = "PURCHASE_6",
              .direction = "purchase",
              .rate = 0.06,
              .treatment = standard,
              .inputVatBox = "48",
              .deductible = true,
              .inputAccount = "acc-2641"}),
        make({.code = "PURCHASE_NO_VAT", .direction = "purchase", .treatment = "exempt"}),
        make({.code = "PURCHASE_VAT_NOT_DEDUCTIBLE",
              .direction = "purchase",
              .rate = 0.25,
              .treatment = standard,
              .inputAccount = "acc-2641"}),
        make({.code = "SE_PURCHASE_CAR_LEASING_50",
              .direction = "purchase",
              .rate = 0.25,
              .treatment = standard,
              .inputVatBox = "48",
              .deductible = true,
              .inputAccount = "acc-2641",
              .ratio = 0.5}),
        make({.code = "PURCHASE_EU_GOODS_RC",
              .direction = "purchase",
              .rate = 0.25,
              .region = "eu",
              .supply = "goods",
              .treatment = "reverse_charge_eu",
              .baseBox = "20",
              .vatBox = "30",
              .inputVatBox = "48",
              .reverseCharge = true,
              .deductible = true,
              .outputAccount = "acc-2614",
              .inputAccount = "acc-2645"}),
        make({.code = "PURCHASE_EU_SERVICES_RC",
              .direction = "purchase",
              .rate = 0.25,
              .region = "eu",
              .supply = "services",
              .treatment = "reverse_charge_eu",
              .baseBox = "21",
              .vatBox = "30",
              .inputVatBox = "48",
              .reverseCharge = true,
              .deductible = true,
              .outputAccount = "acc-2614",
              .inputAccount = "acc-2645"}),
        make({.code = "PURCHASE_NONEU_SERVICES_RC",
              .direction = "purchase",
              .rate = 0.25,
              .region = "non_eu",
              .supply = "services",
              .treatment = "reverse_charge_non_eu",
              .baseBox = "22",
              .vatBox = "30",
              .inputVatBox = "48",
              .reverseCharge = true,
              .deductible = true,
              .outputAccount = "acc-2614",
              .inputAccount = "acc-2645"}),
        make({.code = "PURCHASE_CONSTRUCTION_RC",
              .direction = "purchase",
              .rate = 0.25,
              .supply = "services",
              .treatment = "reverse_charge_domestic",
              .baseBox = "24",
              .vatBox = "30",
              .inputVatBox = "48",
              .reverseCharge = true,
              .deductible = true,
              .outputAccount = "acc-2614",
              .inputAccount = "acc-2645"}),
        make({.code = "OWN_WITHDRAWAL", .direction = "none", .appliesTo = "money_out"}),
        make({.code = "OWN_DEPOSIT", .direction = "none", .appliesTo = "money_in"}),
    };
}
#pragma GCC diagnostic pop

// Finds a profile by its exact code, case included, and returns a copy. The list is rebuilt for
// each call, which is cheap enough for tests.
inline VatProfile profile(const QString& code) {
    // The temporary list lives until the loop ends, and the match is copied out before then, so no
    // reference to it escapes.
    for (const VatProfile& p : profiles())
        if (p.code == code)
            return p;
    // A mistyped code ends the test process with the code in the message, rather than handing back
    // an empty profile that would make a later check fail for an unclear reason. qFatal does not
    // return, so no return statement is needed after it.
    qFatal("no fixture profile %s", qPrintable(code));
}

// One event of business "biz-1" on 5 March 2026, paid through account 1930.
inline PrepareInput prepareInput(const QString& category, MoneyDirection direction, double gross,
                                 const QString& description = QStringLiteral("Händelse")) {
    // Only the category, direction, amount and description vary between tests; the rest is fixed
    // so that expected results can be written as constants.
    PrepareInput in;
    in.businessID = QStringLiteral("biz-1");
    in.date = QStringLiteral("2026-03-05");
    in.direction = direction;
    in.grossAmount = gross;
    in.description = description;
    in.categoryID = category;
    // The account is given by its number here, whereas postingRequest() gives the same account by
    // its id, "acc-1930".
    in.settlementAccountNumber = QStringLiteral("1930");
    return in;
}

// A purchase of 125 kr at 25 % with the given lines, as the server function takes it.
inline PostingRequest postingRequest(QList<DraftVoucherLine> lines) {
    // The lines come from the caller and are passed on unchecked, so a test can hand in lines that
    // do not balance or do not match the amounts below.
    PostingRequest r;
    r.businessID = QStringLiteral("biz-1");
    r.date = QStringLiteral("2026-03-05");
    r.description = QStringLiteral("Licens");
    r.direction = MoneyDirection::moneyOut;
    // The three amounts belong together: 100 net plus 25 VAT is 125 gross, and 25 / 100 is the 25
    // % rate. Changing one means changing the others, and the lines a test passes in.
    r.grossAmount = 125;
    r.netAmount = 100;
    r.vatAmount = 25;
    r.vatProfileID = QStringLiteral("vp-1");
    r.categoryAccountID = QStringLiteral("acc-5420");
    r.paymentAccountID = QStringLiteral("acc-1930");
    r.transactionType = QStringLiteral("software");
    r.lines = std::move(lines);
    return r;
}

} // namespace PostingFixtures
