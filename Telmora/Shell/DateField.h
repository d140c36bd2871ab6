#pragma once

#include <QDate>
#include <QString>
#include <QWidget>

class QCalendarWidget;
class QLineEdit;
class QToolButton;

// A day typed as "yyyy-MM-dd" or picked from a calendar pop-up. What is typed stays exactly as
// typed (a spin-box date editor drops keys it cannot place and keeps its old year); whether the
// text names an allowed day is for the view model to say.
class DateField : public QWidget {
    Q_OBJECT
public:
    explicit DateField(QWidget* parent = nullptr);

    // Shows the text as it is, without signalling.
    void setText(const QString& text);
    QString text() const;
    // The day the text names; today when it names none.
    QDate date() const;
    // As a pick in the calendar: shows the day and signals it.
    void setDate(const QDate& day);

    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* calendarButton() const { return m_pick; }
    QCalendarWidget* calendar() const { return m_calendar; }

signals:
    // Typed or picked, as "yyyy-MM-dd" for a pick.
    void textEdited(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    void openCalendar();
    void refreshIcon();

    QLineEdit* m_edit;
    QToolButton* m_pick;
    QWidget* m_popup;
    QCalendarWidget* m_calendar;
};
