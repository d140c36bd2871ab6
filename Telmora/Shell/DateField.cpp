/*
 * Joins a text field and a calendar pop-up into one date input. The text in the line edit is the
 * state: the calendar takes its day from it on opening, and a pick is written back through
 * setDate(). Keys and picks both reach the owner by the textEdited signal, while setText() is
 * silent, so a view can show its model's value without hearing it back.
 */
#include "Telmora/Shell/DateField.h"

#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

DateField::DateField(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_edit = new QLineEdit;
    m_edit->setPlaceholderText(QStringLiteral("ÅÅÅÅ-MM-DD"));
    // The length of "yyyy-MM-dd".
    m_edit->setMaxLength(10);
    row->addWidget(m_edit, 1);
    m_pick = new QToolButton;
    m_pick->setAutoRaise(true);
    // Reached by Tab, but a click leaves the focus where it was.
    m_pick->setFocusPolicy(Qt::TabFocus);
    m_pick->setAccessibleName(L10n::string(QStringLiteral("posting.date")));
    row->addWidget(m_pick);
    setFocusProxy(m_edit);

    m_popup = new QWidget(this, Qt::Popup);
    auto* popupLayout = new QVBoxLayout(m_popup);
    popupLayout->setContentsMargins(0, 0, 0, 0);
    m_calendar = new QCalendarWidget;
    m_calendar->setLocale(QLocale(QLocale::Swedish, QLocale::Sweden));
    m_calendar->setFirstDayOfWeek(Qt::Monday);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::ISOWeekNumbers);
    popupLayout->addWidget(m_calendar);

    // QLineEdit::textEdited is sent for the user's edits and not for setText(), which keeps
    // DateField::setText() silent.
    connect(m_edit, &QLineEdit::textEdited, this, &DateField::textEdited);
    connect(m_pick, &QToolButton::clicked, this, &DateField::openCalendar);
    connect(m_calendar, &QCalendarWidget::clicked, this, [this](QDate day) {
        m_popup->hide();
        setDate(day);
    });
    // Return on a day reached with the arrow keys; clicked above covers the mouse.
    connect(m_calendar, &QCalendarWidget::activated, this, [this](QDate day) {
        m_popup->hide();
        setDate(day);
    });
    refreshIcon();
}

void DateField::setText(const QString& text) {
    // Setting the same text again would move the cursor to the end, which would disturb typing
    // when the view echoes each key.
    if (m_edit->text() != text)
        m_edit->setText(text);
}

QString DateField::text() const { return m_edit->text(); }

QDate DateField::date() const { return TelmoraDate::calendarDate(m_edit->text()).value_or(QDate::currentDate()); }

void DateField::setDate(const QDate& day) {
    const QString text = TelmoraDate::string(day);
    m_edit->setText(text);
    // Sent by hand, as setting the text above does not send it; also when the picked day is the
    // one already shown.
    emit textEdited(text);
}

void DateField::openCalendar() {
    m_calendar->setSelectedDate(date());
    // Sized before it is placed, as the position below is worked out from its width and height.
    m_popup->adjustSize();
    // Below the field, kept on the screen.
    QPoint at = mapToGlobal(QPoint(0, height()));
    if (const QScreen* screen = this->screen()) {
        const QRect room = screen->availableGeometry();
        at.setX(qBound(room.left(), at.x(), room.right() - m_popup->width()));
        // Flipped above the field when it would pass the bottom: with the field ending at 900, a
        // pop-up 250 high and a screen ending at 1079, 1150 is too far, so the pop-up ends at the
        // field's top edge.
        if (at.y() + m_popup->height() > room.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - m_popup->height());
    }
    m_popup->move(at);
    m_popup->show();
    m_calendar->setFocus();
}

void DateField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        refreshIcon();
    QWidget::changeEvent(event);
}

void DateField::refreshIcon() { m_pick->setIcon(Symbols::icon(QStringLiteral("calendar"))); }
