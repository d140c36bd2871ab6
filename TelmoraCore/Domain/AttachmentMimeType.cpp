/*
 * Maps the accepted attachment types to and from their Content-Type text, and to a file extension.
 * The switches and lists are written out by hand, so a new type has to be added to toRaw, fromRaw,
 * allCases and fileExtension alike.
 */
#include "TelmoraCore/Domain/AttachmentMimeType.h"

QString toRaw(AttachmentMimeType type) {
    switch (type) {
    case AttachmentMimeType::pdf:
        return QStringLiteral("application/pdf");
    case AttachmentMimeType::jpeg:
        return QStringLiteral("image/jpeg");
    case AttachmentMimeType::png:
        return QStringLiteral("image/png");
    case AttachmentMimeType::webp:
        return QStringLiteral("image/webp");
    }
    return {};
}

template <> std::optional<AttachmentMimeType> fromRaw<AttachmentMimeType>(const QString& raw) {
    return matchingRaw(raw, {AttachmentMimeType::pdf, AttachmentMimeType::jpeg, AttachmentMimeType::png,
                             AttachmentMimeType::webp});
}

template <> QList<AttachmentMimeType> allCases<AttachmentMimeType>() {
    return {AttachmentMimeType::pdf, AttachmentMimeType::jpeg, AttachmentMimeType::png,
            AttachmentMimeType::webp};
}

QString fileExtension(AttachmentMimeType type) {
    switch (type) {
    case AttachmentMimeType::pdf:
        return QStringLiteral("pdf");
    // Not the same as the end of the raw value: "image/jpeg" gets "jpg", so the extension can't be
    // cut from the Content-Type.
    case AttachmentMimeType::jpeg:
        return QStringLiteral("jpg");
    case AttachmentMimeType::png:
        return QStringLiteral("png");
    case AttachmentMimeType::webp:
        return QStringLiteral("webp");
    }
    return {};
}
