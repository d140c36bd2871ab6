#pragma once

#include "TelmoraCore/Domain/AttachmentMimeType.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>

// A picked file before the upload checks.
struct AttachmentCandidate {
    QString fileName;                  // last path component, as picked
    std::optional<QString> declaredType; // MIME type the platform associates with the extension
    qint64 size = 0;                   // bytes
    QString prefix;                    // storage folder, without a trailing "/"
    QByteArray header;                 // the first headerLength bytes (fewer for a shorter file)
    std::optional<QUrl> localURL;

    bool operator==(const AttachmentCandidate&) const = default;
};

// A file that passed the checks, ready for upload.
struct PreparedAttachment {
    QString path;     // object path inside the bucket
    QString fileName; // as picked, not sanitized
    AttachmentMimeType mimeType = AttachmentMimeType::pdf;
    qint64 size = 0;
    std::optional<QUrl> localURL;

    bool operator==(const PreparedAttachment&) const = default;
};

// What every uploaded document passes before it is stored: accepted types, the size limit and
// the object path. Pure apart from the clock and the random source used for the path.
namespace AttachmentRules {

inline const QString bucket = QStringLiteral("bookkeeping-documents");
inline constexpr qint64 maximumBytes = 20971520; // 20 MiB, inclusive
inline constexpr int headerLength = 1024;

// Lower-case extension to type: pdf, jpg, jpeg, png, webp.
const QHash<QString, AttachmentMimeType>& extensionTypes();

// "<owner>/receipts".
QString receiptsFolder(const QString& ownerID);
// After the last ".", lower-cased; empty without one, or when the name starts with it.
QString fileExtension(const QString& fileName);
// From the name's extension and the declared type; throws unsupportedFileType.
AttachmentMimeType resolveType(const QString& fileName, const std::optional<QString>& declaredType);
// From the first bytes only.
std::optional<AttachmentMimeType> sniffType(const QByteArray& header);
// Type, then emptiness, size and content; throws unsupportedFileType or fileTooLarge.
AttachmentMimeType validate(const QString& fileName, const std::optional<QString>& declaredType, qint64 size,
                            const QByteArray& header);
// 32 lower-case hexadecimal digits from the system random source.
QString randomHex();
// ASCII letters, digits, ".", "_" and "-" stay, every other character becomes "_"; the last 80.
QString sanitizedFileName(const QString& fileName);
// "<prefix>/<milliseconds>-<random>-<sanitized name>".
QString objectPath(const QString& prefix, const QString& fileName, const QDateTime& date, const QString& randomHex);
// Validates and names the object; every refusal as unsupportedFileType "<file name>: <message>".
PreparedAttachment prepare(const AttachmentCandidate& candidate);
// The same, named from a point in time and a random part chosen before: every retry of one
// upload names the same object.
PreparedAttachment prepare(const AttachmentCandidate& candidate, const QDateTime& date,
                           const QString& randomHex);

} // namespace AttachmentRules
