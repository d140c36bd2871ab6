#pragma once

#include <QByteArray>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QRect>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include "Telmora/Shell/Style.h"

#include <functional>
#include <optional>

class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;

// Every label of the application shows its text as written: names, descriptions, file names
// and server messages are never read as markup, and no label or question opens a link. No
// text here is markup, so Qt's guess (Qt::AutoText) is switched off for every label once, as
// the application object is made.

// The full-area message of a load that failed, with a retry button.
class FailureView : public QWidget {
    Q_OBJECT
public:
    FailureView(const QString& message, std::function<void()> retry, QWidget* parent = nullptr);

    QString message() const;
    QPushButton* retryButton() const { return m_retry; }

private:
    QLabel* m_message;
    QPushButton* m_retry;
};

// "Visa detaljer" below a notice: a button that shows and hides what lies behind it (a program's
// own words), as plain text that can be selected and copied. Without details it is hidden.
class DetailsToggle : public QWidget {
    Q_OBJECT
public:
    explicit DetailsToggle(QWidget* parent = nullptr);

    // New details start folded.
    void setDetails(const QString& details);
    QString details() const;
    bool isUnfolded() const;
    QPushButton* button() const { return m_button; }
    QLabel* label() const { return m_label; }

private:
    void setUnfolded(bool unfolded);

    QPushButton* m_button;
    QLabel* m_label;
};

// The full-area message of a screen with nothing to show. Title and message are shown verbatim.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString& symbol, const QString& title, std::optional<QString> message = std::nullopt,
               QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    QString title() const;
    std::optional<QString> message() const;
    // A button below the texts, centred; what it does is the caller's.
    QPushButton* addButton(const QString& label);

private:
    QString m_symbol;
    QLabel* m_title;
    QLabel* m_message = nullptr;
    class QVBoxLayout* m_layout;
};

// However long the label's text (a name stored before names were limited, say), it wraps in the
// room its layout leaves it and widens nothing beside it.
void wrapInPlace(QLabel* label);

// A one-pixel horizontal rule in the separator colour, in step with the appearance.
class QFrame* makeDivider();
// The rule between a window's or sheet's bars (header, banner, footer) and its body: a neutral
// grey at 20 %, the same in either appearance.
class QFrame* makeBarDivider();

// A label in a text style, in the secondary colour when asked; it wraps unless told not to.
QLabel* makeStyledLabel(TextStyle style, bool secondary, const QString& text = QString(), bool wraps = true);

// A line of text led by a system symbol, in one colour and text style; hidden while empty.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QString& symbol, const QColor& colour, TextStyle style, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol, const QColor& colour);
    // Shows the text, or hides the row when there is none.
    void setMessage(const std::optional<QString>& message);
    QString text() const;
    QString symbol() const { return m_symbol; }
    QColor colour() const { return m_colour; }
    QLabel* label() const { return m_label; }

private:
    QString m_symbol;
    QColor m_colour;
    QLabel* m_icon;
    QLabel* m_label;
};

// Redrawing from a view model without disturbing what the user is doing in a widget.
// Writes a field's text only when it differs, so the cursor stays where the user is typing.
void setTextIfDifferent(QLineEdit* field, const QString& value);
// Replaces a picker's rows (text and data) only when they differ, so an open choice is not
// disturbed. Emits no signal.
void syncItems(QComboBox* picker, const QList<QPair<QString, QVariant>>& rows);
// Selects the first row standing for the value; no such row shows no selection. Emits no signal.
void selectData(QComboBox* picker, const QVariant& data);
// Empties a layout of the rows built for the last redraw and deletes their widgets at once, so
// none is left on screen beside the new rows. (A row's widget must not be what called the redraw.)
void clearLayout(QLayout* layout);

// The pieces of a list screen's toolbar and body, alike on every list screen.
// The toolbar strip at the top of a list screen, with its divider below, added to the screen's
// layout; the tools go into the row it returns.
class QHBoxLayout* addListToolbar(class QVBoxLayout* layout);
// A flat tool button with its symbol beside the label; sets up the given button, or a new one.
class QToolButton* makeToolButton(const QString& label, const QString& symbol, class QToolButton* button = nullptr);
// A list screen's "new" command: an action on Ctrl+N for the owner's window, and its tool
// button (the shortcut in its tooltip). The button does not trigger the action by itself.
struct NewCommand {
    class QAction* action;
    class QToolButton* button;
};
NewCommand makeNewCommand(QWidget* owner, const QString& label);
// The toolbar's search field: the magnifier, a clear button and the "common.search" placeholder.
class QLineEdit* makeSearchField();
// An indeterminate activity indicator centred in an otherwise empty pane.
QWidget* makeProgressPane();
// A read-only, single-row-selection table without grid, row headers or frame.
void setUpListTable(class QTableView* table);
// A status capsule: the text in the caption font, medium weight, in `tint` on a 15 % fill of
// it, `inset` pixels left and right. Drawn at the start of `rect`, centred vertically; on a
// selected table row in the row's highlighted text colour, so it stays legible.
QSize capsuleBadgeSize(const QString& text, const QFont& font, int inset);
void paintCapsuleBadge(class QPainter* painter, const QRect& rect, const QString& text, const QColor& tint,
                       const QFont& font, int inset, const QColor& onSelection = QColor());

// The bordered prominent look of a screen's main button: white on the brand accent.
void makeProminent(class QPushButton* button);
// A row of checkable buttons that reads as one segmented control; button i gets id i.
QWidget* makeSegments(const QStringList& labels, class QButtonGroup* group);
// The segmented look for the buttons inside `segments`: the chosen one carries the accent. It
// follows appearance changes.
void styleSegments(QWidget* segments, int verticalPadding = 4, int horizontalPadding = 10);

// A window-modal warning that asks before something is removed for good: the confirming
// button in the destructive role, Cancel the default and the Escape button. Not yet shown.
struct DeletionConfirmation {
    class QMessageBox* box;
    class QPushButton* confirm;
};
DeletionConfirmation makeDeletionConfirmation(QWidget* parent, const QString& title, const QString& informativeText,
                                              const QString& confirmLabel);
// Takes down a dialog that no longer asks about what is pending; its answer reaches nobody.
void dismissDialog(QPointer<class QMessageBox>& dialog, QObject* receiver);

// Lets the user choose where the bytes go and writes them there atomically. True only when
// the file was written; cancelling or any write error gives false.
bool saveDataWithSavePanel(const QByteArray& data, const QString& suggestedName, QWidget* parent = nullptr);
// The same, telling a cancelled panel apart from a file that could not be written.
enum class SaveOutcome { saved, cancelled, failed };
SaveOutcome saveDataThroughSavePanel(const QByteArray& data, const QString& suggestedName, QWidget* parent = nullptr);
// The writing half: replaces the file at `path` atomically (a temporary file, then a rename).
bool writeDataAtomically(const QByteArray& data, const QString& path);

// Opens a web or mail link in the system's default application, only when the external-link
// policy allows it. Silent in every case.
void openExternalLink(const QString& link);
// The opener used by openExternalLink; tests replace it to see what would be opened.
void setExternalLinkOpener(std::function<void(const class QUrl&)> opener);

// The platform's small indeterminate progress indicator: a turning ring of dots.
class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicator(int extent = 16, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {m_extent, m_extent}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int m_extent;
    int m_step = 0;
    int m_timer = 0;
};

// A picker that shortens the chosen item's text with an ellipsis to the room it has, so that a
// long name shows its start and widens nothing (size it with a minimum contents length).
class ElidingComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    // The chosen item's text as drawn.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
