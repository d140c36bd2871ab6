#pragma once

#include <QString>

#include <exception>
#include <optional>

// One Swedish sentence for a failed bookkeeping server function or table request (vouchers,
// VAT periods). The server refuses in English database texts, or in Swedish texts of its own
// that are already meant for the user.
namespace BookkeepingDatabaseError {

QString userMessage(const std::exception& error);
QString userMessage(const std::exception_ptr& error);

// The Swedish text for a server's error text, or none when it is not one we know.
std::optional<QString> serverMessage(const QString& text);

// Whether the failure means the user is no longer signed in (401, not signed in, expired).
// A 403 is not: the user is signed in but may not do this.
bool isUnauthorized(const std::exception& error);
bool isUnauthorized(const std::exception_ptr& error);

} // namespace BookkeepingDatabaseError
