/*
 * Turns symbol names into pixmaps, icons and labels. A name is looked up in one table, which gives
 * a theme icon and a standard pixmap of the style for when the theme lacks it; theme shapes are
 * painted in a colour, while the style's pixmaps keep their own. Icons are drawn when painted, so
 * one without a fixed colour picks up the current palette by itself. A label holds a finished
 * pixmap instead, so it keeps its inputs as properties and is redrawn from them. The theme folders
 * must be set before the first theme lookup, which the lookups here see to themselves.
 */
#include "Telmora/Shell/Symbols.h"

#include "Telmora/Shell/Style.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QHash>
#include <QIconEngine>
#include <QPixmapCache>
#include <QStyleOption>
#include <QLabel>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace Symbols {

namespace {

// What one symbol stands for: the icon name to ask the theme for, and the style's pixmap to use
// when the theme has no such icon.
struct Mapping {
    const char* theme;
    QStyle::StandardPixmap fallback;
};

const QHash<QString, Mapping>& table() {
    static const QHash<QString, Mapping> map{
        {"arrow.clockwise", {"view-refresh-symbolic", QStyle::SP_BrowserReload}},
        {"arrow.down.doc", {"document-save-symbolic", QStyle::SP_DialogSaveButton}},
        {"arrow.down.right", {"go-down-symbolic", QStyle::SP_ArrowDown}},
        {"arrow.triangle.2.circlepath", {"view-refresh-symbolic", QStyle::SP_BrowserReload}},
        {"arrow.up.right", {"go-up-symbolic", QStyle::SP_ArrowUp}},
        {"books.vertical", {"accessories-dictionary-symbolic", QStyle::SP_FileDialogDetailedView}},
        {"building.2", {"network-workgroup-symbolic", QStyle::SP_DirHomeIcon}},
        {"calendar", {"x-office-calendar-symbolic", QStyle::SP_FileDialogInfoView}},
        {"chart.bar", {"x-office-spreadsheet-symbolic", QStyle::SP_FileDialogListView}},
        {"chart.bar.doc.horizontal", {"view-grid-symbolic", QStyle::SP_FileDialogListView}},
        {"chart.line.uptrend.xyaxis", {"x-office-presentation-symbolic", QStyle::SP_FileDialogListView}},
        {"chart.xyaxis.line", {"x-office-presentation-symbolic", QStyle::SP_FileDialogListView}},
        {"checkmark", {"object-select-symbolic", QStyle::SP_DialogApplyButton}},
        {"checkmark.circle.fill", {"emblem-ok-symbolic", QStyle::SP_DialogApplyButton}},
        {"checkmark.seal", {"emblem-default-symbolic", QStyle::SP_DialogApplyButton}},
        {"checkmark.seal.fill", {"emblem-default-symbolic", QStyle::SP_DialogApplyButton}},
        {"circle.lefthalf.filled", {"night-light-symbolic", QStyle::SP_DesktopIcon}},
        {"clock", {"preferences-system-time-symbolic", QStyle::SP_BrowserReload}},
        {"clock.arrow.circlepath", {"document-open-recent-symbolic", QStyle::SP_BrowserReload}},
        {"clock.badge.checkmark", {"preferences-system-time-symbolic", QStyle::SP_DialogApplyButton}},
        {"creditcard", {"auth-smartcard-symbolic", QStyle::SP_DriveFDIcon}},
        {"doc.plaintext", {"text-x-generic-symbolic", QStyle::SP_FileIcon}},
        {"doc.richtext", {"x-office-document-symbolic", QStyle::SP_FileIcon}},
        {"doc.text.magnifyingglass", {"edit-find-symbolic", QStyle::SP_FileDialogContentsView}},
        {"doc.text.viewfinder", {"document-print-preview-symbolic", QStyle::SP_FileDialogContentsView}},
        {"envelope", {"mail-unread-symbolic", QStyle::SP_MessageBoxInformation}},
        {"exclamationmark.circle.fill", {"dialog-error-symbolic", QStyle::SP_MessageBoxCritical}},
        {"exclamationmark.triangle", {"dialog-warning-symbolic", QStyle::SP_MessageBoxWarning}},
        {"exclamationmark.triangle.fill", {"dialog-warning-symbolic", QStyle::SP_MessageBoxWarning}},
        {"eye.trianglebadge.exclamationmark", {"view-conceal-symbolic", QStyle::SP_MessageBoxWarning}},
        {"globe.europe.africa", {"web-browser-symbolic", QStyle::SP_DriveNetIcon}},
        {"hammer", {"applications-engineering-symbolic", QStyle::SP_MessageBoxInformation}},
        {"info.circle", {"help-about-symbolic", QStyle::SP_MessageBoxInformation}},
        {"info.circle.fill", {"dialog-information-symbolic", QStyle::SP_MessageBoxInformation}},
        {"internaldrive", {"drive-harddisk-symbolic", QStyle::SP_DriveHDIcon}},
        {"key", {"dialog-password-symbolic", QStyle::SP_DialogHelpButton}},
        {"list.number", {"view-list-ordered-symbolic", QStyle::SP_FileDialogDetailedView}},
        {"magnifyingglass", {"edit-find-symbolic", QStyle::SP_FileDialogContentsView}},
        {"minus.circle", {"list-remove-symbolic", QStyle::SP_DialogDiscardButton}},
        {"paperclip", {"mail-attachment-symbolic", QStyle::SP_FileLinkIcon}},
        {"paperplane.fill", {"mail-send-symbolic", QStyle::SP_ArrowForward}},
        {"pencil", {"document-edit-symbolic", QStyle::SP_FileDialogDetailedView}},
        {"percent", {"accessories-calculator-symbolic", QStyle::SP_FileDialogInfoView}},
        {"person.2", {"system-users-symbolic", QStyle::SP_DirHomeIcon}},
        {"person.crop.circle", {"avatar-default-symbolic", QStyle::SP_DirHomeIcon}},
        {"person.crop.circle.badge.plus", {"contact-new-symbolic", QStyle::SP_FileDialogNewFolder}},
        {"plus", {"list-add-symbolic", QStyle::SP_FileDialogNewFolder}},
        {"plus.rectangle.on.folder", {"folder-new-symbolic", QStyle::SP_FileDialogNewFolder}},
        {"sidebar.right", {"sidebar-show-right-symbolic", QStyle::SP_ToolBarHorizontalExtensionButton}},
        {"square.and.arrow.down", {"document-save-symbolic", QStyle::SP_DialogSaveButton}},
        {"square.and.arrow.up", {"send-to-symbolic", QStyle::SP_ArrowUp}},
        {"sum", {"accessories-calculator-symbolic", QStyle::SP_FileDialogInfoView}},
        {"trash", {"user-trash-symbolic", QStyle::SP_TrashIcon}},
        {"xmark.circle.fill", {"window-close-symbolic", QStyle::SP_DialogCloseButton}},
        {"xmark.octagon.fill", {"process-stop-symbolic", QStyle::SP_BrowserStop}},
    };
    return map;
}

// An invalid colour means "follow the appearance": only then does the tone count, giving window
// text in full or, for secondary, at half opacity. A valid colour is returned as it is, whatever
// the tone.
QColor resolved(const QColor& colour, Tone tone = Tone::text) {
    if (colour.isValid())
        return colour;
    const QPalette palette = QApplication::palette();
    return tone == Tone::secondary ? Style::secondary(palette) : palette.color(QPalette::WindowText);
}

// Symbolic theme icons are single-colour shapes: paint the colour through their alpha.
QPixmap tinted(const QPixmap& source, const QColor& colour) {
    // A painter cannot be opened on a null pixmap, so an icon that gave nothing is passed on
    // unchanged.
    if (source.isNull())
        return source;
    QPixmap out(source.size());
    // With the same ratio on both pixmaps the source lands pixel for pixel on the copy; otherwise
    // it would be scaled as it is drawn.
    out.setDevicePixelRatio(source.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawPixmap(0, 0, source);
    // SourceIn keeps the fill only where the shape already is, multiplied by its alpha: under an
    // opaque colour an edge pixel of alpha 128 stays at 128, and under a half-transparent one it
    // drops to about 64.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), colour);
    return out;
}

void ensureTheme() {
    // The static's initialiser runs once, so the folders are searched on the first lookup and not
    // on each one.
    static const bool installed = [] {
        installTheme();
        return true;
    }();
    Q_UNUSED(installed);
}

// Tries the theme icon first and then the style's pixmap for that symbol. A name that is not in
// the table gets the style's plain file icon, so a misspelt symbol shows up as a sheet of paper
// and not as a gap.
QIcon baseIcon(const QString& symbol) {
    ensureTheme();
    const auto found = table().constFind(symbol);
    if (found == table().constEnd())
        return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    const QString name = QString::fromLatin1(found->theme);
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return QApplication::style()->standardIcon(found->fallback);
}

// Makes the same test as baseIcon, and the two must stay in agreement: callers tint on a true
// answer, and tinting a many-coloured style pixmap would flatten it to a single-colour blot.
bool isThemed(const QString& symbol) {
    ensureTheme();
    const auto found = table().constFind(symbol);
    return found != table().constEnd() && QIcon::hasThemeIcon(QString::fromLatin1(found->theme));
}

} // namespace

void installTheme() {
    // Some platform plugins (offscreen, bare X servers) search no system folder at all.
    QStringList paths = QIcon::themeSearchPaths();
    // Each data folder contributes its "icons" subfolder, so /usr/share gives /usr/share/icons.
    // Folders already listed are skipped and new ones go last, which keeps the existing search
    // order and lets a repeated call add nothing twice.
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString folder = QDir(data).filePath(QStringLiteral("icons"));
        if (!paths.contains(folder) && QFileInfo(folder).isDir())
            paths.append(folder);
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    // A theme that is already chosen stays; the name is filled in only where none is set.
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

// Reads the table only, so a name returned here does not mean that the theme has the icon. An
// unknown symbol gives a null string.
QString themeName(const QString& symbol) {
    const auto found = table().constFind(symbol);
    return found == table().constEnd() ? QString() : QString::fromLatin1(found->theme);
}

QPixmap pixmap(const QString& symbol, int extent, const QColor& colour) {
    const QPixmap raw = baseIcon(symbol).pixmap(extent, extent);
    // Only the monochrome theme shapes take a colour; the style's fallbacks keep their own.
    return isThemed(symbol) ? tinted(raw, resolved(colour)) : raw;
}

namespace {

// A theme symbol in a colour (another one when chosen), rasterised only at the sizes that are
// drawn, when they are drawn, and kept in the pixmap cache by symbol, colour and size.
class TintedIconEngine final : public QIconEngine {
public:
    TintedIconEngine(QString symbol, QColor colour, QColor chosen, Tone tone = Tone::text)
        : m_symbol(std::move(symbol)), m_colour(std::move(colour)), m_chosen(std::move(chosen)), m_tone(tone) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        // Symbols are square, so the shorter side decides: 24 by 16 gives 16. The lower limit of 1
        // keeps an empty size from asking for a pixmap of no extent.
        const int extent = std::max(1, std::min(size.width(), size.height()));
        // Resolved at each drawing and not in the constructor, so an icon made before a palette
        // change is drawn in the new colour after it. Without a chosen colour, a selected item
        // keeps the ordinary one.
        const QColor colour = resolved(mode == QIcon::Selected && m_chosen.isValid() ? m_chosen : m_colour, m_tone);
        // The key holds the resolved colour as alpha, red, green and blue in hex: "clock" in
        // opaque (255, 59, 48) at 16 is "telmora.symbol:clock:ffff3b30:16". A new palette colour
        // thus leads to a new entry, never to the old drawing.
        const QString key = QStringLiteral("telmora.symbol:%1:%2:%3")
                                .arg(m_symbol)
                                .arg(colour.rgba(), 8, 16, QLatin1Char('0'))
                                .arg(extent);
        QPixmap drawn;
        if (!QPixmapCache::find(key, &drawn)) {
            drawn = tinted(baseIcon(m_symbol).pixmap(extent, extent), colour);
            QPixmapCache::insert(key, drawn);
        }
        // The cache holds the symbol before any greying, so a disabled icon shares the entry of
        // the enabled one and the style greys it afresh here.
        if (mode != QIcon::Disabled)
            return drawn;
        QStyleOption option;
        option.palette = QApplication::palette();
        return QApplication::style()->generatedIconPixmap(QIcon::Disabled, drawn, &option);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // The size is asked for in device pixels, then the ratio is set to get back to the
        // painter's units. `drawn` is a copy, so the cached pixmap keeps its own ratio. At ratio
        // 1, a 16-pixel symbol in a 24 by 16 rect starts 4 pixels in.
        QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
        drawn.setDevicePixelRatio(ratio);
        const QSize shown = drawn.deviceIndependentSize().toSize();
        painter->drawPixmap(QRect(rect.topLeft() + QPoint((rect.width() - shown.width()) / 2,
                                                          (rect.height() - shown.height()) / 2),
                                  shown),
                            drawn);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int extent = std::min(size.width(), size.height());
        return QSize(extent, extent);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        // Nominal sizes for callers that ask; pixmap() draws at other sizes as well.
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }

    QIconEngine* clone() const override { return new TintedIconEngine(m_symbol, m_colour, m_chosen, m_tone); }

private:
    const QString m_symbol;
    const QColor m_colour;
    const QColor m_chosen;
    const Tone m_tone;
};

} // namespace

QIcon icon(const QString& symbol, const QColor& colour) {
    return icon(symbol, colour, QColor());
}

// Whether the theme has the symbol is settled here, when the icon is made. A fallback is returned
// as the style's own icon, so neither colour has an effect on it. Otherwise the QIcon takes
// ownership of the engine.
QIcon icon(const QString& symbol, const QColor& colour, const QColor& chosenColour) {
    if (!isThemed(symbol))
        return baseIcon(symbol);
    return QIcon(new TintedIconEngine(symbol, colour, chosenColour));
}

QIcon icon(const QString& symbol, Tone tone) {
    if (!isThemed(symbol))
        return baseIcon(symbol);
    return QIcon(new TintedIconEngine(symbol, QColor(), QColor(), tone));
}

namespace {

// What a label made here draws is kept on it, so that another symbol or appearance redraws it.
void draw(QLabel* label) {
    // The colour is resolved here, tone included, because pixmap() takes no tone and would turn an
    // invalid colour into full window text.
    const QColor colour =
        resolved(label->property("symbolColour").value<QColor>(), Tone(label->property("symbolTone").toInt()));
    label->setPixmap(pixmap(label->property("symbol").toString(), label->width(), colour));
}

QLabel* makeLabel(const QString& symbol, int extent, const QColor& colour, Tone tone) {
    auto* l = new QLabel;
    l->setProperty("symbol", symbol);
    l->setProperty("symbolColour", colour);
    l->setProperty("symbolTone", int(tone));
    // The size and the properties come before the first drawing, since draw() reads the extent
    // from the label's width. The label has no parent yet; the caller gives it one or deletes it.
    l->setFixedSize(extent, extent);
    l->setAccessibleName(QString());
    // A fixed colour needs drawing only once. Without one the label follows the appearance, and
    // followAppearance does the first drawing itself.
    if (colour.isValid())
        draw(l);
    else
        Style::followAppearance(l, [](QWidget* widget) { draw(static_cast<QLabel*>(widget)); });
    return l;
}

} // namespace

QLabel* label(const QString& symbol, int extent, const QColor& colour) {
    return makeLabel(symbol, extent, colour, Tone::text);
}

QLabel* label(const QString& symbol, int extent, Tone tone) { return makeLabel(symbol, extent, QColor(), tone); }

// Only the symbol changes; extent, colour and tone remain as the label was made. The property is
// set first because draw() reads it, and so does any later redraw for a new appearance.
void setSymbol(QLabel* label, const QString& symbol) {
    label->setProperty("symbol", symbol);
    draw(label);
}

} // namespace Symbols
