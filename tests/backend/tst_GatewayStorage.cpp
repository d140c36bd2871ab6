// telmora-test: backend
// /storage/v1/object over HTTP: uploads, duplicates, per-user folders, signed downloads.
#include "support/TestBackend.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>
#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Drives the storage endpoints of a running backend as two signed-in users and checks status
// codes, bodies, database rows and files on disk. initTestCase runs first and fills the backend,
// user ids and tokens that the tests share. The helpers turn a path and a token into one HTTP
// request each, and a download takes two steps: sign a path, then fetch the URL in that reply.
// Uploaded objects outlast the test that made them, so each test works on paths of its own;
// reusing a path without upsert would meet a 409.
class tst_GatewayStorage : public QObject {
    Q_OBJECT

    std::unique_ptr<TestBackend> backend;
    // The ids double as folder names: a path must begin with the id of the user whose token is
    // sent.
    QString userA, userB, tokenA, tokenB;

    // The path goes into the URL as given, so callers percent-encode what needs it. An empty token
    // stands for a caller who is not signed in.
    TestBackend::Reply upload(const QString& path, const QByteArray& bytes, const QString& token, bool upsert = false,
                              const QByteArray& type = "application/pdf")
    {
        return backend->request("POST", "/storage/v1/object/bookkeeping-documents/" + path,
                                backend->apiHeaders(token) + TestBackend::Headers{{"Content-Type", type},
                                                                                  {"x-upsert", upsert ? "true" : "false"},
                                                                                  {"Cache-Control", "no-store"}},
                                bytes);
    }
    // The path is part of the URL here too and must be encoded as for upload. expiresIn counts
    // seconds.
    TestBackend::Reply sign(const QString& path, const QString& token, int expiresIn = 60)
    {
        return backend->request("POST", "/storage/v1/object/sign/bookkeeping-documents/" + path, backend->apiHeaders(token),
                                QJsonDocument(QJsonObject{{"expiresIn", expiresIn}}).toJson());
    }
    // Paths travel in a JSON body, not in the URL, so they are written plainly, without
    // percent-encoding.
    TestBackend::Reply remove(const QStringList& paths, const QString& token)
    {
        return backend->request("DELETE", "/storage/v1/object/bookkeeping-documents", backend->apiHeaders(token),
                                QJsonDocument(QJsonObject{{"prefixes", QJsonArray::fromStringList(paths)}}).toJson());
    }
    // GET of a signed URL with no other credentials.
    TestBackend::Reply fetch(const TestBackend::Reply& signedReply)
    {
        // signedURL is relative to /storage/v1 and already carries the token as its query. A reply
        // without that field gives an empty string, and the GET then goes to the bare prefix.
        return backend->request("GET", "/storage/v1" + signedReply.json().object().value("signedURL").toString());
    }

private slots:
    void initTestCase()
    {
        backend = std::make_unique<TestBackend>();
        const QString a = TestBackend::uniqueEmail("storage-a"), b = TestBackend::uniqueEmail("storage-b");
        userA = backend->createUser(a, "lösen-a");
        userB = backend->createUser(b, "lösen-b");
        tokenA = backend->accessToken(a, "lösen-a");
        tokenB = backend->accessToken(b, "lösen-b");
    }

    void uploadSignAndDownload()
    {
        const QByteArray pdf = "%PDF-1.4 kvitto\n\x00\x01\xff binary";
        const QString path = userA + "/kvitton/2025/kvitto 1.pdf";
        // The same path in its URL form, with the space as %20. The answer's Key and the database
        // name use the decoded form, while the signed URL keeps the encoded one.
        const QString encoded = userA + "/kvitton/2025/kvitto%201.pdf";
        auto r = upload(encoded, pdf, tokenA);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().object().value("Key").toString(), "bookkeeping-documents/" + path);

        r = sign(encoded, tokenA, 60);
        QCOMPARE(r.status, 200);
        const QString url = r.json().object().value("signedURL").toString();
        QVERIFY2(url.startsWith("/object/sign/bookkeeping-documents/" + encoded + "?token="), qPrintable(url));
        auto file = fetch(r);
        QCOMPARE(file.status, 200);
        QCOMPARE(file.body, pdf);
        QCOMPARE(file.header("content-type"), QByteArray("application/pdf"));

        // The file lives under the data folder by object id, never by the user's path.
        const QString id = backend->exec("select id from storage.objects where name = $1", {path}).value(0).value(0);
        // Each object's file lies directly in data/storage and is named by its id alone, so no
        // folder named after the user may appear there.
        const QString dir = qEnvironmentVariable("TELMORA_TEST_BACKEND_DIR") + "/data/storage";
        QVERIFY(QFile::exists(dir + "/" + id));
        QVERIFY(!QDir(dir).exists(userA));
    }

    // A stored document's file is read by the rule of every file of the data folder: a named pipe
    // or a link put in its place holds up no request (nor the thread serving it) and is served as
    // no document, and once the file is back it is served again.
    void documentIsReadByTheFoldersRule_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a named pipe") << "a named pipe";
        QTest::newRow("a link to /dev/zero") << "a link to /dev/zero";
    }
    void documentIsReadByTheFoldersRule()
    {
        QFETCH(QString, kind);
        // A fresh name for each data row: the object of the first row stays stored, and a second
        // upload to the same path would be refused with 409.
        const QString path = userA + "/kvitton/utbytt-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".pdf";
        QCOMPARE(upload(path, "%PDF-1.4 utbytt", tokenA).status, 200);
        const QString id = backend->exec("select id from storage.objects where name = $1", {path}).value(0).value(0);
        // The real file is set aside in the same folder, so putting it back is a plain rename.
        const QString file = qEnvironmentVariable("TELMORA_TEST_BACKEND_DIR") + "/data/storage/" + id, kept = file + ".kept";
        QVERIFY(QFile::rename(file, kept));
        auto restore = qScopeGuard([&] {
            QFile::remove(file);
            QFile::rename(kept, file);
        });
        const QByteArray f = QFile::encodeName(file);
        // Opening a pipe for reading normally blocks until a writer comes, and /dev/zero never
        // ends, so a plain open and read would hang on either. Both calls return 0 on success.
        QCOMPARE(kind == "a named pipe" ? ::mkfifo(f.constData(), 0600) : ::symlink("/dev/zero", f.constData()), 0);

        // Only the file was swapped; the row in storage.objects is untouched, so the 404 has to
        // come from looking at the file itself.
        QCOMPARE(fetch(sign(path, tokenA)).status, 404);
        // Dismissed before the file is restored by hand. If the guard still ran at the end, it
        // would delete the restored document and find no kept copy to rename.
        restore.dismiss();
        QVERIFY(QFile::remove(file) && QFile::rename(kept, file));
        QCOMPARE(fetch(sign(path, tokenA)).body, QByteArray("%PDF-1.4 utbytt"));
    }

    void duplicateIsRefusedUnlessUpsert()
    {
        const QString path = userA + "/fakturor/faktura-0001.pdf";
        QCOMPARE(upload(path, "first", tokenA).status, 200);
        // The refused upload must also leave the content alone: the download after it still gives
        // "first", and only the upload with upsert changes it, to "third".
        auto r = upload(path, "second", tokenA);
        QCOMPARE(r.status, 409);
        QCOMPARE(r.json().object().value("message").toString(), QString("The resource already exists"));
        QCOMPARE(fetch(sign(path, tokenA)).body, QByteArray("first"));
        QCOMPARE(upload(path, "third", tokenA, true).status, 200);
        QCOMPARE(fetch(sign(path, tokenA)).body, QByteArray("third"));
    }

    void anotherUsersFolderIsClosed()
    {
        const QString path = userA + "/kvitton/privat.png";
        QCOMPARE(upload(path, "png", tokenA, false, "image/png").status, 200);
        // B can neither write into, sign in nor remove from A's folder.
        QCOMPARE(upload(userA + "/kvitton/intrang.png", "x", tokenB).status, 403);
        // Upsert gives no way round the folder rule: overwriting an existing object of another
        // user is refused just like creating one.
        QCOMPARE(upload(path, "x", tokenB, true).status, 403);
        // B gets the same 404 as for an object that does not exist, so the answer does not reveal
        // that the path is taken.
        QCOMPARE(sign(path, tokenB).status, 404);
        // Removing another user's object is no error: it answers 200 with an empty list. The
        // download by A at the end shows that the object is still there.
        auto r = remove({path}, tokenB);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("[]"));
        QCOMPARE(fetch(sign(path, tokenA)).body, QByteArray("png"));
        // A path that starts without any folder belongs to nobody.
        QCOMPARE(upload("lost.pdf", "x", tokenA).status, 403);
        // Without a signed-in user nothing is stored.
        QCOMPARE(upload(userA + "/anon.pdf", "x", QString()).status, 401);
    }

    // The suffixes are already percent-encoded, as upload puts them in the URL unchanged. %c0%ae
    // is a two-byte spelling of the dot, 0x2E, which UTF-8 forbids because one byte is enough;
    // %ed%a0%80 would decode to U+D800, half of a surrogate pair.
    void unsafePathsAreRefused_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("dot dot") << "/../" + QString("x/y.pdf");
        QTest::newRow("encoded dot dot") << "/%2E%2E/y.pdf";
        QTest::newRow("absolute") << "%2Fetc/passwd";
        QTest::newRow("double slash") << "//y.pdf";
        QTest::newRow("backslash") << "/a%5Cb.pdf";
        QTest::newRow("nul") << "/a%00b.pdf";
        QTest::newRow("line feed") << "/a%0Ab.pdf";
        QTest::newRow("trailing slash") << "/kvitton/";
        QTest::newRow("not UTF-8") << "/a%ffb.pdf";
        QTest::newRow("overlong dot") << "/a%c0%ae.pdf";
        QTest::newRow("surrogate") << "/a%ed%a0%80.pdf";
    }
    void unsafePathsAreRefused()
    {
        QFETCH(QString, suffix);
        // A suffix starting with % is the whole path, so %2Fetc/passwd decodes to /etc/passwd. The
        // others follow A's own folder, so that the form of the path is at fault and not the
        // folder: the answer must be 400, not 403.
        const QString path = suffix.startsWith('%') ? suffix : userA + suffix;
        auto r = upload(path, "x", tokenA);
        QCOMPARE(r.status, 400);
        QCOMPARE(sign(path, tokenA).status, 400);
    }

    void multipartUploadStoresTheFile_data()
    {
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("stored");
        // The content has a line that starts with two dashes but is not the boundary, so a parser
        // that ends the part at any such line would cut the file short.
        const QByteArray pdf = "%PDF-1.4 kvitto\r\n--not-the-boundary\r\n\x00\xff";
        // The plain field comes first, so the file has to be found by its part and not by its
        // position. The part's name is empty; it is the filename that sets it apart from the
        // field.
        QTest::newRow("file part after a field")
            << "--B0undary\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n"
               "--B0undary\r\nContent-Disposition: form-data; name=\"\"; filename=\"kvitto.pdf\"\r\n"
               "Content-Type: application/pdf\r\n\r\n" + pdf + "\r\n--B0undary--\r\n"
            << 200 << pdf;
        QTest::newRow("no file part")
            << QByteArray("--B0undary\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n"
                          "--B0undary--\r\n")
            << 400 << QByteArray();
    }
    void multipartUploadStoresTheFile()
    {
        QFETCH(QByteArray, form);
        QFETCH(int, status);
        QFETCH(QByteArray, stored);
        const QString path = userA + "/kvitton/form-" + QUuid::createUuid().toString(QUuid::Id128) + ".pdf";
        // The boundary named here must match the B0undary used in the forms of the data rows.
        auto r = upload(path, form, tokenA, false, "multipart/form-data; boundary=B0undary");
        QCOMPARE(r.status, status);
        // A refused form must leave no row behind either. There is nothing to download then, so
        // the test ends here.
        if (status != 200) {
            QCOMPARE(backend->exec("select count(*) from storage.objects where name = $1", {path}).value(0).value(0),
                     QString("0"));
            return;
        }
        auto file = fetch(sign(path, tokenA));
        QCOMPARE(file.body, stored);
        // This is the type declared by the file part, not the multipart type of the request that
        // carried it.
        QCOMPARE(file.header("content-type"), QByteArray("application/pdf"));
    }

    void removalAnswersTheRemovedObjects()
    {
        const QString p1 = userA + "/tmp/a.pdf", p2 = userA + "/tmp/b.pdf";
        QCOMPARE(upload(p1, "a", tokenA).status, 200);
        QCOMPARE(upload(p2, "b", tokenA).status, 200);
        // Read before the removal, since the row that links the path to its file is gone
        // afterwards.
        const QString id = backend->exec("select id from storage.objects where name = $1", {p1}).value(0).value(0);
        // Three paths are asked for but two names come back: a path without an object is left out
        // of the answer and does not fail the request.
        auto r = remove({p1, p2, userA + "/tmp/missing.pdf"}, tokenA);
        QCOMPARE(r.status, 200);
        QStringList names;
        for (const auto& o : r.json().array())
            names << o.toObject().value("name").toString();
        // Sorted so that the comparison does not depend on the order in which the removed objects
        // are listed.
        names.sort();
        QCOMPARE(names, (QStringList{p1, p2}));
        QCOMPARE(sign(p1, tokenA).status, 404);
        QVERIFY(!QFile::exists(qEnvironmentVariable("TELMORA_TEST_BACKEND_DIR") + "/data/storage/" + id));
        QCOMPARE(remove({userA + "/../x"}, tokenA).status, 400);
    }

    void signedUrlsAreBoundAndExpire()
    {
        const QString path = userA + "/kvitton/kort.pdf", other = userA + "/kvitton/annan.pdf";
        QCOMPARE(upload(path, "kort", tokenA).status, 200);
        QCOMPARE(upload(other, "annan", tokenA).status, 200);
        auto signedReply = sign(path, tokenA, 1);
        QCOMPARE(signedReply.status, 200);
        const QString url = signedReply.json().object().value("signedURL").toString();
        // Everything after "?token=" in the signed URL, that is, the bare token.
        const QString token = url.section("?token=", 1);

        // The token opens only its own object, and is no access token.
        auto r = backend->request("GET", "/storage/v1/object/sign/bookkeeping-documents/" + other + "?token=" + token);
        // The other object exists and belongs to the same user, so neither a missing file nor a
        // foreign folder explains the refusal: the token does not fit the path.
        QCOMPARE(r.status, 400);
        QCOMPARE(backend->request("GET", "/rest/v1/anything", backend->apiHeaders(token)).status, 401);
        // A user's access token is no signature.
        QCOMPARE(backend->request("GET", "/storage/v1/object/sign/bookkeeping-documents/" + path + "?token=" + tokenA).status, 400);
        QCOMPARE(backend->request("GET", "/storage/v1/object/sign/bookkeeping-documents/" + path).status, 400);

        // The URL was signed for one second, so this wait of 2.1 seconds takes it well past its
        // end. The object is still stored, and the answer is 400, not the 404 of a removed one.
        QTest::qWait(2100);
        r = fetch(signedReply);
        QCOMPARE(r.status, 400);
        QVERIFY(r.body != "kort");
    }

    void signingChecks()
    {
        QCOMPARE(sign(userA + "/nowhere.pdf", tokenA).status, 404);
        const QString path = userA + "/kvitton/x.pdf";
        QCOMPARE(upload(path, "x", tokenA).status, 200);
        QCOMPARE(sign(path, tokenA, 0).status, 400);
        // Written by hand because sign() can only send a number. A lifetime given as a string is
        // refused even though its digits would make a valid one.
        auto r = backend->request("POST", "/storage/v1/object/sign/bookkeeping-documents/" + path, backend->apiHeaders(tokenA),
                                  "{\"expiresIn\": \"600\"}");
        QCOMPARE(r.status, 400);
        // A removed object's signed URL answers 404.
        auto signedReply = sign(path, tokenA);
        // The URL is signed before the removal and has the default 60 seconds to run, so the 404
        // comes from the missing object and not from expiry.
        QCOMPARE(remove({path}, tokenA).status, 200);
        QCOMPARE(fetch(signedReply).status, 404);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_GatewayStorage)
#include "tst_GatewayStorage.moc"
