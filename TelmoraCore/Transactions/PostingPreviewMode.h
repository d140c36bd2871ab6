#pragma once

#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/Customer.h"
#include "TelmoraCore/Domain/VatProfile.h"
#include "TelmoraCore/Transactions/RecurringTemplate.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

// The launch mode that runs transaction entry on built-in sample data and posts nothing.
// The chart, profiles and customers are built once, on first use, and never change; the
// sample business's fiscal year and the templates' dates follow the given day, so the sample
// keeps working in any year.
namespace PostingPreviewMode {

inline const QString launchArgument = QStringLiteral("--posting-preview");
inline const QString businessID = QStringLiteral("preview-business");

// An argument exactly equal to the launch argument (no prefix match, no case folding).
bool isEnabled(const QStringList& arguments);
// The same test on the process's own arguments.
bool isEnabled();

// Keeps its books by the calendar year of `today`.
Business business(const QDate& today);
QList<Account> accounts();
QList<VatProfile> vatProfiles();
QList<Customer> customers();
// Rent overdue since earlier in the year, consulting due this month, insurance due later in
// the year (the last of December at the latest).
QList<RecurringTemplate> templates(const QDate& today);

} // namespace PostingPreviewMode
