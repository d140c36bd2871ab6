/*
 * Counts grapheme clusters by stepping a Qt boundary finder to the end; empty text gives 0.
 */
#include "TelmoraCore/Domain/TextMetrics.h"

#include <QTextBoundaryFinder>

namespace TextMetrics {

qsizetype characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace TextMetrics
