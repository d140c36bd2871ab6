#pragma once

#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/Customer.h"
#include "TelmoraCore/Domain/VatProfile.h"
#include "TelmoraCore/Transactions/RecurringTemplate.h"

#include <QList>
#include <QString>
#include <QStringList>

// The launch mode that runs transaction entry on built-in sample data and posts nothing.
// The lists are built once, on first use, and never change.
namespace PostingPreviewMode {

inline const QString launchArgument = QStringLiteral("--posting-preview");
inline const QString businessID = QStringLiteral("preview-business");

// An argument exactly equal to the launch argument (no prefix match, no case folding).
bool isEnabled(const QStringList& arguments);
// The same test on the process's own arguments.
bool isEnabled();

const Business& business();
QList<Account> accounts();
QList<VatProfile> vatProfiles();
QList<Customer> customers();
QList<RecurringTemplate> templates();

} // namespace PostingPreviewMode
