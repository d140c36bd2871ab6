#pragma once

#include "TelmoraCore/Auth/AuthSession.h"
#include "TelmoraCore/Backend/SupabaseRESTClient.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QUrl>

#include <exception>

// Speaks to the authentication service under /auth/v1: sessions by password, refresh token or
// PKCE code, the sign-in and reset e-mails, sign-out and the user. Holds no state; every
// operation is one request. The REST client's token provider is never asked: each request
// chooses its own credential.
struct SupabaseAuthClient {
    SupabaseRESTClient rest;

    // The answer of the token endpoint.
    struct TokenResponse {
        QString accessToken;
        std::optional<QString> refreshToken;
        std::optional<double> expiresIn;
        std::optional<double> expiresAt; // seconds since 1970
        std::optional<QString> tokenType;
        AuthUser user;

        static std::optional<TokenResponse> decode(const QByteArray& body);
    };

    QCoro::Task<AuthSession> signInWithPassword(QString email, QString password, QDateTime now) const;
    QCoro::Task<AuthSession> refreshSession(QString refreshToken, QDateTime now) const;
    QCoro::Task<AuthSession> exchangeCodeForSession(QString authCode, QString codeVerifier, QDateTime now) const;
    QCoro::Task<void> sendMagicLink(QString email, QString codeChallenge, QUrl redirectURL) const;
    QCoro::Task<void> sendPasswordRecovery(QString email, QString codeChallenge, QUrl redirectURL) const;
    // Verifies an e-mailed link's one-time token as a mail reader's browser would (GET
    // /auth/v1/verify), and returns where the service sends it on: the sign-in's callback link,
    // or its error link when the token has run out or was used. Throws when it answers otherwise.
    QCoro::Task<QString> verifyEmailedLink(QString token, QString type) const;
    // Never fails: whatever goes wrong, the local sign-out goes on.
    QCoro::Task<void> logout(QString accessToken) const;
    QCoro::Task<AuthUser> fetchUser(QString accessToken) const;

    // Throws the authentication service's refusal for a status outside 200-299, naming
    // `backend` as where the request went.
    static void checkResponse(int status, const QByteArray& body, const QUrl& backend = QUrl());
    // Whether a failed grant was the service saying no to the token or code itself (a 4xx other
    // than 408 and 429), as opposed to not being reached or having trouble of its own.
    static bool isRefusal(const std::exception_ptr& failure);
    // Whether a request got no answer from the service at all: the network lost it, or a gateway
    // in front of the service got none (502, 504). It may have been carried out all the same.
    static bool isUnanswered(const std::exception_ptr& failure);
    // The session in a token answer; `now` counts only when the answer has no absolute expiry.
    static AuthSession makeSession(const QByteArray& body, const QDateTime& now);
};
