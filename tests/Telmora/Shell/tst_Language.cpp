// Qt's own texts in Swedish: the standard buttons, the message box, the file dialog and the
// calendar pop-up, once the application has installed its language at start.
#include "Telmora/Shell/Language.h"

#include <QCalendarWidget>
#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test runs initTestCase once before the other slots and stops the run if it fails. The widgets
// below are therefore built after the language is in place, which matters because Qt picks its
// texts while it builds them.
class LanguageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(Language::install(*QCoreApplication::instance()), "qt_sv.qm not loaded"); }

    void standardButtonsSpeakSwedish_data() {
        // The enum travels as an int, a type Qt Test can store without registration, and is cast
        // back in the test.
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << "Avbryt";
        QTest::newRow("save") << int(QDialogButtonBox::Save) << "Spara";
        QTest::newRow("close") << int(QDialogButtonBox::Close) << "Stäng";
        QTest::newRow("yes") << int(QDialogButtonBox::Yes) << "Ja";
        QTest::newRow("no") << int(QDialogButtonBox::No) << "Nej";
    }
    void standardButtonsSpeakSwedish() {
        QFETCH(int, button);
        QFETCH(QString, text);
        const auto standard = static_cast<QDialogButtonBox::StandardButton>(button);
        QDialogButtonBox box{QDialogButtonBox::StandardButtons(standard)};
        // The ampersand that marks a mnemonic is taken out first, so "&Avbryt" and "Avbryt" both
        // match.
        QCOMPARE(box.button(standard)->text().remove(u'&'), text);
    }

    void theFileDialogSpeaksSwedish_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("open") << int(QFileDialog::AcceptOpen);
        QTest::newRow("save") << int(QFileDialog::AcceptSave);
    }
    void theFileDialogSpeaksSwedish() {
        QFETCH(int, mode);
        QFileDialog dialog;
        // The platform's own dialog has no Qt child widgets to search. This option makes Qt build
        // its labels, buttons and actions as children, even though the dialog is never shown.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptMode(mode));
        QStringList texts;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            texts << label->text();
        // Icon buttons may have no text, so their tips are gathered as well.
        for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
            texts << button->text() << button->toolTip();
        for (const QAction* action : dialog.findChildren<QAction*>())
            texts << action->text();
        texts.removeAll(QString());
        for (QString& text : texts)
            text.remove(u'&');
        const QString all = texts.join(u'|');
        QVERIFY2(texts.contains(QStringLiteral("Avbryt")), qPrintable(all));
        QVERIFY2(texts.contains(QStringLiteral("Leta i:")), qPrintable(all));
        // The accept button is named after the mode: AcceptOpen expects "Öppna", AcceptSave
        // expects "Spara".
        QVERIFY2(texts.contains(mode == QFileDialog::AcceptOpen ? QStringLiteral("Öppna") : QStringLiteral("Spara")),
                 qPrintable(all));
        // contains() compares whole entries. "Open" is caught when it stands alone, and so is
        // "&Open", whose ampersand is already gone, but a longer sentence with the word in it is
        // not.
        for (const char* english : {"Cancel", "Look in:", "File name:", "Files of type:", "Back", "Forward",
                                    "Parent Directory", "Create New Folder", "New Folder", "Rename", "Delete",
                                    "Show hidden files", "Open", "Save"})
            QVERIFY2(!texts.contains(QString::fromLatin1(english)), english);
        // The prefix also catches English texts that the exact list above does not spell out.
        for (const QString& text : texts)
            QVERIFY2(!text.startsWith(QStringLiteral("Show ")), qPrintable(text));
    }

    // What the file dialog lists speaks Swedish too: its places, its columns, a folder's kind,
    // and the names it gives its controls for tips and screen readers.
    void theFileDialogsPlacesAndColumnsSpeakSwedish() {
        // A folder with one known subfolder gives the list a row whose kind must read "Mapp".
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("Kvitton")));
        QFileDialog dialog(nullptr, QString(), folder.path());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.show();
        auto* files = dialog.findChild<QFileSystemModel*>();
        QVERIFY(files);
        const QModelIndex receipts = files->index(QDir(folder.path()).filePath(QStringLiteral("Kvitton")));
        // QFileSystemModel reads the disk in the background, so the row's kind may still be empty
        // at first and is polled. Column 2 is the model's type column.
        QTRY_VERIFY(receipts.isValid() && !receipts.siblingAtColumn(2).data().toString().isEmpty());
        QStringList texts{receipts.siblingAtColumn(2).data().toString()};
        for (int column = 0; column < files->columnCount(); ++column)
            texts << files->headerData(column, Qt::Horizontal).toString();
        // The places list is found by the object name Qt gives it inside its dialog. Should that
        // name differ, the check below stops the test before the pointer is used.
        auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
        QVERIFY(places);
        for (int row = 0; row < places->model()->rowCount(); ++row)
            texts << places->model()->index(row, 0).data().toString();
        for (const QWidget* widget : dialog.findChildren<QWidget*>())
            texts << widget->accessibleName() << widget->toolTip();
        texts.removeAll(QString());
        const QString all = texts.join(u'|');
        for (const char* swedish : {"Mapp", "Dator", "Namn", "Storlek", "Typ", "Ändringsdatum"})
            QVERIFY2(texts.contains(QString::fromUtf8(swedish)), qPrintable(QString::fromUtf8(swedish) + u' ' + all));
        for (const char* english : {"Folder", "Computer", "Name", "Size", "Type", "Date Modified", "Drive", "File",
                                    "Unknown", "Sidebar", "Files", "Go back", "Go forward", "Create a New Folder",
                                    "Go to the parent directory", "List of places and bookmarks",
                                    "Change to list view mode", "Change to detail view mode"})
            QVERIFY2(!texts.contains(QString::fromLatin1(english)), qPrintable(QString::fromLatin1(english) + u' ' + all));
    }

    void aTextFieldsMenuSpeaksSwedish() {
        QLineEdit field(QStringLiteral("text"));
        // Qt leaves ownership of this menu to the caller, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList items;
        // A menu text may carry its shortcut after a tab. "Klistra &in\tCtrl+V" is cut at the tab
        // and loses its ampersand, which leaves "Klistra in".
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                items << action->text().section(u'\t', 0, 0).remove(u'&');
        QVERIFY2(items.contains(QStringLiteral("Klistra in")), qPrintable(items.join(u',')));
        QVERIFY(!items.contains(QStringLiteral("Paste")));
    }

    void theCalendarSpeaksSwedish() {
        // A widget without a parent starts with the default locale, so that one is checked before
        // the calendar's own. Months count from 1, and 3 is March.
        QCOMPARE(QLocale().language(), QLocale::Swedish);
        QCalendarWidget calendar;
        QCOMPARE(calendar.locale().language(), QLocale::Swedish);
        QCOMPARE(calendar.locale().monthName(3), QStringLiteral("mars"));
        QCOMPARE(calendar.locale().firstDayOfWeek(), Qt::Monday);
    }
};

QTEST_MAIN(LanguageTest)
#include "tst_Language.moc"
