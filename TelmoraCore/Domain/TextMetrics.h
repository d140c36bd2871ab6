#pragma once

#include <QString>

namespace TextMetrics {

// Length as the user sees it: user-perceived characters (grapheme clusters), so "é" written
// as e + combining accent, or a flag emoji, counts once.
qsizetype characterCount(const QString& text);

// The longest name a company or a customer may have, in characters as counted above; the
// database holds customer names to it as well.
constexpr qsizetype maximumNameLength = 200;

} // namespace TextMetrics
