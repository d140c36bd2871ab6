#pragma once

#include "TelmoraCore/Domain/RawValue.h"

// The four accepted attachment file types; the raw value is the upload's Content-Type.
enum class AttachmentMimeType { pdf, jpeg, png, webp };

QString toRaw(AttachmentMimeType type);
template <> std::optional<AttachmentMimeType> fromRaw<AttachmentMimeType>(const QString& raw);
template <> QList<AttachmentMimeType> allCases<AttachmentMimeType>();

// "pdf", "jpg", "png", "webp".
QString fileExtension(AttachmentMimeType type);
