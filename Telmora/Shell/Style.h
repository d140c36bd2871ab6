#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include <functional>

class QLabel;
class QWidget;

// The text styles of the screens, in pixels at scale 1, and the secondary text colours.
enum class TextStyle {
    largeTitle, // 26
    title,      // 22
    title2,     // 17
    title3,     // 15
    headline,   // 13 bold
    body,       // 13
    callout,    // 12
    subheadline, // 11
    footnote,   // 10
    caption,    // 10
};

namespace Style {

QFont font(TextStyle style, const QFont& base = QFont());
// Window text at 50 % (secondary), 26 % (tertiary), 10 % (separators).
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
QColor separator(const QPalette& palette);
// The colour at the given opacity (0 to 1).
QColor withAlpha(QColor colour, qreal alpha);

// Sets a label's font and, when given, its text colour through the palette.
void apply(QLabel* label, TextStyle style);
void setTextColour(QWidget* widget, const QColor& colour);
void makeSecondary(QLabel* label);
void makeTertiary(QLabel* label);
// Runs `refresh` now and again whenever the appearance (the application palette) changes, for
// what a widget takes from the palette once: colours set on it, style sheets naming palette roles.
void followAppearance(QWidget* widget, std::function<void(QWidget*)> refresh);
// Sets the widget's style sheet, and sets it anew whenever the appearance changes: a widget
// with a sheet keeps the palette of the moment the sheet was set.
void setStyleSheetFollowingAppearance(QWidget* widget, const QString& sheet);
// Fills the widget's background with the window colour made darker by `factor` (as
// QColor::darker), in step with the appearance.
void shadeBackground(QWidget* widget, int factor);

// The colours the screens name besides the brand ones.
QColor orange();
QColor red();
QColor green();
QColor blue();

} // namespace Style
