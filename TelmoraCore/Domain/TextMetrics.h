#pragma once

#include <QString>

namespace TextMetrics {

// Length as the user sees it: user-perceived characters (grapheme clusters), so "é" written
// as e + combining accent, or a flag emoji, counts once.
qsizetype characterCount(const QString& text);

} // namespace TextMetrics
