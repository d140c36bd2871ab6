#include "Telmora/Shell/AppDelegate.h"
#include "Telmora/Shell/Appearance.h"
#include "Telmora/Shell/DesktopActivation.h"
#include "Telmora/Shell/Language.h"
#include "Telmora/Shell/Symbols.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Telmora"));
    QApplication::setOrganizationName(QStringLiteral("Telmora"));
    QApplication::setDesktopFileName(DesktopActivation::applicationId());
    // Closing the last window leaves the application running; File → Quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Links given on the command line (the desktop passes a telmora-native URL); options are not links.
    // scripts/launch hands them over in the environment instead, which no other user can read; no
    // program this one starts inherits them.
    QStringList urls;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        if (!argument.startsWith(QLatin1String("--")))
            urls.append(argument);
    }
    urls += qEnvironmentVariable("TELMORA_OPEN_LINKS").split(u'\n', Qt::SkipEmptyParts);
    qunsetenv("TELMORA_OPEN_LINKS");

    // What scripts/launch found starting the backend, kept from whatever this process starts.
    const std::optional<BackendStart> backendStart = BackendStart::takeFromEnvironment();

    // One instance per user: a second launch hands over what it was given and exits, saying so
    // to the terminal it was started from (a desktop's launch writes it to the session's log).
    // It never opens a second window, also when the running one does not answer.
    switch (AppDelegate::claim(urls, backendStart)) {
    case AppDelegate::Claim::first:
        break;
    case AppDelegate::Claim::handedOver:
        std::fputs(urls.isEmpty() ? "telmora: Telmora is running already; its window was brought forward.\n"
                                  : "telmora: Telmora is running already; the link was handed to it.\n",
                   stderr);
        return 0;
    case AppDelegate::Claim::notAnswering:
        std::fputs("telmora: Telmora is running already but does not answer; no second window is opened.\n", stderr);
        return 1;
    }

    if (!Language::install(app))
        qWarning("Qt's Swedish translation (qt_sv.qm, package qt6-translations-l10n) was not found");
    QApplication::setStyle(Appearance::style());
    Symbols::installTheme();
    Appearance::apply(Appearance::stored());

    AppDelegate delegate;
    delegate.listen();
    // What the desktop asks over D-Bus (an opening from the menu, a link) comes here too.
    DesktopActivation activation(delegate);
    activation.registerOnSessionBus();
    delegate.launch(urls, std::nullopt, backendStart);
    return app.exec();
}
