/*
 * Carries the outcome of the backend's start from one process to the next and turns it into a
 * notice. The outcome comes in as a kind word and a sentence, from two environment variables or
 * from one hand-off line, and both ways end in from(), which checks the word against the common
 * table and bounds the sentence. handOffLine() writes the form that fromHandOffLine() reads, so
 * the two must change together. notice() picks its text by kind, and for a held port it looks up
 * the holder at the time of the call.
 */
#include "Telmora/Shell/BackendStart.h"

#include "TelmoraCore/Backend/PortListeners.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include "common/Text.h"

#include <unistd.h>

namespace {

const char* const startVariable = "TELMORA_BACKEND_START";
const char* const saidVariable = "TELMORA_BACKEND_SAID";
// The blank belongs to the word: it parts it from the kind, and a longer first word does not
// match.
const QLatin1StringView handOffWord("backend ");

// The holder named as the owner may reach them: the owner's own program by its name; another
// user's as the requests refused for it say it (the one set of words for it), after the start.
QString portHeldText(const QUrl& backend) {
    const QString port = QString::number(PortListeners::portOf(backend));
    const std::optional<PortListeners::Holder> holder = PortListeners::holder(backend);
    if (!holder)
        return L10n::format(QStringLiteral("error.backendNotStarted.portHeld"), {port});
    // Needs the program's name too; the owner's own process without one gets the wording below, by
    // user.
    if (holder->uid == ::geteuid() && holder->program)
        return L10n::format(QStringLiteral("error.backendNotStarted.portHeld.own"), {port, *holder->program});
    if (holder->uid == ::geteuid() || holder->uid == 0)
        return L10n::format(QStringLiteral("error.backendNotStarted.portHeld.user"), {port, holder->user});
    return L10n::string(QStringLiteral("error.backendNotStarted.lead")) + u' ' +
           TelmoraError::portHeld(holder->port, holder->user, holder->program).userMessage();
}

} // namespace

std::optional<BackendStart> BackendStart::takeFromEnvironment() {
    if (!qEnvironmentVariableIsSet(startVariable))
        return std::nullopt;
    // Both are read before either is unset, and both are unset even when the word turns out to be
    // unknown.
    const QString kind = qEnvironmentVariable(startVariable), said = qEnvironmentVariable(saidVariable);
    qunsetenv(startVariable);
    qunsetenv(saidVariable);
    return from(kind, said);
}

std::optional<BackendStart> BackendStart::from(QStringView kind, QStringView said) {
    // One line of the backend's, bounded, shown as text: what it names of another user's (a
    // link's target) neither breaks the line nor turns its direction.
    constexpr qsizetype maximumSaidLength = 2000;
    const std::optional<Kind> k = common::startOutcomeOf(kind.toLatin1().toStdString());
    if (!k)
        return std::nullopt;
    // The line is cut before it is trimmed, so a text that begins with a line break gives an empty
    // sentence.
    const QByteArray line = said.toString().section(u'\n', 0, 0).trimmed().toUtf8();
    BackendStart start{*k, QString::fromUtf8(common::visible(std::string_view(line.constData(), size_t(line.size()))))
                              .left(maximumSaidLength)};
    // A start that went well has nothing to explain, so notice() and the hand-off line carry no
    // sentence for it.
    if (start.started())
        start.said.clear();
    return start;
}

QByteArray BackendStart::handOffLine() const {
    const std::string_view word = common::wordOf(kind);
    QByteArray line = QByteArray(handOffWord.data(), handOffWord.size()) + QByteArray(word.data(), qsizetype(word.size()));
    if (!said.isEmpty())
        line += ' ' + said.toUtf8();
    return line + '\n';
}

std::optional<BackendStart> BackendStart::fromHandOffLine(QStringView line) {
    if (!line.startsWith(handOffWord))
        return std::nullopt;
    const QStringView rest = line.mid(handOffWord.size());
    // Split at the first blank, so the sentence keeps its own: from "K a b" come the kind "K" and
    // the sentence "a b". With no sentence the kind runs to the end, so a line break left on the
    // line would count as part of the word.
    const qsizetype blank = rest.indexOf(u' ');
    return from(blank < 0 ? rest : rest.left(blank), blank < 0 ? QStringView() : rest.mid(blank + 1));
}

std::optional<Notice> BackendStart::notice(const QUrl& backend) const {
    QString text;
    // A kind added to the table needs a case here, or its notice has an empty text.
    switch (kind) {
    case Kind::started:
        return std::nullopt;
    case Kind::portHeld:
        text = portHeldText(backend);
        break;
    case Kind::folderRefused:
        text = L10n::string(QStringLiteral("error.backendNotStarted.folderRefused"));
        break;
    case Kind::diskFull:
        text = L10n::string(QStringLiteral("error.backendNotStarted.diskFull"));
        break;
    case Kind::databaseMissing:
        text = L10n::string(QStringLiteral("error.backendNotStarted.databaseMissing"));
        break;
    case Kind::notBuilt:
        text = L10n::string(QStringLiteral("error.backendNotStarted.notBuilt"));
        break;
    case Kind::failed:
        text = L10n::string(QStringLiteral("error.backendNotStarted"));
        break;
    }
    return Notice(Notice::Kind::error, text, true, said);
}
