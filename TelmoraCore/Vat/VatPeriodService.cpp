#include "TelmoraCore/Vat/VatPeriodService.h"

#include "TelmoraCore/Domain/RowReader.h"

#include <QHash>
#include <QSet>

namespace {

// A key that must be there; null reads as 0.
FlexibleDouble requiredAmount(const QJsonValue& row, const QString& key) {
    const QJsonObject object = row.toObject();
    if (!object.contains(key))
        throw TelmoraError::decoding();
    return FlexibleDouble::fromJson(object.value(key));
}

UnpostedTransaction unposted(const VatPeriodRows::TransactionRow& row) {
    return UnpostedTransaction{row.id, row.description.value_or(QString()), row.transactionDate};
}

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
            co_await std::move(task);
        } catch (...) {
        }
        co_return;
    }
    try {
        value = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
}

} // namespace

VatPeriodRows::LineRow VatPeriodRows::LineRow::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    LineRow line;
    line.id = row.required<QString>(QStringLiteral("id"));
    line.accountID = row.required<QString>(QStringLiteral("account_id"));
    line.debit = requiredAmount(json, QStringLiteral("debit"));
    line.credit = requiredAmount(json, QStringLiteral("credit"));
    line.vatAmount = requiredAmount(json, QStringLiteral("vat_amount"));
    line.vatProfileID = row.optional<QString>(QStringLiteral("vat_profile_id"));
    line.voucherID = row.required<QString>(QStringLiteral("voucher_id"));
    const QJsonValue embedded = json.toObject().value(QStringLiteral("vouchers"));
    if (!embedded.isObject())
        throw TelmoraError::decoding();
    const RowReader voucher(embedded);
    line.vouchers.voucherSeries = voucher.required<QString>(QStringLiteral("voucher_series"));
    line.vouchers.voucherNumber = voucher.required<qint64>(QStringLiteral("voucher_number"));
    line.vouchers.voucherDate = voucher.required<QString>(QStringLiteral("voucher_date"));
    return line;
}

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

VatPeriodComputation compute(const QString& businessID, const QString& periodStart, const QString& periodEnd,
                             const VatPeriodRows& rows) {
    QHash<QString, QString> transactionOfVoucher;
    for (const auto& transaction : rows.transactions) {
        if (transaction.voucherID)
            transactionOfVoucher.insert(*transaction.voucherID, transaction.id);
    }

    QHash<QString, VoucherReference> references;
    QList<ReportableLine> lines;
    lines.reserve(rows.lines.size());
    for (const auto& row : rows.lines) {
        if (!references.contains(row.voucherID)) {
            VoucherReference reference;
            reference.label = row.vouchers.voucherSeries + QString::number(row.vouchers.voucherNumber);
            const auto found = transactionOfVoucher.constFind(row.voucherID);
            if (found != transactionOfVoucher.constEnd())
                reference.transactionID = *found;
            references.insert(row.voucherID, reference);
        }
        lines.append(ReportableLine{row.voucherID, row.vouchers.voucherDate, row.vouchers.voucherNumber, row.id,
                                    row.accountID, row.debit.value, row.credit.value, row.vatAmount.value,
                                    row.vatProfileID});
    }

    VatPeriodComputation computation;
    computation.result = VatReturnMath::calculate(businessID, periodStart, periodEnd, lines, rows.profiles);

    QSet<QString> euProfiles;
    for (const VatProfile& profile : rows.profiles) {
        if (profile.euReporting)
            euProfiles.insert(profile.id);
    }
    for (const ReportableLine& line : lines) {
        if (line.vatProfileID && euProfiles.contains(*line.vatProfileID) &&
            !computation.euVoucherIDs.contains(line.voucherID))
            computation.euVoucherIDs.append(line.voucherID);
    }

    QList<UnpostedTransaction> unpostedNow;
    for (const auto& transaction : rows.transactions) {
        if (!transaction.voucherID)
            unpostedNow.append(unposted(transaction));
    }
    computation.checks = VatValidation::validate(periodStart, periodEnd, computation.result, lines, rows.profiles,
                                                 references, unpostedNow);
    QList<UnpostedTransaction> unpostedBefore;
    for (const auto& transaction : rows.previousUnposted)
        unpostedBefore.append(unposted(transaction));
    computation.readiness = VatValidation::readiness(computation.checks, unpostedBefore);
    computation.transactionCount = static_cast<int>(rows.transactions.size());
    return computation;
}

} // namespace VatPeriodComputer

LiveVatPeriodRepository::LiveVatPeriodRepository(SupabaseRESTClient rest) : m_rest(std::move(rest)) {}

QCoro::Task<PersistedVatPeriod> LiveVatPeriodRepository::upsertPeriod(QString businessID,
                                                                      VatPeriodDescriptor descriptor) const {
    const SupabaseRESTClient rest = m_rest;
    JSONValue::Object params{{QStringLiteral("_business_id"), JSONValue::string(businessID)},
                             {QStringLiteral("_period_type"), JSONValue::string(toRaw(descriptor.periodType))},
                             {QStringLiteral("_period_year"), JSONValue::integer(descriptor.year)},
                             {QStringLiteral("_period_index"), JSONValue::integer(descriptor.index)},
                             {QStringLiteral("_period_start"), JSONValue::string(descriptor.periodStart)},
                             {QStringLiteral("_period_end"), JSONValue::string(descriptor.periodEnd)}};
    co_return co_await rest.rpc<PersistedVatPeriod>(QStringLiteral("upsert_vat_period"), std::move(params));
}

QCoro::Task<PostgRESTResult<VatProfile>> LiveVatPeriodRepository::fetchProfiles() const {
    const SupabaseRESTClient rest = m_rest;
    co_return co_await rest.select<VatProfile>(QStringLiteral("vat_profiles"), QStringLiteral("*"));
}

QCoro::Task<PostgRESTResult<VatPeriodRows::LineRow>>
LiveVatPeriodRepository::fetchLines(QString businessID, PersistedVatPeriod period) const {
    const SupabaseRESTClient rest = m_rest;
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID),
                                   PostgRESTFilter::gte(QStringLiteral("vouchers.voucher_date"), period.periodStart),
                                   PostgRESTFilter::lte(QStringLiteral("vouchers.voucher_date"), period.periodEnd)};
    co_return co_await rest.select<VatPeriodRows::LineRow>(QStringLiteral("voucher_lines"), lineColumns,
                                                           std::move(filters));
}

QCoro::Task<PostgRESTResult<VatPeriodRows::TransactionRow>>
LiveVatPeriodRepository::fetchTransactions(QString businessID, PersistedVatPeriod period) const {
    const SupabaseRESTClient rest = m_rest;
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID),
                                   PostgRESTFilter::gte(QStringLiteral("transaction_date"), period.periodStart),
                                   PostgRESTFilter::lte(QStringLiteral("transaction_date"), period.periodEnd)};
    co_return co_await rest.select<VatPeriodRows::TransactionRow>(QStringLiteral("bookkeeping_transactions"),
                                                                  transactionColumns, std::move(filters));
}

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
    const VatPeriodDescriptor previous =
        VatPeriodRules::descriptor(period.periodType, period.periodYear, period.periodIndex - 1);
    // All four start now; they are awaited in a fixed order and the first failure in that
    // order is raised once every read has ended.
    auto profilesTask = fetchProfiles();
    auto linesTask = fetchLines(businessID, period);
    auto transactionsTask = fetchTransactions(businessID, period);
    auto previousTask = fetchPreviousUnposted(businessID, previous);

    std::exception_ptr failure;
    std::optional<PostgRESTResult<VatProfile>> profiles;
    std::optional<PostgRESTResult<VatPeriodRows::LineRow>> lines;
    std::optional<PostgRESTResult<VatPeriodRows::TransactionRow>> transactions;
    std::optional<PostgRESTResult<VatPeriodRows::TransactionRow>> previousRows;
    co_await settle(profilesTask, profiles, failure);
    co_await settle(linesTask, lines, failure);
    co_await settle(transactionsTask, transactions, failure);
    co_await settle(previousTask, previousRows, failure);
    if (failure)
        std::rethrow_exception(failure);

    VatPeriodRows rows;
    rows.profiles = profiles->rows;
    rows.lines = lines->rows;
    rows.transactions = transactions->rows;
    rows.previousUnposted = previousRows->rows;
    co_return VatPeriodComputer::compute(businessID, period.periodStart, period.periodEnd, rows);
}

QCoro::Task<VatPeriodOverview> LiveVatPeriodRepository::overview(QString businessID, VatPeriodDescriptor descriptor) {
    const PersistedVatPeriod row = co_await upsertPeriod(businessID, descriptor);
    VatPeriodOverview result;
    result.computation = co_await computePeriod(businessID, row);
    result.period = row;
    result.label = VatPeriodRules::descriptor(row.periodType, row.periodYear, row.periodIndex).label;
    result.rangeLabel = VatPeriodRules::rangeLabel(row.periodStart, row.periodEnd);
    co_return result;
}

QCoro::Task<PersistedVatPeriod> LiveVatPeriodRepository::review(QString businessID, VatPeriodDescriptor descriptor) {
    return transition(std::move(businessID), std::move(descriptor), Transition::review);
}

QCoro::Task<PersistedVatPeriod> LiveVatPeriodRepository::close(QString businessID, VatPeriodDescriptor descriptor,
                                                               double confirmedNetVat) {
    return transition(std::move(businessID), std::move(descriptor), Transition::close, confirmedNetVat);
}

QCoro::Task<PersistedVatPeriod> LiveVatPeriodRepository::transition(QString businessID,
                                                                    VatPeriodDescriptor descriptor,
                                                                    Transition kind,
                                                                    double confirmedNetVat) const {
    const SupabaseRESTClient rest = m_rest;
    const LiveVatPeriodRepository self = *this;
    const PersistedVatPeriod row = co_await self.upsertPeriod(businessID, descriptor);
    const VatPeriodComputation computation = co_await self.computePeriod(businessID, row);
    const TransitionDecision decision = kind == Transition::review
                                            ? VatPeriodRules::canReview(row.state(), computation.readiness.status)
                                            : VatPeriodRules::canClose(row.state(), computation.readiness.status);
    if (!decision.allowed)
        throw VatPeriodRefusal(decision.reason.value_or(QString()));
    JSONValue::Object params = periodKey(businessID, row);
    if (kind == Transition::review)
        co_return co_await rest.rpc<PersistedVatPeriod>(QStringLiteral("review_vat_period"), std::move(params));
    // What the user confirmed, not this fresh figure: the server compares it with its ledger.
    params.insert(QStringLiteral("_net_vat"), JSONValue::number(confirmedNetVat));
    co_return co_await rest.rpc<PersistedVatPeriod>(QStringLiteral("close_vat_period"), std::move(params));
}
