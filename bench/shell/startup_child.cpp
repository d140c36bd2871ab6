// The launched side of bench_startup, linked like the telmora executable so a launch loads
// the same libraries. Two kinds of launch:
//
//   bench_startup_child URL KEY   the application's own launch path against the backend given
//   bench_startup_child --bare    a bare Qt main window, the yardstick of the same run
//
// Each prints the moments (steady clock, nanoseconds) at which its window was shown (and, for
// the application, the business had loaded).
#include "Telmora/Shell/AppDelegate.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/AppWindow.h"
#include "Telmora/Shell/Appearance.h"
#include "Telmora/Shell/Language.h"
#include "Telmora/Shell/RootView.h"
#include "Telmora/Shell/Symbols.h"

#include <QApplication>
#include <QEvent>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QStyleFactory>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <optional>

namespace {

qint64 nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TelmoraConfiguration configurationFor(const QString& url, const QString& key) {
    QJsonObject info = Bundle::main().infoDictionary();
    info.insert(QStringLiteral("TelmoraSupabaseURL"), url);
    info.insert(QStringLiteral("TelmoraSupabasePublishableKey"), key);
    return TelmoraConfiguration(Bundle(info));
}

// Notes the moment a widget's first paint has ended.
class FirstPaint final : public QObject {
public:
    explicit FirstPaint(QApplication& app) : m_app(app) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, &m_app, [this] {
                std::printf("shown %lld\n", static_cast<long long>(nowNanoseconds()));
                m_app.exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QApplication& m_app;
    bool m_seen = false;
};

// The same first steps as the application, then an empty main window of its size, timed when
// its first frame is painted: the application's own moment comes after its first frame too.
int runBare(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QMainWindow window;
    auto* label = new QLabel(QStringLiteral("Telmora"));
    FirstPaint firstPaint(app);
    label->installEventFilter(&firstPaint);
    window.setCentralWidget(label);
    window.resize(1280, 800);
    window.show();
    return app.exec();
}

// One launch, as main() does it, with the backend given. Prints the moments (steady clock,
// nanoseconds) at which the main window was shown and the business had loaded.
int runChild(int argc, char** argv, const QString& url, const QString& key) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Telmora"));
    QApplication::setOrganizationName(QStringLiteral("Telmora"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (AppDelegate::handOff({}))
        return 3;
    Language::install(app);
    QApplication::setStyle(Appearance::style());
    Symbols::installTheme();
    Appearance::apply(Appearance::stored());

    AppDelegate delegate;
    delegate.listen();
    delegate.launch({}, configurationFor(url, key));

    std::optional<qint64> shown;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        AppWindow* window = delegate.window();
        if (!shown && window && window->isVisible() && window->rootView()->shown() == RootView::Shown::main)
            shown = nowNanoseconds();
        AppModel& model = delegate.environment()->model();
        if (model.phase() == AppModel::Phase::signedOut) {
            std::printf("signed-out\n");
            app.exit(2);
        } else if (shown && (model.business() || model.businessError())) {
            std::printf("shown %lld\nbusiness %lld\n%s\n", static_cast<long long>(*shown),
                        static_cast<long long>(nowNanoseconds()), model.business() ? "loaded" : "failed");
            app.exit(model.business() ? 0 : 2);
        }
    });
    poll.start();
    QTimer::singleShot(20000, &app, [&] {
        std::printf("timeout\n");
        app.exit(2);
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 2 && QByteArray(argv[1]) == "--bare")
        return runBare(1, argv);
    if (argc >= 3)
        return runChild(1, argv, QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: bench_startup_child URL KEY | --bare\n");
    return 1;
}
