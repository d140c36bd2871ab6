#pragma once

#include "TelmoraCore/Backend/AccessTokenProviding.h"
#include "TelmoraCore/Backend/HTTPClient.h"
#include "TelmoraCore/Backend/JSONValue.h"
#include "TelmoraCore/Domain/AttachmentMimeType.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"

#include <QJsonValue>
#include <QMap>
#include <QStringList>
#include <QUrl>

#include <memory>

// The client of the backend's object storage (under /storage/v1): uploads, removals and
// time-limited signed download URLs. An immutable value like the PostgREST client, with the
// same three base headers and the same error-text extraction.
class SupabaseStorageClient {
public:
    // Receipt files and invoice PDFs.
    static inline const QString documentsBucket = QStringLiteral("bookkeeping-documents");
    static constexpr int signedURLLifetime = 600;  // seconds

    struct SignedURLResponse {
        QString signedURL;
        static SignedURLResponse fromJson(const QJsonValue& json);
        bool operator==(const SignedURLResponse&) const = default;
    };

    SupabaseStorageClient(TelmoraConfiguration configuration, std::shared_ptr<AccessTokenProviding> tokens,
                          std::shared_ptr<HTTPClient> http);

    const TelmoraConfiguration& configuration() const { return m_configuration; }

    // Never replaces an object that exists at the path, unless `replace` (x-upsert) is asked.
    QCoro::Task<void> upload(QString bucket, QString path, AttachmentMimeType mimeType, QByteArray data,
                             bool replace = false) const;
    // One request for all paths; an empty list sends nothing.
    QCoro::Task<void> remove(QStringList paths, QString bucket) const;
    // A download URL on this backend that works without credentials until it expires.
    QCoro::Task<QUrl> signedURL(QString bucket, QString path, int expiresIn = signedURLLifetime) const;

    QCoro::Task<QMap<QString, QString>> headers() const;
    // /storage/v1/object/<bucket>[/<path>] on the configured backend.
    QUrl objectURL(const QString& bucket, const QString& path) const;
    // Refuses (rejectedPayload "invalid storage path") what could leave the object's folder or
    // confuse the URL: empty, over 512 characters, leading or trailing "/", "//", "..", "\\",
    // "?", line breaks.
    static void validatePath(const QString& path);
    // As the PostgREST check, except that 404 means the file is missing.
    static void validate(int status, const QByteArray& body, const QUrl& backend = QUrl());

private:
    QUrl storageURL(const QString& path) const;
    // The signed URL of a reply, kept on this backend.
    QUrl resolveSignedURL(const QString& signedURL) const;
    static QCoro::Task<void> sendChecked(SupabaseStorageClient self, QString method, QString path,
                                         std::optional<QByteArray> body, QMap<QString, QString> extraHeaders);
    static QCoro::Task<QUrl> requestSignedURL(SupabaseStorageClient self, QString bucket, QString path, int expiresIn);

    TelmoraConfiguration m_configuration;
    std::shared_ptr<AccessTokenProviding> m_tokens;
    std::shared_ptr<HTTPClient> m_http;
};
