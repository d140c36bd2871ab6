/*
 * Serves the /auth/v1 endpoints over the Postgres auth schema: it signs users in, rotates refresh
 * tokens, writes sign-in e-mails and ends sessions. An e-mailed link runs in three steps:
 * emailLink stores a flow with the client's challenge and a hashed token, verify swaps that token
 * for a short-lived code on the redirect, and pkceGrant swaps code and verifier for a session.
 * Password and PKCE sign-ins both end in newSession, and sessionReply builds the token reply for
 * them and for refreshes. prepareAuth fills decoyHash and has to run before password sign-ins are
 * served.
 */
#include "Auth.h"

#include "Server.h"

#include "common/Files.h"
#include "common/Password.h"
#include "common/Text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>

namespace gateway {

namespace {

constexpr int kAccessTokenSeconds = 3600;
// Seconds after its rotation during which a used refresh token still gets the same successor back,
// provided that successor has not been used itself.
constexpr int kReuseWindowSeconds = 10;
constexpr int kLinkLifetimeSeconds = 3600;
// Counted from auth_code_issued_at, which verify sets when the link is opened, so the code's time
// does not depend on how long the mail lay unread.
constexpr int kAuthCodeLifetimeSeconds = 300;

// A sign-in link request answers no sooner than this, whether or not the address is known.
constexpr std::chrono::milliseconds kLinkAnswerTime{150};

// Plain global without a lock: prepareAuth writes it and passwordGrant reads it from request
// handlers.
std::string decoyHash; // bcrypt hash compared against when the address is unknown

std::string lower(std::string s)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char holding a UTF-8 byte can have.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

json bodyObject(const httplib::Request& req)
{
    // An empty body counts as {}, so a missing field is then reported by the endpoint itself;
    // malformed JSON, arrays and bare values are refused here.
    json body = req.body.empty() ? json::object() : parseJson(req.body);
    if (body.is_discarded() || !body.is_object())
        throw authError(400, "validation_failed", "The request body must be a JSON object");
    return body;
}

// Returns an empty string both for a missing key and for a value that is not a string, so callers
// test only for empty.
std::string stringField(const json& body, const char* key)
{
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

using common::normalEmail;

// Accepts only RFC 3986 unreserved characters with a length from min to max inclusive. PKCE
// verifiers and challenges use 43 to 128; a SHA-256 challenge is 32 bytes, which base64url without
// padding turns into exactly 43 characters.
bool unreserved(const std::string& s, size_t min, size_t max)
{
    if (s.size() < min || s.size() > max) return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    });
}

bool allowedRedirect(const App& app, const std::string& url)
{
    if (url.empty() || url.size() > 2048) return false;
    // Control characters, spaces and DEL are refused because the URL ends up in a Location header,
    // where a CR or LF would break the header apart.
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x21 || c == 0x7f; })) return false;
    // rfind with position 0 can match only at the very start, so this is a case-sensitive "starts
    // with" test against each configured prefix. With no prefixes configured, no redirect is
    // allowed.
    return std::any_of(app.settings.redirectPrefixes.begin(), app.settings.redirectPrefixes.end(),
                       [&](const std::string& p) { return url.rfind(p, 0) == 0; });
}

std::string withQuery(const std::string& url, const std::string& items)
{
    auto hash = url.find('#');
    std::string base = url.substr(0, hash);
    std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
    return base + (base.find('?') == std::string::npos ? "?" : "&") + items + fragment;
}

// Select-list fragment that needs auth.users under the alias u. It is cast to text so that
// sessionReply can parse it and the user endpoint can send it on as it is.
const char* kUserJson = R"SQL(
    json_build_object('id', u.id, 'aud', u.aud, 'role', u.role, 'email', u.email,
      'email_confirmed_at', u.email_confirmed_at, 'confirmed_at', u.email_confirmed_at,
      'last_sign_in_at', u.last_sign_in_at, 'app_metadata', u.raw_app_meta_data,
      'user_metadata', u.raw_user_meta_data, 'created_at', u.created_at, 'updated_at', u.updated_at)::text)SQL";

// A rotated refresh token's successor is derived from it, so that a concurrent refresh
// with the same token inside the reuse window can be answered with the same session
// while only hashes are stored.
std::string successorOf(const App& app, const std::string& token)
{
    return base64url(hmacSha256(app.jwt.secret(), "refresh-rotation:" + token));
}

// Reads the user over the caller's connection, so inside a transaction it sees that transaction's
// own updates. It stores nothing: the session and the refresh token's row must already have been
// written by the caller.
json sessionReply(App& app, Connection& c, const std::string& userId, const std::string& sessionId,
                  const std::string& refreshToken)
{
    Result u = c.query(std::string("select u.email, ") + kUserJson + " from auth.users u where u.id = $1", {userId});
    if (!u.rows())
        throw authError(400, "invalid_grant", "Invalid login credentials");
    long now = long(std::time(nullptr));
    // iat and exp come from one clock reading, which expires_at below also uses: with now = 1000,
    // exp and expires_at are both 4600. session_id is what ties the access token to a session that
    // can be ended before exp.
    json claims = {{"sub", userId}, {"aud", "authenticated"}, {"role", "authenticated"}, {"email", u.get(0, 0)},
                   {"iat", now}, {"exp", now + kAccessTokenSeconds}, {"session_id", sessionId},
                   {"aal", "aal1"}, {"is_anonymous", false}};
    return json{{"access_token", app.jwt.sign(claims)}, {"token_type", "bearer"},
                {"expires_in", kAccessTokenSeconds}, {"expires_at", now + kAccessTokenSeconds},
                {"refresh_token", refreshToken}, {"user", json::parse(u.get(0, 1))}};
}

// Expects to run inside the caller's transaction, so that a failure part way leaves no session
// without its refresh token.
json newSession(App& app, Connection& c, const std::string& userId)
{
    // Done before sessionReply reads the user, so the reply already carries this sign-in's
    // last_sign_in_at.
    c.query("update auth.users set last_sign_in_at = now() where id = $1", {userId});
    std::string sessionId = c.query("insert into auth.sessions (user_id) values ($1) returning id", {userId}).get(0, 0);
    // The first refresh token of a session is random; each later one is derived from its
    // predecessor by successorOf. The client gets the token itself and the table only its hash.
    std::string refresh = randomToken(32);
    c.query("insert into auth.refresh_tokens (token_hash, user_id, session_id) values ($1, $2, $3)",
            {sha256Hex(refresh), userId, sessionId});
    return sessionReply(app, c, userId, sessionId, refresh);
}

// Checks the password in the database and creates the session in a separate transaction
// afterwards. Wrong passwords and unknown addresses get the same error, and the limiter's attempt
// stays open across the check so its outcome can be recorded.
json passwordGrant(App& app, const json& body, const std::string& client)
{
    std::string email = stringField(body, "email");
    std::string password = stringField(body, "password");
    // Refused before limiter.begin, so a request without a usable address and password is not
    // counted as an attempt.
    if (email.empty() || password.empty() || !common::comparablePassword(password))
        throw authError(400, "invalid_grant", "Invalid login credentials", "invalid_credentials");
    auto key = normalEmail(email);
    if (!key)
        throw authError(400, "validation_failed", "Unable to validate email address: invalid format");
    // Counted before it is checked; past a limit it waits its turn and a delay.
    auto attempt = app.limiter.begin(*key, client);
    if (!attempt)
        throw authError(429, "over_request_rate_limit", "Too many sign-in attempts. Try again later.");
    // The lambda limits the connection's scope to the check: the handle is gone before the limiter
    // is updated, and a new one is taken for the session. An account without a stored password
    // compares as null, which coalesce turns into false.
    Result r = [&] {
        auto conn = app.admin.take();
        Result found = conn->query(
            "select u.id, u.email_confirmed_at is not null, "
            "coalesce(u.encrypted_password = extensions.crypt($2, u.encrypted_password), false) "
            "from auth.users u where lower(u.email) = $1",
            {*key, password});
        // Without this extra hash an unknown address would answer noticeably faster than a known
        // one with a wrong password, which would reveal which addresses have accounts.
        if (!found.rows())
            conn->query("select extensions.crypt($1, $2)", {password, decoyHash}); // same cost as a real check
        return found;
    }();
    // rows() is tested first because an unknown address has no row to read column 2 from. A
    // limited attempt changes only the error for a wrong password: a right one still goes through.
    if (!r.rows() || r.get(0, 2) != "t") {
        if (attempt->limited())
            throw authError(429, "over_request_rate_limit", "Too many sign-in attempts. Try again later.");
        throw authError(400, "invalid_grant", "Invalid login credentials", "invalid_credentials");
    }
    // Reached only with the right password, so the unconfirmed state is told only to someone who
    // knows it, and the attempt is dropped from the limiter's count rather than held against them.
    if (r.get(0, 1) != "t") {
        app.limiter.forget(*attempt);
        throw authError(400, "email_not_confirmed", "Email not confirmed");
    }
    app.limiter.succeeded(*key, *attempt);
    attempt.reset(); // the next attempt's turn
    auto conn = app.admin.take();
    return inTransaction(*conn, "BEGIN", [&] { return newSession(app, *conn, r.get(0, 0)); });
}

// Exchanges a refresh token for its successor. An unused token is revoked and its child inserted
// in one transaction; a used one either gets the same child again or costs the whole session.
json refreshGrant(App& app, const json& body)
{
    std::string token = stringField(body, "refresh_token");
    if (token.empty() || token.size() > 512)
        throw authError(400, "invalid_grant", "Invalid Refresh Token: Refresh Token Not Found", "refresh_token_not_found");
    auto conn = app.admin.take();
    // Refusals are carried out of the lambda instead of being thrown in it, so the session's
    // deletion is not lost to an exception leaving the transaction.
    std::optional<HttpError> refusal;
    std::string endedSession;
    json reply = inTransaction(*conn, "BEGIN", [&]() -> json {
        // "for update" makes two refreshes with the same token take turns: the second waits for
        // the first to commit, then reads revoked as true and goes on to the reuse check instead
        // of rotating again.
        Result r = conn->query(
            "select user_id, session_id, revoked, coalesce(extract(epoch from now() - revoked_at), 0) "
            "from auth.refresh_tokens where token_hash = $1 for update",
            {sha256Hex(token)});
        if (!r.rows()) {
            refusal = authError(400, "invalid_grant", "Invalid Refresh Token: Refresh Token Not Found",
                                "refresh_token_not_found");
            return {};
        }
        std::string userId = r.get(0, 0), sessionId = r.get(0, 1);
        std::string next = successorOf(app, token);
        // First use. The parent_hash written here is what the reuse check later matches, so the
        // revocation and the insert belong together.
        if (r.get(0, 2) != "t") {
            conn->query("update auth.refresh_tokens set revoked = true, revoked_at = now() where token_hash = $1",
                        {sha256Hex(token)});
            conn->query("insert into auth.refresh_tokens (token_hash, user_id, session_id, parent_hash) "
                        "values ($1, $2, $3, $4)",
                        {sha256Hex(next), userId, sessionId, sha256Hex(token)});
            conn->query("update auth.sessions set updated_at = now() where id = $1", {sessionId});
            return sessionReply(app, *conn, userId, sessionId, next);
        }
        // now() is the start of the transaction, so a request that began before the one that
        // rotated the token can see a slightly negative age; that also falls inside the window.
        double age = std::stod(r.get(0, 3));
        if (age <= kReuseWindowSeconds) {
            // The child must still be unused. If A was rotated to B at 0 s and B to C at 3 s, then
            // A presented at 5 s finds B revoked, and the session ends although only 5 of the 10
            // seconds have passed.
            Result child = conn->query(
                "select 1 from auth.refresh_tokens where token_hash = $1 and parent_hash = $2 and not revoked",
                {sha256Hex(next), sha256Hex(token)});
            if (child.rows())
                return sessionReply(app, *conn, userId, sessionId, next);
        }
        // A used token presented again after the window: the session is treated as stolen.
        conn->query("delete from auth.sessions where id = $1", {sessionId});
        endedSession = sessionId;
        refusal = authError(400, "invalid_grant", "Invalid Refresh Token: Already Used", "refresh_token_already_used");
        return {};
    });
    // Told to app.sessions only after the transaction has returned, so a session is not reported
    // as ended while its deletion could still fail.
    if (!endedSession.empty())
        app.sessions.ended(endedSession);
    if (refusal)
        throw *refusal;
    return reply;
}

// Exchanges the code from the redirect for a session. The client proves it started the flow by
// sending the verifier whose hash it gave to emailLink as the challenge.
json pkceGrant(App& app, const json& body)
{
    std::string code = stringField(body, "auth_code");
    std::string verifier = stringField(body, "code_verifier");
    if (code.empty() || verifier.empty())
        throw authError(400, "validation_failed", "invalid request: both auth code and code verifier should be non-empty");
    if (!unreserved(verifier, 43, 128))
        throw authError(400, "validation_failed", "code verifier has an invalid format");
    auto conn = app.admin.take();
    return inTransaction(*conn, "BEGIN", [&] {
        // The row lock makes a code work once: a second request with it waits, then finds used_at
        // set and gets the same 404 as an unknown code.
        Result r = conn->query(
            "select id, user_id, code_challenge, used_at is not null, "
            "extract(epoch from now() - auth_code_issued_at) "
            "from auth.flow_state where auth_code_hash = $1 for update",
            {sha256Hex(code)});
        if (!r.rows() || r.get(0, 3) == "t")
            throw authError(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
        if (std::stod(r.get(0, 4)) > kAuthCodeLifetimeSeconds)
            throw authError(422, "flow_state_expired", "invalid flow state, flow state has expired");
        // The base64url SHA-256 of the verifier has to equal the stored challenge, which is the
        // S256 method, the only one emailLink accepts.
        if (!constantTimeEquals(sha256Base64url(verifier), r.get(0, 2)))
            throw authError(400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
        conn->query("update auth.flow_state set used_at = now() where id = $1", {r.get(0, 0)});
        // Following the e-mailed link proves the address.
        conn->query("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), "
                    "updated_at = now() where id = $1",
                    {r.get(0, 1)});
        return newSession(app, *conn, r.get(0, 1));
    });
}

// RFC 2047 encoded-word for a UTF-8 header value.
std::string encodedWord(const std::string& text)
{
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    // Written as i + 2 < size because size - 2 would wrap round for texts shorter than two bytes.
    // One, two or no bytes are left afterwards, and the branches below pad the first two cases
    // with '='.
    for (; i + 2 < text.size(); i += 3) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        for (int s : {18, 12, 6, 0}) out += b64[(v >> s) & 63];
    }
    if (text.size() - i == 1) {
        unsigned v = b(i) << 16;
        out += b64[(v >> 18) & 63]; out += b64[(v >> 12) & 63]; out += "==";
    } else if (text.size() - i == 2) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8);
        out += b64[(v >> 18) & 63]; out += b64[(v >> 12) & 63]; out += b64[(v >> 6) & 63]; out += '=';
    }
    return "=?UTF-8?B?" + out + "?=";
}

std::string urlEncode(const std::string& s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += char(c);
        else { out += '%'; out += hex[c >> 4]; out += hex[c & 15]; }
    }
    return out;
}

// E-mails are files in the outbox; written whole (temporary name, then renamed).
void writeMail(const App& app, const std::string& to, const std::string& type, const std::string& link)
{
    bool recovery = type == "recovery";
    std::string subject = recovery ? "Återställ ditt lösenord till Telmora" : "Din inloggningslänk till Telmora";
    // No web serves a password change here: the command on this machine does.
    std::string text = recovery
        ? "Hej!\n\nVi har fått en begäran om att återställa lösenordet till ditt Telmora-konto.\n"
          "Telmoras egen server på den här datorn har ingen webb där lösenordet byts. Välj ett nytt lösenord "
          "på den här datorn med kommandot\n\n    "
              + common::commandLine({"scripts/backend", "set-password", to})
              + "\n\nLänken nedan loggar in dig i Telmora utan lösenord:\n\n"
        : "Hej!\n\nÖppna länken nedan för att logga in i Telmora:\n\n";
    text += link + "\n\nLänken gäller i en timme och kan bara användas en gång. "
                   "Om det inte var du som bad om den kan du bortse från det här meddelandet.\n";
    char date[64];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    // One random id serves both the Message-ID and the file name, so a file can be matched to its
    // message and two mails written in the same second do not collide.
    std::string id = sha256Hex(randomBytes(16)).substr(0, 16);
    // Header values are kept to ASCII, which is why the subject goes through encodedWord, while
    // the body is declared as 8-bit UTF-8 and stays unencoded.
    std::string mail = "From: Telmora <no-reply@telmora.local>\r\nTo: <" + to + ">\r\nSubject: " + encodedWord(subject)
                       + "\r\nDate: " + date + "\r\nMessage-ID: <" + id + "@telmora.local>\r\nMIME-Version: 1.0\r\n"
                       + "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n"
                       + "X-Telmora-Email-Type: " + type + "\r\n\r\n";
    // The text is composed with bare LF, but lines of a mail message end in CRLF, as the headers
    // above already do.
    for (char c : text) mail += c == '\n' ? std::string("\r\n") : std::string(1, c);

    std::string name = app.settings.outbox + "/" + stamp + "-" + type + "-" + id + ".eml";
    if (!common::writeAtomically(name, mail).empty())
        throw authError(500, "unexpected_failure", "The e-mail could not be written");
}

// The e-mail's link. One whose sign-in goes back into the application (a scheme of its own, not
// the web's) opens it straight, and the application verifies the token with this gateway: the
// desktop entry that opens it starts the backend first, so the link works without a browser and
// while nothing listens yet (after a reboot). A redirect to the web gets the hosted service's link.
std::string mailedLink(const App& app, const std::string& redirect, const std::string& token, const std::string& type)
{
    const size_t scheme = redirect.find("://");
    const std::string name = lower(redirect.substr(0, scheme));
    if (scheme == std::string::npos || name == "http" || name == "https")
        return app.publicUrl + "/auth/v1/verify?token=" + token + "&type=" + type + "&redirect_to=" + urlEncode(redirect);
    // The redirect's scheme and host, which an allowed prefix names.
    return redirect.substr(0, redirect.find_first_of("/?#", scheme + 3)) + "/verify?token=" + token + "&type=" + type;
}

// Starts a PKCE flow with an e-mailed link; unknown addresses get the same answer.
void emailLink(App& app, const httplib::Request& req, const std::string& type)
{
    json body = bodyObject(req);
    std::string given = stringField(body, "email");
    std::string challenge = stringField(body, "code_challenge");
    std::string method = lower(stringField(body, "code_challenge_method"));
    // As the hosted service does: the query's redirect_to first, the body's otherwise.
    std::string redirect = req.has_param("redirect_to") ? req.get_param_value("redirect_to")
                                                        : stringField(body, "redirect_to");
    // For a magic link a missing create_user means true, while any present value other than JSON
    // true, such as the string "true", means false. Recovery does not create accounts.
    bool createUser = type == "magiclink" && (!body.contains("create_user") || body["create_user"] == true);
    auto normal = normalEmail(given);
    if (!normal)
        throw authError(400, "validation_failed", "Unable to validate email address: invalid format");
    const std::string& email = *normal;
    if (!unreserved(challenge, 43, 128) || method != "s256")
        throw authError(400, "validation_failed", "A PKCE code challenge (43-128 characters, method s256) is required");
    if (!allowedRedirect(app, redirect))
        throw authError(400, "validation_failed", "redirect_to is not an allowed redirect URL");
    // An address's minute is answered in the hosted service's words, which clients tell apart
    // from the other limits.
    const SignInLimiter::LinkCount counted = app.limiter.allowLink(email, limitedClient(req));
    if (counted.addressWaitSeconds > 0)
        throw authError(429, "over_email_send_rate_limit", "For security purposes, you can only request this after "
                                                               + std::to_string(counted.addressWaitSeconds) + " seconds.");
    if (!counted.allowed)
        throw authError(429, "over_email_send_rate_limit", "Too many e-mails requested. Try again later.");

    auto conn = app.admin.take();
    std::string token = randomToken(32);
    // The user, flow and token rows are created together or not at all, and the mail is written
    // only afterwards, so a link does not go out without a row behind it.
    bool send = inTransaction(*conn, "BEGIN", [&] {
        Result u = conn->query("select id from auth.users where lower(email) = $1", {email});
        std::string userId;
        if (u.rows())
            userId = u.get(0, 0);
        else if (createUser)
            userId = conn->query("select auth.create_user($1, null, false)", {email}).get(0, 0);
        else
            return false;
        std::string flow = conn->query(
            "insert into auth.flow_state (user_id, code_challenge, code_challenge_method, authentication_method, "
            "redirect_to) values ($1, $2, 's256', $3, $4) returning id",
            {userId, challenge, type, redirect}).get(0, 0);
        conn->query("insert into auth.one_time_tokens (user_id, flow_state_id, token_type, token_hash) "
                    "values ($1, $2, $3, $4)",
                    {userId, flow, type, sha256Hex(token)});
        return true;
    });
    if (send) {
        writeMail(app, email, type, mailedLink(app, redirect, token, type));
    }
}

// Handles the opened link. A valid token is marked used and its flow gets a fresh code, which goes
// to the redirect stored with the flow; redirect_to from the query serves only to report a
// failure.
void verify(App& app, const httplib::Request& req, httplib::Response& res)
{
    std::string token = req.get_param_value("token");
    std::string type = req.get_param_value("type");
    std::string given = req.get_param_value("redirect_to");
    // Picks where to report the error: the stored redirect if there is one and it is still
    // allowed, else the one in the query, else a plain 403 with no redirect. An unknown token
    // leaves the stored one empty.
    auto fail = [&](const std::string& fallback) {
        std::string target = allowedRedirect(app, fallback) ? fallback : given;
        if (!allowedRedirect(app, target))
            throw authError(403, "otp_expired", "Email link is invalid or has expired");
        res.status = 303;
        res.set_header("Location", withQuery(target, "error=access_denied&error_code=otp_expired"
                                                     "&error_description=Email+link+is+invalid+or+has+expired"));
    };
    if ((type != "magiclink" && type != "recovery") || !unreserved(token, 20, 256)) {
        fail({});
        return;
    }
    auto conn = app.admin.take();
    std::string code = randomToken(32);
    std::optional<std::string> location;
    std::string storedRedirect;
    inTransaction(*conn, "BEGIN", [&] {
        // Only the token's row is locked. Of two simultaneous openings the second waits, then sees
        // used_at set, so one link yields one code.
        Result r = conn->query(
            "select t.id, t.flow_state_id, t.used_at is not null or f.used_at is not null, "
            "extract(epoch from now() - t.created_at), f.redirect_to "
            "from auth.one_time_tokens t join auth.flow_state f on f.id = t.flow_state_id "
            "where t.token_hash = $1 and t.token_type = $2 for update of t",
            {sha256Hex(token), type});
        if (!r.rows())
            return;
        // Saved before the checks below, so that a used or expired link can still send the user
        // back to the application with the error.
        storedRedirect = r.get(0, 4);
        if (r.get(0, 2) == "t" || std::stod(r.get(0, 3)) > kLinkLifetimeSeconds)
            return;
        conn->query("update auth.one_time_tokens set used_at = now() where id = $1", {r.get(0, 0)});
        conn->query("update auth.flow_state set auth_code_hash = $2, auth_code_issued_at = now() where id = $1",
                    {r.get(0, 1), sha256Hex(code)});
        location = withQuery(storedRedirect, "code=" + code);
    });
    if (!location) {
        fail(storedRedirect);
        return;
    }
    res.status = 303;
    res.set_header("Location", *location);
}

// A verified user token (its session is checked by the caller).
Caller signedIn(const httplib::Request& req, App& app)
{
    Caller caller = verifyCaller(req, app.settings, app.jwt);
    if (!caller.authenticated)
        throw HttpError{401, json{{"code", 401}, {"error_code", "no_authorization"},
                                  {"msg", "This endpoint requires a valid Bearer token"}}};
    return caller;
}

} // namespace

// Call this before requests are served, since decoyHash is written without synchronisation. The
// hash is of a random password that is not kept, made by the database so that the decoy check runs
// the same crypt function.
void prepareAuth(App& app)
{
    auto conn = app.admin.take();
    decoyHash = conn->query("select auth.password_hash(encode(extensions.gen_random_bytes(16), 'hex'))").get(0, 0);
}

HttpError authError(int status, const std::string& error, const std::string& description, const std::string& code)
{
    return {status, json{{"error", error}, {"error_description", description}, {"error_code", code.empty() ? error : code}}};
}

void registerAuth(httplib::Server& server, App& app)
{
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // Wraps a handler in the apikey check, which runs first. The handler is copied into the
    // returned lambda but app is held by reference, so app must outlive the server's routes.
    auto guarded = [&app](Handler h, bool apikey = true) {
        return [&app, h, apikey](const httplib::Request& req, httplib::Response& res) {
            if (apikey) requireApiKey(req, app.settings);
            h(req, res);
        };
    };
    // Known and unknown addresses answer after the same time.
    auto linkRequest = [&app](const std::string& type) {
        return [&app, type](const httplib::Request& req, httplib::Response& res) {
            // The deadline is fixed before the work starts: 40 ms of work is followed by a 110 ms
            // sleep, while work taking 200 ms is not delayed further.
            auto until = std::chrono::steady_clock::now() + kLinkAnswerTime;
            try {
                emailLink(app, req, type);
            } catch (...) {
                // Refusals wait for the same deadline, so their timing does not show how far the
                // request got; the bare throw passes the original exception on.
                std::this_thread::sleep_until(until);
                throw;
            }
            std::this_thread::sleep_until(until);
            sendJson(res, 200, json::object());
        };
    };

    server.Post("/auth/v1/token", withBody(guarded([&app](const httplib::Request& req, httplib::Response& res) {
        std::string grant = req.get_param_value("grant_type");
        // Parsed before the grant is chosen, so a malformed body is reported ahead of an
        // unsupported grant type.
        json body = bodyObject(req);
        json reply;
        if (grant == "password") reply = passwordGrant(app, body, limitedClient(req));
        else if (grant == "refresh_token") reply = refreshGrant(app, body);
        else if (grant == "pkce") reply = pkceGrant(app, body);
        else throw authError(400, "unsupported_grant_type", "unsupported_grant_type");
        sendJson(res, 200, reply);
    })));

    server.Post("/auth/v1/otp", withBody(guarded(linkRequest("magiclink"))));
    server.Post("/auth/v1/recover", withBody(guarded(linkRequest("recovery"))));

    // Opened from the e-mail, so no apikey comes with it.
    server.Get("/auth/v1/verify", guarded([&app](const httplib::Request& req, httplib::Response& res) {
        verify(app, req, res);
    }, false));

    server.Post("/auth/v1/logout", withBody(guarded([&app](const httplib::Request& req, httplib::Response& res) {
        Caller caller = signedIn(req, app);
        res.status = 204;
        if (!app.sessions.live(caller.sessionId, caller.userId))
            return; // already ended: nothing left to sign out
        // "local" ends this session and "others" ends all but this one; a missing or unrecognised
        // scope falls through to the last branch and ends all of the user's sessions.
        std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "global";
        auto conn = app.admin.take();
        if (scope == "local") {
            conn->query("delete from auth.sessions where id = $1::uuid", {caller.sessionId});
            app.sessions.ended(caller.sessionId);
        } else if (scope == "others") {
            conn->query("delete from auth.sessions where user_id = $1 and id <> $2::uuid",
                        {caller.userId, caller.sessionId});
            app.sessions.endedForUser(caller.userId, caller.sessionId);
        } else {
            conn->query("delete from auth.sessions where user_id = $1", {caller.userId});
            app.sessions.endedForUser(caller.userId);
            app.sessions.ended(caller.sessionId);
        }
    })));

    server.Get("/auth/v1/user", guarded([&app](const httplib::Request& req, httplib::Response& res) {
        Caller caller = signedIn(req, app);
        // The token's signature alone is not enough here: after a logout an unexpired token still
        // verifies, and this check is what refuses it.
        if (!app.sessions.live(caller.sessionId, caller.userId))
            throw authError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
        auto conn = app.admin.take();
        Result r = conn->query(std::string("select ") + kUserJson + " from auth.users u where u.id = $1",
                               {caller.userId});
        if (!r.rows())
            throw authError(404, "user_not_found", "User from sub claim in JWT does not exist");
        sendRaw(res, 200, r.get(0, 0));
    }));

    server.Get("/auth/v1/health", guarded([](const httplib::Request&, httplib::Response& res) {
        sendJson(res, 200, json{{"name", "telmora-backend"}, {"description", "auth"}});
    }));
}

} // namespace gateway
