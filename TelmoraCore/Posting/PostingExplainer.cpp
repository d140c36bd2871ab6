/*
 * Puts the VAT effect of one event into Swedish: a headline for the kind of VAT and sentences with
 * the amounts. The figures come from `PostingEngine::vatSplit`, which posting uses too, so text
 * and voucher follow the same arithmetic. The headline depends on the profile alone, while the
 * sentences also depend on the split and on which way the money goes.
 */
#include "TelmoraCore/Posting/PostingExplainer.h"

#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Posting/Classifier.h"
#include "TelmoraCore/Posting/PostingEngine.h"

namespace PostingExplainer {

namespace {

// Kronor as everywhere else: the amount and "kr" joined by a no-break space.
QString amount(double value) {
    return Money::formatCurrency(value, QStringLiteral("SEK"));
}

} // namespace

Explanation explain(const VatProfile& profile, MoneyDirection direction, double gross) {
    VatSplit split;
    try {
        split = PostingEngine::vatSplit(profile, gross);
    } catch (const AccountingError&) {
        // Only the amounts fall back here; the headline is still taken from the profile.
        // Exceptions other than `AccountingError` pass through.
        const double rounded = Money::round(gross);
        split = VatSplit{rounded, rounded, 0, 0, 0, 0};
    }

    const VatDirection vatDirection = parsedDirection(profile);
    Explanation explanation;
    // The order matters: a profile outside VAT is settled first, and a reverse-charge purchase is
    // named as such before the rate is looked at, even when that rate is 0.
    if (vatDirection == VatDirection::none)
        explanation.headline = QStringLiteral("Ingen moms");
    else if (profile.reverseCharge && vatDirection == VatDirection::purchase)
        explanation.headline =
            QStringLiteral("Omvänd skattskyldighet, ") + Classifier::percentLabel(profile.vatRate);
    else if (profile.vatRate == 0)
        explanation.headline = QStringLiteral("Momsfritt");
    else
        explanation.headline = Classifier::percentLabel(profile.vatRate);

    QStringList& details = explanation.details;
    if (vatDirection == VatDirection::none) {
        details.append(
            direction == MoneyDirection::moneyOut
                ? QStringLiteral(
                      "Privata pengar som du tar ut ur företaget \u2013 ingen moms och ingen kostnad.")
                : QStringLiteral(
                      "Privata pengar som du sätter in i företaget \u2013 ingen moms och ingen intäkt."));
        // Leaves before any sentence with amounts or EU reporting, which would make no sense for
        // private money.
        return explanation;
    }

    if (split.reverseChargeVat > 0) {
        details.append(QStringLiteral("Du redovisar ") + amount(split.reverseChargeVat) +
                       QStringLiteral(" i utgående moms och drar av ") + amount(split.deductibleVat) +
                       QStringLiteral(" i ingående moms."));
        // Both values are rounded, so a ratio of 1 makes them exactly equal. With 250 owed and 125
        // deductible this line is left out and the next one reports the remaining 125.
        if (split.deductibleVat == split.reverseChargeVat)
            details.append(QStringLiteral("Netto blir momsen 0\u00a0kr \u2013 du betalar ingenting extra."));
        if (split.nonDeductibleVat > 0)
            details.append(amount(split.nonDeductibleVat) +
                           QStringLiteral(" av momsen är inte avdragsgill och bokförs som kostnad."));
    } else if (direction == MoneyDirection::moneyOut) {
        // The first two sentences can appear together: at ratio 0.5 both amounts are above zero,
        // at ratio 0 only the second is. The "no VAT" sentence needs both to be zero.
        if (split.vat > 0)
            details.append(QStringLiteral("Du får tillbaka ") + amount(split.vat) +
                           QStringLiteral(" i ingående moms."));
        if (split.nonDeductibleVat > 0)
            details.append(amount(split.nonDeductibleVat) +
                           QStringLiteral(" i moms är inte avdragsgill och ingår i kostnaden."));
        if (split.vat == 0 && split.nonDeductibleVat == 0)
            details.append(QStringLiteral("Ingen moms att dra av på den här kostnaden."));
        // Net already includes VAT that cannot be deducted: 1250 at 0.25 with ratio 0.5 shows
        // 1125, not 1000.
        details.append(QStringLiteral("Kostnad exklusive moms: ") + amount(split.net) + QStringLiteral("."));
    } else {
        // An income without VAT needs a reason, so the buyer's liability is tried before the plain
        // sentence. A profile that leaves that flag unset counts as not liable.
        if (split.vat > 0)
            details.append(QStringLiteral("Du ska redovisa ") + amount(split.vat) +
                           QStringLiteral(" i utgående moms."));
        else if (profile.customerLiableForVat.value_or(false))
            details.append(
                QStringLiteral("Köparen redovisar momsen i sitt land \u2013 du fakturerar utan moms."));
        else
            details.append(QStringLiteral("Ingen utgående moms på den här intäkten."));
        details.append(QStringLiteral("Intäkt exklusive moms: ") + amount(split.net) + QStringLiteral("."));
    }
    if (profile.euReporting)
        details.append(QStringLiteral("Försäljningen tas med i periodisk sammanställning till EU."));
    return explanation;
}

} // namespace PostingExplainer
