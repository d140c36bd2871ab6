#pragma once
// The real composition root against the throwaway backend, signed in as a new owner whose
// business has been created on first use, as a screen's end-to-end test starts.
#include "BackendSql.h"
#include "TestBackend.h"

#include "Telmora/Shell/AppEnvironment.h"

#include <QUrl>

#include <memory>

// Fills `owner` (e-mail, user id, business id). Throws std::runtime_error when a step fails.
// The view models read "today" from `clock` when one is given. The application talks to `via`
// (a relay in front of the backend) when given, else to the backend itself.
std::unique_ptr<AppEnvironment> signInNewOwner(const TestBackend& backend, const QString& tag,
                                               BackendSql::Owner& owner,
                                               std::shared_ptr<const TelmoraClock> clock = nullptr,
                                               const QUrl& via = QUrl());
