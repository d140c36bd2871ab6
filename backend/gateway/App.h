#pragma once
#include "Catalogue.h"
#include "Database.h"
#include "Http.h"
#include "Settings.h"
#include "Tokens.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gateway {

// One holder per key at a time, the others waiting in order of arrival, each for a bounded time.
class Turns {
public:
    class Held {
    public:
        Held(Turns& turns, std::string key) : turns_(&turns), key_(std::move(key)) {}
        Held(Held&& o) noexcept : turns_(std::exchange(o.turns_, nullptr)), key_(std::move(o.key_)) {}
        Held& operator=(Held&&) = delete;
        ~Held() { if (turns_) turns_->release(key_); }
    private:
        Turns* turns_;
        std::string key_;
    };
    // Nothing when the key's turn did not come before the deadline.
    std::optional<Held> take(const std::string& key, std::chrono::steady_clock::time_point deadline);

private:
    struct Queue {
        bool busy = false;
        std::deque<unsigned long long> waiting;
    };
    void release(const std::string& key);
    std::mutex m_;
    std::condition_variable cv_;
    std::unordered_map<std::string, Queue> queues_;
    unsigned long long tickets_ = 0;
};

// Failed password sign-ins and e-mailed link requests, counted per address and per client
// address in the database, so that a restart keeps them. Addresses come normalised. Each
// count and the attempt it admits are one step, so that requests at the same moment cannot
// all pass one count.
class SignInLimiter {
public:
    explicit SignInLimiter(Pool& admin) : admin_(admin) {}

    // A password attempt, counted as a failure until it succeeds. Within the limits it is
    // checked at once. Past kAddressFailures for its address or kClientFailures for its client,
    // it is checked in the turn of that address (and client), one attempt at a time, after
    // kLockedDelay; failures for other addresses thus delay an owner's right password but never
    // refuse it.
    class Attempt {
    public:
        bool limited() const { return limited_; }
    private:
        friend class SignInLimiter;
        bool limited_ = false;
        std::vector<std::string> events_;
        std::optional<Turns::Held> clientTurn_, addressTurn_;
    };
    // Nothing when no turn came within kTurnWait: the attempt is refused unchecked and uncounted.
    std::optional<Attempt> begin(const std::string& email, const std::string& client);
    // The right password: the attempt no longer counts, and the address's failures are forgotten.
    void succeeded(const std::string& email, const Attempt& attempt);
    // The right password of an address that cannot sign in yet: only the attempt is forgotten.
    void forget(const Attempt& attempt);

    // Counts a link request unless it is refused: an address gets one link per kLinkInterval,
    // a client kClientLinks per kLinkWindow. An address refused within its interval learns how
    // many seconds of it are left.
    struct LinkCount {
        bool allowed = false;
        int addressWaitSeconds = 0; // above 0 only when the address had a link within kLinkInterval
    };
    LinkCount allowLink(const std::string& email, const std::string& client);

    static constexpr int kAddressFailures = 5;
    static constexpr int kClientFailures = 50;
    static constexpr std::chrono::seconds kFailureWindow{300};
    static constexpr std::chrono::milliseconds kLockedDelay{2000};
    static constexpr std::chrono::seconds kTurnWait{10};
    static constexpr std::chrono::seconds kLinkInterval{60};
    static constexpr int kClientLinks = 60;
    static constexpr std::chrono::seconds kLinkWindow{600};

private:
    std::vector<std::string> record(Connection& c, const char* kind, const std::vector<std::string>& keys);
    void remove(const std::vector<std::string>& events);
    Pool& admin_;
    std::mutex counting_; // one count-and-record at a time
    Turns turns_;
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
    std::string publicUrl; // https://127.0.0.1:PORT, for links in e-mails

    // A user holds at most a quarter of the REST connections; the gateway's own work on the
    // admin pool has no share. A request waits a bounded time for a connection, then answers 503.
    App(Settings s, std::string secret)
        : settings(std::move(s)), jwt(std::move(secret)),
          rest(settings.restConnInfo, 48, 12, std::chrono::seconds(5)),
          admin(settings.adminConnInfo, 16, 16, std::chrono::seconds(10)) {}
};

// A REST connection in the caller's turn: each user has a share of the pool, anonymous
// callers one between them.
Pool::Lease restConnection(App& app, const Caller& caller);
// The answer to a request that got no connection in time (PoolBusy), in its service's format.
HttpError busyRefusal(const httplib::Request& req);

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
