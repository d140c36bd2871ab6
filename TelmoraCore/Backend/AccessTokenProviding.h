#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Where the backend clients get a fresh bearer token for each request. May throw
// (TelmoraError.notAuthenticated while nobody is signed in); the clients pass that on.
class AccessTokenProviding {
public:
    virtual ~AccessTokenProviding() = default;
    virtual QCoro::Task<QString> accessToken() = 0;
};
