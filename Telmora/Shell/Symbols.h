#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QLabel;

// The screens name their icons by the other platform's system-symbol names
// ("exclamationmark.triangle.fill"); here each becomes a freedesktop theme icon, with a
// standard style icon as the fallback when the theme lacks it.
namespace Symbols {

// Call once after the application object exists: makes the bundled icon theme the fallback.
void installTheme();

// The freedesktop name a symbol maps to (empty when the symbol is unknown).
QString themeName(const QString& symbol);

// A symbol in the appearance's text colour, at full strength or dimmed as secondary text.
enum class Tone { text, secondary };

// The icon, drawn in the given colour (the palette's text colour when invalid), and in
// `chosenColour` where it is drawn selected. Each size is drawn when first shown, then cached.
// Without a colour, or in a tone, it is drawn in the appearance of the moment it is drawn.
QIcon icon(const QString& symbol, const QColor& colour = QColor());
QIcon icon(const QString& symbol, const QColor& colour, const QColor& chosenColour);
QIcon icon(const QString& symbol, Tone tone);
QPixmap pixmap(const QString& symbol, int extent, const QColor& colour = QColor());

// A label showing the symbol at the given extent, in the colour (the text colour when invalid);
// drawn in a tone, it is drawn anew when the appearance changes.
QLabel* label(const QString& symbol, int extent, const QColor& colour = QColor());
QLabel* label(const QString& symbol, int extent, Tone tone);
// Shows another symbol in a label made by label(), in the same colour or tone.
void setSymbol(QLabel* label, const QString& symbol);

} // namespace Symbols
