/*
 * Lists the signed-in owner's recurring templates over REST and moves one on after a booking. Both
 * operations ask for the user ID first and throw before sending anything when there is none. An
 * advance reads the schedule columns, lets RecurringAdvance compute the outcome, and writes it
 * back only if the booked date is not earlier than the stored one.
 */
#include "TelmoraCore/Transactions/RecurringRepository.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/RowReader.h"
#include "TelmoraCore/Domain/TelmoraDate.h"
#include "TelmoraCore/Domain/TelmoraError.h"

LiveRecurringRepository::TemplateRow LiveRecurringRepository::TemplateRow::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    TemplateRow result;
    result.nextExecutionDate = row.required<QString>(QStringLiteral("next_execution_date"));
    result.endDate = row.optional<QString>(QStringLiteral("end_date"));
    // Required here, whereas RecurringTemplate::fromJson falls back to monthly: this value decides
    // the date that is written back.
    result.frequency = row.required<RecurringFrequency>(QStringLiteral("frequency"));
    result.isActive = row.withDefault(QStringLiteral("is_active"), true);
    return result;
}

LiveRecurringRepository::LiveRecurringRepository(SupabaseRESTClient rest, UserID userID, Now now)
    : m_rest(std::move(rest)), m_userID(std::move(userID)), m_now(std::move(now)) {}

QCoro::Task<QList<RecurringTemplate>> LiveRecurringRepository::listTemplates(QString businessID) {
    // An unset function counts as signed out; calling an empty std::function would throw a
    // different error.
    const std::optional<QString> userID = m_userID ? m_userID() : std::nullopt;
    if (!userID)
        throw TelmoraError::notAuthenticated();
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID),
                                   PostgRESTFilter::eq(QStringLiteral("owner_id"), *userID)};
    const QString columns = QStringLiteral("*");
    const QString order = QStringLiteral("next_execution_date");
    const PostgRESTResult<RecurringTemplate> result =
        co_await m_rest.select<RecurringTemplate>(table, columns, std::move(filters), order);
    co_return result.rows;
}

QCoro::Task<RecurringAdvance::Outcome> LiveRecurringRepository::advanceTemplate(QString templateID,
                                                                                QString executedOn) {
    // Kept for the whole call, so the read and the later write name the same owner even if the
    // sign-in changes while waiting.
    const std::optional<QString> userID = m_userID ? m_userID() : std::nullopt;
    if (!userID)
        throw TelmoraError::notAuthenticated();
    QList<PostgRESTFilter> readFilters{PostgRESTFilter::eq(QStringLiteral("id"), templateID),
                                       PostgRESTFilter::eq(QStringLiteral("owner_id"), *userID)};
    const std::optional<QString> noOrder;
    const std::optional<qint64> one = 1;
    const PostgRESTResult<TemplateRow> read =
        co_await m_rest.select<TemplateRow>(table, scheduleColumns, std::move(readFilters), noOrder, one);
    // The filters combine ID and owner, so a template belonging to someone else is reported as
    // missing too.
    if (read.rows.isEmpty())
        throw TelmoraError::posting(L10n::string(QStringLiteral("recurring.missing")));

    const TemplateRow& row = read.rows.constFirst();
    // The rule gives a value whenever executedOn sorts before the stored date, which is why the
    // early return below can dereference it unchecked.
    const std::optional<RecurringAdvance::Outcome> outcome =
        RecurringAdvance::advance(row.nextExecutionDate, executedOn, row.frequency, row.endDate, row.isActive);
    // An occurrence before the stored date was already advanced past: nothing to write.
    if (executedOn < row.nextExecutionDate)
        co_return *outcome;
    // Only an executedOn that is no valid day gets here; throwing before the update leaves the
    // stored schedule as it was.
    if (!outcome)
        throw TelmoraError::posting(L10n::string(QStringLiteral("recurring.advanceFailed")));

    // Date and flag are written together. A monthly template booked for 2024-01-31 with end date
    // 2024-02-15 is stored with next date 2024-02-29 and is_active false.
    JSONValue::Object values{
        {QStringLiteral("next_execution_date"), JSONValue::string(outcome->nextExecutionDate)},
        {QStringLiteral("is_active"), JSONValue::boolean(outcome->isActive)},
        {QStringLiteral("updated_at"), JSONValue::string(TelmoraDate::isoString(m_now()))},
    };
    QList<PostgRESTFilter> writeFilters{PostgRESTFilter::eq(QStringLiteral("id"), templateID),
                                        PostgRESTFilter::eq(QStringLiteral("owner_id"), *userID)};
    co_await m_rest.update<RecurringTemplate>(table, std::move(values), std::move(writeFilters));
    co_return *outcome;
}
