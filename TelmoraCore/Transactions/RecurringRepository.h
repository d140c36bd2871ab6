#pragma once

#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Transactions/RecurringSchedule.h"
#include "TelmoraCore/Transactions/RecurringTemplate.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The recurring templates of a business and the step after one of them was booked.
class RecurringProviding {
public:
    virtual ~RecurringProviding() = default;
    // Ordered by next execution date; one row that does not decode fails the list.
    virtual QCoro::Task<QList<RecurringTemplate>> listTemplates(QString businessID) = 0;
    // Moves the template on after a booking of the occurrence `executedOn` ("yyyy-MM-dd").
    virtual QCoro::Task<RecurringAdvance::Outcome> advanceTemplate(QString templateID, QString executedOn) = 0;
};

// RecurringProviding over the table "recurring_transactions", limited to the signed-in owner.
class LiveRecurringRepository final : public RecurringProviding {
public:
    using UserID = std::function<std::optional<QString>()>;
    using Now = std::function<QDateTime()>;

    // The schedule columns an advance reads.
    struct TemplateRow {
        QString nextExecutionDate;
        std::optional<QString> endDate;
        RecurringFrequency frequency = RecurringFrequency::monthly;
        bool isActive = true; // absent or null: active

        static TemplateRow fromJson(const QJsonValue& json);
        bool operator==(const TemplateRow&) const = default;
    };

    static inline const QString table = QStringLiteral("recurring_transactions");
    static inline const QString scheduleColumns = QStringLiteral("next_execution_date, end_date, frequency, is_active");

    LiveRecurringRepository(SupabaseRESTClient rest, UserID userID, Now now);

    QCoro::Task<QList<RecurringTemplate>> listTemplates(QString businessID) override;
    // Writes only when the rule computes a new date; the occurrence already advanced past is
    // left alone, so a retried advance is harmless.
    QCoro::Task<RecurringAdvance::Outcome> advanceTemplate(QString templateID, QString executedOn) override;

private:
    SupabaseRESTClient m_rest;
    UserID m_userID;
    Now m_now;
};
