/*
 * Uploads, removes, signs links to and downloads stored objects over HTTP, with a database row for
 * each object and its bytes in a file named by the row's id. registerStorage ties the routes to
 * the handlers. Upload, removal and signing first ask for the key and a signed-in user, then run
 * their SQL as that user, so the database's own policies decide. Download has no user: it trusts
 * the token that sign made and reads through the admin connection. Rows and files are changed in a
 * fixed order, the row's transaction first and then the file under its final name.
 */
#include "Storage.h"

#include "Server.h"
#include "common/Files.h"
#include "common/FolderFiles.h"
#include "common/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace gateway {

namespace {

// Turns a database error into the storage API's answer by its SQLSTATE. The handlers here call it
// after signedInCaller and pass false for anonymous, so a row refused by policy (42501) becomes
// 403.
HttpError fromStorageDb(const DbError& e, bool anonymous)
{
    if (e.sqlstate == "42501")
        return anonymous ? storageError(401, "Unauthorized", "new row violates row-level security policy")
                         : storageError(403, "Unauthorized", "new row violates row-level security policy");
    if (e.sqlstate == "23505")
        return storageError(409, "Duplicate", "The resource already exists");
    // A foreign key violation gets the same answer as upload's own look for the bucket, for a
    // bucket that goes away between that look and the insert.
    if (e.sqlstate == "23503")
        return storageError(404, "Bucket not found", "Bucket not found");
    // A rule of the database refused the change: its own words, for the user.
    if (e.sqlstate == "P0001" || e.sqlstate == "23514" || e.hint == "telmora.refusal") {
        HttpError refused = storageError(400, "Refused", truncateUtf8(e.what()));
        // The hint key is there even without a hint, as null, so a client can read it without
        // testing for it first.
        refused.body["hint"] = e.hint.empty() ? json(nullptr) : json(truncateUtf8(e.hint));
        return refused;
    }
    // The database's own words go to the log; the client gets a general message, with a hint when
    // the database could not be reached.
    std::fprintf(stderr, "database failure: %s %s\n", common::visible(e.sqlstate).c_str(), common::visible(e.what()).c_str());
    HttpError failure = storageError(internalStatus(e), "Internal", "The storage request failed");
    if (e.unreachable)
        failure.body["hint"] = kDatabaseUnreachableHint;
    return failure;
}

// Accepts 1 to 63 bytes of letters, digits, '-', '_' and '.'. The names "." and ".." pass the
// character test and so are refused separately. The unsigned char matters: std::isalnum is
// undefined for negative values.
bool validBucket(const std::string& b)
{
    return !b.empty() && b.size() <= 63 && std::all_of(b.begin(), b.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    }) && b != "." && b != "..";
}

// Percent-encodes byte by byte, so a UTF-8 "ü" (C3 BC) becomes "%C3%BC" and a space (0x20: high
// half 2, low half 0) "%20". The slash stays, because it separates the parts of the path.
std::string pathEncode(const std::string& s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') out += char(c);
        else { out += '%'; out += hex[c >> 4]; out += hex[c & 15]; }
    }
    return out;
}

// The file is named by the row's id, not by the object's name, so a name the client chose never
// becomes a path on disk.
std::string filePath(const App& app, const std::string& id) { return app.settings.storage + "/" + id; }

// Splits "<bucket>/<name>" from a route match.
std::pair<std::string, std::string> bucketAndName(const std::string& rest)
{
    // Only the first slash divides: "docs/a/b.pdf" gives "docs" and "a/b.pdf". Without a slash the
    // name is empty, which requireName then refuses.
    auto slash = rest.find('/');
    if (slash == std::string::npos) return {rest, ""};
    return {rest.substr(0, slash), rest.substr(slash + 1)};
}

std::string requireName(const std::string& name)
{
    auto checked = checkedObjectName(name);
    if (!checked)
        throw storageError(400, "InvalidKey", "Invalid object name");
    return *checked;
}

void requireBucket(const std::string& bucket)
{
    if (!validBucket(bucket))
        throw storageError(400, "InvalidBucketName", "Invalid bucket name");
}

// The bucket and the object's name of a route match, each checked.
std::pair<std::string, std::string> requireObject(const std::string& rest)
{
    auto [bucket, raw] = bucketAndName(rest);
    requireBucket(bucket);
    return {bucket, requireName(raw)};
}

// Uploads, removals and signed links take the key and a signed-in user.
Caller signedInCaller(const httplib::Request& req, App& app)
{
    requireApiKey(req, app.settings);
    Caller caller = resolveCaller(req, app);
    if (!caller.authenticated)
        throw storageError(401, "Unauthorized", "A signed-in user is required");
    return caller;
}

bool writeAll(int fd, const char* data, size_t n)
{
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is repeated; a result of 0 counts as failure, so that the loop cannot spin
    // without progress.
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

std::string usableType(std::string type)
{
    // The type comes from the client, is stored with the object and is sent back as a header by
    // download. Control characters, line breaks among them, therefore make it fall back to the
    // general type, as do an empty value and one over 255 bytes.
    if (type.empty() || type.size() > 255 || std::any_of(type.begin(), type.end(), [](unsigned char c) { return c < 0x20; }))
        return "application/octet-stream";
    return type;
}

// Streams the body (or, for a multipart form, its first file part) into the file, within the
// connection's body limit; answers the stored size and the content type.
std::pair<size_t, std::string> receiveUpload(const httplib::Request& req, const httplib::ContentReader& reader, int fd)
{
    ConnectionState* c = currentConnection();
    const size_t limit = c ? c->contentLimit : kUploadLimit;
    size_t size = 0;
    bool over = false, writeFailed = false;
    auto sink = [&](const char* data, size_t n) {
        // Tested before writing, so the file never grows past the limit: with a limit of 100 and
        // 90 stored, 10 more bytes are taken and 11 are refused. Returning false makes httplib's
        // reader stop and report failure; the two flags tell afterwards which cause it was.
        if (size + n > limit) {
            over = true;
            return false;
        }
        if (!writeAll(fd, data, n)) {
            writeFailed = true;
            return false;
        }
        size += n;
        return true;
    };
    std::string type = req.get_header_value("Content-Type");
    bool ok;
    bool multipart = req.is_multipart_form_data();
    int part = -1, filePart = -1;
    if (multipart) {
        ok = reader(
            [&](const httplib::MultipartFormData& f) {
                ++part;
                // The first part with a file name wins. With a text field as part 0 and files as
                // parts 1 and 2, filePart becomes 1 and stays so; the bytes of the other parts are
                // read and dropped, so that the body is still consumed to its end.
                if (filePart < 0 && !f.filename.empty()) {
                    filePart = part;
                    type = f.content_type;
                }
                return true;
            },
            [&](const char* data, size_t n) { return part == filePart ? sink(data, n) : true; });
    } else {
        ok = reader(sink);
    }
    if (!ok || (multipart && filePart < 0)) {
        // After a failed read, part of the body may still be on its way and would be taken for the
        // next request, so the connection has to close. A form that was read through but had no
        // file leaves it usable.
        if (c) c->closeAfter = !ok;
        // The order of these tests matters: a stop by the sink also makes ok false, so size and
        // write failures are told apart before the general "could not be read".
        if (over || (c && c->overLimit))
            throw storageError(413, "Payload too large", "The object exceeded the maximum allowed size");
        if (writeFailed)
            throw storageError(500, "Internal", "The file could not be stored");
        if (ok)
            throw storageError(400, "InvalidRequest", "The multipart form has no file");
        throw storageError(400, "InvalidRequest", "The request body could not be read");
    }
    if (c) c->bodyDone = true;
    return {size, usableType(type)};
}

void upload(App& app, const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
            const std::string& rest)
{
    // User, bucket and name are checked before the body is read, so a refused request writes
    // nothing to disk.
    Caller caller = signedInCaller(req, app);
    auto [bucket, name] = requireObject(rest);
    bool upsert = req.get_header_value("x-upsert") == "true";

    // The bytes go to a temporary file first and take the object's id once the row is committed.
    std::string tmp = app.settings.storage + "/" + common::uploadPrefix + sha256Hex(randomBytes(16)).substr(0, 24);
    json metadata;
    {
        // O_EXCL makes the open fail if the name already exists, so two uploads cannot write into
        // one temporary file.
        const int fd = common::openToWrite(AT_FDCWD, tmp, O_WRONLY | O_CREAT | O_EXCL).fd;
        if (fd < 0)
            throw storageError(500, "Internal", "The file could not be stored");
        try {
            auto [size, type] = receiveUpload(req, reader, fd);
            metadata = {{"mimetype", type}, {"size", size}};
        } catch (...) {
            ::close(fd);
            ::unlink(tmp.c_str());
            throw;
        }
        bool ok = ::fsync(fd) == 0;
        // close stands on the left of && so that it runs even when fsync failed. Both must succeed
        // before the row is written: a committed row should not point to bytes that never reached
        // the disk.
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            ::unlink(tmp.c_str());
            throw storageError(500, "Internal", "The file could not be stored");
        }
    }
    std::string id;
    // Taken only after the whole body has arrived, so a slow upload does not hold a database
    // connection meanwhile.
    auto conn = restConnection(app, caller);
    try {
        inTransaction(*conn, beginAs(*conn, caller, false), [&] {
            Result b = conn->query("select 1 from storage.buckets where id = $1", {bucket});
            if (!b.rows())
                throw storageError(404, "Bucket not found", "Bucket not found");
            std::string sql =
                "insert into storage.objects (bucket_id, name, owner, metadata) values ($1, $2, $3::uuid, $4::jsonb) ";
            // On a conflict the existing row keeps its id, and the returned id leads the rename
            // below to replace the old file. Without upsert the same conflict raises 23505,
            // answered as 409.
            sql += upsert ? "on conflict (bucket_id, name) do update set metadata = excluded.metadata, "
                            "owner = excluded.owner, updated_at = now() returning id"
                          : "returning id";
            id = conn->query(sql, {bucket, name, caller.userId, metadata.dump()}).get(0, 0);
        });
    } catch (const DbError& e) {
        ::unlink(tmp.c_str());
        throw fromStorageDb(e, false);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    // The temporary file lies in the same folder, so the rename replaces an older file in one
    // step. The row is already committed here and can no longer be rolled back, hence the delete
    // when the rename fails.
    if (::rename(tmp.c_str(), filePath(app, id).c_str()) != 0) {
        ::unlink(tmp.c_str());
        auto admin = app.admin.take();
        admin->query("delete from storage.objects where id = $1", {id});
        throw storageError(500, "Internal", "The file could not be stored");
    }
    sendJson(res, 200, json{{"Key", bucket + "/" + name}, {"Id", id}});
}

void removeObjects(App& app, const httplib::Request& req, httplib::Response& res, const std::string& bucket)
{
    Caller caller = signedInCaller(req, app);
    requireBucket(bucket);
    json body = parseJson(req.body);
    if (!body.is_object() || !body.contains("prefixes") || !body["prefixes"].is_array())
        throw storageError(400, "InvalidRequest", "The body must be {\"prefixes\": [...]}");
    json names = json::array();
    // Despite the key's name, each entry is matched as a whole object name: "a" does not remove
    // "a/b". One bad entry refuses the request before anything is deleted.
    for (const auto& p : body["prefixes"]) {
        if (!p.is_string())
            throw storageError(400, "InvalidRequest", "Every prefix must be a text");
        names.push_back(requireName(p.get<std::string>()));
    }
    auto conn = restConnection(app, caller);
    json removed = json::array();
    try {
        inTransaction(*conn, beginAs(*conn, caller, false), [&] {
            // The names travel as one JSON parameter, whatever their number. Names without a
            // matching row are simply missing from the answer, and an empty list removes nothing
            // and answers [].
            Result r = conn->query(
                "delete from storage.objects where bucket_id = $1 "
                "and name in (select json_array_elements_text($2::json)) "
                "returning id, name, bucket_id, owner, metadata::text, created_at, updated_at",
                {bucket, names.dump()});
            for (int i = 0; i < r.rows(); ++i)
                removed.push_back(json{{"id", r.get(i, 0)}, {"name", r.get(i, 1)}, {"bucket_id", r.get(i, 2)},
                                       {"owner", r.opt(i, 3) ? json(*r.opt(i, 3)) : json(nullptr)},
                                       {"metadata", json::parse(r.get(i, 4))}, {"created_at", r.get(i, 5)},
                                       {"updated_at", r.get(i, 6)}});
        });
    } catch (const DbError& e) {
        throw fromStorageDb(e, false);
    }
    // Files go only after the transaction has succeeded; if it fails, rows and files both stay.
    for (const auto& o : removed)
        ::unlink(filePath(app, o["id"].get<std::string>()).c_str());
    sendJson(res, 200, removed);
}

void sign(App& app, const httplib::Request& req, httplib::Response& res, const std::string& rest)
{
    Caller caller = signedInCaller(req, app);
    auto [bucket, name] = requireObject(rest);
    json body = parseJson(req.body);
    // The type is tested before the value is read, as get would otherwise convert or throw. The
    // upper bound is 365 days of 86400 seconds.
    if (!body.is_object() || !body.contains("expiresIn") || !body["expiresIn"].is_number_integer()
        || body["expiresIn"].get<long long>() < 1 || body["expiresIn"].get<long long>() > 31536000)
        throw storageError(400, "InvalidRequest", "expiresIn must be a whole number of seconds (1 to 31536000)");
    long long expiresIn = body["expiresIn"].get<long long>();
    auto conn = restConnection(app, caller);
    bool visible = false;
    try {
        // The look runs with the caller's rights, since download will not ask about them again:
        // whoever can see the object may hand out a link to it.
        inTransaction(*conn, beginAs(*conn, caller, true), [&] {
            visible = conn->query("select 1 from storage.objects where bucket_id = $1 and name = $2", {bucket, name})
                          .rows() > 0;
        });
    } catch (const DbError& e) {
        throw fromStorageDb(e, false);
    }
    if (!visible)
        throw storageError(404, "not_found", "Object not found");
    long now = long(std::time(nullptr));
    // Bound to bucket, name and expiry; carries no role or audience, so it is no access token.
    std::string token = app.jwt.sign(json{{"url", bucket + "/" + name}, {"iat", now}, {"exp", now + expiresIn}});
    // The token holds the plain path and the link the encoded one: "docs/a b.pdf" is signed,
    // "docs/a%20b.pdf" is sent. httplib decodes the path before download compares the two. The
    // link starts at /object, without the route's /storage/v1.
    sendJson(res, 200, json{{"signedURL", "/object/sign/" + pathEncode(bucket + "/" + name) + "?token=" + token}});
}

void download(App& app, const httplib::Request& req, httplib::Response& res, const std::string& rest)
{
    auto [bucket, raw] = bucketAndName(rest);
    std::string name = requireName(raw);
    auto claims = app.jwt.verify(req.get_param_value("token"));
    // A token with a role is refused, so a user's access token cannot serve as a download link.
    if (!claims || !claims->contains("url") || !(*claims)["url"].is_string() || claims->contains("role"))
        throw storageError(400, "InvalidJWT", "The signature is invalid or has expired");
    if ((*claims)["url"].get<std::string>() != bucket + "/" + name)
        throw storageError(400, "InvalidSignature", "The signature does not match this object");
    auto conn = app.admin.take();
    // Looked up at each download, so a link ends early when its object is removed, and gives the
    // new content after an upsert.
    Result r = conn->query("select id, metadata->>'mimetype' from storage.objects where bucket_id = $1 and name = $2",
                           {bucket, name});
    if (!r.rows())
        throw storageError(404, "not_found", "Object not found");
    // By the folder's one rule: a pipe or a link put in a document's place holds up no thread.
    const common::OwnFile file = common::readFolderFile(filePath(app, r.get(0, 0)), off_t(kUploadLimit));
    if (!file.bytes)
        throw storageError(404, "not_found", "Object not found");
    res.status = 200;
    // Keeps copies out of caches, where they would outlive the link's expiry.
    res.set_header("Cache-Control", "no-store");
    res.set_content(*file.bytes, r.opt(0, 1).value_or("application/octet-stream"));
}

} // namespace

HttpError storageError(int status, const std::string& error, const std::string& message)
{
    // The status is given twice: as the HTTP status and, as text, in the body, so 404 also appears
    // as "404".
    return {status, json{{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}}};
}

std::optional<std::string> checkedObjectName(const std::string& name)
{
    // The limit counts bytes, not characters. The trailing slash has to be tested here, because
    // getline below yields no empty last segment for "a/".
    if (name.empty() || name.size() > 1024 || name.front() == '/' || name.back() == '/' || !validUtf8(name))
        return std::nullopt;
    if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; }))
        return std::nullopt;
    std::stringstream in(name);
    std::string segment;
    // "a//b" fails by its empty segment, and two dots in a row are refused anywhere, so "a..b"
    // fails too.
    while (std::getline(in, segment, '/'))
        if (segment.empty() || segment == "." || segment == ".." || segment.find("..") != std::string::npos)
            return std::nullopt;
    return name;
}

void registerStorage(httplib::Server& server, App& app)
{
    // Signed downloads carry their own credential and no apikey.
    server.Get(R"(/storage/v1/object/sign/([\s\S]+))", [&app](const httplib::Request& req, httplib::Response& res) {
        download(app, req, res, req.matches[1]);
    });
    // Registered ahead of the upload route, whose pattern matches these paths too and would take
    // "sign" for a bucket.
    server.Post(R"(/storage/v1/object/sign/([\s\S]+))", withBody([&app](const httplib::Request& req, httplib::Response& res) {
        sign(app, req, res, req.matches[1]);
    }));
    // The handler gets a reader instead of a finished body, so the bytes go to disk as they
    // arrive. [\s\S] also matches line breaks, leaving it to checkedObjectName to refuse them.
    server.Post(R"(/storage/v1/object/([\s\S]+))",
                [&app](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                    upload(app, req, res, reader, req.matches[1]);
                });
    // The path names the bucket alone; the objects to remove are listed in the body.
    server.Delete(R"(/storage/v1/object/([^/]+))", withBody([&app](const httplib::Request& req, httplib::Response& res) {
        removeObjects(app, req, res, req.matches[1]);
    }));
}

} // namespace gateway
