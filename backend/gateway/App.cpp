#include "App.h"

#include "Auth.h"
#include "Server.h"
#include "Storage.h"

#include <cstdlib>

namespace gateway {

int SignInLimiter::count(const char* kind, const std::string& key, std::chrono::seconds window)
{
    auto conn = admin_.take();
    return std::stoi(conn->query("select count(*) from auth.rate_limit_events where kind = $1 and key = $2 "
                                 "and created_at > now() - make_interval(secs => $3::int)",
                                 {std::string(kind), key, std::to_string(window.count())})
                         .get(0, 0));
}

void SignInLimiter::record(const char* kind, const std::vector<std::string>& keys)
{
    auto conn = admin_.take();
    for (const auto& key : keys)
        conn->query("insert into auth.rate_limit_events (kind, key) values ($1, $2)", {std::string(kind), key});
    if (++recorded_ % 1000 == 0)
        conn->query("delete from auth.rate_limit_events where created_at < now() - interval '1 day'");
}

static std::string addressKey(const std::string& email) { return "email:" + email; }
static std::string clientKey(const std::string& client) { return "client:" + client; }

bool SignInLimiter::clientBlocked(const std::string& client)
{
    return count("password", clientKey(client), kFailureWindow) >= kClientFailures;
}

bool SignInLimiter::addressLocked(const std::string& email)
{
    return count("password", addressKey(email), kFailureWindow) >= kAddressFailures;
}

void SignInLimiter::failed(const std::string& email, const std::string& client)
{
    record("password", {addressKey(email), clientKey(client)});
}

void SignInLimiter::succeeded(const std::string& email)
{
    auto conn = admin_.take();
    conn->query("delete from auth.rate_limit_events where kind = 'password' and key = $1", {addressKey(email)});
}

bool SignInLimiter::allowLink(const std::string& email, const std::string& client)
{
    // Counted first, so that requests at the same moment cannot all pass one count.
    record("link", {addressKey(email), clientKey(client)});
    return count("link", addressKey(email), kLinkWindow) <= kAddressLinks
           && count("link", clientKey(client), kLinkWindow) <= kClientLinks;
}

bool SessionCache::live(const std::string& sessionId, const std::string& userId)
{
    if (sessionId.empty())
        return false;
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

void SessionCache::ended(const std::string& sessionId)
{
    std::lock_guard lock(m_);
    entries_[sessionId] = Entry{false, {}, std::chrono::steady_clock::now()};
}

void SessionCache::endedForUser(const std::string& userId, const std::string& keep)
{
    std::lock_guard lock(m_);
    for (auto& [id, e] : entries_)
        if (e.userId == userId && id != keep)
            e.live = false;
}

Caller resolveCaller(const httplib::Request& req, App& app)
{
    Caller caller = verifyCaller(req, app.settings, app.jwt);
    if (caller.authenticated && !app.sessions.live(caller.sessionId, caller.userId))
        throw restError(401, "PGRST301", "JWT invalid or expired", "the session of this token has ended");
    return caller;
}

namespace {

enum class Service { Rest, Auth, Storage, Other };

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
    if (c) c->bodyExpected = true;
    Service service = serviceOf(req.path);
    if (service == Service::Other)
        return std::nullopt; // no route takes a body: the connection reads none of it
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
        if (!end || *end || length[0] == '-' || length[0] == '+')
            return refusal(service, 400, service == Service::Auth ? "validation_failed" : "InvalidRequest",
                           "Content-Length is not a number");
        if (n > limit)
            return refusal(service, 413, "request_too_large",
                           "The request body is larger than " + std::to_string(limit) + " bytes");
    }
    if (c) {
        c->contentLimit = limit;
        c->bodyLimit = limit + limit / 8 + 16384; // chunk framing on top of the content
    }
    return std::nullopt;
}

HttpError bodyRefusal(const httplib::Request& req, BodyRead outcome)
{
    Service service = serviceOf(req.path);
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
    return c.pipeline({{readOnly ? "BEGIN READ ONLY" : "BEGIN", {}},
                       {caller.authenticated ? "SET LOCAL ROLE authenticated" : "SET LOCAL ROLE anon", {}},
                       {"SELECT set_config('request.jwt.claims', $1, true)", {caller.claims.dump()}},
                       {sql, params},
                       {"COMMIT", {}}},
                      3);
}

} // namespace gateway
