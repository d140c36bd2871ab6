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
    int retryAfter = 0; // seconds, sent as Retry-After when set
};

HttpError restError(int status, const std::string& code, const std::string& message,
                    const std::string& details = {}, const std::string& hint = {});
// PostgreSQL's error, with the hosted service's status mapping. A failure of the database
// itself (5xx) never carries PostgreSQL's own text.
HttpError fromDbError(const DbError& e, bool anonymous);
// The status of a database failure that is no refusal: 503 while it cannot be reached, else 500.
int internalStatus(const DbError& e);
// The hint of a 503 whose database no longer listens where the gateway looks for it, so that
// the application can say what brings it back (starting the backend again), not "try later".
constexpr const char* kDatabaseUnreachableHint = "telmora.databaseUnreachable";
// A failure of the database itself, logged, as the REST service answers it: its status, its
// SQLSTATE and no PostgreSQL text; kDatabaseUnreachableHint when nothing listens at its socket.
HttpError databaseFailure(const DbError& e);

// Client JSON nests at most this deep; anything deeper is refused before it is parsed, since
// parsing and writing it again recurse once per level.
constexpr int kMaxJsonDepth = 64;
bool nestingWithin(const std::string& text, int maxDepth = kMaxJsonDepth);
// The parsed text, or a discarded value when it is no JSON or nests too deep.
json parseJson(const std::string& text);

// Reads the request's body through the reader, up to the limit the connection was given
// for it; the connection is closed after the answer when the body was refused or broken.
enum class BodyRead { Ok, TooLarge, Broken, Multipart };
BodyRead readBody(const httplib::Request& req, const httplib::ContentReader& reader, std::string& out);
// A route that reads the body with readBody into req.body and then runs the handler; a
// body readBody does not accept is refused in the request's service's format.
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
httplib::Server::HandlerWithContentReader withBody(Handler handler);

void sendJson(httplib::Response& res, int status, const json& body);
void sendRaw(httplib::Response& res, int status, const std::string& body,
             const char* type = "application/json; charset=utf-8");
void sendError(httplib::Response& res, const HttpError& e);

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool validUtf8(const std::string& text);

// At most n characters (code points) of UTF-8 text.
std::string truncateUtf8(const std::string& text, size_t n = 240);

// The publishable key must come in "apikey"; throws HttpError 401 otherwise.
void requireApiKey(const httplib::Request& req, const Settings& settings);
// The bearer credential: a valid access token gives authenticated, the publishable key
// or no bearer at all gives anon; anything else throws HttpError 401. The token's session is
// not checked here (see resolveCaller in App.h).
Caller verifyCaller(const httplib::Request& req, const Settings& settings, const Jwt& jwt);

} // namespace gateway
