/*
 * Turns untrusted request data and database failures into values and replies the gateway's
 * handlers can use. Text helpers count, check and cut UTF-8, and the error builders put refusals
 * and PostgreSQL errors into one JSON shape with code, message, details and hint. Bodies pass
 * through a size-limited read before a handler runs, and client JSON has its nesting measured
 * before it is parsed. Credential checks and refused bodies leave by throwing, so a handler
 * wrapped here runs only with a complete body. Reading a body also records on the current
 * connection whether it must close after the answer.
 */
#include "Http.h"

#include "App.h"
#include "Server.h"

#include "common/Text.h"

#include <cstdio>

namespace gateway {

std::string truncateUtf8(const std::string& text, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only lead bytes are counted and the
        // cut falls just before one. With n = 2, "aéb" (61 C3 A9 62) is cut at index 3 and keeps
        // both bytes of é.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == n)
                return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

bool validUtf8(const std::string& text)
{
    size_t i = 0, n = text.size();
    auto cont = [&](size_t k) { return k < n && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80; };
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong two-byte forms, and F5 upward would pass U+10FFFF,
        // so they get length 0 like a stray continuation byte.
        size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len == 0)
            return false;
        for (size_t k = 1; k < len; ++k)
            if (!cont(i + k))
                return false;
        // Reading i + 1 stays in range: len is at least 2 here and the loop above has found that
        // byte present.
        unsigned char d = static_cast<unsigned char>(text[i + 1]);
        // The lead byte alone does not settle these four cases. ED A0 80, for instance, has valid
        // continuation bytes but would encode the surrogate U+D800; E0 and F0 with a low second
        // byte are overlong, and F4 90 is past U+10FFFF.
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
            return false;
        i += len;
    }
    return true;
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
        status = internalStatus(e);
    // Classes 08, 53, 57, 58 and XX end here, so PostgreSQL's message, detail and hint go no
    // further than the log; only refusals below 500 pass them on to the client.
    if (status >= 500)
        return databaseFailure(e);
    // 23514, 22xxx, P0001 and the rest of the database's refusals are 400.
    return restError(status, s, e.what(), e.detail, e.hint);
}

int internalStatus(const DbError& e) { return e.sqlstate.rfind("08", 0) == 0 ? 503 : 500; }

HttpError databaseFailure(const DbError& e)
{
    std::fprintf(stderr, "database failure: %s %s\n", common::visible(e.sqlstate).c_str(), common::visible(e.what()).c_str());
    if (e.unreachable)
        return restError(503, e.sqlstate, "The database cannot be reached: nothing listens at its socket", {},
                         kDatabaseUnreachableHint);
    return restError(internalStatus(e), e.sqlstate, e.sqlstate == "57014" ? "The statement took too long and was cancelled"
                                                                          : "The database could not complete the request");
}

bool nestingWithin(const std::string& text, int maxDepth)
{
    // A flat scan without recursion, so deep input costs no stack. Bracket kinds are not matched;
    // malformed text is left to the parser. With maxDepth 2, "[[[" fails at the third bracket.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // Skips the escaped character, so an escaped quote does not end the string and
            // brackets after it are still not counted.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

json parseJson(const std::string& text)
{
    // Gives the same discarded value as a failed parse with exceptions off, so callers need a
    // single test for both.
    if (!nestingWithin(text))
        return json(json::value_t::discarded);
    return json::parse(text, nullptr, false);
}

BodyRead readBody(const httplib::Request& req, const httplib::ContentReader& reader, std::string& out)
{
    ConnectionState* c = currentConnection();
    // Without a connection record the limit is 0, and any non-empty body is too large.
    const size_t limit = c ? c->contentLimit : 0;
    if (req.is_multipart_form_data()) {
        if (c) c->closeAfter = true;
        return BodyRead::Multipart;
    }
    bool over = false;
    bool ok = reader([&](const char* data, size_t n) {
        // Tested before appending, so a chunk that would cross the limit is never stored.
        if (out.size() + n > limit) {
            over = true;
            return false;
        }
        out.append(data, n);
        return true;
    });
    // Must come before the test of ok: stopping the reader from the callback makes it fail as
    // well, and an oversized body would then be reported as broken.
    if (over || (c && c->overLimit)) {
        if (c) c->closeAfter = true;
        return BodyRead::TooLarge;
    }
    if (!ok) {
        if (c) c->closeAfter = true;
        return BodyRead::Broken;
    }
    if (c) c->bodyDone = true;
    return BodyRead::Ok;
}

httplib::Server::HandlerWithContentReader withBody(Handler handler)
{
    return [handler](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        std::string body;
        BodyRead outcome = readBody(req, reader, body);
        if (outcome != BodyRead::Ok)
            throw bodyRefusal(req, outcome);
        // The request object is the server's own, not const; only its handlers see it.
        const_cast<httplib::Request&>(req).body = std::move(body);
        handler(req, res);
    };
}

void sendRaw(httplib::Response& res, int status, const std::string& body, const char* type)
{
    res.status = status;
    res.set_content(body, type);
}

void sendJson(httplib::Response& res, int status, const json& body)
{
    // The replace handler writes U+FFFD for invalid UTF-8, where the default would throw while the
    // reply is being built.
    sendRaw(res, status, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

void sendError(httplib::Response& res, const HttpError& e)
{
    if (e.retryAfter > 0)
        res.set_header("Retry-After", std::to_string(e.retryAfter));
    sendJson(res, e.status, e.body);
}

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
    // The scheme matches in any letter case. A header with another scheme is refused rather than
    // treated as anonymous.
    if (value.size() < 7 || strncasecmp(value.c_str(), "Bearer ", 7) != 0)
        throw restError(401, "PGRST301", "Invalid authorization header");
    return value.substr(7);
}

Caller verifyCaller(const httplib::Request& req, const Settings& settings, const Jwt& jwt)
{
    Caller caller;
    auto token = bearerOf(req);
    // Compared before verification because the publishable key is accepted as a bearer too and
    // means an anonymous caller, not a failed token.
    if (!token || constantTimeEquals(*token, settings.publishableKey)) {
        caller.claims = json{{"role", "anon"}};
        return caller;
    }
    auto claims = jwt.verify(*token);
    if (!claims)
        throw restError(401, "PGRST301", "JWT invalid or expired");
    // A missing claim and one that is not a string both read as empty, so an "aud" given as an
    // array is refused below. An absent session_id does not refuse the token; it leaves sessionId
    // empty.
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

} // namespace gateway
