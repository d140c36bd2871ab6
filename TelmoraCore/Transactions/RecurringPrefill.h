#pragma once

#include <QString>

// The values a recurring template puts into the transaction-entry form.
struct RecurringPrefill {
    QString templateID;
    QString executionDate; // "yyyy-MM-dd": the due date this posting executes

    bool operator==(const RecurringPrefill&) const = default;
};
