/*
 * Checks a calculated VAT return against the bookings and profiles behind it, and turns the
 * outcome into a readiness status. validate runs five checks and returns them in a fixed order; a
 * check has passed when its list of issues is empty. For the box mapping it relies on
 * missingBoxes, which compares a profile with what requiredBoxes demands of it. readiness then
 * takes the finished checks, gives each a status and a message, adds a warning for unposted events
 * of the previous period and lets the most serious status decide the whole.
 */
#include "TelmoraCore/Vat/VatValidation.h"

#include "TelmoraCore/Domain/Money.h"

#include <QSet>

#include <cmath>

namespace VatValidation {

namespace {

// These ids tie the checks made by validate to the texts in passedMessages, so both must use the
// same constants.
const QString balancedID = QStringLiteral("balanced");
const QString treatmentID = QStringLiteral("treatment");
const QString mappingID = QStringLiteral("mapping");
const QString periodID = QStringLiteral("period");
const QString netID = QStringLiteral("net");

// Phrases for the middle of a sentence: they are joined with " och " after "saknar".
const QString baseName = QStringLiteral("ruta för beskattningsunderlag");
const QString outputName = QStringLiteral("ruta för utgående moms");
const QString inputName = QStringLiteral("ruta för ingående moms");

const QChar quote = QLatin1Char('"');

// Profiles with these treatments need no box at all, whatever their rate or direction.
bool isNoBoxTreatment(const QString& treatment) {
    return treatment == QLatin1String("not_applicable") || treatment == QLatin1String("exempt") ||
           treatment == QLatin1String("outside_scope");
}

// For a purchase under one of these treatments the buyer reports the VAT, so it needs base and
// output boxes as well.
bool isBuyerTaxedTreatment(const QString& treatment) {
    return treatment == QLatin1String("reverse_charge_domestic") || treatment == QLatin1String("reverse_charge_eu") ||
           treatment == QLatin1String("reverse_charge_non_eu") || treatment == QLatin1String("import");
}

// An amount as the owner reads amounts ("1 000,00 kr"); what is not a number stays as it is.
QString amountText(double x) {
    if (std::isfinite(x))
        return Money::formatCurrency(x, QStringLiteral("SEK"));
    if (std::isnan(x))
        return QStringLiteral("nan");
    return x > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
}

VatCheck::Issue voucherIssue(const QString& message, const QString& voucherID,
                             const QHash<QString, VoucherReference>& vouchers) {
    VatCheck::Issue issue{message, voucherID, std::nullopt, std::nullopt, std::nullopt};
    const auto found = vouchers.constFind(voucherID);
    // A voucher missing from the map still gives an issue with its id, only without a label or a
    // transaction to open.
    if (found != vouchers.constEnd()) {
        issue.voucherLabel = found->label;
        issue.transactionID = found->transactionID;
    }
    return issue;
}

double boxAmount(const VatReturnResult& result, const QString& box) {
    for (const VatBoxResult& entry : result.boxes) {
        if (entry.box == box)
            return entry.amount;
    }
    // A box without a row counts as 0, so a result lacking rows is compared as if those boxes were
    // empty.
    return 0;
}

VatCheck check(const QString& id, const QString& label, QList<VatCheck::Issue> issues) {
    // Read before the list is moved into the check, since a moved-from list no longer tells
    // whether there were issues.
    const bool ok = issues.isEmpty();
    return VatCheck{id, label, ok, std::move(issues)};
}

} // namespace

// The texts shown for passed checks, keyed by check id. readiness falls back on the check's label
// for an id without an entry here.
const QHash<QString, QString>& passedMessages() {
    static const QHash<QString, QString> table{
        {balancedID, QStringLiteral("Varje verifikation har lika mycket debet som kredit.")},
        {treatmentID, QStringLiteral("Ingen händelse saknar verifikation eller hänvisar till en okänd momsmall.")},
        {mappingID, QStringLiteral("Alla momsmallar har de momsrutor deras momsbehandling kräver.")},
        {periodID, QStringLiteral("Periodens start- och slutdatum är giltiga.")},
        {netID, QStringLiteral("Ruta 49 stämmer med skillnaden mellan utgående och ingående moms.")},
    };
    return table;
}

// The three flags stand for base, output and input, in that order; an empty result means no box is
// required.
RequiredBoxes requiredBoxes(const VatProfile& profile) {
    if (profile.direction == QLatin1String("none"))
        return {};
    // A profile without a treatment is held to the rules for standard-rated VAT.
    const QString treatment = profile.vatTreatment.value_or(QStringLiteral("standard_rated"));
    if (isNoBoxTreatment(treatment))
        return {};
    const bool isPurchase = profile.direction == QLatin1String("purchase");
    // A missing ratio counts as 1.0, full deduction. A ratio of 0 or a rate of 0 leaves no input
    // VAT to report, so no box is needed for it.
    const bool input = isPurchase && profile.inputVatDeductible &&
                       profile.inputVatDeductibleRatio.value_or(1.0) > 0 && profile.vatRate > 0;
    if (isPurchase) {
        // A deductible reverse-charge purchase at a rate of 25 needs all three boxes, because the
        // buyer reports the VAT as output and deducts it as input. An ordinary purchase at the
        // same rate needs only the input box.
        if (profile.reverseCharge || isBuyerTaxedTreatment(treatment))
            return {true, profile.vatRate > 0, input};
        return {false, false, input};
    }
    // A sale always needs its base box here. The output box is needed only when the seller charges
    // VAT: standard rated, a rate above 0 and a customer who isn't the one liable for it.
    const bool output = treatment == QLatin1String("standard_rated") && profile.vatRate > 0 &&
                        !profile.customerLiableForVat.value_or(false);
    return {true, output, false};
}

QStringList missingBoxes(const VatProfile& profile) {
    const RequiredBoxes required = requiredBoxes(profile);
    QStringList names;
    if (required.base && !profile.baseBox)
        names.append(baseName);
    if (required.output && !profile.vatBox)
        names.append(outputName);
    if (required.input && !profile.inputVatBox)
        names.append(inputName);
    return names;
}

QList<VatCheck> validate(const QString& periodStart, const QString& periodEnd, const VatReturnResult& result,
                         const QList<ReportableLine>& lines, const QList<VatProfile>& profiles,
                         const QHash<QString, VoucherReference>& vouchers,
                         const QList<UnpostedTransaction>& unposted) {
    // 1–2: balance per voucher, in the order of each voucher's first line.
    QStringList voucherOrder;
    // Debit first and credit second for each voucher. A QHash has no fixed order, so
    // `voucherOrder` remembers the order in which the vouchers appeared.
    QHash<QString, std::pair<double, double>> totals;
    for (const ReportableLine& line : lines) {
        auto found = totals.find(line.voucherID);
        if (found == totals.end()) {
            voucherOrder.append(line.voucherID);
            found = totals.insert(line.voucherID, {0.0, 0.0});
        }
        // Rounding each step makes the exact comparison below meaningful; unrounded sums of
        // decimals could differ in the last bits although the voucher balances.
        found->first = Money::round(found->first + line.debit);
        found->second = Money::round(found->second + line.credit);
    }
    QList<VatCheck::Issue> balanced;
    for (const QString& voucherID : voucherOrder) {
        const auto [debit, credit] = totals.value(voucherID);
        // Written as a negated equality so that NaN, which equals nothing, is reported as
        // unbalanced. A debit of 1250 against credits of 1000 and 250 passes.
        if (!(Money::round(debit) == Money::round(credit)))
            balanced.append(voucherIssue(QStringLiteral("Verifikationen är obalanserad: debet ") + amountText(debit) +
                                             QStringLiteral(" mot kredit ") + amountText(credit) + QLatin1Char('.'),
                                         voucherID, vouchers));
    }

    // 3: the first profile of an id wins.
    QHash<QString, const VatProfile*> byID;
    for (const VatProfile& profile : profiles) {
        if (!byID.contains(profile.id))
            byID.insert(profile.id, &profile);
    }

    // 4: unknown profiles, then events without a voucher.
    QList<VatCheck::Issue> treatment;
    QSet<QString> unknownReported;
    for (const ReportableLine& line : lines) {
        // One issue per voucher is enough, so further lines of a voucher already reported are
        // skipped. Lines without any profile are no problem here.
        if (!line.vatProfileID || byID.contains(*line.vatProfileID) || unknownReported.contains(line.voucherID))
            continue;
        unknownReported.insert(line.voucherID);
        treatment.append(voucherIssue(QStringLiteral("En konteringsrad hänvisar till en momsmall som inte finns."),
                                      line.voucherID, vouchers));
    }
    for (const UnpostedTransaction& event : unposted) {
        // An unposted event has no voucher to point to, so the issue carries the event's id as its
        // transaction.
        treatment.append(VatCheck::Issue{QStringLiteral("Händelsen ") + quote + event.description + quote +
                                             QStringLiteral(" (") + event.date +
                                             QStringLiteral(") saknar verifikation och ingår inte i momsdeklarationen."),
                                         std::nullopt, std::nullopt, event.id, std::nullopt});
    }

    // 5: boxes a profile needs but lacks, once per voucher and profile code.
    QList<VatCheck::Issue> mapping;
    QSet<QString> mappingReported;
    for (const ReportableLine& line : lines) {
        if (!line.vatProfileID)
            continue;
        const VatProfile* profile = byID.value(*line.vatProfileID);
        // An unknown profile is already reported by the previous check, and a line without an
        // amount puts nothing in a box, so neither is reported here.
        if (!profile || Money::round(line.debit + line.credit) == 0)
            continue;
        const QStringList missing = missingBoxes(*profile);
        if (missing.isEmpty())
            continue;
        // Two lines with the same profile on one voucher give one issue, while two incomplete
        // profiles with different codes on it give one each.
        const QString key = line.voucherID + QLatin1Char(':') + profile->code;
        if (mappingReported.contains(key))
            continue;
        mappingReported.insert(key);
        mapping.append(voucherIssue(QStringLiteral("Momsmallen ") + quote + profile->name + quote +
                                        QStringLiteral(" saknar ") + missing.join(QStringLiteral(" och ")) +
                                        QStringLiteral(" i momsdeklarationen."),
                                    line.voucherID, vouchers));
    }

    // 6
    QList<VatCheck::Issue> period;
    // The dates are compared as text. A period of a single day, with start and end equal, is
    // valid.
    if (periodStart != periodEnd && periodEnd < periodStart)
        period.append(VatCheck::Issue{QStringLiteral("Periodens slutdatum ligger före startdatumet."), std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt});

    // 7: box 49 and the net VAT against the boxes they come from.
    double output = 0;
    for (const QString& box : VatBoxes::outputVatBoxes())
        output += boxAmount(result, box);
    // Worked out again from the rows of the result: outputs of 250 and 60 and 100 in box 48 give
    // 210, which both box 49 and `netVat` must match.
    const double expected = Money::round(output - boxAmount(result, QStringLiteral("48")));
    QList<VatCheck::Issue> net;
    // Negated equality again, so a NaN in any of the amounts fails the check.
    if (!(expected == Money::round(boxAmount(result, QStringLiteral("49")))) ||
        !(expected == Money::round(result.netVat)))
        net.append(VatCheck::Issue{QStringLiteral("Ruta 49 stämmer inte med summan av utgående och ingående moms."),
                                   std::nullopt, std::nullopt, std::nullopt, QStringLiteral("49")});

    // readiness keeps this order when it builds its own list of checks.
    return {
        check(balancedID, QStringLiteral("Alla verifikationer är balanserade"), std::move(balanced)),
        check(treatmentID, QStringLiteral("Alla bokförda händelser har giltig momsbehandling"), std::move(treatment)),
        check(mappingID, QStringLiteral("Inga ofullständiga momsmappningar hittades"), std::move(mapping)),
        check(periodID, QStringLiteral("Momsperioden är korrekt"), std::move(period)),
        check(netID, QStringLiteral("Moms att betala eller få tillbaka är beräknad"), std::move(net)),
    };
}

VatReadiness readiness(const QList<VatCheck>& checks, const QList<UnpostedTransaction>& previousPeriodUnposted) {
    VatReadiness result;
    for (const VatCheck& check : checks) {
        // Starts out as ready with an empty message; the branches below fill in the text and raise
        // the status if the check failed.
        ReadinessCheck line{check.id, ReadinessStatus::ready, check.label, {}, check.issues};
        if (check.isOK) {
            line.message = passedMessages().value(check.id, check.label);
        } else {
            line.status = ReadinessStatus::blocking;
            // A single issue is shown in its own words. Several are only counted, so three give "3
            // problem måste åtgärdas.", and the details stay in the line's issues.
            line.message = check.issues.size() == 1
                               ? check.issues.first().message
                               : QString::number(check.issues.size()) + QStringLiteral(" problem måste åtgärdas.");
        }
        result.checks.append(std::move(line));
    }
    // Unposted events of the previous period only warn; unlike a failed check they don't block.
    // With none, no line is added.
    if (!previousPeriodUnposted.isEmpty()) {
        const qsizetype n = previousPeriodUnposted.size();
        ReadinessCheck line{QStringLiteral("previous_period"), ReadinessStatus::warning,
                            QStringLiteral("Föregående momsperiod har obokförda händelser"),
                            n == 1 ? QStringLiteral("1 händelse i föregående period är inte bokförd ännu.")
                                   : QString::number(n) +
                                         QStringLiteral(" händelser i föregående period är inte bokförda ännu."),
                            {}};
        for (const UnpostedTransaction& event : previousPeriodUnposted)
            line.issues.append(VatCheck::Issue{quote + event.description + quote + QStringLiteral(" (") + event.date +
                                                   QStringLiteral(") saknar verifikation."),
                                               std::nullopt, std::nullopt, event.id, std::nullopt});
        result.checks.append(std::move(line));
    }
    result.status = ReadinessStatus::ready;
    // Blocking always wins, and a warning raises the status only from ready, so the order of the
    // lines doesn't affect the outcome. With no lines at all the status stays ready.
    for (const ReadinessCheck& line : result.checks) {
        if (line.status == ReadinessStatus::blocking)
            result.status = ReadinessStatus::blocking;
        else if (line.status == ReadinessStatus::warning && result.status == ReadinessStatus::ready)
            result.status = ReadinessStatus::warning;
    }
    return result;
}

} // namespace VatValidation
