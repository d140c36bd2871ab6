#include "Telmora/Shell/Appearance.h"

#include "Telmora/Shell/Brand.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QProxyStyle>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <functional>
#include <optional>

namespace Appearance {

QString stored() {
    const QString value = QSettings().value(QString::fromLatin1(settingsKey)).toString();
    if (value == QLatin1String("light") || value == QLatin1String("dark"))
        return value;
    return QStringLiteral("system");
}

void store(const QString& value) {
    QSettings settings;
    settings.setValue(QString::fromLatin1(settingsKey), value);
    settings.sync();
}

namespace {

void tint(QPalette& palette) {
    palette.setColor(QPalette::Highlight, brandAccent());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, brandAccent());
}

} // namespace

QPalette lightPalette() {
    QPalette p = QApplication::style()->standardPalette();
    p.setColor(QPalette::Window, QColor(236, 236, 236));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
    p.setColor(QPalette::WindowText, QColor(28, 28, 30));
    p.setColor(QPalette::Text, QColor(28, 28, 30));
    p.setColor(QPalette::ButtonText, QColor(28, 28, 30));
    p.setColor(QPalette::Button, QColor(246, 246, 246));
    // Set after the roles above, which colour every group alike: a disabled control reads
    // dimmed, as in the dark appearance.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(160, 160, 164));
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(246, 246, 246));
    tint(p);
    return p;
}

QPalette darkPalette() {
    QPalette p;
    const QColor window(38, 38, 40);
    const QColor base(30, 30, 32);
    const QColor text(236, 236, 238);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(44, 44, 46));
    p.setColor(QPalette::ToolTipBase, QColor(58, 58, 60));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(58, 58, 60));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 152));
    p.setColor(QPalette::Light, QColor(72, 72, 74));
    p.setColor(QPalette::Midlight, QColor(60, 60, 62));
    p.setColor(QPalette::Mid, QColor(48, 48, 50));
    p.setColor(QPalette::Dark, QColor(20, 20, 22));
    p.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(120, 120, 122));
    tint(p);
    return p;
}

void apply(const QString& value) {
    if (value == QLatin1String("dark")) {
        QApplication::setPalette(darkPalette());
    } else if (value == QLatin1String("light")) {
        QApplication::setPalette(lightPalette());
    } else {
        // No dark-mode signal from the desktop to follow here: the style's own palette.
        QPalette p = QApplication::style()->standardPalette();
        tint(p);
        QApplication::setPalette(p);
    }
}

namespace {

// A style icon made only when it is first drawn or asked about.
class DeferredIconEngine final : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> make) : m_make(std::move(make)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        real().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return real().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return real().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return real().availableSizes(mode, state);
    }
    bool isNull() override { return real().isNull(); }
    QIconEngine* clone() const override { return new DeferredIconEngine(m_make); }

private:
    const QIcon& real() {
        if (!m_icon)
            m_icon = m_make();
        return *m_icon;
    }

    std::function<QIcon()> m_make;
    std::optional<QIcon> m_icon;
};

// Fusion, except that the menu bar's overflow arrows are read from Qt's image files only when
// shown: reading them asks every image-format plugin whether it knows the file, which loads
// them all while the first window is being built. And a combo box drops a scrolling list of
// its visible-items count: Fusion's menu-like list grows to every item, taller than the window
// for a chart's expense accounts.
class ApplicationStyle final : public QProxyStyle {
public:
    ApplicationStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ComboBox_Popup)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override {
        if (icon != SP_ToolBarHorizontalExtensionButton && icon != SP_ToolBarVerticalExtensionButton)
            return QProxyStyle::standardIcon(icon, option, widget);
        // The base style lives as long as this proxy, which outlives the icons of its widgets.
        QStyle* base = baseStyle();
        const bool rightToLeft = option ? option->direction == Qt::RightToLeft : QApplication::isRightToLeft();
        return QIcon(new DeferredIconEngine([base, icon, rightToLeft] {
            QStyleOption direction;
            direction.direction = rightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
            return base->standardIcon(icon, &direction, nullptr);
        }));
    }
};

} // namespace

QStyle* style() { return new ApplicationStyle; }

} // namespace Appearance
