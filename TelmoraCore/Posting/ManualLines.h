#pragma once

#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Posting/PostingVocabulary.h"

#include <QList>
#include <QString>

#include <optional>

// A validated hand-made voucher line.
struct ManualLine {
    QString accountID;
    double debit = 0;
    double credit = 0;
    std::optional<QString> description; // none: the posting's description is used

    bool operator==(const ManualLine&) const = default;
};

// One row of the line editor, as typed.
struct EditableManualLine {
    QString id;
    std::optional<QString> accountID;
    QString debitText;
    QString creditText;
    QString descriptionText;

    bool operator==(const EditableManualLine&) const = default;
};

struct BalanceState {
    double debit = 0;
    double credit = 0;
    double difference = 0;
    bool balanced = false; // equal totals above zero

    bool operator==(const BalanceState&) const = default;
};

// Rules for hand-edited voucher lines: amounts as typed, the running balance and the checks
// against the chart of accounts. Failures are Swedish texts shown as they are.
namespace ManualLines {

inline const QString minimumLinesMessage =
    QStringLiteral("En verifikation måste ha minst två konteringsrader");

QString lineLabel(int index);
BalanceState balance(const QList<DraftVoucherLine>& draftLines);
BalanceState balance(const QList<ManualLine>& manualLines);
BalanceState balance(const QList<EditableManualLine>& editableLines);
// The running total's reading of a typed amount (Money::parse): never negative; 0 when
// unreadable.
double parseAmount(const QString& text);
QString formatAmount(double value);
QString imbalanceMessage(double debit, double credit);
QList<EditableManualLine> editableLines(const QList<DraftVoucherLine>& lines);
// The rows' amounts as typed; a text that is no amount fails with its line and the reason.
QList<ManualLine> manualLines(const QList<EditableManualLine>& rows);
QList<ManualLine> validate(const QList<ManualLine>& lines, const QList<Account>& accounts,
                           const QString& businessID);

} // namespace ManualLines
