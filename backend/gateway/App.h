#pragma once
#include "Catalogue.h"
#include "Database.h"
#include "Http.h"
#include "Settings.h"
#include "Tokens.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace gateway {

// Failed password sign-ins and e-mailed link requests, counted per address and per client
// address in the database, so that a restart keeps them. Addresses come normalised.
class SignInLimiter {
public:
    explicit SignInLimiter(Pool& admin) : admin_(admin) {}
    // Too many failures from this client: it is refused outright.
    bool clientBlocked(const std::string& client);
    // Too many failures for this address: attempts wait kLockedDelay first, and a wrong
    // password is then answered 429.
    bool addressLocked(const std::string& email);
    void failed(const std::string& email, const std::string& client);
    void succeeded(const std::string& email);
    // Counts a link request; false when the address or the client asked too often.
    bool allowLink(const std::string& email, const std::string& client);

    static constexpr int kAddressFailures = 5;
    static constexpr int kClientFailures = 50;
    static constexpr std::chrono::seconds kFailureWindow{300};
    static constexpr std::chrono::milliseconds kLockedDelay{2000};
    static constexpr int kAddressLinks = 5;
    static constexpr int kClientLinks = 60;
    static constexpr std::chrono::seconds kLinkWindow{600};

private:
    int count(const char* kind, const std::string& key, std::chrono::seconds window);
    void record(const char* kind, const std::vector<std::string>& keys);
    Pool& admin_;
    std::atomic<unsigned> recorded_{0};
};

// Whether an access token's session still exists. A live answer is trusted for a moment;
// sessions the gateway ends itself are forgotten at once, so their tokens stop at once.
class SessionCache {
public:
    explicit SessionCache(Pool& admin) : admin_(admin) {}
    bool live(const std::string& sessionId, const std::string& userId);
    void ended(const std::string& sessionId);
    // Every session of the user but `keep`.
    void endedForUser(const std::string& userId, const std::string& keep = {});

    static constexpr std::chrono::milliseconds kTrusted{2000};

private:
    struct Entry {
        bool live = false;
        std::string userId;
        std::chrono::steady_clock::time_point checked;
    };
    Pool& admin_;
    std::mutex m_;
    std::unordered_map<std::string, Entry> entries_;
};

struct App {
    Settings settings;
    Jwt jwt;
    Pool rest;
    Pool admin;
    Catalogue catalogue;
    SignInLimiter limiter{admin};
    SessionCache sessions{admin};
    std::string publicUrl; // http://127.0.0.1:PORT, for links in e-mails

    App(Settings s, std::string secret)
        : settings(std::move(s)), jwt(std::move(secret)), rest(settings.restConnInfo, 48),
          admin(settings.adminConnInfo, 16) {}
};

// The caller of a request (see verifyCaller); a user's token also needs its session to be
// live, else HttpError 401.
Caller resolveCaller(const httplib::Request& req, App& app);

// The largest bodies taken: a signed-in user's upload, a signed-in user's REST body, and
// everything else (sign-in, anonymous callers, storage requests other than uploads).
constexpr size_t kUploadLimit = 64u << 20;
constexpr size_t kJsonBodyLimit = 8u << 20;
constexpr size_t kSmallBodyLimit = 64u << 10;

// Runs before a request's body is read: a body is only taken with a valid key (and, for
// uploads, a signed-in user) and within its route's limit, which the connection then
// enforces on the bytes read. Answers the refusal, if any.
std::optional<HttpError> admitBody(App& app, const httplib::Request& req);
// The refusal of a body that readBody did not accept, in the format of the request's service.
HttpError bodyRefusal(const httplib::Request& req, BodyRead outcome);

// BEGIN … SET LOCAL ROLE … request.jwt.claims for one request, as one simple-protocol command.
std::string beginAs(Connection& c, const Caller& caller, bool readOnly);
// One request's transaction in a single round trip: begin as the caller, run sql, commit.
Result runAs(Connection& c, const Caller& caller, bool readOnly, const std::string& sql,
             const std::vector<Param>& params);

} // namespace gateway
