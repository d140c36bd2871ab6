/*
 * Converts voucher lines between stored, editable and manual form, totals them and checks them
 * before posting. Typed rows pass through manualLines(), which reads the texts, and then
 * validate(), which checks accounts and amounts and returns the rounded lines. The balance()
 * overloads share one calculation, so totals for rows being edited and the final check follow the
 * same rule. Errors are thrown as AccountingError, and those about a single line start with its
 * row number.
 */
#include "TelmoraCore/Posting/ManualLines.h"

#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Posting/DoubleText.h"

#include <QHash>

#include <cmath>

namespace ManualLines {

namespace {

template <class Lines, class Debit, class Credit>
BalanceState balanceOf(const Lines& lines, Debit debitOf, Credit creditOf) {
    double debit = 0;
    double credit = 0;
    for (const auto& line : lines) {
        const double d = debitOf(line);
        const double c = creditOf(line);
        // One NaN would make the whole sum NaN, so it is left out of the total.
        if (!std::isnan(d))
            debit += d;
        if (!std::isnan(c))
            credit += c;
    }
    // The sums are rounded before the exact comparison because binary fractions drift: 0.1 + 0.2
    // gives 0.30000000000000004, not 0.3. Requiring debit above zero keeps an empty or all-zero
    // voucher from counting as balanced.
    debit = Money::round(debit);
    credit = Money::round(credit);
    return BalanceState{debit, credit, Money::round(debit - credit), debit == credit && debit > 0};
}

[[noreturn]] void fail(const QString& message) {
    throw AccountingError(message, message);
}

} // namespace

// Takes a zero-based index: 0 gives "Rad 1: ".
QString lineLabel(int index) {
    return QStringLiteral("Rad ") + QString::number(index + 1) + QStringLiteral(": ");
}

BalanceState balance(const QList<DraftVoucherLine>& draftLines) {
    return balanceOf(
        draftLines, [](const DraftVoucherLine& l) { return l.debit; },
        [](const DraftVoucherLine& l) { return l.credit; });
}

BalanceState balance(const QList<ManualLine>& manualLines) {
    return balanceOf(
        manualLines, [](const ManualLine& l) { return l.debit; },
        [](const ManualLine& l) { return l.credit; });
}

// Reads through parseAmount(), so a half-typed amount counts as 0 here, whereas manualLines() may
// refuse the same text.
BalanceState balance(const QList<EditableManualLine>& editableLines) {
    return balanceOf(
        editableLines, [](const EditableManualLine& l) { return parseAmount(l.debitText); },
        [](const EditableManualLine& l) { return parseAmount(l.creditText); });
}

double parseAmount(const QString& text) {
    const std::optional<double> value = Money::parse(text);
    // Unreadable and negative texts both become 0, so the caller cannot tell them from a real
    // zero.
    if (!value || *value < 0)
        return 0;
    return *value;
}

QString formatAmount(double value) {
    return DoubleText::amount(value);
}

QString imbalanceMessage(double debit, double credit) {
    // Amounts as the owner reads them: "debet 25 000,00 kr mot kredit 24 000,00 kr".
    const QString sek = QStringLiteral("SEK");
    return QStringLiteral("Verifikationen balanserar inte: debet ") + Money::formatCurrency(debit, sek) +
           QStringLiteral(" mot kredit ") + Money::formatCurrency(credit, sek);
}

QList<EditableManualLine> editableLines(const QList<DraftVoucherLine>& lines) {
    // Zero becomes an empty field, so a debit line shows nothing on its credit side.
    auto text = [](double amount) { return amount == 0 ? QString() : formatAmount(amount); };
    QList<EditableManualLine> rows;
    rows.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const DraftVoucherLine& line = lines[i];
        // The position is part of the row id, so two lines on the same account stay distinct, for
        // example "x-0" and "x-1" for account id "x".
        rows.append(EditableManualLine{line.accountID + QLatin1Char('-') + QString::number(i), line.accountID,
                                       text(line.debit), text(line.credit), QString()});
    }
    return rows;
}

QList<ManualLine> manualLines(const QList<EditableManualLine>& rows) {
    QList<ManualLine> lines;
    lines.reserve(rows.size());
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const EditableManualLine& row = rows[index];
        // As typed: a text that is no amount is refused, a negative one is left to validate().
        const auto amount = [&](const QString& text) {
            const Money::Reading reading = Money::read(text);
            // Refuses a text only if it gave no amount and the reading has a message for that;
            // with no amount and no message the value is 0.
            if (const auto refusal = Money::failureMessage(reading.failure); !reading.amount && refusal)
                fail(lineLabel(static_cast<int>(index)) + *refusal);
            return reading.amount.value_or(0);
        };
        const QString description = row.descriptionText.trimmed();
        // A row without a chosen account gets an empty id, which validate() then looks up like any
        // other.
        lines.append(ManualLine{row.accountID.value_or(QString()), amount(row.debitText), amount(row.creditText),
                                description.isEmpty() ? std::nullopt : std::optional<QString>(description)});
    }
    return lines;
}

// Stops at the first problem, going line by line, and checks the balance last. The input is left
// untouched; the returned lines carry the rounded amounts.
QList<ManualLine> validate(const QList<ManualLine>& lines, const QList<Account>& accounts,
                           const QString& businessID) {
    if (lines.size() < 2)
        fail(minimumLinesMessage);

    // The pointers refer into accounts, which outlives this map. A missing id yields a null
    // pointer below.
    QHash<QString, const Account*> byID;
    for (const Account& account : accounts)
        byID.insert(account.id, &account); // a later duplicate id wins

    QList<ManualLine> kept;
    kept.reserve(lines.size());
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const ManualLine& line = lines[index];
        const QString label = lineLabel(static_cast<int>(index));
        const Account* account = byID.value(line.accountID);
        if (!account)
            fail(label + QStringLiteral("kontot finns inte i kontoplanen"));
        if (!account->active)
            fail(label + QStringLiteral("kontot är inaktivt"));
        // An account without a business id is accepted for any business.
        if (account->businessID && *account->businessID != businessID)
            fail(label + QStringLiteral("kontot tillhör ett annat företag"));
        // NaN counts as 0, so a line with nothing else is refused below for lacking an amount.
        // Since rounding comes first, an amount that rounds to 0 is refused in the same way.
        const double debit = Money::round(std::isnan(line.debit) ? 0 : line.debit);
        const double credit = Money::round(std::isnan(line.credit) ? 0 : line.credit);
        // Infinite totals on both sides would compare equal and pass as balanced.
        if (std::isinf(debit) || std::isinf(credit))
            fail(label + QStringLiteral("ogiltigt belopp"));
        if (debit < 0 || credit < 0)
            fail(label + QStringLiteral("belopp kan inte vara negativa"));
        // Together with the next check this leaves exactly one positive side on each kept line.
        if (debit > 0 && credit > 0)
            fail(label + QStringLiteral("ange antingen debet eller kredit"));
        if (debit == 0 && credit == 0)
            fail(label + QStringLiteral("raden saknar belopp"));
        kept.append(ManualLine{line.accountID, debit, credit, line.description});
    }

    // Totals the rounded lines, the same ones that are returned. Debit 25000 against credit 24000
    // fails here with both sums in the message.
    const BalanceState totals = balance(kept);
    if (!totals.balanced)
        fail(imbalanceMessage(totals.debit, totals.credit));
    return kept;
}

} // namespace ManualLines
