#pragma once
#include "Catalogue.h"
#include "Database.h"
#include "Http.h"
#include "Settings.h"
#include "Tokens.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace gateway {

// Failed password sign-ins per e-mail address; too many within the window answer 429.
class SignInLimiter {
public:
    bool blocked(const std::string& email);
    void failed(const std::string& email);
    void succeeded(const std::string& email);

    static constexpr int kMaxFailures = 5;
    static constexpr std::chrono::seconds kWindow{300};

private:
    void prune(std::deque<std::chrono::steady_clock::time_point>& q);
    std::mutex m_;
    std::unordered_map<std::string, std::deque<std::chrono::steady_clock::time_point>> failures_;
};

struct App {
    Settings settings;
    Jwt jwt;
    Pool rest;
    Pool admin;
    Catalogue catalogue;
    SignInLimiter limiter;
    std::string publicUrl; // http://127.0.0.1:PORT, for links in e-mails

    App(Settings s, std::string secret)
        : settings(std::move(s)), jwt(std::move(secret)), rest(settings.restConnInfo, 48),
          admin(settings.adminConnInfo, 16) {}
};

// BEGIN … SET LOCAL ROLE … request.jwt.claims for one request, as one simple-protocol command.
std::string beginAs(Connection& c, const Caller& caller, bool readOnly);
// One request's transaction in a single round trip: begin as the caller, run sql, commit.
Result runAs(Connection& c, const Caller& caller, bool readOnly, const std::string& sql,
             const std::vector<Param>& params);

} // namespace gateway
