/*
 * Builds the configuration from the application's information dictionary, with values compiled in
 * as the fallback. Bundle::main() parses the embedded JSON; the constructor that takes a Bundle
 * passes its keys through helpers that reject unusable values, and then delegates to the
 * memberwise constructor. Because a rejected value is replaced by its default, a bad key costs
 * only that one setting.
 */
#include "TelmoraCore/Domain/TelmoraConfiguration.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <optional>

#ifndef TELMORA_BUILTIN_SUPABASE_URL
#error "TELMORA_BUILTIN_SUPABASE_URL comes from the build (CMake option TELMORA_SUPABASE_URL)"
#endif

Bundle Bundle::main() {
    QFile file(QStringLiteral(":/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return Bundle();
    // Text that does not parse gives a null document, whose object() is empty, so broken JSON ends
    // in the same empty dictionary as a file that does not open.
    return Bundle(QJsonDocument::fromJson(file.readAll()).object());
}

QUrl TelmoraConfiguration::builtInSupabaseURL() {
    static const QUrl url(QStringLiteral(TELMORA_BUILTIN_SUPABASE_URL));
    return url;
}

QString TelmoraConfiguration::builtInPublishableKey() {
    return QStringLiteral(TELMORA_BUILTIN_PUBLISHABLE_KEY);
}

QUrl TelmoraConfiguration::builtInServerOrigin() {
    static const QUrl url(QStringLiteral(TELMORA_BUILTIN_WEB_ORIGIN));
    return url;
}

TelmoraConfiguration::TelmoraConfiguration(QUrl supabaseURL, QString publishableKey, QUrl serverOrigin,
                                           QString urlScheme, QString deepLinkHost,
                                           double authTransactionLifetime, qint64 maximumResponseBytes)
    : supabaseURL(std::move(supabaseURL)), publishableKey(std::move(publishableKey)),
      serverOrigin(std::move(serverOrigin)), urlScheme(std::move(urlScheme)),
      deepLinkHost(std::move(deepLinkHost)), authTransactionLifetime(authTransactionLifetime),
      maximumResponseBytes(maximumResponseBytes) {}

namespace {

std::optional<QString> textValue(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// The first non-empty scheme of CFBundleURLTypes. The list must hold only dictionaries; a
// dictionary counts only when its CFBundleURLSchemes holds only texts.
std::optional<QString> firstScheme(const QJsonValue& urlTypes) {
    if (!urlTypes.isArray())
        return std::nullopt;
    const QJsonArray types = urlTypes.toArray();
    // Checked over the whole list before a scheme is picked: a stray text after a good dictionary
    // still rejects everything.
    for (const QJsonValue& type : types) {
        if (!type.isObject())
            return std::nullopt;
    }
    for (const QJsonValue& type : types) {
        const QJsonValue schemes = type.toObject().value(QStringLiteral("CFBundleURLSchemes"));
        if (!schemes.isArray())
            continue;
        const QJsonArray list = schemes.toArray();
        bool allTexts = true;
        for (const QJsonValue& scheme : list)
            allTexts = allTexts && scheme.isString();
        if (!allTexts)
            continue;
        for (const QJsonValue& scheme : list) {
            if (!scheme.toString().isEmpty())
                return scheme.toString();
        }
    }
    return std::nullopt;
}

QUrl urlOrBuiltIn(const std::optional<QString>& text) {
    if (text && !text->isEmpty()) {
        // StrictMode makes malformed text invalid, where the tolerant default would try to repair
        // it and could yield another address.
        const QUrl url(*text, QUrl::StrictMode);
        if (url.isValid())
            return url;
    }
    return TelmoraConfiguration::builtInSupabaseURL();
}

} // namespace

// The URL falls back also when empty or malformed, the key only when absent or not a text. Server
// origin, deep link host, lifetime and response limit are not read from the bundle.
TelmoraConfiguration::TelmoraConfiguration(const Bundle& bundle)
    : TelmoraConfiguration(
          urlOrBuiltIn(textValue(bundle.object(QStringLiteral("TelmoraSupabaseURL")))),
          textValue(bundle.object(QStringLiteral("TelmoraSupabasePublishableKey")))
              .value_or(builtInPublishableKey()),
          builtInServerOrigin(),
          firstScheme(bundle.object(QStringLiteral("CFBundleURLTypes"))).value_or(defaultURLScheme),
          defaultDeepLinkHost, defaultAuthTransactionLifetime, defaultMaximumResponseBytes) {}
