#pragma once

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class AppDelegate;

// The application as a desktop activates it over D-Bus (its entry is DBusActivatable): the
// session bus, which only this user reaches, carries an opening or a link, so the link's token
// is on no command line. The running instance owns the name; a desktop that finds none starts
// the entry's D-Bus service, which is scripts/launch without the link, and then sends the link.
//
// Each request goes through scripts/launch again where the application was started by it (the
// backend is started first, as at every other way in, and the launch hands over to this
// instance); else it is handled here.
class DesktopActivation : public QObject {
    Q_OBJECT
public:
    // The entry's name without ".desktop", also the bus name.
    static QString applicationId();
    // The object the bus name's interface lies at: the name with its dots as slashes.
    static QString objectPath();

    explicit DesktopActivation(AppDelegate& delegate, QObject* parent = nullptr);

    // Claims the name on the session bus; false where there is no session bus or another holds it.
    bool registerOnSessionBus();

    // An opening (no links) or links, as the desktop asks for them.
    void open(const QStringList& links);

private:
    AppDelegate& m_delegate;
};

// org.freedesktop.Application, as desktops call it.
class DesktopActivationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit DesktopActivationAdaptor(DesktopActivation* activation);

public slots:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap& platformData);

private:
    DesktopActivation* m_activation;
};
