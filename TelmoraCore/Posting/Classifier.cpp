/*
 * Ranks VAT profiles against what is known about an event. The work is in rank(): it drops
 * profiles with the wrong VAT or money direction, lets score() judge the rest and sorts what
 * remains. For callers that need copies, suggest() wraps it, and best() takes the first of those.
 * Apart from vatRelevant, an optional detail left unset neither adds points nor excludes a
 * profile, so fewer details let more profiles fit.
 */
#include "TelmoraCore/Posting/Classifier.h"

#include <algorithm>
#include <cmath>

namespace Classifier {

const QList<VatTreatment>& noSwedishVatTreatments() {
    static const QList<VatTreatment> set{VatTreatment::zeroRatedIntraEu, VatTreatment::zeroRatedExport,
                                         VatTreatment::exempt, VatTreatment::outsideScope,
                                         VatTreatment::notApplicable};
    return set;
}

// The product can land just beside the whole number: 0.29 * 100 is 28.999999999999996, which a
// bare cast would cut to 28. NaN fails the size comparison and so takes the branch without a cast.
QString percentLabel(double rate) {
    // Half away from zero, as std::round does. Rates are small fractions; anything that does not
    // give a 64-bit percentage is written without conversion rather than overflowing.
    const double percent = std::round(rate * 100);
    const QString digits = std::fabs(percent) < 9.0e18 ? QString::number(static_cast<qlonglong>(percent))
                                                       : QString::number(percent, 'f', 0);
    return digits + QStringLiteral(" % moms");
}

namespace {

// The score of one profile, or none when the profile does not fit.
std::optional<RankedProfile> score(const TransactionCriteria& criteria, const VatProfile& profile) {
    // Points at the caller's profile, so the result is usable only while that profile lives.
    RankedProfile suggestion{&profile, 0, {}};
    const bool vatRelevant = criteria.vatRelevant.value_or(true);

    // A profile that names no money direction still fits but misses these 20 points, so it ranks
    // below an otherwise equal one that does.
    if (const auto appliesTo = parsedAppliesTo(profile); appliesTo && *appliesTo == criteria.direction) {
        suggestion.score = 20;
        suggestion.reasons.append(criteria.direction == MoneyDirection::moneyIn
                                      ? QStringLiteral("insättning")
                                      : QStringLiteral("utbetalning"));
    }

    // For a VAT-relevant event a different region excludes the profile; otherwise it just earns no
    // points.
    if (parsedRegion(profile) == criteria.region) {
        suggestion.score += 40;
        suggestion.reasons.append(QStringLiteral("region ") + toRaw(criteria.region));
    } else if (vatRelevant) {
        return std::nullopt;
    }

    if (criteria.supplyType == SupplyType::goods || criteria.supplyType == SupplyType::services) {
        const SupplyType supply = parsedSupplyType(profile);
        if (supply == *criteria.supplyType) {
            suggestion.score += 25;
            // A profile without a supply type fits both goods and services, but for 5 points
            // instead of 25. With direction, region and rate also matching, that makes 90 against
            // 110 for the specific profile.
            suggestion.reasons.append(supply == SupplyType::goods ? QStringLiteral("varor")
                                                                  : QStringLiteral("tjänster"));
        } else if (supply == SupplyType::none) {
            suggestion.score += 5;
        } else {
            // Goods against services, or the reverse, is a contradiction and not merely a weaker
            // match.
            return std::nullopt;
        }
    }

    if (criteria.vatRate) {
        // Exact comparison of doubles: both sides must come from the same decimal value, such as
        // 0.25.
        if (*criteria.vatRate == profile.vatRate) {
            suggestion.score += 25;
            suggestion.reasons.append(percentLabel(*criteria.vatRate));
        } else if (criteria.region == VatRegion::domestic) {
            return std::nullopt;
        } else {
            // Outside the domestic region a differing rate is tolerated for treatments without
            // Swedish VAT. An event at 0.25 thus still fits a zeroRatedExport profile at 0, with a
            // reason but no points.
            const auto treatment = parsedTreatment(profile);
            if (!treatment || !noSwedishVatTreatments().contains(*treatment))
                return std::nullopt;
            suggestion.reasons.append(QStringLiteral("ingen svensk moms"));
        }
    }

    if (criteria.customerType == CustomerType::business || criteria.customerType == CustomerType::consumer) {
        const CustomerType customer = parsedCustomerType(profile);
        if (customer == *criteria.customerType) {
            suggestion.score += 15;
            // A profile for any customer stays in without points; one for the other customer type
            // is dropped.
            suggestion.reasons.append(customer == CustomerType::business ? QStringLiteral("företagskund")
                                                                         : QStringLiteral("privatkund"));
        } else if (customer != CustomerType::any) {
            return std::nullopt;
        }
    }

    if (criteria.vatTreatment) {
        // A profile whose treatment cannot be parsed compares unequal too and is dropped.
        if (parsedTreatment(profile) != criteria.vatTreatment)
            return std::nullopt;
        suggestion.score += 30;
        suggestion.reasons.append(toRaw(*criteria.vatTreatment));
    }

    if (criteria.categoryAccountID && profile.defaultAccountID &&
        *criteria.categoryAccountID == *profile.defaultAccountID) {
        suggestion.score += 10;
        suggestion.reasons.append(QStringLiteral("matchar valt konto"));
    }
    return suggestion;
}

} // namespace

QList<RankedProfile> rank(const TransactionCriteria& criteria, const QList<const VatProfile*>& profiles) {
    // An event that is not VAT-relevant is matched only with profiles whose own VAT direction is
    // none.
    VatDirection wanted = VatDirection::none;
    if (criteria.vatRelevant.value_or(true))
        wanted = criteria.direction == MoneyDirection::moneyIn ? VatDirection::sales : VatDirection::purchase;

    QList<RankedProfile> ranked;
    for (const VatProfile* profile : profiles) {
        if (parsedDirection(*profile) != wanted)
            continue;
        const auto appliesTo = parsedAppliesTo(*profile);
        if (appliesTo && *appliesTo != criteria.direction)
            continue;
        if (auto suggestion = score(criteria, *profile))
            ranked.append(std::move(*suggestion));
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const RankedProfile& a, const RankedProfile& b) {
        if (a.score != b.score)
            return a.score > b.score;
        // Equal scores are ordered by code, so the result does not hinge on the order in which
        // profiles with distinct codes are passed.
        return a.profile->code < b.profile->code;
    });
    return ranked;
}

QList<ProfileSuggestion> suggest(const TransactionCriteria& criteria, const QList<VatProfile>& profiles) {
    QList<const VatProfile*> pointers;
    pointers.reserve(profiles.size());
    for (const VatProfile& profile : profiles)
        pointers.append(&profile);
    QList<ProfileSuggestion> suggestions;
    // The reasons can be moved out because the ranked list is a temporary; the profile is copied,
    // so the suggestions outlive the input list.
    for (RankedProfile& entry : rank(criteria, pointers))
        suggestions.append(ProfileSuggestion{*entry.profile, entry.score, std::move(entry.reasons)});
    return suggestions;
}

// Ranks the whole list and gives none when no profile fits.
std::optional<ProfileSuggestion> best(const TransactionCriteria& criteria,
                                      const QList<VatProfile>& profiles) {
    const QList<ProfileSuggestion> suggestions = suggest(criteria, profiles);
    if (suggestions.isEmpty())
        return std::nullopt;
    return suggestions.first();
}

} // namespace Classifier
