#pragma once

#include "TelmoraCore/Domain/MoneyDirection.h"
#include "TelmoraCore/Posting/PostingVocabulary.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What is known about a business event, matched against the VAT profiles.
struct TransactionCriteria {
    MoneyDirection direction = MoneyDirection::moneyOut;
    VatRegion region = VatRegion::domestic;
    std::optional<SupplyType> supplyType;
    std::optional<CustomerType> customerType;
    std::optional<double> vatRate;
    std::optional<VatTreatment> vatTreatment;
    std::optional<QString> categoryAccountID;
    std::optional<bool> vatRelevant; // none counts as true

    bool operator==(const TransactionCriteria&) const = default;
};

struct ProfileSuggestion {
    VatProfile profile;
    int score = 0;
    QStringList reasons;

    bool operator==(const ProfileSuggestion&) const = default;
};

// Ranks the given profiles for an event, best first, with short Swedish reasons. It filters
// nothing by activity or restriction: callers pass the candidates.
namespace Classifier {

// The treatments under which a foreign transaction carries no Swedish VAT.
const QList<VatTreatment>& noSwedishVatTreatments();

// suggest() over profiles the caller holds: the same order and scores, without copies.
struct RankedProfile {
    const VatProfile* profile = nullptr;
    int score = 0;
    QStringList reasons;
};
QList<RankedProfile> rank(const TransactionCriteria& criteria, const QList<const VatProfile*>& profiles);

QList<ProfileSuggestion> suggest(const TransactionCriteria& criteria, const QList<VatProfile>& profiles);
std::optional<ProfileSuggestion> best(const TransactionCriteria& criteria, const QList<VatProfile>& profiles);

// The rate as a whole percentage followed by " % moms" (0.25 gives "25 % moms").
QString percentLabel(double rate);

} // namespace Classifier
