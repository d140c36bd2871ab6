/*
 * Tests the small pieces several screens share: the failure and empty views, the deletion
 * question, file writing, external links and the brand mark and colours. The widgets are built
 * directly, with no application model behind them, and checked through their accessors and child
 * labels. File tests work in temporary folders that vanish with the test. Link tests install a
 * recording opener before calling openExternalLink(), so the decision to open is seen without
 * starting a browser.
 */
#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/SharedViews.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"

#include "support/Screenshots.h"
#include "support/WidgetDriving.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

class SharedViewsTest : public QObject {
    Q_OBJECT
private slots:
    void failureViewRetriesEachPress() {
        int calls = 0;
        FailureView view(QStringLiteral("Kunde inte hämta kunderna."), [&] { ++calls; });
        view.resize(480, 320);
        QCOMPARE(view.message(), QStringLiteral("Kunde inte hämta kunderna."));
        QCOMPARE(view.retryButton()->text(), QStringLiteral("Försök igen"));
        // Two presses must give two calls: the button has to stay usable after the first one.
        QTest::mouseClick(view.retryButton(), Qt::LeftButton);
        QTest::mouseClick(view.retryButton(), Qt::LeftButton);
        QCOMPARE(calls, 2);
        saveScreenshot(&view, QStringLiteral("FailureView"));
    }

    void emptyStateShowsMessageOnlyWhenGiven() {
        EmptyState bare(QStringLiteral("person.2"), QStringLiteral("Inga kunder"));
        QCOMPARE(bare.title(), QStringLiteral("Inga kunder"));
        QVERIFY(!bare.message().has_value());
        // Symbol and title only: no text besides the title.
        int texts = 0;
        // The search takes in nested labels too. The symbol's label carries no text and counts as
        // 0, so the title alone gives 1, and an empty message label would not be noticed here.
        for (QLabel* label : bare.findChildren<QLabel*>())
            texts += label->text().isEmpty() ? 0 : 1;
        QCOMPARE(texts, 1);
        QVERIFY(bare.findChildren<QPushButton*>().isEmpty());

        EmptyState full(QStringLiteral("person.2"), QStringLiteral("Inga kunder"), QStringLiteral("Lägg till din första kund."));
        QCOMPARE(full.message(), std::optional<QString>(QStringLiteral("Lägg till din första kund.")));
        full.resize(480, 320);
        saveScreenshot(&full, QStringLiteral("EmptyState"));
    }

    // Text from outside (a name, a file name, a server's message) shows as written in each
    // shared piece, the deletion question included: no markup is drawn and no link opens.
    void outsideTextShowsAsWritten_data() {
        // A QLabel left on its default format guesses whether a string is markup. "<s>Hyra</s>"
        // would then be drawn as a struck-through Hyra, with the tags gone.
        QTest::addColumn<QString>("outside");
        QTest::newRow("struck through") << QStringLiteral("<s>Hyra</s>");
        QTest::newRow("a link in a file name")
            << QStringLiteral("<a href=\"https://example.com/\">kvitto</a>.pdf");
        QTest::newRow("a whole document") << QStringLiteral("<html><body><h1>Kund</h1></body></html>");
    }
    void outsideTextShowsAsWritten() {
        QFETCH(QString, outside);
        FailureView failure(outside, [] {});
        EmptyState empty(QStringLiteral("person.2"), outside, outside);
        // The text is passed both alone and inside a longer sentence, so neither place may
        // interpret it.
        const DeletionConfirmation question = makeDeletionConfirmation(
            nullptr, outside, outside + QStringLiteral(" \u2014 tas bort"), "Ta bort");
        // The question was made without a parent, so nothing else would delete the box.
        std::unique_ptr<QMessageBox> box(question.box);
        const QList<QWidget*> shown{&failure, &empty, box.get()};
        // show() does not block, unlike exec(), so the message box can be inspected along with the
        // other two.
        for (QWidget* widget : shown)
            widget->show();
        for (QWidget* widget : shown) {
            // At least one, not exactly one: EmptyState gets the text as both title and message.
            // The class name tells which widget failed.
            QVERIFY2(labelsShowing(widget, outside) >= 1, widget->metaObject()->className());
            QCOMPARE(labelsReadAsMarkup(widget), QStringList());
        }
    }

    void writeReplacesAtomically() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("faktura-0001.pdf"));
        QVERIFY(writeDataAtomically("old", path));
        // The second write meets an existing file and must replace its content whole, not append
        // to it or refuse.
        QVERIFY(writeDataAtomically("new bytes", path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("new bytes"));
        // Only the target remains: no temporary file is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("faktura-0001.pdf")});
    }

    void writeFailureIsReportedAndLeavesTargetAlone() {
        QTemporaryDir dir;
        // Missing parent folders are not created; the write fails instead. An empty path fails the
        // same way.
        QVERIFY(!writeDataAtomically("x", dir.filePath(QStringLiteral("missing/folder/file.pdf"))));
        QVERIFY(!writeDataAtomically("x", QString()));
        // A folder where the file should go cannot be replaced.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken")));
        QVERIFY(!writeDataAtomically("x", dir.filePath(QStringLiteral("taken"))));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("taken"))).isDir());
    }

    void externalLinksFollowThePolicy_data() {
        // Taken from the configuration, so the rows for our own site follow a change of the
        // built-in server.
        const QString host = TelmoraConfiguration::builtInServerOrigin().host();
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("our site") << "https://" + host + "/villkor" << true;
        QTest::newRow("mailto") << QStringLiteral("mailto:hej@example.org") << true;
        // Same host as the accepted row, so the scheme alone decides here; in the next row the
        // host alone does.
        QTest::newRow("plain http") << "http://" + host + "/" << false;
        QTest::newRow("another host") << QStringLiteral("https://example.org/") << false;
        QTest::newRow("not a link") << QStringLiteral("::::") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void externalLinksFollowThePolicy() {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        QList<QUrl> seen;
        // Replaces whatever opens links in this process. A refused link shows as an empty list.
        setExternalLinkOpener([&](const QUrl& url) { seen.append(url); });
        openExternalLink(link);
        QCOMPARE(seen.size(), opened ? 1 : 0);
        // constFirst() needs a non-empty list, so a refused link ends at the size check.
        if (opened)
            QCOMPARE(seen.constFirst(), QUrl(link));
    }

    void markGeometryFollowsItsSize() {
        TelmoraMark mark(64);
        QCOMPARE(mark.size(), QSize(64, 64));
        // The measures are fractions of the side: 64 × 0.225 = 14.4 for the corner, 64 × 0.66 =
        // 42.24 for the letter, 64 × 0.06 = 3.84 for the shadow's radius and 64 × 0.03 = 1.92 for
        // its offset and the lift. QCOMPARE allows for rounding in floating-point values.
        QCOMPARE(mark.cornerRadius(), 14.4);
        QCOMPARE(mark.letterSize(), 42.24);
        QCOMPARE(mark.shadowRadius(), 3.84);
        QCOMPARE(mark.shadowOffset(), 1.92);
        QCOMPARE(mark.letterLift(), 1.92);
        QVERIFY(mark.accessibleName().isEmpty());
        saveScreenshot(&mark, QStringLiteral("TelmoraMark"));
    }

    void brandColours() {
        QCOMPARE(brandAccent(), QColor::fromRgb(47, 111, 181));
        QPalette light;
        light.setColor(QPalette::Window, QColor(236, 236, 236));
        // A light window colour is replaced by the brand's own background, while a dark one, 30 in
        // each channel below, is kept as it is.
        QCOMPARE(brandBackground(light), QColor::fromRgb(246, 244, 242));
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        QCOMPARE(brandBackground(dark), QColor(30, 30, 30));
    }
};

QTEST_MAIN(SharedViewsTest)
#include "tst_SharedViews.moc"
