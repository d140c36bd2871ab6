#pragma once

#include <QPalette>
#include <QString>

class QStyle;

// The appearance setting "telmora.appearance" ("system", "light", "dark"), kept in QSettings and
// applied to the whole application through its palette.
namespace Appearance {

inline constexpr const char* settingsKey = "telmora.appearance";

// The stored choice; "system" when nothing (or something unknown) is stored.
QString stored();
void store(const QString& value);
// Applies a choice to the application palette, with the brand accent as highlight.
void apply(const QString& value);

// The application's style (Fusion), for QApplication::setStyle once at start.
QStyle* style();

QPalette lightPalette();
QPalette darkPalette();

} // namespace Appearance
