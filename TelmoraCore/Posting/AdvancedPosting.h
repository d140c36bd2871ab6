#pragma once

#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Domain/VatProfile.h"
#include "TelmoraCore/Posting/ManualLines.h"
#include "TelmoraCore/Posting/PostingVocabulary.h"

#include <QList>
#include <QString>
#include <QStringList>

// How an edited line set changes the VAT reporting of the prepared lines.
struct VatImpactChange {
    bool changed = false;
    QStringList reasons;
    double vatAmount = 0; // the larger of the debit-side and credit-side VAT totals

    bool operator==(const VatImpactChange&) const = default;
};

struct AdvancedPostingDraft {
    QList<ManualLine> lines;
    bool acknowledgesVatChange = false;

    bool operator==(const AdvancedPostingDraft&) const = default;
};

struct AdvancedPostingPlan {
    QList<DraftVoucherLine> lines;
    double grossAmount = 0;
    double netAmount = 0;
    double vatAmount = 0;
    VatImpactChange vatImpact;
    bool balanced = false;

    bool operator==(const AdvancedPostingPlan&) const = default;

    double totalDebit() const;
};

namespace ManualLines {

// The edited lines as draft lines, carrying over the VAT attribution of the prepared line on
// the same account.
QList<DraftVoucherLine> draftLines(const QList<ManualLine>& lines, const QList<DraftVoucherLine>& prepared,
                                   const QString& description);
VatImpactChange vatImpact(const QList<DraftVoucherLine>& prepared, const QList<DraftVoucherLine>& edited);

} // namespace ManualLines

namespace AdvancedPosting {

inline const QString vatChangeTitle = QStringLiteral("Konteringen påverkar momsredovisningen.");
inline const QString confirmationPrompt = QStringLiteral("Bekräfta ändringen för att bokföra.");

QString confirmationMessage(const QStringList& reasons);

// Validates the edited lines, refuses an unconfirmed VAT-relevant change and derives the
// amounts of the posting from the lines.
AdvancedPostingPlan plan(const AdvancedPostingDraft& draft, const QList<DraftVoucherLine>& prepared,
                         const VatProfile& profile, const QString& description,
                         const QList<Account>& accounts, const QString& businessID);

} // namespace AdvancedPosting
