/*
 * Checks which files are accepted as attachments and how the accepted ones are named in storage.
 * validate weighs the file name, the declared type, the size and the first bytes against each
 * other, and its table fixes both the outcome and which refusal wins when several apply. The
 * naming helpers are tested on their own. prepare is tested last, on a whole candidate: it must
 * refuse on the same grounds and otherwise return the path, name, type and size.
 */
#include "TelmoraCore/Receipts/AttachmentRules.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QtTest>

#include <optional>

namespace {

const QByteArray pdfHeader("%PDF-1.7\n");
const QByteArray jpegHeader("\xFF\xD8\xFF\xE0", 4);
// The length is given because the data holds zero bytes; without it QByteArray would stop at the
// first one. The WebP header below would shrink from 16 bytes to 5.
const QByteArray pngHeader("\x89PNG\r\n\x1A\n\0\0", 10);
const QByteArray webpHeader("RIFF\x10\0\0\0WEBPVP8 ", 16);

QString message(const char* key) { return L10n::string(QString::fromLatin1(key)); }

// What the rules throw, as the user would read it; "" when they pass.
template <typename F>
QString refusalOf(F&& call) {
    try {
        call();
    } catch (const TelmoraError& error) {
        return error.userMessage();
    }
    // A null QString compares equal to "", which is how the tables mark an accepted file.
    return {};
}

// The folder is fixed at u1/receipts, the prefix that the prepare test expects in the path.
AttachmentCandidate candidate(const QString& name, std::optional<QString> declared, qint64 size, QByteArray header) {
    return {name, std::move(declared), size, QStringLiteral("u1/receipts"), std::move(header), std::nullopt};
}

} // namespace

// Qt Test stores table cells as QVariant, so these types must be declared before addColumn and
// QFETCH use them. The macro has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(AttachmentCandidate)
Q_DECLARE_METATYPE(std::optional<QString>)

class AttachmentRulesTest : public QObject {
    Q_OBJECT
private slots:
    // The tables below take their expected texts from the same lookup as the code, so a missing
    // text would match itself. This slot catches that.
    void refusalTextsAreSupplied() {
        for (const char* key : {"attachment.typeError", "attachment.contentError", "attachment.emptyError"})
            QVERIFY2(message(key) != QLatin1String(key), key);
    }

    void fileExtension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::newRow("last dot, lower-cased") << "a.b.JPG" << "jpg";
        // A dot at the very start does not begin an extension, so the whole of ".pdf" counts as
        // the base name.
        QTest::newRow("leading dot only") << ".pdf" << "";
        QTest::newRow("trailing dot") << "scan." << "";
        QTest::newRow("none") << "scan" << "";
        QTest::newRow("plain") << "Kvitto.PDF" << "pdf";
    }
    void fileExtension() {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QCOMPARE(AttachmentRules::fileExtension(name), extension);
    }

    void receiptsFolder() { QCOMPARE(AttachmentRules::receiptsFolder("u1"), QStringLiteral("u1/receipts")); }

    void validate_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("declared");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("refusal"); // "" when accepted
        QTest::addColumn<int>("type");
        const auto none = std::optional<QString>();
        const auto as = [](const char* t) { return std::optional<QString>(QString::fromLatin1(t)); };
        // The enum travels through the table as an int, and -1 marks rows that are refused and
        // have no type to compare.
        const int pdf = int(AttachmentMimeType::pdf), jpeg = int(AttachmentMimeType::jpeg),
                  png = int(AttachmentMimeType::png), webp = int(AttachmentMimeType::webp);
        QTest::newRow("pdf, upper-case extension") << "Kvitto.PDF" << as("application/pdf") << qint64(9) << pdfHeader
                                                   << "" << pdf;
        // Name and bytes both say pdf, so the declared type alone causes the refusal. It counts as
        // a content error because png is itself an accepted type.
        QTest::newRow("declared png on a pdf name") << "kvitto.pdf" << as("image/png") << qint64(9) << pdfHeader
                                                    << message("attachment.contentError") << -1;
        // A jpeg type and jpeg bytes do not rescue an extension that is not accepted.
        QTest::newRow("heic whatever declared") << "bild.heic" << as("image/jpeg") << qint64(4) << jpegHeader
                                                << message("attachment.typeError") << -1;
        QTest::newRow("no extension, no type") << "scan" << none << qint64(4) << jpegHeader
                                               << message("attachment.typeError") << -1;
        // Without an extension, the declared type decides.
        QTest::newRow("no extension, declared jpeg") << "scan" << as("image/jpeg") << qint64(4) << jpegHeader << ""
                                                     << jpeg;
        // Spaces and tabs around the declared type are trimmed and case is ignored. The line break
        // in the next row is not trimmed, so that type is unknown.
        QTest::newRow("declared with blanks and case") << "a.png" << as(" Image/PNG \t") << qint64(10) << pngHeader
                                                       << "" << png;
        QTest::newRow("declared with a line break") << "a.png" << as("image/png\n") << qint64(10) << pngHeader
                                                    << message("attachment.typeError") << -1;
        // The generic type is treated as if nothing had been declared, so the extension decides. A
        // specific but unaccepted type such as text/plain is refused.
        QTest::newRow("octet-stream") << "a.png" << as("application/octet-stream") << qint64(10) << pngHeader << ""
                                      << png;
        QTest::newRow("text/plain") << "a.png" << as("text/plain") << qint64(10) << pngHeader
                                    << message("attachment.typeError") << -1;
        QTest::newRow("empty pdf") << "a.pdf" << none << qint64(0) << QByteArray() << message("attachment.emptyError")
                                   << -1;
        // Type is checked before emptiness: an empty pdf is reported as empty, an empty heic as a
        // wrong type.
        QTest::newRow("empty heic: type first") << "a.heic" << none << qint64(0) << QByteArray()
                                                << message("attachment.typeError") << -1;
        // 20971520 is 20 * 1024 * 1024, and the limit itself is still accepted. The size is an
        // argument of its own and is not taken from the length of the header.
        QTest::newRow("exactly the limit") << "a.pdf" << none << qint64(20971520) << pdfHeader << "" << pdf;
        QTest::newRow("one byte over") << "a.pdf" << none << qint64(20971521) << pdfHeader
                                       << message("error.fileTooLarge") << -1;
        QTest::newRow("jpeg bytes named pdf") << "a.pdf" << none << qint64(4) << jpegHeader
                                              << message("attachment.contentError") << -1;
        QTest::newRow("webp") << "a.webp" << none << qint64(16) << webpHeader << "" << webp;
        // RIFF is a container shared by several formats, so the first four bytes are not enough.
        // Bytes 8 to 11 must read WEBP, and here they read WAVE.
        QTest::newRow("riff that is not webp") << "a.webp" << none << qint64(16)
                                               << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16)
                                               << message("attachment.contentError") << -1;
        // 1019 blanks and the 5 bytes of the marker make 1024, so the marker may stand anywhere up
        // to the very end of the header and need not open the file.
        QByteArray markerAtEnd(1019, ' ');
        markerAtEnd += "%PDF-";
        QTest::newRow("marker ends the header") << "a.pdf" << none << qint64(5000) << markerAtEnd << "" << pdf;
        QTest::newRow("marker beyond the header") << "a.pdf" << none << qint64(5000) << QByteArray(1024, ' ')
                                                  << message("attachment.contentError") << -1;
        // The three bytes match the start of the PNG signature, but a partial match counts as a
        // mismatch.
        QTest::newRow("header shorter than a signature") << "a.png" << none << qint64(3)
                                                         << QByteArray("\x89PN", 3)
                                                         << message("attachment.contentError") << -1;
    }
    void validate() {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, declared);
        QFETCH(qint64, size);
        QFETCH(QByteArray, header);
        QFETCH(QString, refusal);
        QFETCH(int, type);
        std::optional<AttachmentMimeType> result;
        QCOMPARE(refusalOf([&] { result = AttachmentRules::validate(name, declared, size, header); }), refusal);
        // Reached only if the refusal text matched, since a failing QCOMPARE returns from the
        // slot. An accepted row has therefore filled the optional before it is read.
        if (type >= 0) QCOMPARE(int(*result), type);
    }

    void sizeOverTheLimitIsFileTooLarge() {
        try {
            AttachmentRules::validate("a.pdf", std::nullopt, 20971521, pdfHeader);
            QFAIL("accepted");
        } catch (const TelmoraError& error) {
            // The error carries the limit, not the size of the refused file, which was one byte
            // more.
            QCOMPARE(error, TelmoraError::fileTooLarge(20971520));
        }
    }

    void sanitizedFileName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sanitized");
        QTest::newRow("spaces") << "Kvitto lunch 12.pdf" << "Kvitto_lunch_12.pdf";
        // Each letter outside ASCII becomes one underscore, so both Ö and ö are replaced.
        QTest::newRow("non-ASCII letters") << "Överföring.pdf" << "_verf_ring.pdf";
        // The e and its combining accent are two code units but yield one underscore, so
        // replacement works on whole characters as the reader sees them.
        QTest::newRow("combining accent is one character") << QString("Cafe\u0301.pdf") << "Caf_.pdf";
        // Slashes become underscores, so the name stays a single path segment although its dots
        // are kept.
        QTest::newRow("slashes") << "../../etc/passwd.pdf" << ".._.._etc_passwd.pdf";
        QTest::newRow("dots stay") << "kvitto..pdf" << "kvitto..pdf";
        // The name has 96 + 4 = 100 characters. Cutting from the front leaves 76 letters and
        // ".pdf", so the extension survives.
        QTest::newRow("last 80 characters") << QString(96, 'a') + ".pdf" << QString(76, 'a') + ".pdf";
    }
    void sanitizedFileName() {
        QFETCH(QString, name);
        QFETCH(QString, sanitized);
        QCOMPARE(AttachmentRules::sanitizedFileName(name), sanitized);
    }

    void objectPathAndRandomPart() {
        const QString hex = AttachmentRules::randomHex();
        QCOMPARE(hex.size(), 32);
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(hex).hasMatch());
        QVERIFY(AttachmentRules::randomHex() != hex);
        // Time and random part are passed in, which lets the test predict the whole path: folder,
        // milliseconds since the epoch, hex and sanitized name.
        const QDateTime moment = QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC);
        QCOMPARE(AttachmentRules::objectPath("u1/receipts", "Kvitto lunch.pdf", moment, hex),
                 "u1/receipts/1767225600123-" + hex + "-Kvitto_lunch.pdf");
    }

    void prepareNamesTheObjectAndKeepsTheName() {
        const AttachmentCandidate picked = candidate("Kvitto.PDF", QStringLiteral("application/pdf"), 9, pdfHeader);
        const PreparedAttachment one = AttachmentRules::prepare(picked);
        // The same file prepared twice must get two paths, even within one millisecond; the random
        // part sees to that.
        const PreparedAttachment two = AttachmentRules::prepare(picked);
        QVERIFY(one.path.startsWith("u1/receipts/"));
        QVERIFY(one.path.endsWith("-Kvitto.PDF"));
        QVERIFY(one.path != two.path);
        // The original name is returned beside the path, with its upper-case extension unchanged.
        QCOMPARE(one.fileName, QStringLiteral("Kvitto.PDF"));
        QCOMPARE(one.mimeType, AttachmentMimeType::pdf);
        QCOMPARE(one.size, qint64(9));
    }

    void prepareReportsEveryRefusalWithTheFileName_data() {
        QTest::addColumn<AttachmentCandidate>("picked");
        QTest::addColumn<QString>("text");
        QTest::newRow("content") << candidate("kvitto.pdf", QStringLiteral("image/png"), 9, pdfHeader)
                                 << "kvitto.pdf: " + message("attachment.contentError");
        // validate reports this case as fileTooLarge, but prepare turns it into
        // unsupportedFileType with the file name in front of the text, so the user can see which
        // file was refused.
        QTest::newRow("too large") << candidate("stor.pdf", std::nullopt, 20971521, pdfHeader)
                                   << "stor.pdf: " + message("error.fileTooLarge");
    }
    void prepareReportsEveryRefusalWithTheFileName() {
        QFETCH(AttachmentCandidate, picked);
        QFETCH(QString, text);
        try {
            AttachmentRules::prepare(picked);
            QFAIL("accepted");
        } catch (const TelmoraError& error) {
            // Compares the kind of error as well as the text, which pins that conversion.
            QCOMPARE(error, TelmoraError::unsupportedFileType(text));
            QCOMPARE(error.userMessage(), text);
        }
    }
};

QTEST_GUILESS_MAIN(AttachmentRulesTest)
#include "tst_AttachmentRules.moc"
