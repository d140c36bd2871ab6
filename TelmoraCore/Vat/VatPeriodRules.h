#pragma once

#include "TelmoraCore/Domain/FlexibleDouble.h"
#include "TelmoraCore/Domain/VatPeriodRefusal.h"
#include "TelmoraCore/Vat/VatPeriods.h"

#include <QDate>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Always derived from a period row's timestamps, never stored.
enum class VatPeriodState { open, reviewed, closed };

QString toRaw(VatPeriodState state);
template <> std::optional<VatPeriodState> fromRaw<VatPeriodState>(const QString& raw);

// Overall status of a readiness checklist, in rising severity.
enum class ReadinessStatus { ready, warning, blocking };

QString toRaw(ReadinessStatus status);
template <> std::optional<ReadinessStatus> fromRaw<ReadinessStatus>(const QString& raw);

// The server's row of one VAT period of one business.
struct PersistedVatPeriod {
    QString id;
    QString businessID;
    VatPeriodType periodType = VatPeriodType::quarterly;
    int periodYear = 0;
    int periodIndex = 0;
    QString periodStart;
    QString periodEnd;
    std::optional<QString> deadline;
    std::optional<QString> reviewedAt;
    std::optional<QString> closedAt;
    std::optional<FlexibleDouble> netVatAtClose;

    VatPeriodState state() const;

    bool operator==(const PersistedVatPeriod&) const = default;

    // Strict on the identifying columns; the timestamps and the net VAT may be absent or null.
    // Throws TelmoraError::decoding.
    static PersistedVatPeriod fromJson(const QJsonValue& json);
    // Unset optionals are left out.
    QJsonObject toJson() const;
};

// A rule's answer: allowed, or refused with a Swedish reason.
struct TransitionDecision {
    bool allowed = true;
    std::optional<QString> reason;

    static TransitionDecision allow() { return {true, std::nullopt}; }
    static TransitionDecision refuse(QString reason) { return {false, std::move(reason)}; }

    bool operator==(const TransitionDecision&) const = default;
};

namespace VatPeriodStates {
// "Öppen", "Granskad", "Stängd".
QString label(VatPeriodState state);
} // namespace VatPeriodStates

// What the client decides before it asks the server to review or close a period. The server
// stays the authority; these only keep a request that is certain to fail from being sent.
namespace VatPeriodRules {

inline constexpr const char* alreadyClosedText = "Momsperioden är redan stängd och kan inte granskas igen.";
inline constexpr const char* blockingReviewText =
    "Åtgärda de problem som blockerar innan du kan markera perioden som granskad.";
inline constexpr const char* notReviewedText = "Momsperioden måste granskas innan den kan stängas.";
inline constexpr const char* blockingCloseText = "Åtgärda de problem som blockerar innan du kan stänga momsperioden.";
// %1: the long date of the first day after the period.
inline constexpr const char* notEndedText = "Momsperioden kan stängas när den är slut, från och med %1.";

VatPeriodState state(const std::optional<QString>& reviewedAt, const std::optional<QString>& closedAt);
bool isPostingAllowed(VatPeriodState state);
int periodCount(VatPeriodType type);

TransitionDecision canReview(VatPeriodState state, ReadinessStatus readiness);
TransitionDecision canClose(VatPeriodState state, ReadinessStatus readiness);
// As canClose, on the local day `today`: a period is closed from the day after its last day
// (`periodEnd`, "yyyy-MM-dd"), as the server closes it.
TransitionDecision canClose(VatPeriodState state, ReadinessStatus readiness, const QString& periodEnd,
                            const QDate& today);

// Any index: one outside the year is carried into the neighbouring year.
VatPeriodDescriptor descriptor(VatPeriodType type, int year, int index);
VatPeriodDescriptor previous(const VatPeriodDescriptor& descriptor);
VatPeriodDescriptor next(const VatPeriodDescriptor& descriptor);

// "2025-03-01" → "1 mars 2025"; anything else unchanged.
QString dateLabel(const QString& text);
QString rangeLabel(const QString& start, const QString& end);

} // namespace VatPeriodRules
