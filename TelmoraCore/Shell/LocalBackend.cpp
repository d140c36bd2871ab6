#include "TelmoraCore/Shell/LocalBackend.h"

#include "TelmoraCore/Backend/URLComponents.h"

#include <QDir>

#include <algorithm>

namespace LocalBackend {

bool serves(const TelmoraConfiguration& configuration) { return URLComponents::isOnThisMachine(configuration.supabaseURL); }

QString defaultOutbox() {
    // A relative value is ignored, as the XDG rules (and the lifecycle program) say.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    const QString data = xdg.startsWith(u'/') ? xdg : QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/telmora/backend/outbox");
}

QString setPasswordCommand(const QString& email) {
    return QStringLiteral("scripts/backend set-password ") + shellWord(email);
}

QString shellWord(const QString& word) {
    const auto plain = [](QChar c) {
        return c.unicode() > 127 || c.isLetterOrNumber() || QStringView(u"@%+=:,./_-").contains(c);
    };
    if (!word.isEmpty() && std::all_of(word.begin(), word.end(), plain))
        return word;
    QString quoted = QStringLiteral("'");
    for (const QChar c : word)
        quoted += c == u'\'' ? QStringLiteral("'\\''") : QString(c);
    return quoted + u'\'';
}

} // namespace LocalBackend
