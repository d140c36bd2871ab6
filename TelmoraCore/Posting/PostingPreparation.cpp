/*
 * Turns a category, an amount and a payment account into a posting that can be previewed and
 * saved. `prepare` builds search criteria, ranks the active profiles, settles on one, finds the
 * accounts in the chart and runs `PostingEngine::post`; preview lines and VAT boxes are then
 * derived from the draft it returns. `vatOptions` ranks profiles in the same way but with the rate
 * left open, to offer a list of VAT choices. Profiles travel as pointers into the caller's list,
 * which must stay unchanged during a call.
 */
#include "TelmoraCore/Posting/PostingPreparation.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Posting/DoubleText.h"
#include "TelmoraCore/Posting/PostingEngine.h"
#include "TelmoraCore/Vat/VatReturnMath.h"

#include <QHash>

#include <algorithm>

// Built from the values alone, so the same line keeps its id when the posting is prepared again.
QString PreviewLine::id() const {
    return accountID + QLatin1Char('-') + DoubleText::shortest(debit) + QLatin1Char('-') +
           DoubleText::shortest(credit);
}

double PreparedPosting::totalDebit() const {
    double sum = 0;
    for (const PreviewLine& line : lines)
        sum += line.debit;
    return Money::round(sum);
}

double PreparedPosting::totalCredit() const {
    double sum = 0;
    for (const PreviewLine& line : lines)
        sum += line.credit;
    return Money::round(sum);
}

// The exact comparison works because both totals are rounded after summing. A posting without
// lines has totals of 0 and 0 and counts as balanced.
bool PreparedPosting::isBalanced() const {
    return totalDebit() == totalCredit();
}

// Worked out on each call from the stored profile, direction and entered amount, so it does not
// depend on the preview lines.
Explanation PreparedPosting::explanation() const {
    return PostingExplainer::explain(explainedProfile, explainedDirection, explainedGross);
}

namespace PostingPreparation {

namespace {

// The localized text goes along with the message, and `AccountingError::userMessage` returns it
// without searching for fragments.
[[noreturn]] void failWithKey(const QString& message, const char* key) {
    throw AccountingError(message, L10n::string(QString::fromLatin1(key)));
}

// A restricted profile is admitted when the category names it, or (for the preparation only)
// when the event is marked as domestic reverse charge.
QList<const VatProfile*> candidates(const QList<const VatProfile*>& active,
                                    const std::optional<QString>& categoryProfileCode,
                                    bool admitConstruction) {
    QList<const VatProfile*> result;
    result.reserve(active.size());
    for (const VatProfile* profile : active) {
        if (!isRestricted(*profile) || (categoryProfileCode && profile->code == *categoryProfileCode) ||
            (admitConstruction && parsedTreatment(*profile) == VatTreatment::reverseChargeDomestic))
            result.append(profile);
    }
    return result;
}

// The active profiles, in the given order (pointers into the caller's list).
QList<const VatProfile*> activeProfiles(const QList<VatProfile>& profiles) {
    QList<const VatProfile*> active;
    active.reserve(profiles.size());
    for (const VatProfile& profile : profiles)
        if (isActive(profile))
            active.append(&profile);
    return active;
}

const VatProfile* withCode(const QList<const VatProfile*>& profiles, const QString& code) {
    for (const VatProfile* profile : profiles)
        if (profile->code == code)
            return profile;
    return nullptr;
}

} // namespace

// A restricted profile is kept out of the automatic suggestions because it fits only special
// cases; `candidates` decides when one is let in.
bool isRestricted(const VatProfile& profile) {
    if (parsedTreatment(profile) == VatTreatment::reverseChargeDomestic)
        return true;
    if (profile.baseBox == QStringLiteral("37") || profile.baseBox == QStringLiteral("38"))
        return true;
    // A partly deductible purchase, such as rate 0.25 with ratio 0.5, is restricted. A missing
    // ratio does not restrict.
    return profile.direction == QLatin1String("purchase") && profile.vatRate > 0 &&
           profile.inputVatDeductibleRatio && *profile.inputVatDeductibleRatio < 1;
}

// The number is looked up here because categories and settlement are given by number, while the
// engine works with account ids. The first match wins, and a missing account throws.
Account account(const QString& number, const QList<Account>& accounts) {
    for (const Account& candidate : accounts)
        if (candidate.accountNumber == number)
            return candidate;
    const QString message = QStringLiteral("Kontot ") + number + QStringLiteral(" saknas i kontoplanen");
    // The same text serves as message and user text, so the user sees which account number is
    // missing.
    throw AccountingError(message, message);
}

// Gives the account that replaces `base` for trade across the border, or nothing when `base`
// should stay. Only bases starting with 40, 46 or 30 are replaced, so a more specific cost account
// is kept.
std::optional<QString> crossBorderAccountNumber(const QString& base, const VatProfile& profile, double rate) {
    if (!base.startsWith(QLatin1String("40")) && !base.startsWith(QLatin1String("46")) &&
        !base.startsWith(QLatin1String("30")))
        return std::nullopt;
    // Picks one of three accounts by rate: 0.12 gives the second, 0.06 the third and every other
    // rate, 0 included, the first. An EU purchase of goods on a base starting with 40 at 0.12 thus
    // becomes 4057.
    const int index = rate == 0.12 ? 1 : rate == 0.06 ? 2 : 0;
    auto pick = [index](const char* a, const char* b, const char* c) {
        const char* numbers[] = {a, b, c};
        return std::optional<QString>(QString::fromLatin1(numbers[index]));
    };
    const VatRegion region = parsedRegion(profile);
    const SupplyType supply = parsedSupplyType(profile);
    if (profile.direction == QLatin1String("purchase")) {
        // Import is tested before the region, so it decides the account whatever region the
        // profile names.
        if (parsedTreatment(profile) == VatTreatment::import_)
            return pick("4545", "4546", "4547");
        if (region == VatRegion::eu)
            return supply == SupplyType::goods ? pick("4056", "4057", "4058") : pick("4531", "4532", "4533");
        // Goods from outside the EU without the import treatment do not match and keep their base
        // account.
        if (region == VatRegion::nonEu && supply != SupplyType::goods)
            return pick("4535", "4536", "4537");
        return std::nullopt;
    }
    // On the sales side region and supply type settle the account; the rate plays no part.
    switch (region) {
    case VatRegion::eu:
        return QString::fromLatin1(supply == SupplyType::goods ? "3106" : "3308");
    case VatRegion::nonEu:
        return QString::fromLatin1(supply == SupplyType::goods ? "3105" : "3305");
    case VatRegion::domestic:
        return std::nullopt;
    }
    return std::nullopt;
}

// The steps depend on each other: the category shapes the criteria, the criteria rank the
// profiles, the chosen profile's rate decides the category account, and only then can the engine
// run. A failure at any step throws before a result is returned.
PreparedPosting prepare(const PrepareInput& input, const QList<VatProfile>& profiles,
                        const QList<Account>& accounts) {
    const std::optional<BookkeepingCategory> found = Categories::category(input.categoryID);
    if (!found)
        failWithKey(QStringLiteral("Okänd kategori"), "posting.error.unknownCategory");
    const BookkeepingCategory& category = *found;
    // Comes before the direction test, so an unsupported category gives its own explanation even
    // when the direction is wrong too.
    if (category.unsupported)
        throw AccountingError(*category.unsupported, *category.unsupported);
    if (category.direction != input.direction)
        failWithKey(QStringLiteral("Kategorin passar inte den valda riktningen"),
                    "posting.error.categoryDirection");

    TransactionCriteria criteria;
    criteria.direction = category.direction;
    // A domestic-only category overrides the region in the input, and a missing region counts as
    // domestic.
    criteria.region =
        category.domesticOnly ? VatRegion::domestic : input.region.value_or(VatRegion::domestic);
    criteria.supplyType = category.supplyType;
    // Left unset for domestic events, so a customer type in the input does not influence their
    // ranking.
    if (criteria.region != VatRegion::domestic)
        criteria.customerType = input.customerType;
    // Without VAT relevance the rate stays unset, even when the input carries one.
    if (category.vatRelevant)
        criteria.vatRate = input.vatRate.value_or(category.defaultVatRate);
    if (input.constructionReverseCharge)
        criteria.vatTreatment = VatTreatment::reverseChargeDomestic;
    criteria.vatRelevant = category.vatRelevant;

    const QList<const VatProfile*> active = activeProfiles(profiles);
    const QList<Classifier::RankedProfile> suggestions =
        Classifier::rank(criteria, candidates(active, category.profileCode, input.constructionReverseCharge));

    // The user's choice wins over the category's profile. The code is looked up among all active
    // profiles, so a restricted one can be chosen by name though it is missing from the
    // suggestions. A code that matches no active profile falls back to the best suggestion.
    const std::optional<QString> askedCode =
        input.selectedProfileCode ? input.selectedProfileCode : category.profileCode;
    const VatProfile* chosen = askedCode ? withCode(active, *askedCode) : nullptr;
    if (!chosen && !suggestions.isEmpty())
        chosen = suggestions.first().profile;
    if (!chosen)
        failWithKey(QStringLiteral("Ingen momsmall matchar händelsen"), "posting.error.noMatchingProfile");
    const VatProfile& profile = *chosen;

    // Uses the rate of the chosen profile, not the requested one, since a profile picked by code
    // may have another rate and the account must agree with the VAT that is posted.
    QString categoryNumber = category.accountNumberForRate(profile.vatRate);
    if (const auto crossBorder = crossBorderAccountNumber(categoryNumber, profile, profile.vatRate))
        categoryNumber = *crossBorder;
    const Account categoryAccount = account(categoryNumber, accounts);
    const Account settlementAccount = account(input.settlementAccountNumber, accounts);

    PostingInput engineInput;
    engineInput.businessID = input.businessID;
    engineInput.date = input.date;
    engineInput.direction = category.direction;
    engineInput.grossAmount = input.grossAmount;
    engineInput.description = input.description;
    engineInput.profile = profile;
    engineInput.settlementAccountID = settlementAccount.id;
    // Set every time, so the engine does not turn to the profile's default account.
    engineInput.categoryAccountID = categoryAccount.id;
    engineInput.sourceType = QStringLiteral("bookkeeping_transaction");
    const PostingResult posted = PostingEngine::post(engineInput);
    const QList<DraftVoucherLine>& draftLines = posted.voucher.lines;

    // Account ids are unique in a chart; a scan is cheaper than an index for a handful of lines.
    auto accountWithID = [&accounts](const QString& id) -> const Account* {
        for (const Account& entry : accounts)
            if (entry.id == id)
                return &entry;
        return nullptr;
    };

    PreparedPosting prepared;
    prepared.lines.reserve(draftLines.size());
    QList<ReportableLine> reportable;
    reportable.reserve(draftLines.size());
    for (qsizetype n = 0; n < draftLines.size(); ++n) {
        const DraftVoucherLine& line = draftLines[n];
        // The category and settlement accounts came from the chart, but the VAT account ids come
        // from the profile and may be absent there. The preview then shows placeholders instead of
        // failing.
        const Account* lineAccount = accountWithID(line.accountID);
        prepared.lines.append(PreviewLine{
            line.accountID, lineAccount ? lineAccount->accountNumber : QStringLiteral("?"),
            lineAccount ? lineAccount->name : QStringLiteral("Okänt konto"), line.debit, line.credit});
        // The draft lines are recast as reportable lines so that the VAT return arithmetic can
        // tell which boxes this posting would change.
        reportable.append(ReportableLine{QString(), input.date, std::nullopt, QString(), line.accountID, line.debit,
                                         line.credit, line.vatAmount, line.vatProfileID});
    }
    // The draft lines carry no profile id but the chosen one's, so the chosen profile alone gives
    // the boxes.
    for (const VatBoxResult& box : VatReturnMath::changedBoxes(reportable, profile))
        prepared.boxes.append(PreparedPosting::Box{box.box, box.label, box.amount});
    // Takes up to five suggestions in rank order. The chosen profile is skipped without using up a
    // place.
    for (const Classifier::RankedProfile& suggestion : suggestions) {
        if (prepared.alternatives.size() == 5)
            break;
        if (suggestion.profile->id != profile.id)
            prepared.alternatives.append(PreparedPosting::Alternative{
                suggestion.profile->id, suggestion.profile->code, suggestion.profile->name});
    }

    prepared.vatProfileID = profile.id;
    prepared.profileCode = profile.code;
    prepared.profileName = profile.name;
    prepared.categoryAccountID = categoryAccount.id;
    prepared.settlementAccountID = settlementAccount.id;
    prepared.grossAmount = posted.grossAmount;
    prepared.netAmount = posted.netAmount;
    prepared.vatAmount = posted.vatAmount;
    prepared.nonDeductibleVat = posted.nonDeductibleVat;
    // The engine's own lines are kept beside the preview lines, since they also hold the VAT
    // amounts, profile ids and descriptions.
    prepared.draftLines = draftLines;
    prepared.criteria = criteria;
    prepared.explainedProfile = profile;
    prepared.explainedDirection = category.direction;
    // The amount as entered, not the rounded `posted.grossAmount`; `explain` does its own
    // rounding.
    prepared.explainedGross = input.grossAmount;
    return prepared;
}

QString rateLabel(double rate) {
    return Classifier::percentLabel(rate);
}

// Returns the label and an optional hint. A rate above zero is labelled by its percentage, and
// only at rate 0 does the treatment choose the words; a treatment that cannot be parsed gets the
// plain label.
std::pair<QString, std::optional<QString>> optionText(const VatProfile& profile) {
    const bool sales = profile.direction == QLatin1String("sales");
    const bool purchase = profile.direction == QLatin1String("purchase");
    if (!sales && !purchase)
        return {QStringLiteral("Ingen moms"), std::nullopt};
    if (profile.vatRate > 0) {
        if (profile.reverseCharge && purchase)
            return {rateLabel(profile.vatRate),
                    QStringLiteral("Du redovisar momsen själv och drar av den samtidigt.")};
        return {rateLabel(profile.vatRate), std::nullopt};
    }
    switch (parsedTreatment(profile).value_or(VatTreatment::notApplicable)) {
    case VatTreatment::zeroRatedIntraEu:
    case VatTreatment::zeroRatedExport:
        return {
            QStringLiteral("Ingen svensk moms"),
            QStringLiteral("Omsättningen är inte skattepliktig i Sverige \u2013 köparen hanterar momsen.")};
    case VatTreatment::exempt:
        return {QStringLiteral("Momsfri försäljning"), QStringLiteral("Undantagen från moms.")};
    case VatTreatment::reverseChargeDomestic:
        return {QStringLiteral("Omvänd skattskyldighet"),
                QStringLiteral("Köparen är skattskyldig i Sverige.")};
    default:
        return {QStringLiteral("Ingen moms"), std::nullopt};
    }
}

// Lists the VAT choices for an event, one per label and highest rate first. The list is empty when
// no profile fits.
QList<VatOption> vatOptions(const TransactionCriteria& criteria, const QList<VatProfile>& profiles,
                            const std::optional<BookkeepingCategory>& category) {
    const QList<const VatProfile*> active = activeProfiles(profiles);
    const std::optional<QString> categoryCode = category ? category->profileCode : std::nullopt;

    auto optionFor = [](const VatProfile& profile, std::optional<double> rate) {
        auto [label, hint] = optionText(profile);
        return VatOption{profile.code, label, hint, rate, profile.code, profile.id, profile.baseBox};
    };

    // A category tied to an active profile leaves nothing to choose, so that profile is the sole
    // option. If its code is not active, the ordinary list is built instead.
    if (categoryCode) {
        if (const VatProfile* named = withCode(active, *categoryCode))
            return {optionFor(*named, named->vatRate)};
    }

    // The rate is cleared because it is what the user is about to choose; keeping it would tie the
    // ranking to the current rate.
    TransactionCriteria open = criteria;
    open.vatRate = std::nullopt;
    // No restricted profile gets in here: `false` shuts out domestic reverse charge, and a
    // category code that reaches this point matched no active profile.
    const QList<Classifier::RankedProfile> suggestions =
        Classifier::rank(open, candidates(active, categoryCode, false));

    QList<VatOption> options;
    for (const Classifier::RankedProfile& suggestion : suggestions) {
        const VatProfile& profile = *suggestion.profile;
        const double rate = profile.vatRate;
        // The category's list limits only rates above zero, so VAT-free choices remain. A missing
        // or empty list sets no limit.
        if (rate > 0 && category && category->vatRates && !category->vatRates->isEmpty() &&
            !category->vatRates->contains(rate))
            continue;
        VatOption option = optionFor(profile, rate > 0 ? std::optional<double>(rate) : std::nullopt);
        // Two profiles at the same rate can look alike to the user. The suggestions arrive in rank
        // order, so the better ranked one keeps the label and later ones are dropped.
        const bool labelTaken = std::any_of(options.cbegin(), options.cend(), [&](const VatOption& earlier) {
            return earlier.label == option.label;
        });
        if (labelTaken)
            continue;
        options.append(std::move(option));
    }
    // Sorted only now, because dropping equal labels relies on rank order. A missing rate counts
    // as -1 and goes last, giving 0.25, 0.12, 0.06 and then the VAT-free choices, which are
    // ordered by profile code.
    std::stable_sort(options.begin(), options.end(), [](const VatOption& a, const VatOption& b) {
        const double rateA = a.vatRate.value_or(-1);
        const double rateB = b.vatRate.value_or(-1);
        if (rateA != rateB)
            return rateA > rateB;
        return a.profileCode < b.profileCode;
    });
    return options;
}

} // namespace PostingPreparation
