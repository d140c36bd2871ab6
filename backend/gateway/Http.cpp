#include "Http.h"

namespace gateway {

std::string truncateUtf8(const std::string& text, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == n)
                return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

static json orNull(const std::string& s) { return s.empty() ? json(nullptr) : json(truncateUtf8(s)); }

HttpError restError(int status, const std::string& code, const std::string& message, const std::string& details,
                    const std::string& hint)
{
    return {status, json{{"code", code}, {"message", truncateUtf8(message)}, {"details", orNull(details)},
                         {"hint", orNull(hint)}}};
}

HttpError fromDbError(const DbError& e, bool anonymous)
{
    const std::string& s = e.sqlstate;
    int status = 400;
    if (s == "23505" || s == "23503")
        status = 409;
    else if (s == "42501")
        status = anonymous ? 401 : 403;
    else if (s == "42P01")
        status = 404;
    else if (s.rfind("08", 0) == 0 || s.rfind("53", 0) == 0 || s.rfind("57", 0) == 0 || s.rfind("58", 0) == 0
             || s.rfind("XX", 0) == 0)
        status = 500;
    // 23514, 22xxx, P0001 and the rest of the database's refusals are 400.
    return restError(status, s, e.what(), e.detail, e.hint);
}

void sendRaw(httplib::Response& res, int status, const std::string& body, const char* type)
{
    res.status = status;
    res.set_content(body, type);
}

void sendJson(httplib::Response& res, int status, const json& body)
{
    sendRaw(res, status, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

void sendError(httplib::Response& res, const HttpError& e) { sendJson(res, e.status, e.body); }

void requireApiKey(const httplib::Request& req, const Settings& settings)
{
    if (!req.has_header("apikey"))
        throw HttpError{401, json{{"message", "No API key found in request"},
                                  {"hint", "No `apikey` request header was found."}}};
    if (!constantTimeEquals(req.get_header_value("apikey"), settings.publishableKey))
        throw HttpError{401, json{{"message", "Invalid API key"},
                                  {"hint", "Double check the provided API key."}}};
}

static std::optional<std::string> bearerOf(const httplib::Request& req)
{
    if (!req.has_header("Authorization"))
        return std::nullopt;
    std::string value = req.get_header_value("Authorization");
    if (value.size() < 7 || strncasecmp(value.c_str(), "Bearer ", 7) != 0)
        throw restError(401, "PGRST301", "Invalid authorization header");
    return value.substr(7);
}

Caller resolveCaller(const httplib::Request& req, const Settings& settings, const Jwt& jwt)
{
    Caller caller;
    auto token = bearerOf(req);
    if (!token || constantTimeEquals(*token, settings.publishableKey)) {
        caller.claims = json{{"role", "anon"}};
        return caller;
    }
    auto claims = jwt.verify(*token);
    if (!claims)
        throw restError(401, "PGRST301", "JWT invalid or expired");
    auto str = [&](const char* k) {
        auto it = claims->find(k);
        return it != claims->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // Only tokens this gateway issues to users pass: role and audience "authenticated".
    if (str("role") != "authenticated" || str("aud") != "authenticated" || str("sub").empty())
        throw restError(401, "PGRST301", "JWT invalid or expired");
    caller.authenticated = true;
    caller.claims = *claims;
    caller.userId = str("sub");
    caller.sessionId = str("session_id");
    return caller;
}

Caller requireUser(const httplib::Request& req, const Settings& settings, const Jwt& jwt)
{
    Caller caller = resolveCaller(req, settings, jwt);
    if (!caller.authenticated)
        throw HttpError{401, json{{"code", 401}, {"error_code", "no_authorization"},
                                  {"msg", "This endpoint requires a valid Bearer token"}}};
    return caller;
}

} // namespace gateway
