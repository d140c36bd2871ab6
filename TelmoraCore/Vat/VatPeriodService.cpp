/*
 * Loads what a VAT period needs from the server, computes its return, checks and readiness, and
 * carries out review and close. Each public operation first upserts the period and then works from
 * the row the server returns. computePeriod runs the reads side by side, gathers them into one
 * VatPeriodRows and passes that to compute, which does no I/O. A transition goes through the same
 * computation, so the rules judge freshly read data before the server is asked to change anything.
 */
#include "TelmoraCore/Vat/VatPeriodService.h"

#include "TelmoraCore/Domain/RowReader.h"

#include <QDate>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// A key that must be there; null reads as 0.
FlexibleDouble requiredAmount(const QJsonValue& row, const QString& key) {
    // toObject gives an empty object for a value that is not one, so such a row fails the key test
    // too.
    const QJsonObject object = row.toObject();
    if (!object.contains(key))
        throw TelmoraError::decoding();
    return FlexibleDouble::fromJson(object.value(key));
}

// A missing description becomes an empty text, since the checks take a plain string.
UnpostedTransaction unposted(const VatPeriodRows::TransactionRow& row) {
    return UnpostedTransaction{row.id, row.description.value_or(QString()), row.transactionDate};
}

// The four parameters that identify a period to the review and close functions. Type, year and
// index come from the server's row, not from the descriptor the caller passed in.
JSONValue::Object periodKey(const QString& businessID, const PersistedVatPeriod& row) {
    return {{QStringLiteral("_business_id"), JSONValue::string(businessID)},
            {QStringLiteral("_period_type"), JSONValue::string(toRaw(row.periodType))},
            {QStringLiteral("_period_year"), JSONValue::integer(row.periodYear)},
            {QStringLiteral("_period_index"), JSONValue::integer(row.periodIndex)}};
}

// Awaits a child read; once an earlier one has failed, the later ones are only waited for.
template <class T>
QCoro::Task<void> settle(QCoro::Task<T>& task, std::optional<T>& value, std::exception_ptr& failure) {
    if (failure) {
        try {
            // Awaited only so that the read has ended before computePeriod raises. Its own error
            // is dropped because the first one is already held, and its value would not be used.
            co_await std::move(task);
        } catch (...) {
        }
        co_return;
    }
    try {
        // The task, value and failure are references into the caller's frame, so the caller must
        // await settle before those go away. The value stays unset if the read throws.
        value = co_await std::move(task);
    } catch (...) {
        // Keeps the original exception object, so the later rethrow has the same type and content.
        failure = std::current_exception();
    }
}

// A period cut into spans of at most three months, in date order. A voucher has one date, so
// each is in exactly one span.
QList<PersistedVatPeriod> spansOf(const PersistedVatPeriod& period) {
    const QDate start = QDate::fromString(period.periodStart, Qt::ISODate);
    const QDate end = QDate::fromString(period.periodEnd, Qt::ISODate);
    // A period of three months or less, or one whose dates cannot be parsed, is read in one piece.
    // For a start of 2025-01-01 the limit is 2025-03-31, so a quarter is not cut.
    if (!start.isValid() || !end.isValid() || end <= start.addMonths(3).addDays(-1))
        return {period};
    QList<PersistedVatPeriod> spans;
    // The year 2025-01-01 to 2025-12-31 gives four spans, starting in January, April, July and
    // October. A span's end and the next span's start come from the same addMonths(3), one day
    // apart, so there is neither a gap nor an overlap.
    for (QDate from = start; from <= end; from = from.addMonths(3)) {
        // A copy of the whole row with only the dates changed; fetchVouchers reads nothing but the
        // dates from it.
        PersistedVatPeriod span = period;
        span.periodStart = from.toString(Qt::ISODate);
        // The minimum cuts the last span off at the period's end when the length is not a multiple
        // of three months.
        span.periodEnd = std::min(end, from.addMonths(3).addDays(-1)).toString(Qt::ISODate);
        spans.append(span);
    }
    return spans;
}

} // namespace

// One group is the part of a voucher that falls under one VAT profile, so several groups can share
// a voucher id.
VatPeriodRows::VoucherGroup VatPeriodRows::VoucherGroup::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    VoucherGroup group;
    group.voucherID = row.required<QString>(QStringLiteral("voucher_id"));
    group.voucherSeries = row.required<QString>(QStringLiteral("voucher_series"));
    group.voucherNumber = row.required<qint64>(QStringLiteral("voucher_number"));
    group.voucherDate = row.required<QString>(QStringLiteral("voucher_date"));
    // Both keys may hold null but must be present. The optional reads below accept a missing key
    // as unset, which would hide a reply of the wrong shape.
    if (!json.toObject().contains(QStringLiteral("transaction_id")) ||
        !json.toObject().contains(QStringLiteral("vat_profile_id")))
        throw TelmoraError::decoding();
    group.transactionID = row.optional<QString>(QStringLiteral("transaction_id"));
    group.vatProfileID = row.optional<QString>(QStringLiteral("vat_profile_id"));
    group.debit = requiredAmount(json, QStringLiteral("debit"));
    group.credit = requiredAmount(json, QStringLiteral("credit"));
    group.vatAmount = requiredAmount(json, QStringLiteral("vat_amount"));
    group.lineCount = row.required<qint64>(QStringLiteral("line_count"));
    return group;
}

// voucher_id may be absent; the unposted reads ask for transactions where it is null.
VatPeriodRows::TransactionRow VatPeriodRows::TransactionRow::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    TransactionRow transaction;
    transaction.id = row.required<QString>(QStringLiteral("id"));
    transaction.voucherID = row.optional<QString>(QStringLiteral("voucher_id"));
    transaction.transactionDate = row.required<QString>(QStringLiteral("transaction_date"));
    transaction.description = row.optional<QString>(QStringLiteral("description"));
    return transaction;
}

namespace VatPeriodComputer {

namespace {

// The ids of the profiles that `wanted` picks, each once, in the profiles' order.
template <typename Picks>
QStringList profileIDsWhere(const QList<VatProfile>& profiles, Picks wanted) {
    // A list with a linear search rather than a set, to keep the order of the profiles. A profile
    // counts as complete when VatValidation finds no missing boxes for it.
    QStringList ids;
    for (const VatProfile& profile : profiles) {
        if (wanted(profile, VatValidation::missingBoxes(profile).isEmpty()) && !ids.contains(profile.id))
            ids.append(profile.id);
    }
    return ids;
}

} // namespace

// Profiles whose vouchers must come back with the profile named: those the checks may have to
// point at for being incomplete, and those for EU reporting. A complete profile without EU
// reporting is in neither this list nor listedProfileIDs.
QStringList namedProfileIDs(const QList<VatProfile>& profiles) {
    return profileIDsWhere(profiles, [](const VatProfile& profile, bool complete) {
        return profile.euReporting || !complete;
    });
}

// A subset of namedProfileIDs: an EU profile with missing boxes is named but not listed.
QStringList listedProfileIDs(const QList<VatProfile>& profiles) {
    return profileIDsWhere(profiles, [](const VatProfile& profile, bool complete) {
        return profile.euReporting && complete;
    });
}

VatPeriodComputation compute(const QString& businessID, const QString& periodStart, const QString& periodEnd,
                             const VatPeriodRows& rows) {
    // Each group stands in for its lines: the checks add a voucher's amounts up per voucher and
    // name a voucher and profile once, so the sums of its lines give the same answers. A group
    // without lines only lists its voucher.
    QHash<QString, VoucherReference> references;
    // Holds one entry per group with lines, each shaped like a ledger line with summed amounts.
    // The reserve is an upper bound, as groups without lines are skipped.
    QList<ReportableLine> groups;
    groups.reserve(rows.vouchers.size());
    for (const auto& group : rows.vouchers) {
        if (group.lineCount == 0)
            continue;
        // A voucher split over several profiles gets one reference, from its first group. Series
        // "A" and number 12 give the label "A12".
        if (!references.contains(group.voucherID))
            references.insert(group.voucherID,
                              VoucherReference{group.voucherSeries + QString::number(group.voucherNumber),
                                               group.transactionID});
        groups.append(ReportableLine{group.voucherID, group.voucherDate, group.voucherNumber, QString(), QString(),
                                     group.debit.value, group.credit.value, group.vatAmount.value,
                                     group.vatProfileID});
    }

    VatPeriodComputation computation;
    // The box amounts come from the ledger sums, not from the voucher groups, so which vouchers
    // were fetched does not alter them.
    computation.result = VatReturnMath::calculateFromSums(businessID, periodStart, periodEnd, rows.sums, rows.profiles);

    // Collects the EU vouchers in the order of the rows, each once even when it has groups under
    // several EU profiles. Unlike the loop above, this one keeps groups without lines, because
    // they exist to list their voucher.
    QSet<QString> euProfiles;
    for (const VatProfile& profile : rows.profiles) {
        if (profile.euReporting)
            euProfiles.insert(profile.id);
    }
    QSet<QString> listed;
    for (const auto& group : rows.vouchers) {
        if (group.vatProfileID && euProfiles.contains(*group.vatProfileID) && !listed.contains(group.voucherID)) {
            listed.insert(group.voucherID);
            computation.euVoucherIDs.append(group.voucherID);
        }
    }

    QList<UnpostedTransaction> unpostedNow;
    for (const auto& transaction : rows.unposted)
        unpostedNow.append(unposted(transaction));
    // Needs the finished result as well as the groups, so it has to follow both.
    computation.checks = VatValidation::validate(periodStart, periodEnd, computation.result, groups, rows.profiles,
                                                 references, unpostedNow);
    QList<UnpostedTransaction> unpostedBefore;
    for (const auto& transaction : rows.previousUnposted)
        unpostedBefore.append(unposted(transaction));
    // Builds on the checks just made and adds the transactions left unposted in the period before,
    // which do not take part in the checks themselves.
    computation.readiness = VatValidation::readiness(computation.checks, unpostedBefore);
    computation.transactionCount = rows.transactionCount;
    return computation;
}

} // namespace VatPeriodComputer

// Without a ledger it builds one on its own client. The initialiser reads m_rest, not rest, which
// has been moved from by then; this relies on m_rest being declared before m_ledger, since members
// are initialised in declaration order.
LiveVatPeriodRepository::LiveVatPeriodRepository(SupabaseRESTClient rest, std::shared_ptr<LedgerProviding> ledger)
    : m_rest(std::move(rest)), m_ledger(ledger ? std::move(ledger) : std::make_shared<LiveLedgerRepository>(m_rest)) {}

QCoro::Task<PersistedVatPeriod> LiveVatPeriodRepository::upsertPeriod(QString businessID,
                                                                      VatPeriodDescriptor descriptor) const {
    // A copy in the coroutine's frame, so the client outlives the wait even if the repository is
    // destroyed meanwhile. The parameters are taken by value for the same reason, here and in the
    // reads below.
    const SupabaseRESTClient rest = m_rest;
    JSONValue::Object params{{QStringLiteral("_business_id"), JSONValue::string(businessID)},
                             {QStringLiteral("_period_type"), JSONValue::string(toRaw(descriptor.periodType))},
                             {QStringLiteral("_period_year"), JSONValue::integer(descriptor.year)},
                             {QStringLiteral("_period_index"), JSONValue::integer(descriptor.index)},
                             {QStringLiteral("_period_start"), JSONValue::string(descriptor.periodStart)},
                             {QStringLiteral("_period_end"), JSONValue::string(descriptor.periodEnd)}};
    // The returned row, with its id, timestamps and dates, is what the callers go on with.
    co_return co_await rest.rpc<PersistedVatPeriod>(QStringLiteral("upsert_vat_period"), std::move(params));
}

QCoro::Task<PostgRESTResult<VatProfile>> LiveVatPeriodRepository::fetchProfiles() const {
    const SupabaseRESTClient rest = m_rest;
    co_return co_await rest.select<VatProfile>(QStringLiteral("vat_profiles"), QStringLiteral("*"));
}

// Called once per span, with `period` narrowed to the span's dates. The two profile lists are the
// same for each span, so the groups can simply be joined afterwards.
QCoro::Task<QList<VatPeriodRows::VoucherGroup>>
LiveVatPeriodRepository::fetchVouchers(QString businessID, PersistedVatPeriod period, QStringList profileIDs,
                                       QStringList listedProfileIDs) const {
    const SupabaseRESTClient rest = m_rest;
    JSONValue::Object params{{QStringLiteral("_business_id"), JSONValue::string(businessID)},
                             {QStringLiteral("_from"), JSONValue::string(period.periodStart)},
                             {QStringLiteral("_to"), JSONValue::string(period.periodEnd)},
                             {QStringLiteral("_profile_ids"), JSONValue::strings(profileIDs)},
                             {QStringLiteral("_listed_profile_ids"), JSONValue::strings(listedProfileIDs)}};
    co_return co_await rest.rpc<QList<VatPeriodRows::VoucherGroup>>(vouchersFunction, std::move(params));
}

QCoro::Task<PostgRESTResult<VatPeriodRows::TransactionRow>>
LiveVatPeriodRepository::fetchUnposted(QString businessID, PersistedVatPeriod period) const {
    const SupabaseRESTClient rest = m_rest;
    // Unposted means without a voucher. The filter uses "is" because in SQL a comparison with null
    // by equality matches nothing. Both dates are inclusive, so the first and last day of the
    // period count.
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID),
                                   PostgRESTFilter(QStringLiteral("voucher_id"), QStringLiteral("null"),
                                                   QStringLiteral("is")),
                                   PostgRESTFilter::gte(QStringLiteral("transaction_date"), period.periodStart),
                                   PostgRESTFilter::lte(QStringLiteral("transaction_date"), period.periodEnd)};
    co_return co_await rest.select<VatPeriodRows::TransactionRow>(QStringLiteral("bookkeeping_transactions"),
                                                                  transactionColumns, std::move(filters));
}

QCoro::Task<qint64> LiveVatPeriodRepository::countTransactions(QString businessID, PersistedVatPeriod period) const {
    const SupabaseRESTClient rest = m_rest;
    // Has no voucher filter, so posted and unposted transactions are counted alike.
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID),
                                   PostgRESTFilter::gte(QStringLiteral("transaction_date"), period.periodStart),
                                   PostgRESTFilter::lte(QStringLiteral("transaction_date"), period.periodEnd)};
    // No rows, only the server's count of them.
    const auto result = co_await rest.select<VatPeriodRows::TransactionRow>(
        QStringLiteral("bookkeeping_transactions"), QStringLiteral("id"), std::move(filters), std::nullopt, 0,
        std::nullopt, true);
    // A reply without a count is an error, not zero, which would look like an empty period.
    if (!result.totalCount)
        throw TelmoraError::decoding();
    co_return *result.totalCount;
}

// Takes a descriptor instead of a row, because the period before is only read and is not upserted.
// The filters are those of fetchUnposted on other dates.
QCoro::Task<PostgRESTResult<VatPeriodRows::TransactionRow>>
LiveVatPeriodRepository::fetchPreviousUnposted(QString businessID, VatPeriodDescriptor previous) const {
    const SupabaseRESTClient rest = m_rest;
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID),
                                   PostgRESTFilter(QStringLiteral("voucher_id"), QStringLiteral("null"),
                                                   QStringLiteral("is")),
                                   PostgRESTFilter::gte(QStringLiteral("transaction_date"), previous.periodStart),
                                   PostgRESTFilter::lte(QStringLiteral("transaction_date"), previous.periodEnd)};
    co_return co_await rest.select<VatPeriodRows::TransactionRow>(QStringLiteral("bookkeeping_transactions"),
                                                                  transactionColumns, std::move(filters));
}

QCoro::Task<VatPeriodComputation> LiveVatPeriodRepository::computePeriod(QString businessID,
                                                                         PersistedVatPeriod period) const {
    // This copy and the ledger pointer below stay in the coroutine's frame, so the reads do not
    // depend on the repository outliving them.
    const LiveVatPeriodRepository self = *this;
    const std::shared_ptr<LedgerProviding> ledger = m_ledger;
    // For the first period of a year the index is -1, which the descriptor turns into the last
    // period of the year before.
    const VatPeriodDescriptor previous =
        VatPeriodRules::descriptor(period.periodType, period.periodYear, period.periodIndex - 1);
    // Every read but the vouchers' starts now (those wait for the profiles, which decide which
    // vouchers are named); they are awaited in a fixed order and the first failure in that
    // order is raised once every read has ended.
    auto profilesTask = self.fetchProfiles();
    auto sumsTask = ledger->ledgerSums(businessID, period.periodStart, period.periodEnd);
    auto unpostedTask = self.fetchUnposted(businessID, period);
    auto countTask = self.countTransactions(businessID, period);
    auto previousTask = self.fetchPreviousUnposted(businessID, previous);

    std::exception_ptr failure;
    std::optional<PostgRESTResult<VatProfile>> profiles;
    std::optional<QList<LedgerSum>> sums;
    std::optional<QList<VatPeriodRows::VoucherGroup>> vouchers;
    std::optional<PostgRESTResult<VatPeriodRows::TransactionRow>> unposted;
    std::optional<qint64> count;
    std::optional<PostgRESTResult<VatPeriodRows::TransactionRow>> previousRows;
    // Profiles are settled first because the voucher reads need them. If they fail, no voucher
    // read is started and the others are only waited for.
    co_await settle(profilesTask, profiles, failure);
    if (profiles) {
        // A long period's vouchers are read a span at a time, side by side: the server groups
        // each span's lines on a connection of its own.
        const QStringList named = VatPeriodComputer::namedProfileIDs(profiles->rows);
        const QStringList listed = VatPeriodComputer::listedProfileIDs(profiles->rows);
        std::vector<QCoro::Task<QList<VatPeriodRows::VoucherGroup>>> spanTasks;
        for (const PersistedVatPeriod& span : spansOf(period))
            spanTasks.push_back(self.fetchVouchers(businessID, span, named, listed));
        // Awaited after the span reads have been started, so those run while the sums are still on
        // their way. A failure here outranks one from a span.
        co_await settle(sumsTask, sums, failure);
        // Set before the loop so there is a list to append to. Spans are joined in date order,
        // whichever reply arrives first.
        vouchers.emplace();
        for (auto& spanTask : spanTasks) {
            std::optional<QList<VatPeriodRows::VoucherGroup>> spanRows;
            co_await settle(spanTask, spanRows, failure);
            if (spanRows)
                vouchers->append(*spanRows);
        }
    } else {
        // The sums read has already been started, so it is waited for on this path too.
        co_await settle(sumsTask, sums, failure);
    }
    co_await settle(unpostedTask, unposted, failure);
    co_await settle(countTask, count, failure);
    co_await settle(previousTask, previousRows, failure);
    // Past this point no read has failed, so every optional dereferenced below holds a value.
    if (failure)
        std::rethrow_exception(failure);

    VatPeriodRows rows;
    rows.profiles = profiles->rows;
    rows.sums = *sums;
    rows.vouchers = *vouchers;
    rows.unposted = unposted->rows;
    rows.transactionCount = static_cast<int>(*count);
    rows.previousUnposted = previousRows->rows;
    co_return VatPeriodComputer::compute(businessID, period.periodStart, period.periodEnd, rows);
}

// The upsert comes first because its row supplies the dates to compute with. A failure in either
// step leaves as an exception, so no half-filled overview is returned.
QCoro::Task<VatPeriodOverview> LiveVatPeriodRepository::overview(QString businessID, VatPeriodDescriptor descriptor) {
    const PersistedVatPeriod row = co_await upsertPeriod(businessID, descriptor);
    VatPeriodOverview result;
    result.computation = co_await computePeriod(businessID, row);
    result.period = row;
    // The row carries no label, so it is derived again from type, year and index.
    result.label = VatPeriodRules::descriptor(row.periodType, row.periodYear, row.periodIndex).label;
    result.rangeLabel = VatPeriodRules::rangeLabel(row.periodStart, row.periodEnd);
    co_return result;
}

// Not a coroutine itself: it hands back the task of transition, whose by-value parameters take
// over the arguments.
QCoro::Task<PersistedVatPeriod> LiveVatPeriodRepository::review(QString businessID, VatPeriodDescriptor descriptor) {
    return transition(std::move(businessID), std::move(descriptor), Transition::review);
}

// The confirmed figure and the request key pass through untouched; only the close branch of
// transition uses them.
QCoro::Task<PersistedVatPeriod> LiveVatPeriodRepository::close(QString businessID, VatPeriodDescriptor descriptor,
                                                               double confirmedNetVat, QString requestKey) {
    return transition(std::move(businessID), std::move(descriptor), Transition::close, confirmedNetVat,
                      std::move(requestKey));
}

// Review and close share the path of upsert, compute, decide and call. The state and readiness are
// read anew here, so what the caller last saw on screen does not decide. The row returned is the
// server's reply to the final call, with the new timestamps if it sets them.
QCoro::Task<PersistedVatPeriod> LiveVatPeriodRepository::transition(QString businessID,
                                                                    VatPeriodDescriptor descriptor,
                                                                    Transition kind,
                                                                    double confirmedNetVat,
                                                                    QString requestKey) const {
    const SupabaseRESTClient rest = m_rest;
    const LiveVatPeriodRepository self = *this;
    const PersistedVatPeriod row = co_await self.upsertPeriod(businessID, descriptor);
    const VatPeriodComputation computation = co_await self.computePeriod(businessID, row);
    // Both rules get the same two inputs. Only the overall status counts here, not the single
    // checks behind it.
    const TransitionDecision decision = kind == Transition::review
                                            ? VatPeriodRules::canReview(row.state(), computation.readiness.status)
                                            : VatPeriodRules::canClose(row.state(), computation.readiness.status);
    // A refusal throws before the review or close function is called, and the exception carries
    // the rule's Swedish text. The upsert above has already taken place by then.
    if (!decision.allowed)
        throw VatPeriodRefusal(decision.reason.value_or(QString()));
    JSONValue::Object params = periodKey(businessID, row);
    // Review sends the period key alone.
    if (kind == Transition::review)
        co_return co_await rest.rpc<PersistedVatPeriod>(QStringLiteral("review_vat_period"), std::move(params));
    // What the user confirmed, not this fresh figure: the server compares it with its ledger.
    params.insert(QStringLiteral("_net_vat"), JSONValue::number(confirmedNetVat));
    // An empty key is left out of the parameters instead of being sent as an empty text.
    if (!requestKey.isEmpty())
        params.insert(QStringLiteral("_client_request_id"), JSONValue::string(requestKey));
    co_return co_await rest.rpc<PersistedVatPeriod>(QStringLiteral("close_vat_period"), std::move(params));
}
