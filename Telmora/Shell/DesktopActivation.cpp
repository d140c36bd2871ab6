/*
 * Answers a desktop's activation requests over D-Bus. The adaptor's three slots all lead to
 * open(), which drops malformed links and then takes one of two ways: it starts the launcher with
 * the links in its environment, or hands them to the AppDelegate in this process. The second way
 * is also the fallback when the launcher cannot be started.
 */
#include "Telmora/Shell/DesktopActivation.h"

#include "Telmora/Shell/AppDelegate.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

QString DesktopActivation::applicationId() { return QStringLiteral("com.telmora.Telmora"); }

QString DesktopActivation::objectPath() {
    return QLatin1Char('/') + QString(applicationId()).replace(QLatin1Char('.'), QLatin1Char('/'));
}

DesktopActivation::DesktopActivation(AppDelegate& delegate, QObject* parent) : QObject(parent), m_delegate(delegate) {
    // Owned by this object as its child. QtDBus finds adaptors among the children of a registered
    // object, so it must exist before registerOnSessionBus() is called.
    new DesktopActivationAdaptor(this);
}

bool DesktopActivation::registerOnSessionBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The object comes before the name, so whoever sees the name taken can already call it.
    if (!bus.registerObject(objectPath(), this))
        return false;
    // Never queued behind another holder: that is another instance of this user's, which a launch
    // already hands over to.
    const auto reply = bus.interface()->registerService(applicationId(), QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

void DesktopActivation::open(const QStringList& links) {
    QStringList valid;
    for (const QString& link : links) {
        // The links are joined with line breaks below, so one that holds a line break would be
        // read as two.
        if (!link.isEmpty() && !link.contains(u'\n') && QUrl(link, QUrl::StrictMode).isValid())
            valid.append(link);
    }
    const QString launcher = qEnvironmentVariable("TELMORA_LAUNCHER");
    if (!launcher.isEmpty() && QFileInfo(launcher).isExecutable()) {
        QProcess launch;
        launch.setProgram(launcher);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A value this process inherited must not be sent again with an opening that has no links.
        environment.remove(QStringLiteral("TELMORA_OPEN_LINKS"));
        if (!valid.isEmpty())
            environment.insert(QStringLiteral("TELMORA_OPEN_LINKS"), valid.join(u'\n'));
        launch.setProcessEnvironment(environment);
        launch.setStandardInputFile(QProcess::nullDevice());
        // True once the launcher runs as a process of its own; how it ends is not known here.
        if (launch.startDetached())
            return;
    }
    for (const QString& link : valid)
        m_delegate.handleURL(link);
    // Also without links, or when all were dropped: the request is still an opening.
    m_delegate.reopen();
}

DesktopActivationAdaptor::DesktopActivationAdaptor(DesktopActivation* activation)
    : QDBusAbstractAdaptor(activation), m_activation(activation) {}

void DesktopActivationAdaptor::Activate(const QVariantMap&) { m_activation->open({}); }

void DesktopActivationAdaptor::Open(const QStringList& uris, const QVariantMap&) { m_activation->open(uris); }

// The action's name and parameters are not looked at; an action is a plain opening.
void DesktopActivationAdaptor::ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {
    m_activation->open({});
}
