#include "TelmoraCore/Invoicing/InvoicePDF.h"

#include <QBuffer>
#include <QImage>
#include <QPdfDocument>
#include <QtTest>

namespace {

const QString nbsp = QString(QChar(0x00A0));

BuiltInvoiceLine builtLine(const QString& description, double quantity = 1, double price = 100) {
    const InvoiceLineAmounts amounts = InvoiceMath::lineAmounts(quantity, price, 0.25);
    return {description, quantity, price, 0.25, InvoiceSupplyType::goods,
            amounts.netAmount, amounts.vatAmount, amounts.total};
}

InvoicePdfInput sampleInput(QList<BuiltInvoiceLine> lines) {
    InvoicePdfInput input;
    input.company = {"Telmora Konsult", QString("198001011234"), QString("Storgatan 1"), QString("111 22"),
                     QString("Stockholm")};
    InvoicePdfCustomer customer;
    customer.name = "Kund AB";
    customer.organizationNumber = "556677-8899";
    customer.postalCode = "222 33";
    customer.city = "Lund";
    input.customer = customer;
    input.invoiceNumber = 42;
    input.invoiceDate = "2026-12-01";
    input.dueDate = "2026-12-31";
    input.status = InvoiceDisplayStatus::sent;
    input.lines = lines;
    input.totals = InvoiceMath::totals(lines);
    return input;
}

// Holds the bytes as long as the document reads them.
struct LoadedPdf {
    QByteArray bytes;
    QBuffer buffer;
    QPdfDocument document;
    explicit LoadedPdf(QByteArray data) : bytes(std::move(data)), buffer(&bytes) {
        buffer.open(QIODevice::ReadOnly);
        document.load(&buffer);
    }
    // The page's text without white space: the extractor may split a bold word into lines.
    QString text(int page) { return compact(document.getAllText(page).text()); }
    static QString compact(QString text) { return text.remove(QRegularExpression("\\s")); }
};

} // namespace

class InvoicePDFTest : public QObject {
    Q_OBJECT
private slots:
    void modelTexts() {
        InvoicePdfInput input = sampleInput({builtLine("Konsult", 1.5, 1000)});
        input.company = {"Firma", QString("123"), QString("Gata 1"), QString("111 22"), std::nullopt};
        input.dueDate = std::nullopt;
        const InvoicePdfModel model = InvoicePdfModel::make(input);
        QCOMPARE(model.companyLines, (QStringList{"Org.nr 123", "Gata 1", "111 22"}));
        QCOMPARE(model.customerName, std::optional<QString>("Kund AB"));
        QCOMPARE(model.customerLines, (QStringList{"Org.nr 556677-8899", "222 33 Lund"}));
        QCOMPARE(model.invoiceNumberLabel, QString("0042"));
        QCOMPARE(model.dueDate, QString(QChar(0x2014)));
        QCOMPARE(model.statusLabel, QString("Skickad"));
        QCOMPARE(model.lines, (QList<InvoicePdfModel::Line>{
                                  {"Konsult", "1.5", "1" + nbsp + "000,00", "25 %", "1" + nbsp + "875,00"}}));
        QCOMPARE(model.total, "1" + nbsp + "875,00");
    }

    void modelEdgeTexts() {
        InvoicePdfInput input = sampleInput({});
        input.company = {"Bara namn", std::nullopt, std::nullopt, QString(""), std::nullopt};
        InvoicePdfCustomer customer;
        customer.name = "K";
        customer.vatNumber = "SE556677889901";
        customer.postalCode = "";
        customer.city = "Lund";
        customer.contactName = "Anna";
        customer.countryCode = "SE";
        input.customer = customer;
        input.dueDate = QString("");
        input.notes = "   ";
        const InvoicePdfModel model = InvoicePdfModel::make(input);
        QVERIFY(model.companyLines.isEmpty());
        QCOMPARE(model.customerLines, (QStringList{"Momsreg.nr SE556677889901", "Lund"}));
        QCOMPARE(model.dueDate, QString(""));
        QCOMPARE(model.notes, std::optional<QString>("   "));
        input.customer = std::nullopt;
        input.invoiceNumber = 12345;
        const InvoicePdfModel bare = InvoicePdfModel::make(input);
        QCOMPARE(bare.customerName, std::nullopt);
        QVERIFY(bare.customerLines.isEmpty());
        QCOMPARE(bare.invoiceNumberLabel, QString("12345"));
    }

    void quantityText_data() {
        QTest::addColumn<double>("quantity");
        QTest::addColumn<QString>("text");
        QTest::newRow("3") << 3.0 << "3";
        QTest::newRow("12") << 12.0 << "12";
        QTest::newRow("2.5") << 2.5 << "2.5";
        QTest::newRow("0.333") << 0.333 << "0.333";
    }
    void quantityText() {
        QFETCH(double, quantity);
        QFETCH(QString, text);
        QCOMPARE(InvoicePDF::quantityText(quantity), text);
    }

    void wrap() {
        QCOMPARE(InvoicePDF::wrap("", 62, 9), QStringList{""});
        QCOMPARE(InvoicePDF::wrap("Kort\nrad", 62, 9), (QStringList{"Kort", "rad"}));
        QCOMPARE(InvoicePDF::wrap("a\r\nb", 62, 9), (QStringList{"a", "", "b"}));
        QCOMPARE(InvoicePDF::wrap("a  b", 62, 9), QStringList{"a  b"});
        const QStringList words = InvoicePDF::wrap(QString("ord ").repeated(40).trimmed(), 62, 9);
        QVERIFY(words.size() > 2);
        for (const QString& line : words)
            QVERIFY(!line.startsWith(' ') && !line.endsWith(' '));
        QCOMPARE(words.join(' '), QString("ord ").repeated(40).trimmed());
        // A word wider than the column is cut into pieces that each fit.
        const QString longWord = QString("W").repeated(60);
        const QStringList pieces = InvoicePDF::wrap(longWord, 62, 9);
        QVERIFY(pieces.size() >= 2);
        QCOMPARE(pieces.join(QString()), longWord);
        QVERIFY(InvoicePDF::wrap(pieces.first(), 62, 9).size() == 1);
    }

    void rendersA4WithTheTexts() {
        InvoicePdfInput input = sampleInput({builtLine("Konsulttimmar december", 1.5, 1000)});
        input.notes = "Tack för affären!";
        LoadedPdf pdf(InvoicePDF::render(input));
        QVERIFY(pdf.bytes.startsWith("%PDF-"));
        QCOMPARE(pdf.document.status(), QPdfDocument::Status::Ready);
        QCOMPARE(pdf.document.pageCount(), 1);
        QCOMPARE(pdf.document.metaData(QPdfDocument::MetaDataField::Title).toString(), QString("Faktura 0042"));
        QCOMPARE(pdf.document.metaData(QPdfDocument::MetaDataField::Creator).toString(), QString("Telmora"));
        const QSizeF size = pdf.document.pagePointSize(0);
        QVERIFY(qAbs(size.width() - 595.28) < 1 && qAbs(size.height() - 841.89) < 1);
        const QString text = pdf.text(0);
        for (const QString& expected :
             {QString("FAKTURA"), QString("Nr 0042"), QString("Fakturanummer"), QString("Förfallodatum"),
              QString("2026-12-31"), QString("Skickad"), QString("Från"), QString("Telmora Konsult"),
              QString("Org.nr 198001011234"), QString("111 22 Stockholm"), QString("Faktureras till"),
              QString("Kund AB"), QString("Beskrivning"), QString("À-pris"), QString("Konsulttimmar december"),
              QString("1.5"), QString("25 %"), QString("Delsumma (exkl. moms)"), QString("Totalt att betala"),
              QString("Anteckningar"), QString("Tack för affären!")})
            QVERIFY2(text.contains(LoadedPdf::compact(expected)), qPrintable(expected));
        QVERIFY2(text.contains("1875,00kr"), qPrintable(text));

        const QImage page = pdf.document.render(0, QSize(595, 842));
        QVERIFY(!page.isNull());
        // The table header band is drawn in light grey across the page at 81–88 mm.
        const QColor band = page.pixelColor(160, int(84 * 842 / 297.0));
        QVERIFY2(band.red() > 230 && band.red() < 252, qPrintable(band.name()));
        if (qEnvironmentVariableIsSet("TELMORA_INVOICE_PDF_PNG"))
            page.save(qEnvironmentVariable("TELMORA_INVOICE_PDF_PNG"));
    }

    void pageBreaks_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("pages");
        QTest::newRow("ten rows") << 10 << 1;
        QTest::newRow("24th row starts page two") << 24 << 2;
        QTest::newRow("55 rows") << 55 << 3; // 23 + 31 + 1
    }
    void pageBreaks() {
        QFETCH(int, rows);
        QFETCH(int, pages);
        QList<BuiltInvoiceLine> lines;
        for (int i = 0; i < rows; ++i)
            lines.append(builtLine(QString("Rad %1").arg(i + 1)));
        LoadedPdf pdf(InvoicePDF::render(sampleInput(lines)));
        QCOMPARE(pdf.document.pageCount(), pages);
        if (qEnvironmentVariableIsSet("TELMORA_INVOICE_PDF_FILE")) {
            QFile file(qEnvironmentVariable("TELMORA_INVOICE_PDF_FILE"));
            if (file.open(QIODevice::WriteOnly))
                file.write(pdf.bytes);
        }
        if (pages > 1) {
            const QString second = pdf.text(1);
            QVERIFY(second.contains("Beskrivning"));
            QVERIFY(!second.contains("FAKTURA"));
            QVERIFY(second.contains("Rad24"));
            QVERIFY(!pdf.text(0).contains("Rad24"));
        }
        QVERIFY(pdf.text(pages - 1).contains("Totaltattbetala"));
    }

    void totalsMoveToANewPageWhenTheyDoNotFit() {
        // 23 rows end at y 272: the totals need 34 mm and go to page two, without a header.
        QList<BuiltInvoiceLine> lines;
        for (int i = 0; i < 23; ++i)
            lines.append(builtLine("Rad"));
        LoadedPdf pdf(InvoicePDF::render(sampleInput(lines)));
        QCOMPARE(pdf.document.pageCount(), 2);
        QVERIFY(pdf.text(1).contains("Totaltattbetala"));
        QVERIFY(!pdf.text(1).contains("Beskrivning"));
    }
};

QTEST_MAIN(InvoicePDFTest)
#include "tst_InvoicePDF.moc"
