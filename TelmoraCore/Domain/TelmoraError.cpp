/*
 * Builds error values and turns them into the words a user sees. The factories set a kind plus
 * whatever number, text, hint or program belongs to it, and the constructor composes the technical
 * text. at() and busy() return copies that add where the backend was and whether it was busy,
 * leaving the original as it is. userMessage() combines all of this: the kind picks the branch,
 * refusal() and databaseUnreachable() refine server errors, and placeOf() compares the backend
 * with the built-in address to tell a local server from a remote one.
 */
#include "TelmoraCore/Domain/TelmoraError.h"

#include "TelmoraCore/Backend/URLComponents.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"

const char* toRaw(TelmoraError::Kind kind) {
    using K = TelmoraError::Kind;
    // There is no default branch, so a compiler that checks enum switches can point out a new kind
    // that lacks a name.
    switch (kind) {
    case K::server:
        return "server";
    case K::rejectedPayload:
        return "rejectedPayload";
    case K::fileTooLarge:
        return "fileTooLarge";
    case K::unsupportedFileType:
        return "unsupportedFileType";
    case K::deepLinkRejected:
        return "deepLinkRejected";
    case K::keychain:
        return "keychain";
    case K::posting:
        return "posting";
    case K::notAuthenticated:
        return "notAuthenticated";
    case K::sessionExpired:
        return "sessionExpired";
    case K::accessDenied:
        return "accessDenied";
    case K::invalidCredentials:
        return "invalidCredentials";
    case K::emailNotConfirmed:
        return "emailNotConfirmed";
    case K::network:
        return "network";
    case K::decoding:
        return "decoding";
    case K::fileUnreadable:
        return "fileUnreadable";
    case K::fileWriteFailed:
        return "fileWriteFailed";
    case K::cancelled:
        return "cancelled";
    case K::portHeld:
        return "portHeld";
    case K::backendUnproven:
        return "backendUnproven";
    case K::noBackendCertificate:
        return "noBackendCertificate";
    }
    return "unknown";
}

TelmoraError::TelmoraError(Kind kind, qint64 number, std::optional<QString> text)
    : m_kind(kind), m_number(number), m_text(std::move(text)) {
    m_what = std::string("TelmoraError.") + toRaw(kind);
    // Only these kinds show their number. A server error with status 503 and text T reads
    // TelmoraError.server(503): T.
    if (kind == Kind::server || kind == Kind::keychain || kind == Kind::fileTooLarge || kind == Kind::portHeld ||
        kind == Kind::backendUnproven)
        m_what += "(" + std::to_string(number) + ")";
    if (m_text)
        m_what += ": " + m_text->toStdString();
}

TelmoraError TelmoraError::server(int status, std::optional<QString> message, std::optional<QString> hint) {
    TelmoraError error(Kind::server, status, std::move(message));
    // Set after construction, so the hint steers the checks below but does not appear in the
    // technical text.
    error.m_hint = std::move(hint);
    return error;
}

TelmoraError TelmoraError::at(const QUrl& url) const {
    TelmoraError placed = *this;
    // Without a usable host the copy keeps the place it already had.
    if (!url.isValid() || url.host().isEmpty())
        return placed;
    // The origin alone: a path or query may carry what no error should hold.
    placed.m_backend = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    return placed;
}

TelmoraError TelmoraError::busy() const {
    TelmoraError busy = *this;
    // Assigned whatever the kind, so a copy of any kind but network is explicitly not busy.
    busy.m_busy = m_kind == Kind::network;
    return busy;
}

bool TelmoraError::databaseUnreachable() const {
    // Both parts are needed: a 503 without this hint is treated as an ordinary server error.
    return m_kind == Kind::server && m_number == 503 && m_hint == QLatin1String(databaseUnreachableHint);
}

bool TelmoraError::saysBackendAway() const {
    // Another server status means that something answered, so it does not count as away.
    return m_kind == Kind::network || m_kind == Kind::portHeld || databaseUnreachable();
}

std::optional<QString> TelmoraError::refusal() const {
    // 401 and 403 never yield a refusal, even with the hint, so userMessage() gives its fixed
    // words for them.
    if (m_kind != Kind::server || !m_text || m_text->trimmed().isEmpty() || m_number == 401 || m_number == 403)
        return std::nullopt;
    if (m_hint == QLatin1String(refusalHint))
        return m_text;
    // Refusals raised before the hint existed.
    static const char* const unmarked[] = {"Den här momsperioden är stängd för bokföring"};
    // Matched by prefix, so the message may go on after these words; the whole message is
    // returned.
    for (const char* prefix : unmarked)
        if (m_text->startsWith(QString::fromUtf8(prefix)))
            return m_text;
    return std::nullopt;
}
TelmoraError TelmoraError::rejectedPayload(const QString& reason) {
    return TelmoraError(Kind::rejectedPayload, 0, reason);
}
TelmoraError TelmoraError::fileTooLarge(qint64 maximumBytes) {
    return TelmoraError(Kind::fileTooLarge, maximumBytes);
}
TelmoraError TelmoraError::unsupportedFileType(const QString& text) {
    return TelmoraError(Kind::unsupportedFileType, 0, text);
}
TelmoraError TelmoraError::deepLinkRejected(const QString& reason) {
    return TelmoraError(Kind::deepLinkRejected, 0, reason);
}
TelmoraError TelmoraError::keychain(qint32 status) {
    return TelmoraError(Kind::keychain, status);
}
TelmoraError TelmoraError::posting(const QString& message) {
    return TelmoraError(Kind::posting, 0, message);
}
TelmoraError TelmoraError::portHeld(int port, const QString& user, std::optional<QString> program) {
    TelmoraError error(Kind::portHeld, port, user);
    // Appended before program is moved from below. Port 8080, user U and program P read
    // TelmoraError.portHeld(8080): U (P).
    if (program)
        error.m_what += " (" + program->toStdString() + ")";
    error.m_program = std::move(program);
    return error;
}

namespace {

enum class Place { elsewhere, thisMachine, thisBuildsOwn };

// The backend this build's scripts/backend serves is on this machine, on the port the build talks
// to; another port here (a relay, another folder's backend) is not started by what the words say.
Place placeOf(const std::optional<QUrl>& backend) {
    if (!backend || !URLComponents::isOnThisMachine(*backend))
        return Place::elsewhere;
    const QUrl own = TelmoraConfiguration::builtInSupabaseURL();
    // Any name of this machine is the build's own host.
    QUrl here = *backend;
    here.setHost(own.host());
    // When the built-in address is on another machine, no local backend can be the build's own,
    // however the ports compare.
    const bool ownPort = URLComponents::isOnThisMachine(own) && URLComponents::isSameOrigin(here, own);
    return ownPort ? Place::thisBuildsOwn : Place::thisMachine;
}

} // namespace

QString TelmoraError::userMessage() const {
    const auto text = [](const char* key) { return L10n::string(QString::fromLatin1(key)); };
    switch (m_kind) {
    case Kind::server:
        // Comes before the status checks so that a refusal sent with a status such as 500 still
        // shows its own words.
        if (const std::optional<QString> refused = refusal())
            return *refused;
        // Must precede the check for 500 and above, which would otherwise take this 503 too.
        if (databaseUnreachable())
            return text(placeOf(m_backend) == Place::thisBuildsOwn ? "error.localDatabaseUnreachable"
                                                                   : "error.databaseUnreachable");
        // The server's own words are shown only below 500, and never for 401 or 403.
        if (m_number == 403)
            return text("error.accessDenied");
        if (m_number == 401)
            return text("error.sessionExpired");
        if (m_number >= 500)
            return text("error.serverUnavailable");
        // Left here are statuses below 500 other than 401 and 403: 409 with a text shows that
        // text, without one the general words.
        if (m_text)
            return *m_text;
        return text("error.server");
    // The reason stays in the technical text and is not shown to the user.
    case Kind::rejectedPayload:
        return text("error.unexpectedResponse");
    case Kind::fileTooLarge:
        return text("error.fileTooLarge");
    case Kind::unsupportedFileType:
        return m_text.value_or(QString());
    case Kind::deepLinkRejected:
        return text("error.deepLinkRejected");
    case Kind::keychain:
        return text("error.sessionStorage");
    case Kind::posting:
        return m_text.value_or(QString());
    case Kind::notAuthenticated:
        return text("error.notAuthenticated");
    case Kind::sessionExpired:
        return text("error.sessionExpired");
    case Kind::accessDenied:
        return text("error.accessDenied");
    case Kind::invalidCredentials:
        return text("error.invalidCredentials");
    case Kind::emailNotConfirmed:
        return text("error.emailNotConfirmed");
    case Kind::network:
        // Busy or stopped makes a difference only for a server on this machine; for any other
        // place both end in the general network words.
        switch (placeOf(m_backend)) {
        case Place::thisBuildsOwn:
            return text(m_busy ? "error.localBackendBusy" : "error.localBackendStopped");
        case Place::thisMachine:
            return text(m_busy ? "error.localServerBusy" : "error.localServerStopped");
        case Place::elsewhere:
            break;
        }
        return text("error.network");
    case Kind::decoding:
        return text("error.unexpectedResponse");
    case Kind::fileUnreadable:
        return text("error.fileUnreadable");
    case Kind::fileWriteFailed:
        return text("error.fileWriteFailed");
    case Kind::cancelled:
        return text("error.cancelled");
    case Kind::portHeld:
        // The arguments are port, user and program, in that order; a missing user becomes an empty
        // text.
        if (m_program)
            return L10n::format(QStringLiteral("error.portHeldByProgram"),
                                {QString::number(m_number), m_text.value_or(QString()), *m_program});
        return L10n::format(QStringLiteral("error.portHeld"), {QString::number(m_number), m_text.value_or(QString())});
    case Kind::backendUnproven:
        return L10n::format(QStringLiteral("error.backendUnproven"), {QString::number(m_number)});
    case Kind::noBackendCertificate:
        return text("error.noBackendCertificate");
    }
    // Reached only for a value outside the kinds listed above, since each of them returns.
    return text("error.server");
}
