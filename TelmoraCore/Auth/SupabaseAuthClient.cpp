/*
 * Turns sign-in, refresh, e-mail, verification, logout and user lookups into single HTTP requests,
 * and their answers into sessions, users or typed errors. Each public operation fills an
 * AuthRequest, which send() turns into an HTTPRequest for the transport. Apart from logout, which
 * ignores the answer, operations put unexpected statuses through checkResponse, and those that get
 * a token then build the session with makeSession. Callers that catch a failure can classify it
 * afterwards with isRefusal and isUnanswered, so the kinds and statuses chosen in checkResponse
 * must stay in step with those two. No state is shared between calls.
 */
#include "TelmoraCore/Auth/SupabaseAuthClient.h"

#include "TelmoraCore/Backend/JSONValue.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// What varies between requests, before the common headers are added. `credential` becomes the
// bearer token: the publishable key where no user token is involved, the user's own access token
// for logout and fetchUser.
struct AuthRequest {
    QString method;
    QString path;
    QList<URLQueryItem> query;
    std::optional<JSONValue> body;
    QString credential;
};

AuthRequest post(const QString& path, QList<URLQueryItem> query, std::optional<JSONValue> body, const QString& credential)
{
    return AuthRequest{QStringLiteral("POST"), path, std::move(query), std::move(body), credential};
}

// Builds and sends one request. The client value is copied in, so the caller's copy may go
// away while the request is under way.
QCoro::Task<HTTPResponse> send(SupabaseRESTClient rest, AuthRequest request)
{
    HTTPRequest http;
    // An absent body stays absent instead of becoming an empty one, so the GET requests and the
    // logout POST carry neither a body nor a Content-Type.
    if (request.body)
        http.body = request.body->encoded();
    // The apikey header is the publishable key even when the bearer token below belongs to a user;
    // the two are set independently.
    http.headers.insert(QStringLiteral("apikey"), rest.configuration().publishableKey);
    http.headers.insert(QStringLiteral("Accept"), QStringLiteral("application/json"));
    http.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + request.credential);
    if (request.body)
        http.headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    http.url = rest.url(request.path, request.query);
    http.method = request.method;
    // A redirect is an answer in its own right here: verifyEmailedLink reads the target from its
    // location header, which would be lost if it were followed.
    http.allowsRedirects = false;
    co_return co_await rest.http()->send(std::move(http));
}

// Shared by the three ways to obtain a session; only the grant type and the body differ. `now` is
// fixed before the request goes out, so a relative lifetime in the answer is counted from before
// the round trip. The parameters are values because the coroutine still needs them after it has
// been suspended.
QCoro::Task<AuthSession> tokenGrant(SupabaseRESTClient rest, QString grantType, JSONValue body, QDateTime now)
{
    const QString key = rest.configuration().publishableKey;
    // Temporaries are kept out of co_await expressions: GCC 12 mishandles their lifetime there.
    QList<URLQueryItem> query;
    query.append(URLQueryItem{QStringLiteral("grant_type"), grantType});
    AuthRequest request = post(QStringLiteral("/auth/v1/token"), std::move(query), std::move(body), key);
    const HTTPResponse response = co_await send(rest, std::move(request));
    // Must come before makeSession: an error body has no session in it, and decoding it first
    // would hide a refusal behind a decoding error.
    SupabaseAuthClient::checkResponse(response.status, response.body, rest.configuration().supabaseURL);
    co_return SupabaseAuthClient::makeSession(response.body, now);
}

// redirect_to goes in the query, where the hosted service reads it, and stays in the body.
QCoro::Task<void> emailRequest(SupabaseRESTClient rest, QString path, JSONValue body, QString redirect)
{
    const QString key = rest.configuration().publishableKey;
    QList<URLQueryItem> query;
    query.append(URLQueryItem{QStringLiteral("redirect_to"), redirect});
    AuthRequest request = post(path, std::move(query), std::move(body), key);
    const HTTPResponse response = co_await send(rest, std::move(request));
    // The body of a successful answer is not read; returning without an exception is the whole
    // result.
    SupabaseAuthClient::checkResponse(response.status, response.body, rest.configuration().supabaseURL);
}

// Reads a field that may be missing or null, both giving none. Any other type than text sets
// `failed`, and the returned value is then only a placeholder, so the caller must look at the
// flag. The flag is never reset here, which lets one flag collect the failures of several reads.
std::optional<QString> optionalText(const QJsonObject& object, const char* key, bool& failed)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        failed = true;
    return value.toString();
}

// The numeric counterpart of optionalText, with the same use of `failed`. A number in quotes, such
// as "3600", counts as a failure and is not converted.
std::optional<double> optionalNumber(const QJsonObject& object, const char* key, bool& failed)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble())
        failed = true;
    return value.toDouble();
}

} // namespace

// Gives none unless the body is a JSON object with a textual access token and a readable user. The
// remaining fields may be absent, but one of the wrong type rejects the whole answer, so no
// half-read session gets through.
std::optional<SupabaseAuthClient::TokenResponse> SupabaseAuthClient::TokenResponse::decode(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue access = object.value(QStringLiteral("access_token"));
    const auto user = AuthUser::fromJson(object.value(QStringLiteral("user")));
    if (!access.isString() || !user)
        return std::nullopt;
    bool failed = false;
    TokenResponse response{access.toString(),
                           optionalText(object, "refresh_token", failed),
                           optionalNumber(object, "expires_in", failed),
                           optionalNumber(object, "expires_at", failed),
                           optionalText(object, "token_type", failed),
                           *user};
    // Checked only after all the optional fields have been read, since each of those reads may
    // have set the flag.
    if (failed)
        return std::nullopt;
    return response;
}

// Statuses 200 to 299 pass; everything else throws, redirects included, so a caller that expects a
// redirect must handle it first. Known wordings in the service's message select a specific error,
// compared in lower case; the rest become a server error that keeps its status, which isRefusal
// and isUnanswered depend on.
void SupabaseAuthClient::checkResponse(int status, const QByteArray& body, const QUrl& backend)
{
    if (status >= 200 && status <= 299)
        return;
    const std::optional<QString> message = SupabaseRESTClient::errorMessage(body);
    const QString lowered = message ? message->toLower() : QString();
    // The message decides before the status does: a 400 saying "Email not confirmed" becomes
    // emailNotConfirmed, and a 401 with an unknown message stays a server error with that message.
    // Only an answer without a message falls back to invalidCredentials.
    if (status == 400 || status == 401) {
        if (lowered.contains(QLatin1String("invalid login credentials")) || lowered.contains(QLatin1String("invalid grant")))
            throw TelmoraError::invalidCredentials().at(backend);
        if (lowered.contains(QLatin1String("email not confirmed")))
            throw TelmoraError::emailNotConfirmed().at(backend);
        if (message)
            throw TelmoraError::server(status, message).at(backend);
        throw TelmoraError::invalidCredentials().at(backend);
    }
    if (status == 429) {
        // An address gets one e-mail a minute; the service names that limit in these words
        // ("... only request this after 42 seconds", "... once every 60 seconds").
        if (lowered.contains(QLatin1String("only request this")))
            throw TelmoraError::server(429, L10n::string(QStringLiteral("error.linkJustSent"))).at(backend);
        // The service's own wording is replaced by a localized text, but the status stays 429, so
        // isRefusal does not take the limit for a rejected token.
        throw TelmoraError::server(429, L10n::string(QStringLiteral("error.tooManyAttempts"))).at(backend);
    }
    // A gateway that cannot reach its database says so in the hint.
    const std::optional<QString> hint = SupabaseRESTClient::errorHint(body);
    // Only the one known hint is passed on; any other is dropped.
    throw TelmoraError::server(status, message, hint == QLatin1String(databaseUnreachableHint) ? hint : std::nullopt)
        .at(backend);
}

// Rethrows the stored exception to get at its type; nothing escapes. This is not the opposite of
// isUnanswered: a server error 500 is neither.
bool SupabaseAuthClient::isRefusal(const std::exception_ptr& failure)
{
    // Rethrowing a null exception_ptr is undefined, so "no failure" is answered first.
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const TelmoraError& error) {
        switch (error.kind()) {
        case TelmoraError::Kind::invalidCredentials:
        case TelmoraError::Kind::emailNotConfirmed:
        case TelmoraError::Kind::accessDenied:
        case TelmoraError::Kind::sessionExpired:
            return true;
        case TelmoraError::Kind::server:
            // For example 401 and 422 are refusals, while 408, 429 and 503 are not, because those
            // say nothing about the token itself.
            return error.status() >= 400 && error.status() <= 499 && error.status() != 408 && error.status() != 429;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

// Of the server errors only 502 and 504 count; a 500 or 503 is taken as an answer. As in
// isRefusal, a null pointer or a foreign exception gives false.
bool SupabaseAuthClient::isUnanswered(const std::exception_ptr& failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const TelmoraError& error) {
        return error.kind() == TelmoraError::Kind::network
               || (error.kind() == TelmoraError::Kind::server && (error.status() == 502 || error.status() == 504));
    } catch (...) {
        return false;
    }
}

// An absolute expires_at wins over expires_in. Without it the lifetime is added to `now`: at
// 1700000000 seconds with expires_in 3600 the session ends at 1700003600. An answer with neither
// field is given 3600 seconds.
AuthSession SupabaseAuthClient::makeSession(const QByteArray& body, const QDateTime& now)
{
    const auto response = TokenResponse::decode(body);
    if (!response)
        throw TelmoraError::decoding();
    std::optional<QDateTime> expiry;
    if (response->expiresAt)
        expiry = AuthDates::fromUnixSeconds(*response->expiresAt);
    else
        expiry = AuthDates::fromUnixSeconds(double(now.toMSecsSinceEpoch()) / 1000.0 + response->expiresIn.value_or(3600.0));
    // The conversion can yield no date, and a session without an expiry could not be judged for
    // refresh, so it is treated as an unreadable answer.
    if (!expiry)
        throw TelmoraError::decoding();
    // A missing refresh token becomes an empty string rather than an error.
    return {response->accessToken, response->refreshToken.value_or(QString()), *expiry,
            response->tokenType.value_or(QStringLiteral("bearer")), response->user};
}

// Not a coroutine itself: it returns tokenGrant's task, which holds its own copy of the REST
// client, so this object need not outlive the request. The other methods that return a helper's
// task work the same way.
QCoro::Task<AuthSession> SupabaseAuthClient::signInWithPassword(QString email, QString password, QDateTime now) const
{
    return tokenGrant(rest, QStringLiteral("password"),
                      JSONValue::object({{QStringLiteral("email"), JSONValue::string(email)},
                                         {QStringLiteral("password"), JSONValue::string(password)}}),
                      now);
}

// The returned session carries the refresh token found in the answer, not the one sent here.
QCoro::Task<AuthSession> SupabaseAuthClient::refreshSession(QString refreshToken, QDateTime now) const
{
    return tokenGrant(rest, QStringLiteral("refresh_token"),
                      JSONValue::object({{QStringLiteral("refresh_token"), JSONValue::string(refreshToken)}}), now);
}

// `codeVerifier` must belong to the same PKCE pair as the challenge sent with the e-mail request;
// the service compares the two before it grants a session.
QCoro::Task<AuthSession> SupabaseAuthClient::exchangeCodeForSession(QString authCode, QString codeVerifier,
                                                                    QDateTime now) const
{
    return tokenGrant(rest, QStringLiteral("pkce"),
                      JSONValue::object({{QStringLiteral("auth_code"), JSONValue::string(authCode)},
                                         {QStringLiteral("code_verifier"), JSONValue::string(codeVerifier)}}),
                      now);
}

// Only the challenge travels with this request; the verifier is first sent in
// exchangeCodeForSession. The method "s256" declares the challenge to be the SHA-256 form, so a
// plain verifier must not be passed in its place.
QCoro::Task<void> SupabaseAuthClient::sendMagicLink(QString email, QString codeChallenge, QUrl redirectURL) const
{
    // The service's one-time-password endpoint; "create_user" false: only existing owners get a link.
    const QString redirect = redirectURL.toString(QUrl::FullyEncoded);
    return emailRequest(rest, QStringLiteral("/auth/v1/otp"),
                        JSONValue::object({{QStringLiteral("email"), JSONValue::string(email)},
                                           {QStringLiteral("create_user"), JSONValue::boolean(false)},
                                           {QStringLiteral("code_challenge"), JSONValue::string(codeChallenge)},
                                           {QStringLiteral("code_challenge_method"), JSONValue::string("s256")},
                                           {QStringLiteral("redirect_to"), JSONValue::string(redirect)}}),
                        redirect);
}

QCoro::Task<void> SupabaseAuthClient::sendPasswordRecovery(QString email, QString codeChallenge, QUrl redirectURL) const
{
    // Encoded once, so that the body and the query carry the same text.
    const QString redirect = redirectURL.toString(QUrl::FullyEncoded);
    return emailRequest(rest, QStringLiteral("/auth/v1/recover"),
                        JSONValue::object({{QStringLiteral("email"), JSONValue::string(email)},
                                           {QStringLiteral("code_challenge"), JSONValue::string(codeChallenge)},
                                           {QStringLiteral("code_challenge_method"), JSONValue::string("s256")},
                                           {QStringLiteral("redirect_to"), JSONValue::string(redirect)}}),
                        redirect);
}

// The request is authorized with the publishable key, since the one-time token in the query is
// what identifies the user.
QCoro::Task<QString> SupabaseAuthClient::verifyEmailedLink(QString token, QString type) const
{
    // A member coroutine keeps only `this`, not the object; the local copy stays valid across the
    // await even if the client is gone by then.
    const SupabaseRESTClient client = rest;
    QList<URLQueryItem> query;
    query.append(URLQueryItem{QStringLiteral("token"), token});
    query.append(URLQueryItem{QStringLiteral("type"), type});
    AuthRequest request{QStringLiteral("GET"), QStringLiteral("/auth/v1/verify"), std::move(query), std::nullopt,
                        client.configuration().publishableKey};
    const HTTPResponse response = co_await send(client, std::move(request));
    const QString location = response.headers.value(QStringLiteral("location"));
    // The target is returned unexamined, so a link that reports an error comes back as a normal
    // result and the caller has to tell them apart.
    if (response.status >= 300 && response.status <= 399 && !location.isEmpty())
        co_return location;
    checkResponse(response.status, response.body);
    // Reached only for a 2xx answer, because checkResponse throws for the others, including a
    // redirect without a location.
    throw TelmoraError::decoding();
}

QCoro::Task<void> SupabaseAuthClient::logout(QString accessToken) const
{
    const SupabaseRESTClient client = rest;
    try {
        AuthRequest request = post(QStringLiteral("/auth/v1/logout"), {}, std::nullopt, accessToken);
        // The response is dropped without a status check, so a 401 or 500 ends just as a success
        // does.
        co_await send(client, std::move(request));
    } catch (...) {
        // The local sign-out goes on whatever the service says.
    }
}

QCoro::Task<AuthUser> SupabaseAuthClient::fetchUser(QString accessToken) const
{
    const SupabaseRESTClient client = rest;
    AuthRequest request{QStringLiteral("GET"), QStringLiteral("/auth/v1/user"), {}, std::nullopt, accessToken};
    const HTTPResponse response = co_await send(client, std::move(request));
    checkResponse(response.status, response.body, client.configuration().supabaseURL);
    const auto document = QJsonDocument::fromJson(response.body);
    // A body that does not parse, or is not an object, is handed on as a JSON null, so
    // AuthUser::fromJson is the one place that judges the content.
    const auto user = AuthUser::fromJson(document.isObject() ? QJsonValue(document.object()) : QJsonValue());
    if (!user)
        throw TelmoraError::decoding();
    co_return *user;
}
