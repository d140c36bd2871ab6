#include "App.h"

namespace gateway {

void SignInLimiter::prune(std::deque<std::chrono::steady_clock::time_point>& q)
{
    auto now = std::chrono::steady_clock::now();
    while (!q.empty() && now - q.front() > kWindow)
        q.pop_front();
}

bool SignInLimiter::blocked(const std::string& email)
{
    std::lock_guard lock(m_);
    auto it = failures_.find(email);
    if (it == failures_.end())
        return false;
    prune(it->second);
    return int(it->second.size()) >= kMaxFailures;
}

void SignInLimiter::failed(const std::string& email)
{
    std::lock_guard lock(m_);
    auto& q = failures_[email];
    prune(q);
    q.push_back(std::chrono::steady_clock::now());
    if (failures_.size() > 100000) // bounded memory under a flood of made-up addresses
        failures_.clear();
}

void SignInLimiter::succeeded(const std::string& email)
{
    std::lock_guard lock(m_);
    failures_.erase(email);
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
