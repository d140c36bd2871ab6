/*
 * Holds the fixed catalogue of Swedish bookkeeping categories and answers lookups on it by
 * direction, by id and by typed text. The list is built on the first call to all(); the other
 * functions read that one constant list and hand out copies. An entry ties what the user sees
 * (label, hint, keywords) to what gets booked: account, supply type, rates and, in some rows, a
 * profile code. Two sales categories also carry an account per VAT rate, resolved through
 * DoubleText, so the keys in the table must keep the spelling DoubleText produces.
 */
#include "TelmoraCore/Posting/Categories.h"

#include "TelmoraCore/Posting/DoubleText.h"

#include <algorithm>

// A category without rate accounts, or a rate without an entry, falls back to accountNumber. For
// sale_services, 0.12 becomes the key "0.12" and gives 3042, while 0 becomes "0.0", finds no key
// and gives 3041.
QString BookkeepingCategory::accountNumberForRate(double rate) const {
    if (!accountByRate.isEmpty()) {
        // The lookup needs the very double that the literal gives: a computed rate one bit away
        // from 0.12 prints with more digits and misses the key.
        const auto found = accountByRate.constFind(DoubleText::shortest(rate));
        if (found != accountByRate.constEnd())
            return found.value();
    }
    return accountNumber;
}

namespace Categories {

namespace {

constexpr MoneyDirection out = MoneyDirection::moneyOut;
constexpr MoneyDirection in = MoneyDirection::moneyIn;

// Table form of a category, built from plain literals so that null can stand for an absent hint or
// profile code. Rows are filled by position, so a field moved or inserted here must move in each
// row too; neighbours of the same type, such as id and label, would swap without a compile error.
struct Row {
    const char* id;
    const char* label;
    const char* hint;
    // Must be lower case: search() lowers the query but compares keyword prefixes as they stand,
    // so an entry "Adobe" would earn no prefix points for "adobe".
    QStringList keywords;
    MoneyDirection direction;
    const char* account;
    SupplyType supply;
    double defaultRate;
    // Absent where the row names no choice of rates. Where a list is given, its first entry equals
    // defaultRate, as for travel with 0.06 ahead of 0.12 and 0.25.
    std::optional<QList<double>> rates;
    bool vatRelevant;
    bool domesticOnly;
    const char* profileCode;
};

// Keeps "absent" apart from "empty": converting a null pointer directly would give an optional
// that holds an empty string and so counts as present.
std::optional<QString> optionalText(const char* text) {
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

// Writes the literal table first, then converts it row by row and patches by id the few entries
// that need more than the columns offer.
QList<BookkeepingCategory> build() {
    using S = SupplyType;
    // Shorthand for an absent rate list. It is unrelated to S::none, the supply type, which
    // appears in some of the same rows.
    const std::nullopt_t none = std::nullopt;
    // Row order is visible to callers: categories() returns it unchanged and search() uses it
    // between equal scores. Ids must be unique, because category() stops at the first match. They
    // are also compared with stored transaction types, so after renaming one, events stored under
    // the old id would show the raw id instead of a label.
    const QList<Row> rows{
        {"software",
         "Programvara & appar",
         "Adobe, Microsoft 365, Figma, Dropbox",
         {"adobe", "programvara", "software", "app", "licens", "microsoft", "figma", "dropbox", "spotify",
          "canva", "notion"},
         out,
         "5420",
         S::services,
         0.25,
         none,
         true,
         false,
         nullptr},
        {"it_services",
         "IT-tjänster & webbhotell",
         "Hosting, domäner, molntjänster",
         {"it", "webbhotell", "hosting", "domän", "server", "moln", "aws", "google"},
         out,
         "6540",
         S::services,
         0.25,
         none,
         true,
         false,
         nullptr},
        {"phone",
         "Telefon & mobil",
         nullptr,
         {"telefon", "mobil", "telia", "tele2", "abonnemang", "comviq"},
         out,
         "6212",
         S::services,
         0.25,
         none,
         true,
         false,
         nullptr},
        {"internet",
         "Internet & datakommunikation",
         nullptr,
         {"internet", "bredband", "fiber", "datakommunikation"},
         out,
         "6230",
         S::services,
         0.25,
         none,
         true,
         false,
         nullptr},
        {"office_supplies",
         "Kontorsmaterial",
         "Papper, pennor, småsaker till kontoret",
         {"kontor", "papper", "penna", "material", "skrivare", "bläck"},
         out,
         "6110",
         S::goods,
         0.25,
         none,
         true,
         false,
         nullptr},
        {"equipment",
         "Förbrukningsinventarier",
         "Dator, skärm, mobil, möbler",
         {"dator", "laptop", "skärm", "inventarier", "möbler", "verktyg", "utrustning", "iphone", "mac"},
         out,
         "5410",
         S::goods,
         0.25,
         none,
         true,
         false,
         nullptr},
        {"goods",
         "Varuinköp",
         "Varor du säljer vidare eller använder i produktionen",
         {"varor", "inköp", "material", "lager", "råvaror"},
         out,
         "4010",
         S::goods,
         0.25,
         none,
         true,
         false,
         nullptr},
        {"rent",
         "Lokalhyra",
         nullptr,
         {"hyra", "lokal", "kontorshyra", "coworking"},
         out,
         "5010",
         S::services,
         0.25,
         none,
         true,
         true,
         nullptr},
        {"travel",
         "Resor & biljetter",
         "Tåg, flyg, taxi, hotell",
         {"resa", "tåg", "sj", "flyg", "taxi", "hotell", "biljett", "buss"},
         out,
         "5810",
         S::services,
         0.06,
         QList<double>{0.06, 0.12, 0.25},
         true,
         false,
         nullptr},
        {"fuel",
         "Drivmedel",
         nullptr,
         {"bensin", "diesel", "drivmedel", "tanka", "laddning", "circle k", "preem"},
         out,
         "5611",
         S::goods,
         0.25,
         none,
         true,
         false,
         nullptr},
        {"car_leasing",
         "Leasing av personbil",
         "Halva momsen är avdragsgill",
         {"leasing", "bil", "personbil", "billeasing"},
         out,
         "5615",
         S::services,
         0.25,
         none,
         true,
         true,
         "SE_PURCHASE_CAR_LEASING_50"},
        {"freight",
         "Frakt & transport",
         nullptr,
         {"frakt", "transport", "postnord", "dhl", "budbil", "leverans"},
         out,
         "5710",
         S::services,
         0.25,
         none,
         true,
         false,
         nullptr},
        {"marketing",
         "Reklam & marknadsföring",
         nullptr,
         {"reklam", "annons", "marknadsföring", "facebook", "instagram", "ads", "google ads"},
         out,
         "5900",
         S::services,
         0.25,
         none,
         true,
         false,
         nullptr},
        {"consultants",
         "Konsulter & underleverantörer",
         nullptr,
         {"konsult", "underleverantör", "frilans", "redovisning", "revisor", "jurist"},
         out,
         "6550",
         S::services,
         0.25,
         none,
         true,
         false,
         nullptr},
        {"education",
         "Utbildning & kurser",
         nullptr,
         {"utbildning", "kurs", "konferens", "kompetens", "bok"},
         out,
         "7610",
         S::services,
         0.25,
         QList<double>{0.25, 0.06},
         true,
         false,
         nullptr},
        {"representation",
         "Representation (avdragsgill)",
         "Enklare förtäring, t.ex. fika med kund",
         {"representation", "fika", "kaffe", "lunch", "kund"},
         out,
         "6071",
         S::services,
         0.12,
         QList<double>{0.12, 0.25},
         true,
         true,
         nullptr},
        {"representation_nondeductible",
         "Representation utan avdrag",
         "Momsen bokförs som kostnad",
         {"representation", "middag", "fest", "gåva", "ej avdragsgill"},
         out,
         "6072",
         S::services,
         0.25,
         none,
         true,
         true,
         "PURCHASE_VAT_NOT_DEDUCTIBLE"},
        {"insurance",
         "Försäkring",
         "Momsfritt",
         {"försäkring", "företagsförsäkring", "if", "trygg hansa", "länsförsäkringar"},
         out,
         "6310",
         S::none,
         0,
         none,
         true,
         true,
         "PURCHASE_NO_VAT"},
        {"bank_fees",
         "Bankkostnader & avgifter",
         "Momsfritt",
         {"bank", "avgift", "swish", "kortavgift", "ränta"},
         out,
         "6570",
         S::none,
         0,
         none,
         true,
         true,
         "PURCHASE_NO_VAT"},
        {"other_expense",
         "Övrig kostnad",
         nullptr,
         {"övrigt", "annat", "diverse"},
         out,
         "6991",
         S::services,
         0.25,
         QList<double>{0.25, 0.12, 0.06, 0},
         true,
         false,
         nullptr},
        {"own_withdrawal",
         "Eget uttag",
         "Du tar ut pengar ur företaget",
         {"eget uttag", "uttag", "privat", "lön till mig"},
         out,
         "2013",
         S::none,
         0,
         none,
         false,
         true,
         nullptr},
        {"salary",
         "Lön till anställd",
         nullptr,
         {"lön", "anställd", "personal", "arbetsgivaravgift"},
         out,
         "6991",
         S::none,
         0,
         none,
         true,
         true,
         nullptr},
        {"sale_services",
         "Försäljning av tjänst",
         "Du har utfört ett jobb",
         {"tjänst", "uppdrag", "arbete", "konsulttimmar", "försäljning"},
         in,
         "3041",
         S::services,
         0.25,
         QList<double>{0.25, 0.12, 0.06},
         true,
         false,
         nullptr},
        {"sale_goods",
         "Försäljning av vara",
         "Du har sålt en produkt",
         {"vara", "produkt", "sålt", "butik", "webshop", "försäljning"},
         in,
         "3001",
         S::goods,
         0.25,
         QList<double>{0.25, 0.12, 0.06},
         true,
         false,
         nullptr},
        {"sale_exempt",
         "Momsfri försäljning",
         "T.ex. sjukvård, utbildning eller uthyrning",
         {"momsfri", "momsfritt", "utan moms", "undantagen"},
         in,
         "3999",
         S::none,
         0,
         none,
         true,
         true,
         nullptr},
        {"other_income",
         "Övrig intäkt",
         "Bidrag, ersättningar och annat utan moms",
         {"övrig intäkt", "bidrag", "ersättning", "ränteintäkt"},
         in,
         "3900",
         S::none,
         0,
         none,
         false,
         true,
         nullptr},
        {"own_contribution",
         "Egen insättning",
         "Du sätter in privata pengar i företaget",
         {"egen insättning", "insättning", "privat", "eget kapital"},
         in,
         "2018",
         S::none,
         0,
         none,
         false,
         true,
         nullptr},
    };

    QList<BookkeepingCategory> catalogue;
    catalogue.reserve(rows.size());
    for (const Row& row : rows) {
        // Filled by position, in the declaration order of BookkeepingCategory. The empty braces
        // are accountByRate and the last nullopt is unsupported; Row has no column for either, and
        // the branches below set them where needed.
        BookkeepingCategory category{QString::fromUtf8(row.id),
                                     QString::fromUtf8(row.label),
                                     optionalText(row.hint),
                                     row.keywords,
                                     row.direction,
                                     QString::fromUtf8(row.account),
                                     {},
                                     row.supply,
                                     row.defaultRate,
                                     row.rates,
                                     row.vatRelevant,
                                     row.domesticOnly,
                                     optionalText(row.profileCode),
                                     std::nullopt};
        // Keys must be spelled as DoubleText::shortest() writes the rate: "0.25", not "0.250" or
        // "25". Each rate offered by these two rows has an entry, and 0.25 repeats the row's own
        // account, so the lookup and the fallback agree at that rate.
        if (category.id == QLatin1String("sale_services"))
            category.accountByRate = {{"0.25", "3041"}, {"0.12", "3042"}, {"0.06", "3043"}};
        else if (category.id == QLatin1String("sale_goods"))
            category.accountByRate = {{"0.25", "3001"}, {"0.12", "3002"}, {"0.06", "3003"}};
        else if (category.id == QLatin1String("salary"))
            category.unsupported =
                QStringLiteral("Löner till anställda hanteras inte i telmora ännu. Som enskild firma "
                               "tar du ut pengar via Eget uttag \u2013 det är inte lön.");
        // An entry with unsupported set is appended like the others, so categories() and search()
        // return it too; that field is what tells it apart.
        catalogue.append(category);
    }
    return catalogue;
}

} // namespace

// The reference stays valid until the program exits and the list is never changed, so callers may
// keep pointers to its entries.
const QList<BookkeepingCategory>& all() {
    // A function-local static is initialised once, also under concurrent first calls.
    static const QList<BookkeepingCategory> catalogue = build();
    return catalogue;
}

// Keeps catalogue order. The entries are copies, so changing them leaves the catalogue as it was.
QList<BookkeepingCategory> categories(MoneyDirection direction) {
    QList<BookkeepingCategory> result;
    for (const BookkeepingCategory& category : all())
        if (category.direction == direction)
            result.append(category);
    return result;
}

// The id must match exactly, including case; an unknown or empty id gives none.
std::optional<BookkeepingCategory> category(const QString& id) {
    for (const BookkeepingCategory& category : all())
        if (category.id == id)
            return category;
    return std::nullopt;
}

// Tries the catalogue first, then the fixed kinds, and ends with the input itself, so the result
// is empty only when the stored type is. "receipt" is no category id and becomes "Kvitto".
QString transactionTypeLabel(const QString& transactionType) {
    if (const std::optional<BookkeepingCategory> found = category(transactionType))
        return found->label;
    // These kinds have no catalogue entry, so categories() and search() do not offer them.
    static const std::pair<const char*, const char*> serverKinds[] = {
        {"invoice_payment", "Fakturabetalning"},
        {"receipt", "Kvitto"},
        {"manual", "Manuell"},
    };
    for (const auto& [kind, label] : serverKinds)
        if (transactionType == QLatin1String(kind))
            return QString::fromUtf8(label);
    return transactionType;
}

// Points add up across the rules. "konsult" with moneyOut gives consultants 18: 10 for the label's
// start, 5 for the contained text and 3 for the keyword "konsult". With moneyIn, sale_services
// gets 8 through its keyword "konsulttimmar".
QList<BookkeepingCategory> search(const QString& query, MoneyDirection direction) {
    const QString q = query.trimmed().toLower();
    // An empty query is a prefix of any text, so without this exit each category would match and
    // be ordered by its number of keywords.
    if (q.isEmpty())
        return categories(direction);

    QList<std::pair<int, BookkeepingCategory>> scored;
    for (const BookkeepingCategory& category : all()) {
        if (category.direction != direction)
            continue;
        int score = 0;
        if (category.label.toLower().startsWith(q))
            score += 10;
        // Joining the fields lets a query run from one into the next: "kontorsmaterial papper"
        // starts in the label and ends in the hint. A label or keyword prefix is found here as
        // well, so a match scores at least 5 and a label prefix at least 15.
        QStringList parts{category.label, category.hint.value_or(QString())};
        parts += category.keywords;
        if (parts.join(QLatin1Char(' ')).toLower().contains(q))
            score += 5;
        // Counted per keyword: "momsfri" begins both "momsfri" and "momsfritt", so sale_exempt
        // gets 6 here and 21 in all.
        for (const QString& keyword : category.keywords)
            if (keyword.startsWith(q))
                score += 3;
        if (score > 0)
            scored.append({score, category});
    }
    // The sort has to be stable to keep ties in table order: "representation" gives both
    // representation categories 18 points, and the deductible one stays first.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<BookkeepingCategory> result;
    result.reserve(scored.size());
    for (const auto& entry : scored)
        result.append(entry.second);
    return result;
}

} // namespace Categories
