/*
 * Works out the fonts and text colours of the screens and keeps looks taken from the palette up to
 * date. The plain functions compute or set a value once; lasting looks pass a refresh function to
 * followAppearance, which runs it at once and ties it to the widget. One event filter on the
 * application queues a refresh for the listed followers, and a filter on each followed widget
 * catches changes that reach it directly. Following therefore needs the application object to
 * exist first.
 */
#include "Telmora/Shell/Style.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QWidget>

namespace Style {

// Only the pixel size is replaced; family and weight come from `base`. Headline sets bold and no
// style clears it, so body on a bold base is 13 pixels and still bold.
QFont font(TextStyle style, const QFont& base) {
    QFont f = base;
    int pixels = 13;
    switch (style) {
    case TextStyle::largeTitle: pixels = 26; break;
    case TextStyle::title: pixels = 22; break;
    case TextStyle::title2: pixels = 17; break;
    case TextStyle::title3: pixels = 15; break;
    case TextStyle::headline: pixels = 13; f.setBold(true); break;
    case TextStyle::body: pixels = 13; break;
    case TextStyle::callout: pixels = 12; break;
    case TextStyle::subheadline: pixels = 11; break;
    case TextStyle::footnote: pixels = 10; break;
    case TextStyle::caption: pixels = 10; break;
    }
    f.setPixelSize(pixels);
    return f;
}

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

QColor secondary(const QPalette& palette) { return withAlpha(palette.color(QPalette::WindowText), 0.5); }
QColor tertiary(const QPalette& palette) { return withAlpha(palette.color(QPalette::WindowText), 0.26); }
QColor separator(const QPalette& palette) { return withAlpha(palette.color(QPalette::WindowText), 0.10); }

void apply(QLabel* label, TextStyle style) { label->setFont(font(style, label->font())); }

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

namespace {

class AppearanceFollower;

// The followers of the application palette. A widget with a style sheet hears nothing when the
// palette changes (Qt passes changes on only to widgets without one); the application does.
QList<AppearanceFollower*>& followers() {
    static QList<AppearanceFollower*> list;
    return list;
}

class PaletteWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Runs a widget's refresh now and again whenever the application palette changes or reaches it.
class AppearanceFollower : public QObject {
public:
    // The follower is a child of the widget and is deleted with it; its destructor then leaves the
    // list, so the watch never calls a dead pointer.
    AppearanceFollower(QWidget* widget, std::function<void(QWidget*)> refresh)
        : QObject(widget), m_widget(widget), m_refresh(std::move(refresh)) {
        static PaletteWatch* watch = [] {
            auto* installed = new PaletteWatch;
            QCoreApplication::instance()->installEventFilter(installed);
            return installed;
        }();
        Q_UNUSED(watch);
        followers().append(this);
        widget->installEventFilter(this);
        run();
    }
    ~AppearanceFollower() override { followers().removeOne(this); }

    bool eventFilter(QObject*, QEvent* event) override {
        // Setting the same palette again sends nothing, and a refresh is not re-entered.
        if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
            run();
        return false;
    }

    // Once the change has reached every widget, so that what the widget inherits is new too.
    void runSoon() {
        // Bound to this object, so the queued call is dropped if the widget goes first. Queuing
        // also keeps refreshes out of the watch's loop over the list.
        QMetaObject::invokeMethod(this, [this] { run(); }, Qt::QueuedConnection);
    }

private:
    // A refresh that sets a new palette sends the widget a PaletteChange before it returns;
    // without the flag, run() would be entered again from inside itself.
    void run() {
        if (m_running)
            return;
        m_running = true;
        m_refresh(m_widget);
        m_running = false;
    }

    QWidget* m_widget;
    std::function<void(QWidget*)> m_refresh;
    bool m_running = false;
};

bool PaletteWatch::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees the events of other objects too, so the receiver is checked
    // as well as the type.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
        for (AppearanceFollower* follower : followers())
            follower->runSoon();
    return false;
}

void dim(QLabel* label, qreal alpha) {
    followAppearance(label, [alpha](QWidget* widget) {
        // Read from the application's palette, because the label's own already holds the colour
        // set here and would hide a new appearance.
        setTextColour(widget, withAlpha(QApplication::palette(widget).color(QPalette::WindowText), alpha));
    });
}

} // namespace

void followAppearance(QWidget* widget, std::function<void(QWidget*)> refresh) {
    new AppearanceFollower(widget, std::move(refresh));
}

void makeSecondary(QLabel* label) { dim(label, 0.5); }
void makeTertiary(QLabel* label) { dim(label, 0.26); }

void setStyleSheetFollowingAppearance(QWidget* widget, const QString& sheet) {
    followAppearance(widget, [sheet](QWidget* styled) { styled->setStyleSheet(sheet); });
}

void shadeBackground(QWidget* widget, int factor) {
    widget->setAutoFillBackground(true);
    followAppearance(widget, [factor](QWidget* shaded) {
        QPalette palette = shaded->palette();
        // Starting from the application's colour keeps the shade from building up: factor 110
        // turns a value of 220 into 200 on every run, not 200 and then about 182.
        palette.setColor(QPalette::Window, QApplication::palette(shaded).color(QPalette::Window).darker(factor));
        shaded->setPalette(palette);
    });
}

QColor orange() { return QColor::fromRgb(255, 149, 0); }
QColor red() { return QColor::fromRgb(255, 59, 48); }
QColor green() { return QColor::fromRgb(52, 199, 89); }
QColor blue() { return QColor::fromRgb(0, 122, 255); }

} // namespace Style
