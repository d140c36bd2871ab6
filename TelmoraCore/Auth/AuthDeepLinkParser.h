#pragma once

#include "TelmoraCore/Auth/AuthSession.h"
#include "TelmoraCore/Auth/NativeRoute.h"

#include <QString>
#include <optional>

// Recognises the kinds of link the application accepts through its URL scheme: sign-in
// callbacks carrying an authorisation code, the local backend's e-mailed links carrying their
// one-time token, and navigation links to a screen. A strict
// allow-list: anything not exactly of those forms gives none.
struct AuthDeepLinkParser {
    QString scheme; // lower-cased
    QString host;   // lower-cased

    static constexpr qsizetype maximumURLLength = 8192;

    AuthDeepLinkParser(const QString& scheme, const QString& host);

    // scheme://host/dashboard or /reset-password, then exactly "code" and "state" in either order.
    std::optional<AuthCallback> callback(const QString& url) const;
    // scheme://host/verify, then exactly "token" (20-256 unreserved characters) and "type"
    // ("magiclink" or "recovery") in either order.
    std::optional<EmailedLink> emailedLink(const QString& url) const;
    // scheme://host followed by a route's path and nothing else.
    std::optional<NativeRoute> route(const QString& url) const;

    static bool isLowercaseHexDigit(char16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
};
