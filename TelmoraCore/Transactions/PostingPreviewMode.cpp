/*
 * Supplies an in-memory sample business with its chart of accounts, VAT profiles, customers and
 * recurring templates, plus the check of the launch argument that asks for them. The sets are tied
 * together by text ids: a profile or template names an account as "preview-" plus its number, and
 * a template names its profile by id, so a change in one table has to be followed in the others.
 * Accounts, profiles and customers do not depend on the day and are built once. The business and
 * the templates are built afresh from the day passed in, which should be the same for both so that
 * they share a year.
 */
#include "TelmoraCore/Transactions/PostingPreviewMode.h"

#include <QCoreApplication>
#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace PostingPreviewMode {

namespace {

// Number "1930" becomes "preview-1930". The template rows write such ids out in full, so changing
// the prefix here would break their links to the accounts.
QString sampleID(const QString& number) { return QStringLiteral("preview-") + number; }

// Turns the table into active accounts of the sample business, in table order. Account numbers
// have to be unique, because the account id is made from the number alone.
QList<Account> buildAccounts() {
    struct Row {
        const char* number;
        const char* name;
        // Set by hand for each row, since the number does not settle it: 2013 is equity, 2440 a
        // liability and 2641 an asset, though all three start with 2.
        AccountType type;
    };
    using T = AccountType;
    // Every account that a VAT profile or a recurring template below refers to needs a row here.
    // Nothing checks this, so a removed row would leave an id that leads to no account.
    static const Row rows[] = {
        {"1910", "Kassa", T::asset},
        {"1930", "Företagskonto", T::asset},
        {"1510", "Kundfordringar", T::asset},
        {"2013", "Eget uttag", T::equity},
        {"2018", "Egen insättning", T::equity},
        {"2440", "Leverantörsskulder", T::liability},
        {"2611", "Utgående moms 25 %", T::liability},
        {"2620", "Utgående moms 12 %", T::liability},
        {"2630", "Utgående moms 6 %", T::liability},
        {"2614", "Utgående moms omvänd skattskyldighet", T::liability},
        {"2615", "Utgående moms import", T::liability},
        {"2641", "Ingående moms", T::asset},
        {"2645", "Ingående moms omvänd skattskyldighet", T::asset},
        {"3001", "Försäljning varor 25 %", T::income},
        {"3002", "Försäljning varor 12 %", T::income},
        {"3003", "Försäljning varor 6 %", T::income},
        {"3041", "Försäljning tjänster 25 %", T::income},
        {"3042", "Försäljning tjänster 12 %", T::income},
        {"3043", "Försäljning tjänster 6 %", T::income},
        {"3105", "Försäljning varor utanför EU", T::income},
        {"3106", "Försäljning varor EU", T::income},
        {"3108", "Försäljning tjänster till annat EU-land, momsfri", T::income},
        {"3305", "Försäljning tjänster utanför EU", T::income},
        {"3308", "Försäljning tjänster EU", T::income},
        {"3900", "Övriga intäkter", T::income},
        {"3999", "Övriga rörelseintäkter", T::income},
        {"4010", "Inköp varor", T::expense},
        {"4056", "Inköp varor EU", T::expense},
        {"4057", "Inköp varor EU 12 %", T::expense},
        {"4058", "Inköp varor EU 6 %", T::expense},
        {"4531", "Inköp tjänster EU", T::expense},
        {"4532", "Inköp tjänster EU 12 %", T::expense},
        {"4533", "Inköp tjänster EU 6 %", T::expense},
        {"4535", "Inköp tjänster utanför EU", T::expense},
        {"4536", "Inköp tjänster utanför EU 12 %", T::expense},
        {"4537", "Inköp tjänster utanför EU 6 %", T::expense},
        {"4545", "Import varor 25 %", T::expense},
        {"4546", "Import varor 12 %", T::expense},
        {"4547", "Import varor 6 %", T::expense},
        {"5010", "Lokalhyra", T::expense},
        {"5410", "Förbrukningsinventarier", T::expense},
        {"5420", "Programvaror", T::expense},
        {"5611", "Drivmedel", T::expense},
        {"5615", "Leasing personbil", T::expense},
        {"5710", "Frakt och transport", T::expense},
        {"5810", "Resekostnader", T::expense},
        {"5900", "Reklam och marknadsföring", T::expense},
        {"6071", "Representation avdragsgill", T::expense},
        {"6072", "Representation ej avdragsgill", T::expense},
        {"6110", "Kontorsmaterial", T::expense},
        {"6212", "Telefon", T::expense},
        {"6230", "Internet", T::expense},
        {"6310", "Företagsförsäkring", T::expense},
        {"6540", "IT-tjänster", T::expense},
        {"6550", "Konsulter", T::expense},
        {"6570", "Bankkostnader", T::expense},
        {"6991", "Övriga kostnader", T::expense},
        {"7610", "Utbildning", T::expense},
    };
    QList<Account> result;
    for (const Row& row : rows) {
        Account account;
        account.accountNumber = QString::fromUtf8(row.number);
        account.id = sampleID(account.accountNumber);
        account.businessID = businessID;
        account.name = QString::fromUtf8(row.name);
        account.accountType = row.type;
        // The emptiness test comes first because indexing an empty QString is not allowed. The
        // null character used instead is no digit, so it ends in the fallback on the next line.
        const QChar first = account.accountNumber.isEmpty() ? QChar() : account.accountNumber[0];
        // The class is the value of the first digit: "1930" gives 1 and "3041" gives 3. Without
        // the digit test, digitValue() would give -1 for any other character; class 1 is used
        // instead.
        account.accountClass = first.isDigit() ? first.digitValue() : 1;
        account.active = true;
        result.append(account);
    }
    return result;
}

// A null pointer means the row has no value and gives an empty optional. Calling fromUtf8 directly
// would give an optional that holds an empty string, which readers would take for a value.
std::optional<QString> text(const char* value) {
    return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
}

// Goes through sampleID so that "2611" becomes the same "preview-2611" that the account list
// carries. The number is not looked up, so a mistyped one passes unnoticed.
std::optional<QString> accountRef(const char* number) {
    return number ? std::optional<QString>(sampleID(QString::fromUtf8(number))) : std::nullopt;
}

// Copies each row into an active profile, turning null cells into empty optionals and account
// numbers into account ids.
QList<VatProfile> buildVatProfiles() {
    struct Row {
        // Some ids use underscores and others hyphens after the prefix. The recurring templates
        // quote preview-se_purchase_25 and preview-se_sale_25 exactly, so making the spelling
        // uniform means changing those rows too.
        const char* id;
        const char* code;
        // A fraction, not a percentage: 0.25 stands for 25 %.
        double rate;
        const char* direction;
        const char* region;
        const char* supplyType;
        const char* treatment;
        const char* customerType;
        // Filled only for the owner's contribution (money_in) and withdrawal (money_out). Their
        // direction is "none", so this is what tells which way the money goes.
        const char* appliesTo;
        const char* baseBox;
        const char* vatBox;
        const char* inputVatBox;
        // True on four purchase rows, which fill both the output and the input side: EU goods
        // carry accounts 2614 and 2645 and boxes 30 and 48. The other rows name at most one VAT
        // account.
        bool reverseCharge;
        // Agrees with the ratio in the last column: true where the ratio is above zero, false
        // where it is 0.0 or absent. Change the two together.
        bool inputVatDeductible;
        bool euReporting;
        const char* outputVatAccount;
        const char* inputVatAccount;
        const char* defaultAccount;
        // True on three zero-rate sales: EU goods, EU services and services outside the EU.
        // Exported goods are also zero-rated but have false here.
        bool customerLiable;
        // The deductible share of input VAT: 1.0 is all, 0.5 is half for car leasing, and 0.0 is
        // nothing. No value is different from 0.0 and marks rows such as sales, where no share is
        // given.
        std::optional<double> deductibleRatio;
    };
    const std::optional<double> none;
    // Cells are matched to the fields of Row by position. Neighbouring cells often have the same
    // type, so two swapped boxes or accounts would still compile; count the columns when adding a
    // row.
    const Row rows[] = {
        {"preview-se_sale_25", "SE_SALE_25", 0.25, "sales", "domestic", "none", "standard_rated", "any", nullptr,
         "05", "10", nullptr, false, false, false, "2611", nullptr, "3041", false, none},
        {"preview-se_sale_12", "SE_SALE_12", 0.12, "sales", "domestic", "none", "standard_rated", "any", nullptr,
         "05", "11", nullptr, false, false, false, "2620", nullptr, "3042", false, none},
        {"preview-se_sale_06", "SE_SALE_06", 0.06, "sales", "domestic", "none", "standard_rated", "any", nullptr,
         "05", "12", nullptr, false, false, false, "2630", nullptr, "3043", false, none},
        {"preview-se-sale-exempt", "SE_SALE_EXEMPT", 0, "sales", "domestic", "none", "exempt", "any", nullptr, "42",
         nullptr, nullptr, false, false, false, nullptr, nullptr, "3999", false, none},
        {"preview-eu-sale-goods", "EU_SALE_GOODS", 0, "sales", "eu", "goods", "zero_rated_intra_eu", "business",
         nullptr, "35", nullptr, nullptr, false, false, true, nullptr, nullptr, "3106", true, none},
        {"preview-eu-sale-services", "EU_SALE_SERVICES", 0, "sales", "eu", "services", "zero_rated_intra_eu",
         "business", nullptr, "39", nullptr, nullptr, false, false, true, nullptr, nullptr, "3108", true, none},
        {"preview-noneu-sale-services", "NONEU_SALE_SERVICES", 0, "sales", "non_eu", "services",
         "zero_rated_export", "any", nullptr, "40", nullptr, nullptr, false, false, false, nullptr, nullptr, "3305",
         true, none},
        {"preview-export-goods", "EXPORT_GOODS", 0, "sales", "non_eu", "goods", "zero_rated_export", "any", nullptr,
         "36", nullptr, nullptr, false, false, false, nullptr, nullptr, "3105", false, none},
        {"preview-se_purchase_25", "SE_PURCHASE_25", 0.25, "purchase", "domestic", "none", "standard_rated", "any",
         nullptr, nullptr, nullptr, "48", false, true, false, nullptr, "2641", "4010", false, 1.0},
        {"preview-se_purchase_12", "SE_PURCHASE_12", 0.12, "purchase", "domestic", "none", "standard_rated", "any",
         nullptr, nullptr, nullptr, "48", false, true, false, nullptr, "2641", "4010", false, 1.0},
        {"preview-se_purchase_06", "SE_PURCHASE_06", 0.06, "purchase", "domestic", "none", "standard_rated", "any",
         nullptr, nullptr, nullptr, "48", false, true, false, nullptr, "2641", "4010", false, 1.0},
        {"preview-purchase-car-leasing", "SE_PURCHASE_CAR_LEASING_50", 0.25, "purchase", "domestic", "services",
         "standard_rated", "any", nullptr, nullptr, nullptr, "48", false, true, false, nullptr, "2641", "5615", false,
         0.5},
        {"preview-purchase-no-vat", "PURCHASE_NO_VAT", 0, "purchase", "domestic", "none", "not_applicable", "any",
         nullptr, nullptr, nullptr, nullptr, false, false, false, nullptr, nullptr, "6570", false, none},
        {"preview-purchase-vat-not-deductible", "PURCHASE_VAT_NOT_DEDUCTIBLE", 0.25, "purchase", "domestic", "none",
         "standard_rated", "any", nullptr, nullptr, nullptr, nullptr, false, false, false, nullptr, "2641", "6072",
         false, 0.0},
        {"preview-eu-goods", "EU_PURCHASE_GOODS_25", 0.25, "purchase", "eu", "goods", "reverse_charge_eu",
         "business", nullptr, "20", "30", "48", true, true, false, "2614", "2645", "4056", false, 1.0},
        {"preview-eu-services", "EU_PURCHASE_SERVICES_25", 0.25, "purchase", "eu", "services", "reverse_charge_eu",
         "business", nullptr, "21", "30", "48", true, true, false, "2614", "2645", "4531", false, 1.0},
        {"preview-noneu-services", "NONEU_PURCHASE_SERVICES_25", 0.25, "purchase", "non_eu", "services",
         "reverse_charge_non_eu", "business", nullptr, "22", "30", "48", true, true, false, "2614", "2645", "4535",
         false, 1.0},
        {"preview-import-goods", "IMPORT_GOODS_25", 0.25, "purchase", "non_eu", "goods", "import_", "any", nullptr,
         "50", "60", "48", true, true, false, "2615", "2645", "4545", false, 1.0},
        {"preview-own-contribution", "OWN_CONTRIBUTION", 0, "none", "domestic", "none", "not_applicable", "any",
         "money_in", nullptr, nullptr, nullptr, false, false, false, nullptr, nullptr, "2018", false, none},
        {"preview-own-withdrawal", "OWN_WITHDRAWAL", 0, "none", "domestic", "none", "not_applicable", "any",
         "money_out", nullptr, nullptr, nullptr, false, false, false, nullptr, nullptr, "2013", false, none},
    };
    QList<VatProfile> result;
    for (const Row& row : rows) {
        VatProfile profile;
        profile.id = QString::fromUtf8(row.id);
        profile.code = QString::fromUtf8(row.code);
        // The table has no separate display name, so the code doubles as one.
        profile.name = profile.code;
        profile.vatRate = row.rate;
        profile.direction = QString::fromUtf8(row.direction);
        profile.region = QString::fromUtf8(row.region);
        profile.supplyType = QString::fromUtf8(row.supplyType);
        profile.vatTreatment = text(row.treatment);
        profile.baseBox = text(row.baseBox);
        profile.vatBox = text(row.vatBox);
        profile.inputVatBox = text(row.inputVatBox);
        profile.reverseCharge = row.reverseCharge;
        profile.inputVatDeductible = row.inputVatDeductible;
        profile.euReporting = row.euReporting;
        profile.outputVatAccountID = accountRef(row.outputVatAccount);
        profile.inputVatAccountID = accountRef(row.inputVatAccount);
        profile.defaultAccountID = accountRef(row.defaultAccount);
        profile.active = true;
        profile.customerType = text(row.customerType);
        profile.appliesToDirection = text(row.appliesTo);
        profile.customerLiableForVat = row.customerLiable;
        profile.inputVatDeductibleRatio = row.deductibleRatio;
        result.append(profile);
    }
    return result;
}

// The samples are written in the backend's row form and read with the row decoders, so they
// look exactly like rows from the server.
QJsonValue row(const QByteArray& json) { return QJsonDocument::fromJson(json).object(); }

// Completes each row's own fields with the shared ones and decodes the result. The four cover a
// domestic, an EU and a non-EU business, and a domestic consumer.
QList<Customer> buildCustomers() {
    // The shared end of each object, without braces. Every row below opens the brace and ends in a
    // comma, and the loop adds the closing brace. A slip in that joining makes the JSON invalid,
    // and row() then yields an empty object instead of reporting an error.
    const QByteArray common = R"("business_id": "preview-business", "active": true, "email": null,
        "phone": null, "contact_name": null, "organization_number": null, "address_line": null,
        "postal_code": null, "city": null)";
    const QByteArray rows[] = {
        R"({"id": "preview-customer-se", "name": "Exempelbygg AB", "customer_type": "business",
            "vat_number": "SE556677889901", "country_code": "SE", )",
        R"({"id": "preview-customer-de", "name": "Beispielbau GmbH", "customer_type": "business",
            "vat_number": "DE123456789", "country_code": "DE", )",
        R"({"id": "preview-customer-us", "name": "Sample Trading Co", "customer_type": "business",
            "vat_number": null, "country_code": "US", )",
        R"({"id": "preview-customer-private", "name": "Kim Provkund", "customer_type": "consumer",
            "vat_number": null, "country_code": "SE", )",
    };
    QList<Customer> result;
    for (const QByteArray& start : rows)
        result.append(Customer::fromJson(row(start + common + "}")));
    return result;
}

// Places the three templates around the given day, which has to be valid: one already due, one
// from the first of this month and one still to come.
QList<RecurringTemplate> buildTemplates(const QDate& today) {
    const QDate firstOfMonth(today.year(), today.month(), 1);
    // Two months back, but not before 1 January: on 20 May this is 1 March, while on 10 February 1
    // December is raised to 1 January. That keeps it inside the fiscal year that business() gives
    // for the same day, as a day outside it brings a date notice.
    const QDate rent = std::max(firstOfMonth.addMonths(-2), QDate(today.year(), 1, 1));
    // The 15th of next month, but not after 31 December: 20 May gives 15 June, and any day in
    // December gives 31 December. Starting from the 15th, a day every month has, means addMonths
    // never has to shorten it.
    const QDate insurance = std::min(QDate(today.year(), today.month(), 15).addMonths(1), QDate(today.year(), 12, 31));
    // Writes one day as both start and next execution, so each template stands at its first
    // occurrence. The fragment ends in a comma because the shared fields follow it.
    auto dates = [](const QDate& day) {
        const QByteArray text = day.toString(Qt::ISODate).toLatin1();
        return QByteArray(R"("start_date": ")") + text + R"(", "next_execution_date": ")" + text + R"(", )";
    };
    // All three are paid through account 1930 and have no end date. The business id is written out
    // here, so it has to stay equal to businessID.
    const QByteArray common = R"("business_id": "preview-business", "payment_account_id": "preview-1930",
        "counterparty_name": "Exempel AB", "end_date": null, "is_active": true)";
    // The profile and account ids must exist in the tables above. Rent and insurance name their
    // own category accounts, 5010 and 6310, rather than their profile's default 4010. The Swedish
    // letters have to reach the parser as UTF-8, the encoding QJsonDocument reads.
    const QByteArray rows[] = {
        R"({"id": "preview-recurring-rent", "description": "Lokalhyra", "direction": "money_out",
            "gross_amount": "8000", "vat_profile_id": "preview-se_purchase_25",
            "category_account_id": "preview-5010", "frequency": "monthly", )" + dates(rent),
        R"({"id": "preview-recurring-consulting", "description": "Konsultarvode", "direction": "money_in",
            "gross_amount": "25000", "vat_profile_id": "preview-se_sale_25",
            "category_account_id": "preview-3041", "frequency": "quarterly", )" + dates(firstOfMonth),
        R"({"id": "preview-recurring-insurance", "description": "Företagsförsäkring", "direction": "money_out",
            "gross_amount": "4800", "vat_profile_id": "preview-se_purchase_25",
            "category_account_id": "preview-6310", "frequency": "yearly", )" + dates(insurance),
    };
    QList<RecurringTemplate> result;
    for (const QByteArray& start : rows)
        result.append(RecurringTemplate::fromJson(row(start + common + "}")));
    return result;
}

} // namespace

// The whole argument has to match, case included; a longer one that merely contains the text does
// not count.
bool isEnabled(const QStringList& arguments) { return arguments.contains(launchArgument, Qt::CaseSensitive); }

// Needs the application object to exist: before that, Qt returns an empty argument list and the
// answer is false.
bool isEnabled() { return isEnabled(QCoreApplication::arguments()); }

// The fiscal year is the calendar year of the given day, so 20 May gives 1 January to 31 December
// of that year, and the accounting year is the same one.
Business business(const QDate& today) {
    Business b;
    b.id = businessID;
    b.ownerID = QStringLiteral("preview-owner");
    b.companyName = QStringLiteral("Förhandsgranskning");
    b.companyType = QStringLiteral("enskild_firma");
    b.countryCode = QStringLiteral("SE");
    b.currency = QStringLiteral("SEK");
    b.fiscalYearStart = QDate(today.year(), 1, 1).toString(Qt::ISODate);
    b.fiscalYearEnd = QDate(today.year(), 12, 31).toString(Qt::ISODate);
    b.vatRegistered = true;
    b.vatPeriod = QStringLiteral("quarterly");
    b.accountingMethod = QStringLiteral("faktura");
    b.accountingYear = today.year();
    b.ocrEnabled = false;
    return b;
}

// Function-local statics: built once, safe against concurrent first reads.
QList<Account> accounts() {
    static const QList<Account> list = buildAccounts();
    // Returned by value at little cost, since QList shares its data until written to. A caller
    // that changes its copy leaves this list as it was.
    return list;
}

QList<VatProfile> vatProfiles() {
    static const QList<VatProfile> list = buildVatProfiles();
    return list;
}

QList<Customer> customers() {
    static const QList<Customer> list = buildCustomers();
    return list;
}

// Not kept in a static like the lists above: the dates follow the day passed in, and a stored list
// would hold on to the first caller's day.
QList<RecurringTemplate> templates(const QDate& today) { return buildTemplates(today); }

} // namespace PostingPreviewMode
