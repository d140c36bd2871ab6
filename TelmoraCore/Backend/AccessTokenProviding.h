#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Where the backend clients get a fresh bearer token for each request. May throw
// (TelmoraError.notAuthenticated while nobody is signed in); the clients pass that on.
class AccessTokenProviding {
public:
    virtual ~AccessTokenProviding() = default;
    virtual QCoro::Task<QString> accessToken() = 0;
    // The backend answered 401 to a request sent with `rejected`: its own clock says the token
    // has run out, whatever ours says. A renewed token to send the request again with, or none
    // when this provider cannot renew (the 401 then stands). May throw as accessToken does.
    virtual QCoro::Task<std::optional<QString>> renewedAccessToken(QString rejected)
    {
        Q_UNUSED(rejected);
        co_return std::nullopt;
    }
};
