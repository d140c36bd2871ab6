/*
 * Pins the link between attachment types, their MIME texts and their file extensions. The MIME
 * text is checked in both directions, the extension only from the type. Any text outside the exact
 * list must give an empty optional, not a default type.
 */
#include "TelmoraCore/Domain/AttachmentMimeType.h"

#include <QtTest>

class AttachmentMimeTypeTest : public QObject {
    Q_OBJECT
private slots:
    void cases_data() {
        QTest::addColumn<AttachmentMimeType>("type");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("extension");
        QTest::newRow("pdf") << AttachmentMimeType::pdf << "application/pdf"
                             << "pdf";
        // The extension is "jpg" although the MIME subtype is "jpeg", so it can't be cut out of
        // the MIME text.
        QTest::newRow("jpeg") << AttachmentMimeType::jpeg << "image/jpeg"
                              << "jpg";
        QTest::newRow("png") << AttachmentMimeType::png << "image/png"
                             << "png";
        QTest::newRow("webp") << AttachmentMimeType::webp << "image/webp"
                              << "webp";
    }
    void cases() {
        QFETCH(AttachmentMimeType, type);
        QFETCH(QString, raw);
        QFETCH(QString, extension);
        QCOMPARE(toRaw(type), raw);
        QCOMPARE(fromRaw<AttachmentMimeType>(raw), std::optional(type));
        QCOMPARE(fileExtension(type), extension);
    }

    void order() {
        // The order of the list is part of the check, not just its content.
        QCOMPARE(allCases<AttachmentMimeType>(), (QList{AttachmentMimeType::pdf, AttachmentMimeType::jpeg,
                                                        AttachmentMimeType::png, AttachmentMimeType::webp}));
    }

    void otherTextsGiveNoType_data() {
        QTest::addColumn<QString>("raw");
        // The lookup doesn't fold case, trim spaces or know aliases: "image/jpg" gives no type
        // even though "jpg" is the extension for jpeg.
        QTest::newRow("capitals") << "Application/PDF";
        QTest::newRow("jpg alias") << "image/jpg";
        QTest::newRow("padded") << " image/png";
        QTest::newRow("octet stream") << "application/octet-stream";
        QTest::newRow("empty") << "";
    }
    void otherTextsGiveNoType() {
        QFETCH(QString, raw);
        QCOMPARE(fromRaw<AttachmentMimeType>(raw), std::optional<AttachmentMimeType>());
    }
};

QTEST_MAIN(AttachmentMimeTypeTest)
#include "tst_AttachmentMimeType.moc"
