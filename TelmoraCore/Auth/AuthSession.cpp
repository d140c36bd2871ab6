/*
 * Converts the sign-in values to and from the JSON kept in the secret store, and their
 * enumerations to and from raw text. Decoding goes from bytes through parseObject to a type's
 * fromJson, where a Reader gathers failures in one flag, so the caller gets a complete value or
 * none. Dates pass through AuthDates, which counts seconds from the start of 2001. The keys and
 * raw texts written here are also the ones read back, so changing one makes entries already stored
 * undecodable.
 */
#include "TelmoraCore/Auth/AuthSession.h"

#include <QJsonDocument>

#include <cmath>

QString toRaw(AuthFlow flow)
{
    switch (flow) {
    case AuthFlow::magicLink: return QStringLiteral("magic-link");
    case AuthFlow::signupConfirmation: return QStringLiteral("signup-confirmation");
    case AuthFlow::passwordReset: return QStringLiteral("password-reset");
    }
    return {};
}

template <> QList<AuthFlow> allCases<AuthFlow>()
{
    return {AuthFlow::magicLink, AuthFlow::signupConfirmation, AuthFlow::passwordReset};
}

// Searches the listed cases for the one whose raw text equals the input, so a flow left out of
// allCases could be written but not read back.
template <> std::optional<AuthFlow> fromRaw<AuthFlow>(const QString& raw)
{
    const QString composed = raw.normalized(QString::NormalizationForm_C);
    for (AuthFlow flow : allCases<AuthFlow>()) {
        if (toRaw(flow) == composed)
            return flow;
    }
    return std::nullopt;
}

QString toRaw(AuthCallbackRoute route)
{
    switch (route) {
    case AuthCallbackRoute::dashboard: return QStringLiteral("/dashboard");
    case AuthCallbackRoute::resetPassword: return QStringLiteral("/reset-password");
    }
    return {};
}

template <> QList<AuthCallbackRoute> allCases<AuthCallbackRoute>()
{
    return {AuthCallbackRoute::dashboard, AuthCallbackRoute::resetPassword};
}

// The leading slash is part of the raw text: "/dashboard" is found, "dashboard" gives none.
template <> std::optional<AuthCallbackRoute> fromRaw<AuthCallbackRoute>(const QString& raw)
{
    const QString composed = raw.normalized(QString::NormalizationForm_C);
    for (AuthCallbackRoute route : allCases<AuthCallbackRoute>()) {
        if (toRaw(route) == composed)
            return route;
    }
    return std::nullopt;
}

// Password reset has a callback path of its own; the other two flows share the dashboard's, so the
// route alone cannot tell them apart.
AuthCallbackRoute AuthFlows::callbackRoute(AuthFlow flow)
{
    return flow == AuthFlow::passwordReset ? AuthCallbackRoute::resetPassword : AuthCallbackRoute::dashboard;
}

namespace {

// Built once on first use, and in UTC so that the local time zone does not shift stored dates.
const QDateTime& referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

// Far beyond any real expiry, well inside what QDateTime and 64-bit milliseconds hold.
constexpr double maximumSeconds = 1e13;

// The range check must come before llround, whose result is unspecified when it does not fit: the
// limit of 1e13 s is 1e16 ms, well below the 64-bit maximum of about 9.2e18. NaN and infinities
// give none. Fractions are rounded to whole milliseconds, so 1.2346 s becomes 1235 ms.
std::optional<QDateTime> offsetDate(qint64 baseMSecs, double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > maximumSeconds)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(baseMSecs + std::llround(seconds * 1000.0), Qt::UTC);
}

// Reading helpers that mirror a strict decoder: a required key must be present with the right
// type; an optional one may be absent or null but not of another type.
struct Reader {
    // A reference, so the object must outlive the reader.
    const QJsonObject& object;
    // Set by any failing read and not cleared again, so a caller can read all its fields and check
    // once at the end.
    bool failed = false;

    QString requiredString(const char* key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString()) {
            failed = true;
            return {};
        }
        return value.toString();
    }

    std::optional<QString> optionalString(const char* key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString()) {
            failed = true;
            return std::nullopt;
        }
        return value.toString();
    }

    // Takes JSON numbers only: a date written as text fails, and so does a number outside the
    // range of fromReferenceSeconds.
    QDateTime requiredDate(const char* key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isDouble()) {
            failed = true;
            return {};
        }
        const auto date = AuthDates::fromReferenceSeconds(value.toDouble());
        if (!date) {
            failed = true;
            return {};
        }
        return *date;
    }

    // A missing key arrives here as an empty text, which matches no case. On failure T{} is still
    // a real enumerator, the first one, so the result means nothing until failed has been checked.
    template <class T> T requiredRaw(const char* key)
    {
        const QString text = requiredString(key);
        const auto parsed = fromRaw<T>(text);
        if (!parsed) {
            failed = true;
            return T{};
        }
        return *parsed;
    }
};

std::optional<QJsonObject> parseObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

// Milliseconds survive as the fraction: 2001-01-01T00:01:00.500Z gives 60.5.
double AuthDates::toReferenceSeconds(const QDateTime& date)
{
    return double(referenceDate().msecsTo(date)) / 1000.0;
}

std::optional<QDateTime> AuthDates::fromReferenceSeconds(double seconds)
{
    return offsetDate(referenceDate().toMSecsSinceEpoch(), seconds);
}

// Base 0 is the Unix epoch itself, so 978307200 gives the reference date, 2001-01-01T00:00:00Z.
std::optional<QDateTime> AuthDates::fromUnixSeconds(double seconds)
{
    return offsetDate(0, seconds);
}

// Absent optionals are left out instead of being written as null; fromJson reads either form as
// none.
QJsonObject AuthUser::toJson() const
{
    QJsonObject json{{QStringLiteral("id"), id}};
    if (email)
        json.insert(QStringLiteral("email"), *email);
    if (createdAt)
        json.insert(QStringLiteral("created_at"), *createdAt);
    return json;
}

std::optional<AuthUser> AuthUser::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    Reader reader{object};
    AuthUser user;
    user.id = reader.requiredString("id");
    user.email = reader.optionalString("email");
    user.createdAt = reader.optionalString("created_at");
    if (reader.failed)
        return std::nullopt;
    return user;
}

// With a leeway of 60 s, a session with exactly 60,000 ms left is expiring and one with 60,001 ms
// is not. Past its end the difference is negative, so it is expiring for any leeway of zero or
// more.
bool AuthSession::isExpiring(double leewaySeconds, const QDateTime& now) const
{
    return double(now.msecsTo(expiresAt)) <= leewaySeconds * 1000.0;
}

QJsonObject AuthSession::toJson() const
{
    return {
        {QStringLiteral("access_token"), accessToken},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("expires_at"), AuthDates::toReferenceSeconds(expiresAt)},
        {QStringLiteral("token_type"), tokenType},
        {QStringLiteral("user"), user.toJson()},
    };
}

std::optional<AuthSession> AuthSession::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    Reader reader{object};
    AuthSession session;
    session.accessToken = reader.requiredString("access_token");
    session.refreshToken = reader.requiredString("refresh_token");
    session.expiresAt = reader.requiredDate("expires_at");
    session.tokenType = reader.requiredString("token_type");
    // A missing "user" key gives an undefined value, which AuthUser::fromJson turns down, so a
    // session without a user does not decode.
    const auto user = AuthUser::fromJson(object.value(QStringLiteral("user")));
    if (reader.failed || !user)
        return std::nullopt;
    session.user = *user;
    return session;
}

std::optional<AuthSession> AuthSession::decode(const QByteArray& bytes)
{
    const auto object = parseObject(bytes);
    return object ? fromJson(*object) : std::nullopt;
}

QJsonObject AuthTransaction::toJson() const
{
    return {
        {QStringLiteral("state"), state},
        {QStringLiteral("route"), toRaw(route)},
        {QStringLiteral("flow"), toRaw(flow)},
        {QStringLiteral("verifier"), verifier},
        {QStringLiteral("expiresAt"), AuthDates::toReferenceSeconds(expiresAt)},
    };
}

std::optional<AuthTransaction> AuthTransaction::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    Reader reader{object};
    AuthTransaction transaction;
    transaction.state = reader.requiredString("state");
    // Route and flow are checked one by one, not against each other;
    // SessionController::completeCallback compares the pair.
    transaction.route = reader.requiredRaw<AuthCallbackRoute>("route");
    transaction.flow = reader.requiredRaw<AuthFlow>("flow");
    transaction.verifier = reader.requiredString("verifier");
    transaction.expiresAt = reader.requiredDate("expiresAt");
    if (reader.failed)
        return std::nullopt;
    return transaction;
}

std::optional<AuthTransaction> AuthTransaction::decode(const QByteArray& bytes)
{
    const auto object = parseObject(bytes);
    return object ? fromJson(*object) : std::nullopt;
}
