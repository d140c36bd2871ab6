#pragma once
// Drives widgets the way a user would, for screen tests: choosing in a pop-up, clicking a
// button that must be visible and enabled, typing into a field, answering a question; and
// reads what the labels show.

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextDocument>
#include <QtTest>

// Picks the row standing for the value, as a user choosing it in the pop-up would.
inline void choose(QComboBox* picker, const QVariant& data) {
    const int index = picker->findData(data);
    QVERIFY2(index >= 0, qPrintable(data.toString()));
    picker->setCurrentIndex(index);
    emit picker->activated(index);
}

inline void click(QAbstractButton* button) {
    QVERIFY(button->isVisible());
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}

// Replaces the field's text by typing; a letter beyond ASCII (QTest has no key for it) arrives
// as a key press carrying its text, as an input method delivers it.
inline void typeInto(QLineEdit* field, const QString& value) {
    field->clear();
    for (const QChar ch : value) {
        if (ch.unicode() < 128) {
            QTest::keyClick(field, ch.toLatin1());
        } else {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &press);
        }
    }
}

// The question's button with this text, or null.
inline QAbstractButton* buttonWithText(const QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

// The texts of the visible labels in `root` (itself included) that are drawn as markup or open
// links, where what a user or a file wrote must show as written.
inline QStringList labelsReadAsMarkup(const QWidget* root) {
    QList<QLabel*> labels = root->findChildren<QLabel*>();
    if (auto* self = qobject_cast<const QLabel*>(root))
        labels.prepend(const_cast<QLabel*>(self));
    QStringList found;
    for (const QLabel* label : labels) {
        if (!label->isVisible())
            continue;
        const Qt::TextFormat format = label->textFormat();
        const bool markup =
            format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(label->text()));
        if (markup || label->openExternalLinks())
            found.append(label->text());
    }
    return found;
}

// How many visible labels in `root` hold this text.
inline int labelsShowing(const QWidget* root, const QString& text) {
    int count = 0;
    for (const QLabel* label : root->findChildren<QLabel*>())
        count += label->isVisible() && label->text().contains(text) ? 1 : 0;
    return count;
}
