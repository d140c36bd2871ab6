// The symbols are drawn when shown, at the size shown: in the colour asked for, the chosen
// colour where drawn selected, at sizes beyond the usual ones too, and as the eager drawing was.
#include "Telmora/Shell/Symbols.h"

#include "support/ShapeColour.h"

#include <QApplication>
#include <QtTest>

class tst_Symbols : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        Symbols::installTheme();
        if (!QIcon::hasThemeIcon(Symbols::themeName(QStringLiteral("chart.bar"))))
            QSKIP("the icon theme is not installed");
    }

    void drawnAtTheSizeAndInTheColourAsked_data() {
        QTest::addColumn<int>("extent");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("16, normal") << 16 << false << QColor(200, 0, 0);
        QTest::newRow("20, between the usual sizes") << 20 << false << QColor(200, 0, 0);
        QTest::newRow("32, selected") << 32 << true << QColor(0, 0, 200);
        QTest::newRow("96, beyond the usual sizes, selected") << 96 << true << QColor(0, 0, 200);
    }
    void drawnAtTheSizeAndInTheColourAsked() {
        QFETCH(int, extent);
        QFETCH(bool, selected);
        QFETCH(QColor, colour);
        const QIcon icon = Symbols::icon(QStringLiteral("chart.bar"), QColor(200, 0, 0), QColor(0, 0, 200));
        const QPixmap drawn = icon.pixmap(extent, selected ? QIcon::Selected : QIcon::Normal);
        QCOMPARE(drawn.size(), QSize(extent, extent));
        QCOMPARE(shapeColour(drawn.toImage()).rgb(), colour.rgb());
        // The same pixels as drawing the symbol at that size straight away.
        QCOMPARE(drawn.toImage().convertToFormat(QImage::Format_ARGB32),
                 Symbols::pixmap(QStringLiteral("chart.bar"), extent, colour).toImage().convertToFormat(QImage::Format_ARGB32));
    }

    // The symbols of the dashboard's cards and the settings' tabs are theme shapes drawn in the
    // colour asked for, not the style's pale stand-in picture nor a filled block.
    void aSymbolIsAShapeOfItsOwn_data() {
        QTest::addColumn<QString>("symbol");
        QTest::newRow("bank card") << "creditcard";
        QTest::newRow("appearance tab") << "circle.lefthalf.filled";
        QTest::newRow("business tab") << "building.2";
        QTest::newRow("account tab") << "person.crop.circle";
        QTest::newRow("about tab") << "info.circle";
    }
    void aSymbolIsAShapeOfItsOwn() {
        QFETCH(QString, symbol);
        const QString theme = Symbols::themeName(symbol);
        QVERIFY2(!theme.isEmpty() && QIcon::hasThemeIcon(theme), qPrintable(theme));
        const QImage drawn = Symbols::pixmap(symbol, 32, Qt::black).toImage();
        QRect shape;
        int filled = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (drawn.pixelColor(x, y).alpha() > 128) {
                    shape |= QRect(x, y, 1, 1);
                    ++filled;
                }
        QVERIFY(!shape.isEmpty());
        // A card is mostly card; a block is all block.
        const double share = double(filled) / (shape.width() * shape.height());
        QVERIFY2(share < 0.93, qPrintable(QStringLiteral("%1 of its box filled").arg(share)));
        QCOMPARE(shapeColour(drawn).rgb(), QColor(Qt::black).rgb());
    }

    // Without a chosen colour, a selected symbol keeps its colour; without any, it takes the text colour.
    void colourDefaults() {
        const QIcon accent = Symbols::icon(QStringLiteral("chart.bar"), QColor(0, 150, 0));
        QCOMPARE(shapeColour(accent.pixmap(24, QIcon::Selected).toImage()).rgb(), QColor(0, 150, 0).rgb());
        const QIcon plain = Symbols::icon(QStringLiteral("chart.bar"));
        QCOMPARE(shapeColour(plain.pixmap(24).toImage()).rgb(),
                 QApplication::palette().color(QPalette::WindowText).rgb());
    }
};

QTEST_MAIN(tst_Symbols)
#include "tst_Symbols.moc"
