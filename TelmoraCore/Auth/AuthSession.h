#pragma once

#include "TelmoraCore/Auth/NativeRoute.h"
#include "TelmoraCore/Domain/RawValue.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <variant>

// The values that sign-in and deep links pass around. The JSON forms are the ones kept in the
// secret store: keys as listed, enumerations as raw text, dates as seconds since
// 2001-01-01T00:00:00Z, so a stored session reads back across versions.

// Which e-mail flow a pending sign-in belongs to.
enum class AuthFlow { magicLink, signupConfirmation, passwordReset };

// The path a sign-in callback link arrives on.
enum class AuthCallbackRoute { dashboard, resetPassword };

QString toRaw(AuthFlow flow);
template <> std::optional<AuthFlow> fromRaw<AuthFlow>(const QString& raw);
template <> QList<AuthFlow> allCases<AuthFlow>();

QString toRaw(AuthCallbackRoute route);
template <> std::optional<AuthCallbackRoute> fromRaw<AuthCallbackRoute>(const QString& raw);
template <> QList<AuthCallbackRoute> allCases<AuthCallbackRoute>();

namespace AuthFlows {
AuthCallbackRoute callbackRoute(AuthFlow flow);
inline bool matches(AuthFlow flow, AuthCallbackRoute route) { return callbackRoute(flow) == route; }
} // namespace AuthFlows

// Seconds since 2001-01-01T00:00:00Z, the stored date form.
namespace AuthDates {
double toReferenceSeconds(const QDateTime& date);
std::optional<QDateTime> fromReferenceSeconds(double seconds);
// Seconds since 1970-01-01T00:00:00Z; none when out of range.
std::optional<QDateTime> fromUnixSeconds(double seconds);
} // namespace AuthDates

struct AuthUser {
    QString id;
    std::optional<QString> email;
    std::optional<QString> createdAt; // as the server sent it, not parsed

    bool operator==(const AuthUser&) const = default;

    QJsonObject toJson() const;
    // None when "id" is missing or a value has the wrong type; other keys are ignored.
    static std::optional<AuthUser> fromJson(const QJsonValue& json);
};

struct AuthSession {
    QString accessToken;
    QString refreshToken;
    QDateTime expiresAt;
    QString tokenType;
    AuthUser user;

    bool operator==(const AuthSession&) const = default;

    // True when the session ends at or before now + leeway seconds.
    bool isExpiring(double leewaySeconds, const QDateTime& now) const;

    QJsonObject toJson() const;
    static std::optional<AuthSession> fromJson(const QJsonValue& json);
    static std::optional<AuthSession> decode(const QByteArray& bytes);
};

// A recognised sign-in callback link.
struct AuthCallback {
    AuthCallbackRoute route;
    QString code;
    QString state;

    bool operator==(const AuthCallback&) const = default;
};

// An e-mailed link of the local backend, which the desktop opens straight into the application:
// its one-time token ("magiclink" or "recovery"), verified with the backend for the callback.
struct EmailedLink {
    QString token;
    QString type;

    bool operator==(const EmailedLink&) const = default;
};

// A pending e-mail sign-in: what the callback must echo and the PKCE verifier to exchange with.
struct AuthTransaction {
    QString state;
    AuthCallbackRoute route;
    AuthFlow flow;
    QString verifier;
    QDateTime expiresAt;

    bool operator==(const AuthTransaction&) const = default;

    QJsonObject toJson() const;
    static std::optional<AuthTransaction> fromJson(const QJsonValue& json);
    static std::optional<AuthTransaction> decode(const QByteArray& bytes);
};

// The result of handling one incoming URL.
struct DeepLinkOutcome {
    struct Authenticated {
        AuthCallbackRoute route = AuthCallbackRoute::dashboard;
        bool operator==(const Authenticated&) const = default;
    };
    struct Navigation {
        NativeRoute route = NativeRoute::dashboard;
        bool operator==(const Navigation&) const = default;
    };
    struct Rejected {
        QString reason;
        bool operator==(const Rejected&) const = default;
    };
    struct Ignored {
        bool operator==(const Ignored&) const = default;
    };

    std::variant<Authenticated, Navigation, Rejected, Ignored> value;

    static DeepLinkOutcome authenticated(AuthCallbackRoute route) { return {Authenticated{route}}; }
    static DeepLinkOutcome navigation(NativeRoute route) { return {Navigation{route}}; }
    static DeepLinkOutcome rejected(const QString& reason) { return {Rejected{reason}}; }
    static DeepLinkOutcome ignored() { return {Ignored{}}; }

    bool operator==(const DeepLinkOutcome&) const = default;
};
