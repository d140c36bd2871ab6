/*
 * Turns one payment and its VAT profile into voucher lines whose debits equal their credits.
 * `post` checks the input, lets `vatSplit` break the gross amount into net and VAT, writes the
 * lines from that split and runs them through `validate` before it returns. A refusal leaves
 * through `fail` as an exception, so a caller gets a complete result or none. Amounts are rounded
 * at each step, and the remaining parts are found by subtracting rounded ones, which keeps both
 * sides of the voucher equal.
 */
#include "TelmoraCore/Posting/PostingEngine.h"

#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Posting/DoubleText.h"

#include <QDate>

#include <cmath>

namespace PostingEngine {

namespace {

[[noreturn]] void fail(const QString& message) {
    throw AccountingError(message);
}

} // namespace

// The flag outranks the ratio: a profile without deduction gives 0 whatever ratio it holds, and a
// deductible one without a ratio gives 1. NaN fails both comparisons and is refused like any ratio
// outside 0 to 1.
double deductibleRatio(const VatProfile& profile) {
    if (!profile.inputVatDeductible)
        return 0;
    if (!profile.inputVatDeductibleRatio)
        return 1;
    const double ratio = *profile.inputVatDeductibleRatio;
    if (ratio >= 0 && ratio <= 1)
        return ratio;
    fail(QStringLiteral("Invalid deductible ratio on profile ") + profile.code);
}

bool isReverseChargePurchase(const VatProfile& profile) {
    return profile.reverseCharge && parsedDirection(profile) == VatDirection::purchase;
}

VatSplit vatSplit(const VatProfile& profile, double gross) {
    // Written as a negated test so that NaN is refused too; `gross < 0` would let it through.
    if (!(gross >= 0))
        fail(QStringLiteral("Amount must be zero or positive"));
    const double g = Money::round(gross);
    const double rate = profile.vatRate;
    // The rate is a fraction, 0.25 for 25 percent. A value such as 25 is refused here instead of
    // producing a huge VAT amount.
    if (!(rate >= 0 && rate <= 1))
        fail(QStringLiteral("Invalid VAT rate on profile ") + profile.code);
    const VatDirection direction = parsedDirection(profile);
    if (rate != 0 && direction == VatDirection::none)
        fail(QStringLiteral("Profile ") + profile.code +
             QStringLiteral(" is outside the VAT system but has a VAT rate"));

    // Here the VAT is added on top of the amount paid, not contained in it, so net stays equal to
    // gross and `vat` stays 0. With 1000 at 0.25 and ratio 0.5, the reverse-charge VAT is 250, of
    // which 125 is deductible and 125 is not.
    if (isReverseChargePurchase(profile)) {
        const double rc = Money::round(rate * g);
        const double ratio = deductibleRatio(profile);
        const double ded = Money::round(ratio * rc);
        return VatSplit{g, g, 0, rc, ded, Money::round(rc - ded)};
    }
    if (rate == 0)
        return VatSplit{g, g, 0, 0, 0, 0};

    // The gross amount includes the VAT: 1250 at 0.25 gives 1250 - 1250 / 1.25 = 250.
    const double included = Money::round(g - g / (1 + rate));
    if (direction == VatDirection::purchase) {
        const double ratio = deductibleRatio(profile);
        const double ded = Money::round(ratio * included);
        // Net is what remains after the deductible part, so non-deductible VAT stays in the cost.
        // With 1250 at 0.25 and ratio 0.5, `ded` is 125 and net is 1125, and net plus VAT is still
        // the gross.
        return VatSplit{g, Money::round(g - ded), ded, 0, ded, Money::round(included - ded)};
    }
    const double net = Money::round(g - included);
    return VatSplit{g, net, Money::round(g - net), 0, 0, 0};
}

// Accepts only four, two and two ASCII digits joined by hyphens that name a real day. "2024-02-30"
// has the right shape but is turned down by the calendar check at the end.
bool isValidDate(const QString& text) {
    if (text.size() != 10)
        return false;
    const QStringList pieces = text.split(QLatin1Char('-'));
    if (pieces.size() != 3 || pieces[0].size() != 4 || pieces[1].size() != 2 || pieces[2].size() != 2)
        return false;
    for (const QString& piece : pieces)
        for (QChar c : piece)
            if (!c.isDigit())
                return false;
    // Digits of other scripts do not survive the stored form's round trip, and a day that does
    // not exist does not parse.
    int parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        for (QChar c : pieces[i]) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            parts[i] = parts[i] * 10 + (c.unicode() - '0');
        }
    return QDate::isValid(parts[0], parts[1], parts[2]);
}

// Compares the profile's direction text itself, so a profile that says neither "sales" nor
// "purchase" is accepted for money in both directions.
void checkDirection(const VatProfile& profile, MoneyDirection direction) {
    if (profile.direction == QLatin1String("sales") && direction == MoneyDirection::moneyOut)
        fail(QStringLiteral("VAT profile ") + profile.code +
             QStringLiteral(" is a sales profile and requires an incoming payment"));
    if (profile.direction == QLatin1String("purchase") && direction == MoneyDirection::moneyIn)
        fail(QStringLiteral("VAT profile ") + profile.code +
             QStringLiteral(" is a purchase profile and requires an outgoing payment"));
}

void validate(const QList<DraftVoucherLine>& lines) {
    if (lines.size() < 2)
        fail(QStringLiteral("A voucher must contain at least two lines"));
    double debit = 0;
    double credit = 0;
    for (const DraftVoucherLine& line : lines) {
        // A line that passes the three amount tests has exactly one side above zero, which lets
        // the totals be plain sums.
        if (line.debit < 0 || line.credit < 0)
            fail(QStringLiteral("Debit and credit must be positive"));
        if (line.debit > 0 && line.credit > 0)
            fail(QStringLiteral("A line cannot be both debit and credit"));
        if (line.debit == 0 && line.credit == 0)
            fail(QStringLiteral("A line must have an amount"));
        if (line.accountID.isEmpty())
            fail(QStringLiteral("Every line must reference an account"));
        debit += line.debit;
        credit += line.credit;
    }
    // Rounding once after summing removes floating-point residue, such as 0.1 + 0.2 against 0.3,
    // that would make the exact comparison fail.
    debit = Money::round(debit);
    credit = Money::round(credit);
    if (debit != credit)
        fail(QStringLiteral("Unbalanced voucher: debit ") + DoubleText::shortest(debit) +
             QStringLiteral(" does not equal credit ") + DoubleText::shortest(credit));
}

// The checks run in a fixed order and the first failure decides the message, so moving one changes
// what is reported for input with several faults.
PostingResult post(const PostingInput& input) {
    const VatProfile& profile = input.profile;
    if (input.businessID.isEmpty())
        fail(QStringLiteral("A posting must belong to a business"));
    if (!isValidDate(input.date))
        fail(QStringLiteral("Invalid date: ") + input.date);
    if (input.settlementAccountID.isEmpty())
        fail(QStringLiteral("A payment/settlement account is required"));
    if (input.exchangeRate && !(*input.exchangeRate > 0))
        fail(QStringLiteral("Exchange rate must be greater than zero"));
    checkDirection(profile, input.direction);

    // An account given with the input wins over the profile's default. An empty string counts as
    // given, so it is refused below and not replaced by the default.
    const std::optional<QString> category =
        input.categoryAccountID ? input.categoryAccountID : profile.defaultAccountID;
    if (!category || category->isEmpty())
        fail(QStringLiteral("No category account for VAT profile ") + profile.code);
    const QString& categoryAccount = *category;
    if (categoryAccount == input.settlementAccountID)
        fail(QStringLiteral("The category account and the payment account must differ"));

    const VatSplit split = vatSplit(profile, input.grossAmount);
    // Tested on the rounded gross, so a positive amount that rounds to zero is refused as well.
    if (split.gross == 0)
        fail(QStringLiteral("Amount must be greater than zero"));

    const std::optional<QString> profileID = profile.id;
    auto line = [&](const QString& account, double debit, double credit, double vat,
                    std::optional<QString> attributed) {
        return DraftVoucherLine{account, debit, credit, vat, std::move(attributed), input.description};
    };
    // `fail` throws, so the code after a call to `lacks` runs only when the account is present and
    // can be dereferenced.
    auto lacks = [&](const char* which) {
        fail(QStringLiteral("VAT profile ") + profile.code + QStringLiteral(" lacks an ") +
             QLatin1String(which) + QStringLiteral(" VAT account"));
    };

    QList<DraftVoucherLine> lines;
    lines.reserve(6);
    // Money out debits the cost and credits the payment account. 1250 at 0.25, fully deductible,
    // becomes debit 1000 on the category, debit 250 on input VAT and credit 1250 on settlement.
    // Money in mirrors this, with output VAT on the credit side.
    if (input.direction == MoneyDirection::moneyOut) {
        lines.append(line(categoryAccount, Money::round(split.net), 0, 0, profileID));
        if (split.vat > 0) {
            if (!profile.inputVatAccountID)
                lacks("input");
            const double vat = Money::round(split.vat);
            lines.append(line(*profile.inputVatAccountID, vat, 0, vat, profileID));
        }
        lines.append(line(input.settlementAccountID, 0, Money::round(split.gross), 0, std::nullopt));
    } else {
        lines.append(line(input.settlementAccountID, Money::round(split.gross), 0, 0, std::nullopt));
        lines.append(line(categoryAccount, 0, Money::round(split.net), 0, profileID));
        if (split.vat > 0) {
            if (!profile.outputVatAccountID)
                lacks("output");
            const double vat = Money::round(split.vat);
            lines.append(line(*profile.outputVatAccountID, 0, vat, vat, profileID));
        }
    }
    // These lines balance among themselves and leave the payment untouched. For 250 in
    // reverse-charge VAT with half deductible: debit 125 input VAT, debit 125 category, credit 250
    // output VAT.
    if (split.reverseChargeVat > 0) {
        if (!profile.outputVatAccountID)
            lacks("output");
        if (split.deductibleVat > 0) {
            if (!profile.inputVatAccountID)
                lacks("input");
            const double deductible = Money::round(split.deductibleVat);
            lines.append(line(*profile.inputVatAccountID, deductible, 0, deductible, profileID));
        }
        // Unlike the net line on the same account, this one carries no profile id, so the added
        // cost is not attributed to the VAT profile.
        if (split.nonDeductibleVat > 0)
            lines.append(line(categoryAccount, Money::round(split.nonDeductibleVat), 0, 0, std::nullopt));
        const double reverse = Money::round(split.reverseChargeVat);
        lines.append(line(*profile.outputVatAccountID, 0, reverse, reverse, profileID));
    }

    validate(lines);

    DraftVoucher voucher{
        input.businessID,  input.date,
        input.description, input.sourceType.value_or(QStringLiteral("bookkeeping_transaction")),
        input.sourceID,    lines};
    // At most one of the two VAT amounts is above zero, because `vatSplit` sets `vat` to 0 for
    // reverse charge and `reverseChargeVat` to 0 otherwise. The sum therefore counts nothing
    // twice.
    return PostingResult{voucher, split.gross, split.net, Money::round(split.vat + split.reverseChargeVat),
                         split.nonDeductibleVat};
}

} // namespace PostingEngine
