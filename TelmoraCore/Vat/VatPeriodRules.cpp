/*
 * Decides what state a VAT period is in, whether it may be reviewed or closed, and which period
 * lies before or after it. The state is worked out from a row's two timestamps, and the transition
 * rules combine it with a readiness status into an allow or a refusal with its text. The functions
 * keep no state of their own, so the answers depend on the arguments alone. The row's JSON
 * conversion and the Swedish date labels are here too.
 */
#include "TelmoraCore/Vat/VatPeriodRules.h"

#include "TelmoraCore/Domain/RowReader.h"

#include <cmath>

QString toRaw(VatPeriodState state) {
    switch (state) {
    case VatPeriodState::open: return QStringLiteral("open");
    case VatPeriodState::reviewed: return QStringLiteral("reviewed");
    case VatPeriodState::closed: return QStringLiteral("closed");
    }
    return {};
}

// The candidates are listed by hand, so a new state has to be added here as well as to toRaw and
// label.
template <> std::optional<VatPeriodState> fromRaw<VatPeriodState>(const QString& raw) {
    return matchingRaw(raw, {VatPeriodState::open, VatPeriodState::reviewed, VatPeriodState::closed});
}

QString toRaw(ReadinessStatus status) {
    switch (status) {
    case ReadinessStatus::ready: return QStringLiteral("ready");
    case ReadinessStatus::warning: return QStringLiteral("warning");
    case ReadinessStatus::blocking: return QStringLiteral("blocking");
    }
    return {};
}

template <> std::optional<ReadinessStatus> fromRaw<ReadinessStatus>(const QString& raw) {
    return matchingRaw(raw, {ReadinessStatus::ready, ReadinessStatus::warning, ReadinessStatus::blocking});
}

// Recomputed on each call, so it follows a change to either timestamp at once.
VatPeriodState PersistedVatPeriod::state() const {
    return VatPeriodRules::state(reviewedAt, closedAt);
}

PersistedVatPeriod PersistedVatPeriod::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    PersistedVatPeriod period;
    period.id = row.required<QString>(QStringLiteral("id"));
    period.businessID = row.required<QString>(QStringLiteral("business_id"));
    period.periodType = row.required<VatPeriodType>(QStringLiteral("period_type"));
    period.periodYear = row.required<int>(QStringLiteral("period_year"));
    period.periodIndex = row.required<int>(QStringLiteral("period_index"));
    period.periodStart = row.required<QString>(QStringLiteral("period_start"));
    period.periodEnd = row.required<QString>(QStringLiteral("period_end"));
    period.deadline = row.optional<QString>(QStringLiteral("deadline"));
    period.reviewedAt = row.optional<QString>(QStringLiteral("reviewed_at"));
    period.closedAt = row.optional<QString>(QStringLiteral("closed_at"));
    // Stays unset when the reader finds no amount, which keeps "no figure" apart from a net VAT of
    // 0.
    if (const auto net = row.decodeFlexibleDoubleIfPresent(QStringLiteral("net_vat_at_close")))
        period.netVatAtClose = FlexibleDouble{*net};
    return period;
}

QJsonObject PersistedVatPeriod::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("id"), id);
    row.write(QStringLiteral("business_id"), businessID);
    row.write(QStringLiteral("period_type"), periodType);
    row.write(QStringLiteral("period_year"), periodYear);
    row.write(QStringLiteral("period_index"), periodIndex);
    row.write(QStringLiteral("period_start"), periodStart);
    row.write(QStringLiteral("period_end"), periodEnd);
    row.writeIfPresent(QStringLiteral("deadline"), deadline);
    row.writeIfPresent(QStringLiteral("reviewed_at"), reviewedAt);
    row.writeIfPresent(QStringLiteral("closed_at"), closedAt);
    // Writes the bare number, not the wrapper; a net VAT of 0 is written, since the test is for
    // presence.
    if (netVatAtClose)
        row.write(QStringLiteral("net_vat_at_close"), netVatAtClose->value);
    return row.object();
}

namespace VatPeriodStates {

QString label(VatPeriodState state) {
    switch (state) {
    case VatPeriodState::open: return QStringLiteral("Öppen");
    case VatPeriodState::reviewed: return QStringLiteral("Granskad");
    case VatPeriodState::closed: return QStringLiteral("Stängd");
    }
    return {};
}

} // namespace VatPeriodStates

namespace VatPeriodRules {

// closedAt is tested first because a closed row normally still carries its review time. Only
// presence counts; the text is not parsed.
VatPeriodState state(const std::optional<QString>& reviewedAt, const std::optional<QString>& closedAt) {
    if (closedAt)
        return VatPeriodState::closed;
    if (reviewedAt)
        return VatPeriodState::reviewed;
    return VatPeriodState::open;
}

// A reviewed period still accepts postings; closing is what locks it.
bool isPostingAllowed(VatPeriodState state) {
    return state != VatPeriodState::closed;
}

int periodCount(VatPeriodType type) {
    return VatPeriodTypes::periodsPerYear(type);
}

// Reviewing an already reviewed period is allowed, and a warning does not stop it. The closed test
// comes first, so a closed period with blocking problems gets the closed text.
TransitionDecision canReview(VatPeriodState state, ReadinessStatus readiness) {
    if (state == VatPeriodState::closed)
        return TransitionDecision::refuse(QString::fromUtf8(alreadyClosedText));
    if (readiness == ReadinessStatus::blocking)
        return TransitionDecision::refuse(QString::fromUtf8(blockingReviewText));
    return TransitionDecision::allow();
}

// Only an open period is refused for its state. A closed one passes this test, so closing it again
// is allowed unless the readiness is blocking.
TransitionDecision canClose(VatPeriodState state, ReadinessStatus readiness) {
    if (state == VatPeriodState::open)
        return TransitionDecision::refuse(QString::fromUtf8(notReviewedText));
    if (readiness == ReadinessStatus::blocking)
        return TransitionDecision::refuse(QString::fromUtf8(blockingCloseText));
    return TransitionDecision::allow();
}

TransitionDecision canClose(VatPeriodState state, ReadinessStatus readiness, const QString& periodEnd,
                            const QDate& today) {
    const TransitionDecision decision = canClose(state, readiness);
    const QDate lastDay = QDate::fromString(periodEnd, Qt::ISODate);
    // The date can only turn an allowance into a refusal. A refusal already made keeps its reason,
    // and a closed period or an unreadable last day skips the date test.
    if (!decision.allowed || state == VatPeriodState::closed || !lastDay.isValid() || today > lastDay)
        return decision;
    // With a last day of 2025-03-31, today 2025-03-31 is refused and the text names "1 april
    // 2025"; on 2025-04-01 the test above has already returned.
    const QDate dayAfter = lastDay.addDays(1);
    return TransitionDecision::refuse(
        QString::fromUtf8(notEndedText).arg(dateLabel(dayAfter.toString(Qt::ISODate))));
}

VatPeriodDescriptor descriptor(VatPeriodType type, int year, int index) {
    const int n = periodCount(type);
    // Floor, not integer division, which would round -1 / 4 to 0 and leave the index negative.
    // With 4 periods a year, index -1 gives q = -1, hence the year before and index -1 + 4 = 3;
    // index 4 gives q = 1, the next year and index 0.
    const int q = static_cast<int>(std::floor(static_cast<double>(index) / n));
    return VatPeriods::descriptor(type, year + q, index - n * q);
}

// Index 0 needs no special case, since descriptor carries -1 into the year before.
VatPeriodDescriptor previous(const VatPeriodDescriptor& d) {
    return descriptor(d.periodType, d.year, d.index - 1);
}

VatPeriodDescriptor next(const VatPeriodDescriptor& d) {
    return descriptor(d.periodType, d.year, d.index + 1);
}

QString dateLabel(const QString& text) {
    QList<int> numbers;
    for (const QString& part : text.split(QLatin1Char('-'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = part.toInt(&ok);
        // Parts that are not whole numbers are dropped, so "2025-03-01T10:00" yields two numbers
        // and comes back unchanged.
        if (ok)
            numbers.append(value);
    }
    // The month is checked because it indexes the list of month names, which starts at 0.
    if (numbers.size() != 3 || numbers[1] < 1 || numbers[1] > 12)
        return text;
    return QString::number(numbers[2]) + QLatin1Char(' ') + VatPeriods::monthNames().at(numbers[1] - 1) +
           QLatin1Char(' ') + QString::number(numbers[0]);
}

QString rangeLabel(const QString& start, const QString& end) {
    return dateLabel(start) + QStringLiteral(" \u2013 ") + dateLabel(end);
}

} // namespace VatPeriodRules
