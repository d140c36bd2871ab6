#pragma once
// Widget tests save what they show when TELMORA_SCREENSHOT_DIR names a folder, so a person
// can look at the screens; otherwise nothing is written.

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QWidget>

inline void saveScreenshot(QWidget* widget, const QString& name) {
    const QString folder = qEnvironmentVariable("TELMORA_SCREENSHOT_DIR");
    if (folder.isEmpty() || !widget)
        return;
    // Let pending layouts settle first, as the event loop would before the screen is painted.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}
