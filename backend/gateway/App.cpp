/*
 * Decides whether a request goes on, as whom and with how much body, and prepares its database
 * transaction. admitBody picks the service from the path, checks the key and, outside sign-in,
 * resolves the caller through the token and the session cache; the body limit follows from that.
 * Password attempts pass through SignInLimiter, which counts rows in auth.rate_limit_events and
 * sends those over a limit through Turns. Its rows outlive a restart, while the queues and the
 * session cache live in memory, each under its own mutex. beginAs and runAs then open the
 * transaction under the caller's role and claims.
 */
#include "App.h"

#include "Auth.h"
#include "Server.h"
#include "Storage.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace gateway {

// Waiters line up by ticket, and a turn goes to the front ticket once the key is free. If 7 and 8
// wait and 7 gives up, its ticket is taken out from wherever it stands, so 8 is not stuck behind
// it.
std::optional<Turns::Held> Turns::take(const std::string& key, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_);
    Queue& q = queues_[key]; // stays in place while anyone waits in it
    const unsigned long long me = ++tickets_;
    q.waiting.push_back(me);
    // The condition is tested before any waiting and once more at the deadline, so a free turn is
    // granted even when the deadline has already passed.
    if (!cv_.wait_until(lock, deadline, [&] { return !q.busy && q.waiting.front() == me; })) {
        q.waiting.erase(std::find(q.waiting.begin(), q.waiting.end(), me));
        if (!q.busy && q.waiting.empty())
            queues_.erase(key);
        cv_.notify_all();
        return std::nullopt;
    }
    q.waiting.pop_front();
    q.busy = true;
    // The temporary Held is moved into the optional and destroyed while m_ is still locked. Its
    // move constructor has cleared turns_ by then; otherwise the destructor would call release and
    // lock m_ a second time on this thread.
    return Held(*this, key);
}

void Turns::release(const std::string& key)
{
    std::lock_guard lock(m_);
    auto it = queues_.find(key);
    if (it == queues_.end())
        return;
    it->second.busy = false;
    // The queue is dropped only when nobody waits, since each waiter in take holds a reference to
    // it. Dropping it then keeps the map down to the keys in use.
    if (it->second.waiting.empty())
        queues_.erase(it);
    // One condition variable serves all keys, so everyone is woken: waking a single thread could
    // pick a waiter of another key, or one that is not at the front.
    cv_.notify_all();
}

namespace {

// The prefixes keep the two kinds of key apart, as both share one column and one Turns map: an
// e-mail and a client with the same text still count separately.
std::string addressKey(const std::string& email) { return "email:" + email; }
std::string clientKey(const std::string& client) { return "client:" + client; }
std::string seconds(std::chrono::seconds s) { return std::to_string(s.count()); }

// Reads what string_agg returned: "12,13" gives 12 (start 0, end 2), then 13 (start 3, end 5), and
// start 6 ends the loop. An empty text gives no ids.
std::vector<std::string> splitIds(const std::string& text)
{
    std::vector<std::string> ids;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        ids.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return ids;
}

// Writes a PostgreSQL array literal, {12,13} for two ids and {} for none, which matches no row.
// Nothing is quoted, so it suits only ids that came from the database.
std::string idArray(const std::vector<std::string>& ids)
{
    std::string out = "{";
    for (size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + ids[i];
    return out + "}";
}

} // namespace

// Needs at least one key, as the values list would otherwise be empty. The kind is $1 for each row
// and the keys follow: two keys give ($1, $2), ($1, $3).
std::vector<std::string> SignInLimiter::record(Connection& c, const char* kind, const std::vector<std::string>& keys)
{
    std::vector<Param> params{std::string(kind)};
    std::string values;
    for (const auto& key : keys) {
        params.push_back(key);
        values += (values.empty() ? "($1, $" : ", ($1, $") + std::to_string(params.size()) + ")";
    }
    Result r = c.query("insert into auth.rate_limit_events (kind, key) values " + values + " returning id", params);
    std::vector<std::string> ids;
    for (int i = 0; i < r.rows(); ++i)
        ids.push_back(r.get(i, 0));
    // Each thousandth call clears old rows. A day is far longer than the windows counted (300 and
    // 600 seconds), so no count changes by it.
    if (++recorded_ % 1000 == 0)
        c.query("delete from auth.rate_limit_events where created_at < now() - interval '1 day'");
    return ids;
}

void SignInLimiter::remove(const std::vector<std::string>& events)
{
    if (events.empty())
        return;
    auto conn = admin_.take();
    conn->query("delete from auth.rate_limit_events where id = any($1::bigint[])", {idArray(events)});
}

std::optional<SignInLimiter::Attempt> SignInLimiter::begin(const std::string& email, const std::string& client)
{
    const std::string address = addressKey(email), from = clientKey(client);
    Attempt attempt;
    bool addressOver = false, clientOver = false;
    {
        auto conn = admin_.take();
        // The lock is taken after the connection, so nobody waits for the pool while holding it.
        // Without it, two statements on two connections could both see four failures and both be
        // admitted as the fifth.
        std::lock_guard lock(counting_);
        // Counted and, within both limits, recorded in one statement.
        Result r = conn->query(
            "with seen as (select count(*) filter (where key = $1) as address, count(*) filter (where key = $2) as client "
            "  from auth.rate_limit_events where kind = 'password' and key in ($1, $2) "
            "  and created_at > now() - make_interval(secs => $3::int)), "
            "counted as (insert into auth.rate_limit_events (kind, key) "
            "  select 'password', k from seen, unnest(array[$1, $2]) k "
            "  where seen.address < $4::int and seen.client < $5::int returning id) "
            "select seen.address >= $4::int, seen.client >= $5::int, (select string_agg(id::text, ',') from counted) "
            "from seen",
            {address, from, seconds(kFailureWindow), std::to_string(kAddressFailures), std::to_string(kClientFailures)});
        // With 4 failures for the address and 10 for the client, both rows are inserted and their
        // ids come back. The next attempt sees 5, which is not below kAddressFailures, so neither
        // row is inserted and it goes on to the turns.
        addressOver = r.get(0, 0) == "t";
        clientOver = r.get(0, 1) == "t";
        if (!addressOver && !clientOver) {
            attempt.events_ = splitIds(r.get(0, 2));
            return attempt;
        }
    }
    // The connection and the counting lock are given back by here. Kept through the waits below,
    // they would hold up all other sign-ins and use up the admin pool.
    attempt.limited_ = true;
    // One deadline covers both turns, so waiting for them takes at most kTurnWait together, not
    // twice that.
    const auto deadline = std::chrono::steady_clock::now() + kTurnWait;
    // Always the client's turn before the address's, so that no two attempts wait on each other.
    if (clientOver) {
        auto turn = turns_.take(from, deadline);
        if (!turn)
            return std::nullopt;
        attempt.clientTurn_.emplace(std::move(*turn));
    }
    if (addressOver) {
        auto turn = turns_.take(address, deadline);
        // Returning here destroys the attempt, which gives back a client turn already held.
        // Nothing has been recorded yet.
        if (!turn)
            return std::nullopt;
        attempt.addressTurn_.emplace(std::move(*turn));
    }
    // Slept with the turns held, so that attempts on one key are spaced by the delay instead of
    // all sleeping side by side. The turns stay in the returned Attempt and end with it, so the
    // caller must keep it until the password is checked.
    std::this_thread::sleep_for(kLockedDelay);
    auto conn = admin_.take();
    attempt.events_ = record(*conn, "password", {address, from});
    return attempt;
}

// Clears the address's password rows from whichever client they came, but under the client's key
// only this attempt's own row. Three earlier failures from that client therefore still count
// against the client.
void SignInLimiter::succeeded(const std::string& email, const Attempt& attempt)
{
    auto conn = admin_.take();
    conn->query("delete from auth.rate_limit_events where (kind = 'password' and key = $1) or id = any($2::bigint[])",
                {addressKey(email), idArray(attempt.events_)});
}

void SignInLimiter::forget(const Attempt& attempt) { remove(attempt.events_); }

SignInLimiter::LinkCount SignInLimiter::allowLink(const std::string& email, const std::string& client)
{
    auto conn = admin_.take();
    std::lock_guard lock(counting_);
    // A refused request is not recorded, so that refusals cannot keep an address's links blocked.
    Result r = conn->query(
        "with seen as (select count(*) filter (where key = $1 and created_at > now() - make_interval(secs => $3::int)) "
        "  as address, count(*) filter (where key = $2) as client, max(created_at) filter (where key = $1) as last "
        "  from auth.rate_limit_events where kind = 'link' and key in ($1, $2) "
        "  and created_at > now() - make_interval(secs => $4::int)), "
        "counted as (insert into auth.rate_limit_events (kind, key) "
        "  select 'link', k from seen, unnest(array[$1, $2]) k "
        "  where seen.address = 0 and seen.client < $5::int returning id) "
        "select (select count(*) from counted), case when seen.address > 0 then greatest(1, "
        "  ceil(extract(epoch from seen.last + make_interval(secs => $3::int) - now())))::int else 0 end "
        "from seen",
        {addressKey(email), clientKey(client), seconds(kLinkInterval), seconds(kLinkWindow),
         std::to_string(kClientLinks)});
    // The first column counts the rows inserted, 2 or 0. For an address whose last link was 14.3
    // seconds ago, the second is ceil(60 - 14.3) = 46; when only the client is over its limit, it
    // is 0.
    return LinkCount{r.get(0, 0) != "0", std::stoi(r.get(0, 1))};
}

bool SessionCache::live(const std::string& sessionId, const std::string& userId)
{
    if (sessionId.empty())
        return false;
    // Taken before the query, so a slow answer is trusted for a shorter time, never longer than
    // kTrusted from when it was asked for.
    auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_);
        auto it = entries_.find(sessionId);
        // An ended session never comes back.
        if (it != entries_.end() && (!it->second.live || now - it->second.checked < kTrusted))
            return it->second.live && it->second.userId == userId;
    }
    bool live = false;
    {
        // The query runs without m_, so a slow database does not block requests whose sessions are
        // cached.
        auto conn = admin_.take();
        try {
            live = conn->query("select 1 from auth.sessions where id = $1::uuid and user_id = $2::uuid",
                               {sessionId, userId}).rows() > 0;
        } catch (const DbError& e) {
            if (e.sqlstate != "22P02") // not a uuid: no session
                throw;
        }
    }
    std::lock_guard lock(m_);
    if (entries_.size() >= 100000) // bounded memory; entries are only a cache
        entries_.clear();
    entries_[sessionId] = Entry{live, userId, now};
    return live;
}

// Marks the entry dead instead of erasing it: live() answers false from a dead entry whatever its
// age, where an erased one would send it back to the database.
void SessionCache::ended(const std::string& sessionId)
{
    std::lock_guard lock(m_);
    entries_[sessionId] = Entry{false, {}, std::chrono::steady_clock::now()};
}

// Reaches only sessions in the cache. One that is not cached is decided by the query in live().
void SessionCache::endedForUser(const std::string& userId, const std::string& keep)
{
    std::lock_guard lock(m_);
    for (auto& [id, e] : entries_)
        if (e.userId == userId && id != keep)
            e.live = false;
}

// Anonymous callers have no session and skip the lookup.
Caller resolveCaller(const httplib::Request& req, App& app)
{
    Caller caller = verifyCaller(req, app.settings, app.jwt);
    if (caller.authenticated && !app.sessions.live(caller.sessionId, caller.userId))
        throw restError(401, "PGRST301", "JWT invalid or expired", "the session of this token has ended");
    return caller;
}

namespace {

enum class Service { Rest, Auth, Storage, Other };

// The closing slash is part of each prefix: "/rest/v1" alone is Other, and admitBody sets no limit
// for it.
Service serviceOf(const std::string& path)
{
    if (path.rfind("/rest/v1/", 0) == 0) return Service::Rest;
    if (path.rfind("/auth/v1/", 0) == 0) return Service::Auth;
    if (path.rfind("/storage/v1/", 0) == 0) return Service::Storage;
    return Service::Other;
}

bool isUpload(const httplib::Request& req)
{
    return req.method == "POST" && req.path.rfind("/storage/v1/object/", 0) == 0
           && req.path.rfind("/storage/v1/object/sign/", 0) != 0;
}

// The code passed in is used for Auth alone; REST and Storage derive theirs from the status.
HttpError refusal(Service service, int status, const std::string& code, const std::string& message)
{
    if (service == Service::Auth)
        return authError(status, code, message);
    if (service == Service::Storage)
        return storageError(status, status == 413 ? "Payload too large" : "InvalidRequest", message);
    return restError(status, status == 413 ? "PGRST413" : "PGRST102", message);
}

} // namespace

std::optional<HttpError> admitBody(App& app, const httplib::Request& req)
{
    ConnectionState* c = currentConnection();
    bool chunked = req.has_header("Transfer-Encoding");
    std::string length = req.get_header_value("Content-Length");
    if (!chunked && (length.empty() || length == "0"))
        return std::nullopt;
    // Set before any refusal, so the connection knows of the body even when the request is turned
    // away.
    if (c) c->bodyExpected = true;
    Service service = serviceOf(req.path);
    if (service == Service::Other)
        return std::nullopt; // no route takes a body: the connection reads none of it
    // Starts at the smallest limit and is raised only for a resolved, signed-in caller. A 1 MiB
    // REST body thus passes for a user (8 MiB) and gets 413 for an anonymous caller (65536 bytes).
    size_t limit = kSmallBodyLimit;
    try {
        requireApiKey(req, app.settings);
        if (service != Service::Auth) {
            Caller caller = resolveCaller(req, app);
            if (isUpload(req)) {
                if (!caller.authenticated)
                    return storageError(401, "Unauthorized", "A signed-in user is required");
                limit = kUploadLimit;
            } else if (service == Service::Rest && caller.authenticated) {
                limit = kJsonBodyLimit;
            }
        }
    } catch (const HttpError& e) {
        return e;
    }
    if (!chunked) {
        char* end = nullptr;
        unsigned long long n = std::strtoull(length.c_str(), &end, 10);
        // strtoull accepts a sign and would turn "-1" into the largest value, so signs are refused
        // first; *end catches trailing text such as "12a". A number too large for the type becomes
        // the maximum and falls to the limit check below.
        if (!end || *end || length[0] == '-' || length[0] == '+')
            return refusal(service, 400, service == Service::Auth ? "validation_failed" : "InvalidRequest",
                           "Content-Length is not a number");
        if (n > limit)
            return refusal(service, 413, "request_too_large",
                           "The request body is larger than " + std::to_string(limit) + " bytes");
    }
    if (c) {
        c->contentLimit = limit;
        // For the 65536 byte limit this allows 65536 + 8192 + 16384 = 90112 raw bytes, while
        // contentLimit stays at 65536.
        c->bodyLimit = limit + limit / 8 + 16384; // chunk framing on top of the content
    }
    return std::nullopt;
}

HttpError bodyRefusal(const httplib::Request& req, BodyRead outcome)
{
    Service service = serviceOf(req.path);
    // Names the content limit, not the larger raw allowance, so the client is told the same number
    // as in admitBody.
    size_t limit = currentConnection() ? currentConnection()->contentLimit : 0;
    switch (outcome) {
    case BodyRead::TooLarge:
        return refusal(service, 413, "request_too_large",
                       "The request body is larger than " + std::to_string(limit) + " bytes");
    case BodyRead::Multipart:
        return refusal(service, 400, service == Service::Auth ? "validation_failed" : "PGRST102",
                       "A multipart body is not accepted here");
    default:
        return refusal(service, 400, service == Service::Auth ? "validation_failed" : "PGRST102",
                       "The request body could not be read");
    }
}

HttpError busyRefusal(const httplib::Request& req)
{
    HttpError e = [&] {
        switch (serviceOf(req.path)) {
        case Service::Auth:
            return authError(503, "service_unavailable", "The service is busy. Try again shortly.");
        case Service::Storage:
            return storageError(503, "ServiceUnavailable", "The service is busy. Try again shortly.");
        default:
            return restError(503, "PGRST003", "Timed out waiting for a database connection",
                             "this user's requests already hold their share of the connections, or all are in use");
        }
    }();
    e.retryAfter = 2;
    return e;
}

Pool::Lease restConnection(App& app, const Caller& caller)
{
    // The "user:" prefix keeps a user's share apart from the one that anonymous callers have in
    // common.
    return app.rest.take(caller.authenticated ? "user:" + caller.userId : std::string("anon"));
}

// The returned text holds several commands and takes no parameters, so the claims must go through
// literal(): a quote in a name would otherwise end the string. Role and claims are local to the
// transaction and lapse when it ends, so the next user of the pooled connection does not inherit
// them. The caller has to end the transaction.
std::string beginAs(Connection& c, const Caller& caller, bool readOnly)
{
    std::string sql = readOnly ? "BEGIN READ ONLY; " : "BEGIN; ";
    sql += caller.authenticated ? "SET LOCAL ROLE authenticated; " : "SET LOCAL ROLE anon; ";
    sql += "SELECT set_config('request.jwt.claims', " + c.literal(caller.claims.dump()) + ", true)";
    return sql;
}

Result runAs(Connection& c, const Caller& caller, bool readOnly, const std::string& sql,
             const std::vector<Param>& params)
{
    // The role comes from two fixed names, not from the token's text. Counted from 0, the closing
    // 3 is the place of sql in the list, so a step added before it must move that number too.
    return c.pipeline({{readOnly ? "BEGIN READ ONLY" : "BEGIN", {}},
                       {caller.authenticated ? "SET LOCAL ROLE authenticated" : "SET LOCAL ROLE anon", {}},
                       {"SELECT set_config('request.jwt.claims', $1, true)", {caller.claims.dump()}},
                       {sql, params},
                       {"COMMIT", {}}},
                      3);
}

} // namespace gateway
