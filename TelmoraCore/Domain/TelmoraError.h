#pragma once

#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <string>

// The one error of the transport, authentication, storage and file layers. View models catch
// it and show userMessage(); rule errors that already carry a Swedish sentence are other types.
class TelmoraError : public std::exception {
public:
    enum class Kind {
        server,              // status, optional server message
        rejectedPayload,     // English reason, for diagnosis only
        fileTooLarge,        // maximumBytes
        unsupportedFileType, // finished user text
        deepLinkRejected,    // reason code
        keychain,            // status of the secret store
        posting,             // finished user text
        notAuthenticated,
        sessionExpired,
        accessDenied,
        invalidCredentials,
        emailNotConfirmed,
        network,
        decoding,
        fileUnreadable,
        fileWriteFailed,
        cancelled,
        portHeld,            // port, user, optional program: another user's program on the backend's port
        backendUnproven,     // port: the program there could not prove it is the owner's backend
        noBackendCertificate, // the certificate of the owner's backend is missing or not the owner's own
    };

    static TelmoraError server(int status, std::optional<QString> message = std::nullopt,
                               std::optional<QString> hint = std::nullopt);
    static TelmoraError rejectedPayload(const QString& reason);
    static TelmoraError fileTooLarge(qint64 maximumBytes);
    static TelmoraError unsupportedFileType(const QString& text);
    static TelmoraError deepLinkRejected(const QString& reason);
    static TelmoraError keychain(qint32 status);
    static TelmoraError posting(const QString& message);
    static TelmoraError notAuthenticated() { return TelmoraError(Kind::notAuthenticated); }
    static TelmoraError sessionExpired() { return TelmoraError(Kind::sessionExpired); }
    static TelmoraError accessDenied() { return TelmoraError(Kind::accessDenied); }
    static TelmoraError invalidCredentials() { return TelmoraError(Kind::invalidCredentials); }
    static TelmoraError emailNotConfirmed() { return TelmoraError(Kind::emailNotConfirmed); }
    static TelmoraError network() { return TelmoraError(Kind::network); }
    static TelmoraError decoding() { return TelmoraError(Kind::decoding); }
    static TelmoraError fileUnreadable() { return TelmoraError(Kind::fileUnreadable); }
    static TelmoraError fileWriteFailed() { return TelmoraError(Kind::fileWriteFailed); }
    static TelmoraError cancelled() { return TelmoraError(Kind::cancelled); }
    // Nothing was sent: the port of the backend on this machine is held by a program of this
    // user (named when the owner may see the process), not the owner's.
    static TelmoraError portHeld(int port, const QString& user, std::optional<QString> program = std::nullopt);
    // Nothing was sent: the program on this port of this machine failed the handshake with the
    // certificate of the owner's backend.
    static TelmoraError backendUnproven(int port) { return TelmoraError(Kind::backendUnproven, port); }
    // Nothing was sent: there is no certificate of the owner's backend to prove it by.
    static TelmoraError noBackendCertificate() { return TelmoraError(Kind::noBackendCertificate); }

    Kind kind() const { return m_kind; }
    // server and keychain: the status; 0 for the other cases.
    qint64 status() const { return (m_kind == Kind::server || m_kind == Kind::keychain) ? m_number : 0; }
    // fileTooLarge: the limit; 0 for the other cases.
    qint64 maximumBytes() const { return m_kind == Kind::fileTooLarge ? m_number : 0; }
    // portHeld and backendUnproven: the port; 0 for the other cases.
    int port() const { return m_kind == Kind::portHeld || m_kind == Kind::backendUnproven ? int(m_number) : 0; }
    // The text payload: the server's message, the posting message, the rejection reason, the
    // deep-link reason, the file-type text or the user holding the port; none for the cases
    // without one.
    const std::optional<QString>& message() const { return m_text; }
    // server: the hint the database attached to its error, if any.
    const std::optional<QString>& hint() const { return m_hint; }
    // portHeld: the program holding the port, when known.
    const std::optional<QString>& program() const { return m_program; }

    // Where the request that failed went (scheme, host and port), when its sender said so: the
    // words for a backend that does not answer depend on it.
    const std::optional<QUrl>& backend() const { return m_backend; }
    // The same failure, of a request sent to `url` (only its origin is kept; none without a host).
    TelmoraError at(const QUrl& url) const;
    // The same failure (no answer in time), of a backend on this machine that runs: it proved
    // itself by the pinned handshake, or this user's or root's program listens on its port. Its
    // words say it is busy, not stopped.
    TelmoraError busy() const;
    bool isBusy() const { return m_busy; }

    // The backend answered that it cannot reach its database, as its PostgreSQL is gone from
    // where it listened (a logout removed its socket, or it stopped).
    bool databaseUnreachable() const;
    // The failure says the backend is away: it did not answer, another program holds its port,
    // or it cannot reach its database. Those words stop being true once it answers again.
    bool saysBackendAway() const;

    // A rule refusal the server worded in Swedish for the user: its text, shown exactly as
    // written and never offered as something to retry. None for every other failure.
    std::optional<QString> refusal() const;

    // The Swedish text to show; a backend that does not answer, or cannot reach its database,
    // is said as where it runs: this build's own on this machine with the way to start it (or,
    // busy, where to see what holds it), another on this machine as local, any other as the
    // internet.
    QString userMessage() const;

    // English, for logs: the case and its payload.
    const char* what() const noexcept override { return m_what.c_str(); }

    // The same failure wherever the request went.
    bool operator==(const TelmoraError& other) const {
        return m_kind == other.m_kind && m_number == other.m_number && m_text == other.m_text &&
               m_hint == other.m_hint && m_program == other.m_program;
    }

private:
    explicit TelmoraError(Kind kind, qint64 number = 0, std::optional<QString> text = std::nullopt);

    Kind m_kind;
    qint64 m_number;
    std::optional<QString> m_text;
    std::optional<QString> m_hint;
    std::optional<QString> m_program;
    std::optional<QUrl> m_backend;
    bool m_busy = false;
    std::string m_what;
};

const char* toRaw(TelmoraError::Kind kind);

// The hint that marks a server error as a refusal meant for the user.
inline constexpr const char* refusalHint = "telmora.refusal";
// The hint of the gateway's 503 when its PostgreSQL no longer listens where it looks for it.
inline constexpr const char* databaseUnreachableHint = "telmora.databaseUnreachable";
