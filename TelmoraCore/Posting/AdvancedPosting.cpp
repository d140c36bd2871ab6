/*
 * Turns hand-edited voucher rows into a posting and works out whether the edit alters the VAT
 * reporting. plan() validates the rows, gives them the VAT attribution of the prepared lines,
 * compares both sets by their net VAT-related amounts and throws if a change has not been
 * acknowledged. Only then are gross, net and VAT put together, from the edited lines rather than
 * the prepared ones. Nothing is kept between calls.
 */
#include "TelmoraCore/Posting/AdvancedPosting.h"

#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Posting/PostingEngine.h"

#include <QHash>

#include <cmath>

// Adds the debits as they are and rounds once at the end, so that rounding differences do not
// build up line by line.
double AdvancedPostingPlan::totalDebit() const {
    double sum = 0;
    for (const DraftVoucherLine& line : lines)
        sum += line.debit;
    return Money::round(sum);
}

namespace {

// One account and profile pair in the comparison. The amount is debit minus credit, so a net
// credit is negative.
struct Signature {
    QString key;
    double amount = 0;
};

bool hasProfile(const DraftVoucherLine& line) {
    return line.vatProfileID && !line.vatProfileID->isEmpty();
}

// Per account and profile, the net amount of the VAT-related lines, in order of first line.
QList<Signature> signatures(const QList<DraftVoucherLine>& lines) {
    QList<Signature> entries;
    QHash<QString, qsizetype> position;
    for (const DraftVoucherLine& line : lines) {
        if (!hasProfile(line) && line.vatAmount == 0) // NaN != 0 counts as VAT-related
            continue;
        const QString key = line.accountID + QLatin1Char('|') +
                            (hasProfile(line) ? *line.vatProfileID : QStringLiteral("none"));
        const auto found = position.constFind(key);
        if (found == position.constEnd()) {
            // An index is stored, not a pointer, because appending may move the entries in memory.
            position.insert(key, entries.size());
            entries.append(Signature{key, Money::round(line.debit - line.credit)});
        } else {
            // Lines with the same key are netted: debit 100 and then credit 30 leave 70. Splitting
            // 100 into 60 and 40 under one key is therefore no change.
            Signature& entry = entries[*found];
            entry.amount = Money::round((line.debit + entry.amount) - line.credit);
        }
    }
    return entries;
}

const Signature* find(const QList<Signature>& entries, const QString& key) {
    for (const Signature& entry : entries)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

} // namespace

namespace ManualLines {

QList<DraftVoucherLine> draftLines(const QList<ManualLine>& lines, const QList<DraftVoucherLine>& prepared,
                                   const QString& description) {
    QHash<QString, const DraftVoucherLine*> byAccount;
    for (const DraftVoucherLine& line : prepared)
        byAccount.insert(line.accountID, &line); // the last prepared line of an account counts

    QList<DraftVoucherLine> result;
    result.reserve(lines.size());
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const ManualLine& line = lines[index];
        // A row that kept its account keeps the attribution of its own prepared line. Only the
        // rows that moved fall back to the account's last line: a partly deductible reverse
        // charge has two lines on the cost account, and the last one carries no profile.
        const DraftVoucherLine* match = index < prepared.size() && prepared[index].accountID == line.accountID
                                            ? &prepared[index]
                                            : byAccount.value(line.accountID);
        DraftVoucherLine draft;
        draft.accountID = line.accountID;
        draft.debit = Money::round(line.debit);
        draft.credit = Money::round(line.credit);
        // The prepared line only decides whether this is a VAT line; the amount comes from the
        // edit. A prepared VAT of 25, edited to a credit of 30, gives 0 + 30 = 30.
        draft.vatAmount = match && match->vatAmount != 0 ? Money::round(line.debit + line.credit) : 0;
        draft.vatProfileID = match ? match->vatProfileID : std::nullopt;
        draft.description =
            line.description && !line.description->isEmpty() ? *line.description : description;
        result.append(draft);
    }
    return result;
}

VatImpactChange vatImpact(const QList<DraftVoucherLine>& prepared, const QList<DraftVoucherLine>& edited) {
    const QList<Signature> before = signatures(prepared);
    const QList<Signature> after = signatures(edited);
    QStringList reasons;
    auto add = [&reasons](const QString& reason) {
        if (!reasons.contains(reason))
            reasons.append(reason);
    };
    // A key replaced by another gives two reasons, one here for the missing row and one below for
    // the new. NaN equals nothing, so such an amount counts as changed.
    for (const Signature& entry : before) {
        const Signature* now = find(after, entry.key);
        if (!now)
            add(QStringLiteral("En momsrelaterad rad har tagits bort."));
        else if (!(now->amount == entry.amount))
            add(QStringLiteral("Ett momsrelaterat belopp har ändrats."));
    }
    for (const Signature& entry : after)
        if (!find(before, entry.key))
            add(QStringLiteral("En ny rad påverkar momsredovisningen."));

    // VAT standing on both sides must count once: 25 debited and 25 credited give 25, not 50. A
    // line with neither side above zero adds nothing.
    double debitSide = 0;
    double creditSide = 0;
    for (const DraftVoucherLine& line : edited) {
        const double vat = std::isnan(line.vatAmount) ? 0 : std::fabs(line.vatAmount);
        if (line.debit > 0)
            debitSide += vat;
        if (line.credit > 0)
            creditSide += vat;
    }
    return VatImpactChange{!reasons.isEmpty(), reasons,
                           std::max(Money::round(debitSide), Money::round(creditSide))};
}

} // namespace ManualLines

namespace AdvancedPosting {

QString confirmationMessage(const QStringList& reasons) {
    return vatChangeTitle + QLatin1Char(' ') + reasons.join(QLatin1Char(' ')) + QLatin1Char(' ') +
           confirmationPrompt;
}

AdvancedPostingPlan plan(const AdvancedPostingDraft& draft, const QList<DraftVoucherLine>& prepared,
                         const VatProfile& profile, const QString& description,
                         const QList<Account>& accounts, const QString& businessID) {
    const QList<ManualLine> validated = ManualLines::validate(draft.lines, accounts, businessID);
    const QList<DraftVoucherLine> lines = ManualLines::draftLines(validated, prepared, description);
    const VatImpactChange impact = ManualLines::vatImpact(prepared, lines);
    // The refusal comes before the posting's amounts are derived. The same edit passes once the
    // draft acknowledges the change.
    if (impact.changed && !draft.acknowledgesVatChange) {
        const QString message = confirmationMessage(impact.reasons);
        throw AccountingError(message, message);
    }

    const BalanceState totals = ManualLines::balance(lines);
    double gross = totals.debit;
    double net = 0;
    if (PostingEngine::isReverseChargePurchase(profile)) {
        // What is settled is the gross: the buyer's own VAT (credited to output VAT) comes on
        // top of it in the voucher and must not be recorded as part of the purchase amount.
        double reverseChargeVat = 0;
        for (const DraftVoucherLine& line : lines)
            if (line.credit > 0 && !std::isnan(line.vatAmount))
                reverseChargeVat += std::fabs(line.vatAmount);
        // Debits of 100 and 25 against credits of 100 and 25, the last carrying VAT 25, total 125;
        // less 25, gross and net are both 100.
        gross = Money::round(totals.debit - Money::round(reverseChargeVat));
        net = gross;
    } else {
        // Here the debit total is the gross: cost 100 and VAT 25 against a credit of 125 give
        // gross 125 and net 100.
        net = Money::round(gross - impact.vatAmount);
    }
    // An imbalance is not refused at this point but passed on in `balanced`.
    return AdvancedPostingPlan{lines, gross, net, impact.vatAmount, impact, totals.balanced};
}

} // namespace AdvancedPosting
