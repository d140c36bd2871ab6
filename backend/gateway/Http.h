#pragma once
#include "Database.h"
#include "Settings.h"
#include "Tokens.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace gateway {

using nlohmann::json;

// Who is calling: the claims of a verified access token, or anonymous.
struct Caller {
    bool authenticated = false;
    json claims;            // as set into request.jwt.claims
    std::string userId;     // "sub"
    std::string sessionId;  // "session_id"
    const char* role() const { return authenticated ? "authenticated" : "anon"; }
};

// A refusal that becomes a JSON error reply.
struct HttpError {
    int status;
    json body;
};

HttpError restError(int status, const std::string& code, const std::string& message,
                    const std::string& details = {}, const std::string& hint = {});
// PostgreSQL's error, with the hosted service's status mapping.
HttpError fromDbError(const DbError& e, bool anonymous);

void sendJson(httplib::Response& res, int status, const json& body);
void sendRaw(httplib::Response& res, int status, const std::string& body,
             const char* type = "application/json; charset=utf-8");
void sendError(httplib::Response& res, const HttpError& e);

// At most n characters (code points) of UTF-8 text.
std::string truncateUtf8(const std::string& text, size_t n = 240);

// The publishable key must come in "apikey"; throws HttpError 401 otherwise.
void requireApiKey(const httplib::Request& req, const Settings& settings);
// The bearer credential: a valid access token gives authenticated, the publishable key
// or no bearer at all gives anon; anything else throws HttpError 401.
Caller resolveCaller(const httplib::Request& req, const Settings& settings, const Jwt& jwt);
// Like resolveCaller, but a signed-in user is required.
Caller requireUser(const httplib::Request& req, const Settings& settings, const Jwt& jwt);

} // namespace gateway
