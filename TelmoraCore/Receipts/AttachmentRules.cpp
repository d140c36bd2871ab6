/*
 * Checks a picked file and gives it a storage path. The name and the declared MIME type are first
 * settled into one type, then the size is checked, and last the leading bytes must show that same
 * type. Only a file that passes gets a path, built from a time, a random part and a cleaned name.
 * Refusals travel as exceptions carrying a localized message, and prepare puts the file name in
 * front so that the user can tell which file was refused.
 */
#include "TelmoraCore/Receipts/AttachmentRules.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <cmath>

namespace {

TelmoraError refusal(const char* key) { return TelmoraError::unsupportedFileType(L10n::string(QString::fromLatin1(key))); }

// The length is compared first, so a header too short to hold the signature at that offset is
// simply no match.
bool startsWith(const QByteArray& header, qsizetype offset, const QByteArray& signature) {
    return header.size() >= offset + signature.size() && header.mid(offset, signature.size()) == signature;
}

// Spaces and tabs only; a line break stays and makes the type unknown.
QString trimBlanks(const QString& text) {
    qsizetype start = 0, end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start))) ++start;
    while (end > start && blank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

// A cluster of several UTF-16 units, such as a letter with a combining accent or an emoji, is
// never kept, even when its first unit is an ASCII letter.
bool keptCharacter(const QString& cluster) {
    if (cluster.size() != 1) return false;
    const char16_t c = cluster.at(0).unicode();
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'-';
}

} // namespace

namespace AttachmentRules {

const QHash<QString, AttachmentMimeType>& extensionTypes() {
    static const QHash<QString, AttachmentMimeType> table{{QStringLiteral("pdf"), AttachmentMimeType::pdf},
                                                          {QStringLiteral("jpg"), AttachmentMimeType::jpeg},
                                                          {QStringLiteral("jpeg"), AttachmentMimeType::jpeg},
                                                          {QStringLiteral("png"), AttachmentMimeType::png},
                                                          {QStringLiteral("webp"), AttachmentMimeType::webp}};
    return table;
}

QString receiptsFolder(const QString& ownerID) { return ownerID + QStringLiteral("/receipts"); }

QString fileExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Covers both no dot (-1) and a leading dot (0), so ".pdf" has no extension. "scan.2.PDF"
    // gives "pdf", and "scan." gives an empty text as well.
    if (dot <= 0) return {};
    return fileName.mid(dot + 1).toLower();
}

AttachmentMimeType resolveType(const QString& fileName, const std::optional<QString>& declaredType) {
    const QString declared = trimBlanks(declaredType.value_or(QString())).toLower();
    const QString extension = fileExtension(fileName);
    std::optional<AttachmentMimeType> extensionType;
    // An unknown extension is refused even when the declared type is accepted: "notes.txt"
    // declared as "image/png" fails here. A name without an extension leaves the decision to the
    // declared type.
    if (!extension.isEmpty()) {
        const auto found = extensionTypes().constFind(extension);
        if (found == extensionTypes().constEnd()) throw refusal("attachment.typeError");
        extensionType = found.value();
    }
    // The generic binary type says nothing about the content, so it is treated like a missing
    // declaration and the extension decides.
    if (!declared.isEmpty() && declared != QLatin1String("application/octet-stream")) {
        const auto declaredMime = fromRaw<AttachmentMimeType>(declared);
        if (!declaredMime) throw refusal("attachment.typeError");
        // With both sources present they must agree: "a.jpg" declared as "image/png" is a content
        // error, not a type error.
        if (!extensionType || *extensionType == *declaredMime) return *declaredMime;
        throw refusal("attachment.contentError");
    }
    if (!extensionType) throw refusal("attachment.typeError");
    return *extensionType;
}

std::optional<AttachmentMimeType> sniffType(const QByteArray& header) {
    if (startsWith(header, 0, QByteArray("\xFF\xD8\xFF", 3))) return AttachmentMimeType::jpeg;
    if (startsWith(header, 0, QByteArray("\x89PNG\r\n\x1A\n", 8))) return AttachmentMimeType::png;
    // Bytes 4 to 7 of a RIFF file hold its length and vary, so they are skipped and the format
    // name is compared at offset 8.
    if (startsWith(header, 0, "RIFF") && startsWith(header, 8, "WEBP")) return AttachmentMimeType::webp;
    // The PDF marker may stand anywhere in the header, not just at its start. It is tested last,
    // so that an image which happens to contain these characters is still recognized by its own
    // signature.
    if (header.contains("%PDF-")) return AttachmentMimeType::pdf;
    return std::nullopt;
}

AttachmentMimeType validate(const QString& fileName, const std::optional<QString>& declaredType, qint64 size,
                            const QByteArray& header) {
    const AttachmentMimeType type = resolveType(fileName, declaredType);
    if (size == 0) throw refusal("attachment.emptyError");
    // A file of exactly 20971520 bytes passes; one byte more is refused.
    if (size > maximumBytes) throw TelmoraError::fileTooLarge(maximumBytes);
    const auto content = sniffType(header);
    // Unrecognized content is refused in the same way as content of another accepted type.
    if (!content || *content != type) throw refusal("attachment.contentError");
    return type;
}

QString randomHex() {
    QString text;
    text.reserve(32);
    for (int i = 0; i < 16; ++i) {
        const auto byte = static_cast<uint>(QRandomGenerator::system()->bounded(256));
        // Padding to two digits keeps the length fixed: 10 becomes "0a", so 16 bytes give exactly
        // 32 digits.
        text += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return text;
}

// Works on whole visible characters, so each replaced one becomes a single "_" however many code
// units it takes: "kvitto å.pdf" becomes "kvitto__.pdf".
QString sanitizedFileName(const QString& fileName) {
    QStringList characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, fileName);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        const QString cluster = fileName.mid(start, end - start);
        characters << (keptCharacter(cluster) ? cluster : QStringLiteral("_"));
        start = end;
    }
    // Each entry is one character by now, so the count is the length of the result. Cutting from
    // the front keeps the extension: of 100 characters the first 20 go.
    if (characters.size() > 80) characters = characters.mid(characters.size() - 80);
    return characters.join(QString());
}

QString objectPath(const QString& prefix, const QString& fileName, const QDateTime& date, const QString& randomHex) {
    const auto milliseconds = static_cast<qint64>(std::llround(static_cast<double>(date.toMSecsSinceEpoch())));
    return prefix + QLatin1Char('/') + QString::number(milliseconds) + QLatin1Char('-') + randomHex +
           QLatin1Char('-') + sanitizedFileName(fileName);
}

PreparedAttachment prepare(const AttachmentCandidate& candidate) {
    // Takes a new time and random part on each call, so two calls for the same file name different
    // objects. A retry needs the other overload.
    return prepare(candidate, QDateTime::currentDateTimeUtc(), randomHex());
}

PreparedAttachment prepare(const AttachmentCandidate& candidate, const QDateTime& date,
                           const QString& randomHex) {
    AttachmentMimeType type;
    try {
        type = validate(candidate.fileName, candidate.declaredType, candidate.size, candidate.header);
    } catch (const TelmoraError& error) {
        // The size refusal is rewrapped too and loses its own kind, so callers of prepare can tell
        // the reasons apart only by the message.
        throw TelmoraError::unsupportedFileType(candidate.fileName + QStringLiteral(": ") + error.userMessage());
    }
    const QString path = objectPath(candidate.prefix, candidate.fileName, date, randomHex);
    return {path, candidate.fileName, type, candidate.size, candidate.localURL};
}

} // namespace AttachmentRules
