/*
 * Uploads and deletes stored objects and obtains signed download URLs for them. Each of these
 * operations checks its object paths before it sends anything, then goes through
 * SupabaseRESTClient::sendAuthorized() for the token headers and the single renewal. Uploads and
 * deletions share sendChecked(), which looks only at the status on success. Signing also decodes
 * the reply and passes its URL through resolveSignedURL(), which ties it to the configured
 * backend.
 */
#include "TelmoraCore/Backend/SupabaseStorageClient.h"

#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Backend/URLComponents.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Domain/TextMetrics.h"

#include <QJsonObject>

namespace {

// Used for request paths and also put in front of relative signed URLs, so both change together.
const QString storageRoot = QStringLiteral("/storage/v1");

QMap<QString, QString> jsonContent() {
    return {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
}

// Compares whole segments: "/a/../b" is caught, "/a/..b" is not. The path must come fully decoded,
// or "%2e%2e" would not be recognized.
bool hasDotSegment(const QString& decodedPath) {
    const QStringList segments = decodedPath.split(QLatin1Char('/'));
    return std::any_of(segments.cbegin(), segments.cend(),
                       [](const QString& s) { return s == QLatin1String(".") || s == QLatin1String(".."); });
}

}  // namespace

// Called through SupabaseRESTClient::decode(). Reading the value before the isObject() check is
// harmless, as toObject() gives an empty object for other JSON. An empty text passes here and is
// refused by resolveSignedURL().
SupabaseStorageClient::SignedURLResponse SupabaseStorageClient::SignedURLResponse::fromJson(const QJsonValue& json) {
    const QJsonValue value = json.toObject().value(QStringLiteral("signedURL"));
    if (!json.isObject() || !value.isString()) throw TelmoraError::decoding();
    return {value.toString()};
}

SupabaseStorageClient::SupabaseStorageClient(TelmoraConfiguration configuration,
                                             std::shared_ptr<AccessTokenProviding> tokens,
                                             std::shared_ptr<HTTPClient> http)
    : m_configuration(std::move(configuration)), m_tokens(std::move(tokens)), m_http(std::move(http)) {}

QCoro::Task<QMap<QString, QString>> SupabaseStorageClient::headers() const {
    return SupabaseRESTClient::commonHeaders(m_configuration.publishableKey, m_tokens);
}

QUrl SupabaseStorageClient::storageURL(const QString& path) const {
    return URLComponents::backendURL(m_configuration.supabaseURL, path, {}, QStringLiteral("invalid storage url"));
}

// An empty path yields the URL of the bucket itself, without a trailing slash.
QUrl SupabaseStorageClient::objectURL(const QString& bucket, const QString& path) const {
    QString full = storageRoot + QStringLiteral("/object/") + bucket;
    if (!path.isEmpty()) full += QLatin1Char('/') + path;
    return storageURL(full);
}

// The limit is 512 characters, not UTF-16 units: the cheap size() test comes first, and a path of
// 600 units that counts as 300 characters passes. ".." is refused anywhere, so even "a..b.pdf"
// fails.
void SupabaseStorageClient::validatePath(const QString& path) {
    const bool refused = path.isEmpty() || (path.size() > 512 && TextMetrics::characterCount(path) > 512) ||
                         path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('/')) ||
                         path.contains(QLatin1String("//")) || path.contains(QLatin1String("..")) ||
                         path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char('?')) ||
                         path.contains(QLatin1Char('\r')) || path.contains(QLatin1Char('\n'));
    if (refused) throw TelmoraError::rejectedPayload(QStringLiteral("invalid storage path"));
}

// The 404 test must come first, because the shared check would take its message from the reply
// body instead of the localized text about a missing file.
void SupabaseStorageClient::validate(int status, const QByteArray& body, const QUrl& backend) {
    if (status == 404) throw TelmoraError::server(404, L10n::string(QStringLiteral("receipts.missingFile"))).at(backend);
    SupabaseRESTClient::validate(status, body, backend);
}

// Takes the client by value because self is read again after the await. The path is not checked
// here, so callers validate the object paths beforehand.
QCoro::Task<void> SupabaseStorageClient::sendChecked(SupabaseStorageClient self, QString method, QString path,
                                                     std::optional<QByteArray> body,
                                                     QMap<QString, QString> extraHeaders) {
    HTTPRequest request;
    request.headers = std::move(extraHeaders);
    request.url = self.storageURL(path);
    request.method = method;
    request.body = std::move(body);
    // A redirect is not followed, so its 3xx status reaches validate() and becomes a server error.
    request.allowsRedirects = false;
    const HTTPResponse response = co_await SupabaseRESTClient::sendAuthorized(
        self.m_http, self.m_configuration.publishableKey, self.m_tokens, std::move(request));
    validate(response.status, response.body, self.m_configuration.supabaseURL);
}

QCoro::Task<void> SupabaseStorageClient::upload(QString bucket, QString path, AttachmentMimeType mimeType,
                                                QByteArray data, bool replace) const {
    validatePath(path);
    // With "x-upsert" set to false, storage refuses to overwrite an object that already exists at
    // the path.
    QMap<QString, QString> extra{
        {QStringLiteral("Content-Type"), toRaw(mimeType)},
        {QStringLiteral("x-upsert"), replace ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("Cache-Control"), QStringLiteral("no-store")}};
    QString objectPath = storageRoot + QStringLiteral("/object/") + bucket + '/' + path;
    co_await sendChecked(*this, QStringLiteral("POST"), std::move(objectPath), std::move(data), std::move(extra));
}

QCoro::Task<void> SupabaseStorageClient::remove(QStringList paths, QString bucket) const {
    // An empty list counts as success and sends no request.
    if (paths.isEmpty()) co_return;
    // All paths are checked before the one request goes out, so a single bad path means nothing is
    // deleted.
    for (const QString& path : paths) validatePath(path);
    // The objects are named in the body, not the URL: two paths give
    // {"prefixes":["a/1.jpg","a/2.jpg"]}, sent to the bucket's address.
    QByteArray body = JSONValue::object({{QStringLiteral("prefixes"), JSONValue::strings(paths)}}).encoded();
    QString bucketPath = storageRoot + QStringLiteral("/object/") + bucket;
    co_await sendChecked(*this, QStringLiteral("DELETE"), std::move(bucketPath), std::move(body), jsonContent());
}

QCoro::Task<QUrl> SupabaseStorageClient::signedURL(QString bucket, QString path, int expiresIn) const {
    return requestSignedURL(*this, std::move(bucket), std::move(path), expiresIn);
}

// Works on its own copy of the client, which is needed after the await to resolve the reply.
// expiresIn is passed on unchanged, in seconds.
QCoro::Task<QUrl> SupabaseStorageClient::requestSignedURL(SupabaseStorageClient self, QString bucket, QString path,
                                                          int expiresIn) {
    validatePath(path);
    HTTPRequest request;
    request.headers = jsonContent();
    request.body = JSONValue::object({{QStringLiteral("expiresIn"), JSONValue::integer(expiresIn)}}).encoded();
    request.url = self.storageURL(storageRoot + QStringLiteral("/object/sign/") + bucket + '/' + path);
    request.method = QStringLiteral("POST");
    request.allowsRedirects = false;
    const HTTPResponse response = co_await SupabaseRESTClient::sendAuthorized(
        self.m_http, self.m_configuration.publishableKey, self.m_tokens, std::move(request));
    validate(response.status, response.body, self.m_configuration.supabaseURL);
    const auto reply = SupabaseRESTClient::decode<SignedURLResponse>(response.body);
    // Kept outside decode(), which turns every failure into a decoding error; here a URL that
    // leads elsewhere stays a rejectedPayload.
    co_return self.resolveSignedURL(reply.signedURL);
}

QUrl SupabaseStorageClient::resolveSignedURL(const QString& signedURL) const {
    // The URL is handed to a download that sends no credentials; still, it must not lead
    // anywhere but this backend's storage.
    const QUrl parsed(signedURL, QUrl::StrictMode);
    if (!parsed.isValid() || signedURL.isEmpty()) throw TelmoraError::decoding();
    const QUrl& base = m_configuration.supabaseURL;
    const auto outside = [] {
        return TelmoraError::rejectedPayload(QStringLiteral("signed url outside the storage service"));
    };
    // An absolute URL is returned unchanged, but only if it has the backend's origin. Its path is
    // not compared with storageRoot.
    if (!parsed.scheme().isEmpty()) {
        if (!URLComponents::isSameOrigin(parsed, base)) throw outside();
        return parsed;
    }
    // Relative to /storage/v1: a path of its own (no host), without "." or ".." segments.
    if (parsed.hasFragment() || !parsed.authority().isEmpty() || !signedURL.startsWith(QLatin1Char('/')) ||
        signedURL.startsWith(QLatin1String("//")) || hasDotSegment(parsed.path(QUrl::FullyDecoded))) {
        throw outside();
    }
    // Scheme, host and port come from the base; path and query come from the reply.
    // "/object/sign/b/x.pdf?token=abc" thus gets the path "/storage/v1/object/sign/b/x.pdf" and
    // keeps its token query.
    QUrl joined = base;
    joined.setFragment(QString());
    // Taken and set in encoded form so that escapes survive: "%20" stays "%20" and does not become
    // "%2520".
    joined.setPath(storageRoot + parsed.path(QUrl::FullyEncoded), QUrl::StrictMode);
    // A null string removes the query, so one in the configured URL never carries over.
    joined.setQuery(parsed.hasQuery() ? parsed.query(QUrl::FullyEncoded) : QString(), QUrl::StrictMode);
    if (!joined.isValid()) throw TelmoraError::decoding();
    return joined;
}
