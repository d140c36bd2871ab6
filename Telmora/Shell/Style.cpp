#include "Telmora/Shell/Style.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QWidget>

namespace Style {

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

static QColor withAlpha(QColor colour, qreal alpha) {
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
    widget->setPalette(palette);
}

namespace {

// Keeps a label's dimmed text colour in step with the application palette (appearance changes).
class DimmedText : public QObject {
public:
    DimmedText(QWidget* widget, qreal alpha) : QObject(widget), m_alpha(alpha) {
        widget->installEventFilter(this);
        refresh(widget);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Widgets learn of a new application palette through PaletteChange; setting the same
        // colour again sends nothing, so this does not loop.
        if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
            refresh(static_cast<QWidget*>(watched));
        return false;
    }

private:
    void refresh(QWidget* widget) const {
        const QPalette base = QApplication::palette(widget);
        setTextColour(widget, withAlpha(base.color(QPalette::WindowText), m_alpha));
    }

    qreal m_alpha;
};

} // namespace

void makeSecondary(QLabel* label) { new DimmedText(label, 0.5); }
void makeTertiary(QLabel* label) { new DimmedText(label, 0.26); }

QColor orange() { return QColor::fromRgb(255, 149, 0); }
QColor red() { return QColor::fromRgb(255, 59, 48); }
QColor green() { return QColor::fromRgb(52, 199, 89); }
QColor blue() { return QColor::fromRgb(0, 122, 255); }

} // namespace Style
