#include "Telmora/Shell/Appearance.h"

#include "Telmora/Shell/Brand.h"

#include <QApplication>
#include <QSettings>
#include <QStyle>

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

} // namespace Appearance
