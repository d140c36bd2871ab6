/*
 * Checks the invoice PDF at two levels: the texts the model prepares, and the document that is
 * drawn from them. Most tests start from one sample invoice and change a few fields before
 * rendering. Finished files are read back either with QPdfDocument, for page counts, text and
 * pixels, or with the command-line tool pdftotext, which also gives the position of each word.
 * Those positions let the tests see text that leaves the printable area, columns that collide, and
 * lines lost at a page break.
 */
#include "TelmoraCore/Invoicing/InvoicePDF.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImage>
#include <QPdfDocument>
#include <QProcess>
#include <QTemporaryFile>
#include <QtTest>

// Needed for the optional country code in a data column; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Amounts use a no-break space between thousands, which looks like an ordinary space in a failed
// comparison.
const QString nbsp = QString(QChar(0x00A0));

// Lets InvoiceMath work out the amounts, so a line is consistent in itself. The defaults give 100
// net, 25 VAT and 125 in total.
BuiltInvoiceLine builtLine(const QString& description, double quantity = 1, double price = 100) {
    const InvoiceLineAmounts amounts = InvoiceMath::lineAmounts(quantity, price, 0.25);
    return {description, quantity, price, 0.25, InvoiceSupplyType::goods,
            amounts.netAmount, amounts.vatAmount, amounts.total};
}

// A complete invoice with both parties, both dates and a status. The totals are worked out from
// the lines given here, so a test that needs other lines must pass them in; replacing them
// afterwards would leave the old totals.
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
    // The buffer keeps a pointer to the bytes and the document reads through the buffer. The
    // members must stay in this order: they are built from the top down and destroyed from the
    // bottom up, so nothing goes away while it is still being read.
    explicit LoadedPdf(QByteArray data) : bytes(std::move(data)), buffer(&bytes) {
        buffer.open(QIODevice::ReadOnly);
        document.load(&buffer);
    }
    // The page's text without white space: the extractor may split a bold word into lines.
    QString text(int page) { return compact(document.getAllText(page).text()); }
    // Expected texts with spaces in them have to go through this as well, or they will not be
    // found in what text() returns.
    static QString compact(QString text) { return text.remove(QRegularExpression("\\s")); }
};

// The words of a PDF with their boxes, as pdftotext -bbox reads them back, in points from
// the top left of each page.
struct PdfWord {
    QString text;
    QRectF box;
};
struct PdfPage {
    QSizeF size;
    QList<PdfWord> words;
    // The words of one text line (same baseline band), left to right, joined by spaces;
    // no-break spaces read as spaces.
    QStringList lines() const {
        // A word joins a row when its bottom edge is within 1.5 points of that row's first word,
        // so words side by side in different columns end up in the same line.
        QList<QList<PdfWord>> rows;
        for (const PdfWord& word : words) {
            auto row = std::find_if(rows.begin(), rows.end(), [&](const QList<PdfWord>& r) {
                return qAbs(r.first().box.bottom() - word.box.bottom()) < 1.5;
            });
            if (row == rows.end())
                rows.append({word});
            else
                row->append(word);
        }
        // Rows are ordered by the top of their first word and then, below, from left to right, so
        // the order in which the PDF drew the words does not matter. Each row holds at least the
        // word that opened it, so first() has something to read.
        std::sort(rows.begin(), rows.end(),
                  [](const QList<PdfWord>& a, const QList<PdfWord>& b) { return a.first().box.top() < b.first().box.top(); });
        QStringList result;
        for (QList<PdfWord>& row : rows) {
            std::sort(row.begin(), row.end(), [](const PdfWord& a, const PdfWord& b) { return a.box.left() < b.box.left(); });
            QStringList texts;
            for (const PdfWord& word : row)
                texts.append(word.text);
            result.append(texts.join(' ').replace(QChar(0x00A0), ' '));
        }
        return result;
    }
};

// Writes the PDF to a temporary file, runs pdftotext on it and parses the output. The file object
// has to live until the process is done, because it deletes the file when destroyed. A missing or
// failing tool ends the whole test run through qFatal instead of failing a single test.
QList<PdfPage> readBack(const QByteArray& pdf) {
    QTemporaryFile file;
    if (!file.open())
        qFatal("no temporary file");
    file.write(pdf);
    // The other program reads the file by name, so the bytes must have left Qt's buffer before it
    // starts.
    file.flush();
    QProcess process;
    process.start("pdftotext", {"-bbox", file.fileName(), "-"});
    // waitForFinished() also returns false when the program could not be started, so a missing
    // tool ends up here too.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        qFatal("pdftotext failed: %s", process.readAllStandardError().constData());
    const QString html = QString::fromUtf8(process.readAllStandardOutput());
    static const QRegularExpression pageTag(R"re(<page width="([\d.]+)" height="([\d.]+)">)re");
    static const QRegularExpression wordTag(
        R"re(<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="([\d.-]+)" yMax="([\d.-]+)">([^<]*)</word>)re");
    QList<PdfPage> pages;
    // Cutting at the closing tag gives one page per piece. The piece after the last page has no
    // opening tag and is skipped.
    for (const QString& chunk : html.split("</page>")) {
        const auto page = pageTag.match(chunk);
        if (!page.hasMatch())
            continue;
        PdfPage read;
        read.size = QSizeF(page.captured(1).toDouble(), page.captured(2).toDouble());
        for (auto it = wordTag.globalMatch(chunk); it.hasNext();) {
            const auto word = it.next();
            QString text = word.captured(5);
            // The ampersand has to come last. Otherwise the escaped form of a literal "&lt;" would
            // first become "&lt;" and then wrongly "<".
            text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
            read.words.append({text, QRectF(QPointF(word.captured(1).toDouble(), word.captured(2).toDouble()),
                                            QPointF(word.captured(3).toDouble(), word.captured(4).toDouble()))});
        }
        pages.append(read);
    }
    return pages;
}

// There are 72 points to an inch of 25.4 mm, so one millimetre is about 2.83 points.
constexpr double pointsPerMM = 72 / 25.4;

// Every word inside the printable area, 20–190 mm across and 10–287 mm down (half a point
// of slack for the extractor's rounding); the first word outside, else empty.
QString outsidePrintableArea(const QList<PdfPage>& pages) {
    // The half point of slack is given at the left and right edges only; top and bottom are exact.
    const QRectF area(QPointF(20 * pointsPerMM - 0.5, 10 * pointsPerMM), QPointF(190 * pointsPerMM + 0.5, 287 * pointsPerMM));
    for (qsizetype i = 0; i < pages.size(); ++i) {
        for (const PdfWord& word : pages.at(i).words) {
            // The whole box must lie inside, not just its corner. The text gives page, word and
            // position in millimetres, so a failed comparison against the empty string shows where
            // to look.
            if (!area.contains(word.box))
                return QString("page %1: \"%2\" at %3,%4-%5,%6 mm")
                    .arg(i + 1)
                    .arg(word.text)
                    .arg(word.box.left() / pointsPerMM, 0, 'f', 1)
                    .arg(word.box.top() / pointsPerMM, 0, 'f', 1)
                    .arg(word.box.right() / pointsPerMM, 0, 'f', 1)
                    .arg(word.box.bottom() / pointsPerMM, 0, 'f', 1);
        }
    }
    return {};
}

} // namespace

class InvoicePDFTest : public QObject {
    Q_OBJECT
private slots:
    void modelTexts() {
        InvoicePdfInput input = sampleInput({builtLine("Konsult", 1.5, 1000)});
        // Without a city the postal code stands alone on its line, with no trailing space.
        input.company = {"Firma", QString("123"), QString("Gata 1"), QString("111 22"), std::nullopt};
        input.dueDate = std::nullopt;
        const InvoicePdfModel model = InvoicePdfModel::make(input);
        QCOMPARE(model.companyLines, (QStringList{"Org.nr 123", "Gata 1", "111 22"}));
        QCOMPARE(model.customerName, std::optional<QString>("Kund AB"));
        QCOMPARE(model.customerLines, (QStringList{"Org.nr 556677-8899", "222 33 Lund"}));
        QCOMPARE(model.invoiceNumberLabel, QString("0042"));
        // A missing due date is shown as a long dash. modelEdgeTexts() shows that an empty one
        // stays empty.
        QCOMPARE(model.dueDate, QString(QChar(0x2014)));
        QCOMPARE(model.statusLabel, QString("Skickad"));
        // The quantity has a decimal point while the amounts have a decimal comma. The last column
        // includes VAT: 1.5 × 1000 is 1500, plus 375 is 1875.
        QCOMPARE(model.lines, (QList<InvoicePdfModel::Line>{
                                  {"Konsult", "1.5", "1" + nbsp + "000,00", "25 %", "1" + nbsp + "875,00"}}));
        QCOMPARE(model.total, "1" + nbsp + "875,00");
    }

    // The customer's postal code as the postal register writes it, whatever the register kept.
    void customerPostalCodeAsWritten_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<std::optional<QString>>("country");
        QTest::addColumn<QString>("line");
        const std::optional<QString> sweden = QString("SE");
        QTest::newRow("five digits") << "90326" << sweden << "903 26 Umeå";
        QTest::newRow("already grouped") << "903 26" << sweden << "903 26 Umeå";
        // All spaces are removed before the five digits are grouped as three and two, so it does
        // not matter where they were typed.
        QTest::newRow("spaces anywhere") << " 9 0326 " << sweden << "903 26 Umeå";
        // The grouping also applies when no country is stored. The last case has five digits too,
        // but its country is not Sweden, so it is left alone.
        QTest::newRow("no country counts as Sweden") << "90326" << std::optional<QString>() << "903 26 Umeå";
        QTest::newRow("not five digits, as given") << "9032" << sweden << "9032 Umeå";
        QTest::newRow("another country's code, as given") << "80331" << std::optional<QString>("DE") << "80331 Umeå";
    }
    void customerPostalCodeAsWritten() {
        QFETCH(QString, stored);
        QFETCH(std::optional<QString>, country);
        QFETCH(QString, line);
        InvoicePdfInput input = sampleInput({builtLine("Konsult")});
        input.customer->postalCode = stored;
        input.customer->city = QString("Umeå");
        input.customer->countryCode = country;
        // The postal line is the last of the customer's lines, so the ones before it do not matter
        // here.
        QCOMPARE(InvoicePdfModel::make(input).customerLines.constLast(), line);
    }

    void modelEdgeTexts() {
        InvoicePdfInput input = sampleInput({});
        // A missing value and an empty one are treated alike: neither leaves an empty line under
        // the name.
        input.company = {"Bara namn", std::nullopt, std::nullopt, QString(""), std::nullopt};
        InvoicePdfCustomer customer;
        customer.name = "K";
        customer.vatNumber = "SE556677889901";
        customer.postalCode = "";
        customer.city = "Lund";
        // Contact name and country code are set but must not show up among the customer's lines.
        customer.contactName = "Anna";
        customer.countryCode = "SE";
        input.customer = customer;
        input.dueDate = QString("");
        // Notes of nothing but spaces reach the model unchanged; trimming them is the draft form's
        // work.
        input.notes = "   ";
        const InvoicePdfModel model = InvoicePdfModel::make(input);
        QVERIFY(model.companyLines.isEmpty());
        QCOMPARE(model.customerLines, (QStringList{"Momsreg.nr SE556677889901", "Lund"}));
        QCOMPARE(model.dueDate, QString(""));
        QCOMPARE(model.notes, std::optional<QString>("   "));
        // Without a customer there is neither a name nor any lines, and making the model must
        // still succeed.
        input.customer = std::nullopt;
        input.invoiceNumber = 12345;
        const InvoicePdfModel bare = InvoicePdfModel::make(input);
        QCOMPARE(bare.customerName, std::nullopt);
        QVERIFY(bare.customerLines.isEmpty());
        // The number is padded to at least four digits, so five digits are shown in full.
        QCOMPARE(bare.invoiceNumberLabel, QString("12345"));
    }

    void quantityText_data() {
        QTest::addColumn<double>("quantity");
        QTest::addColumn<QString>("text");
        QTest::newRow("3") << 3.0 << "3";
        QTest::newRow("12") << 12.0 << "12";
        QTest::newRow("2.5") << 2.5 << "2.5";
        // Three decimals are kept, and whole numbers above have no decimal part at all.
        QTest::newRow("0.333") << 0.333 << "0.333";
    }
    void quantityText() {
        QFETCH(double, quantity);
        QFETCH(QString, text);
        QCOMPARE(InvoicePDF::quantityText(quantity), text);
    }

    void wrap() {
        // Empty text gives one empty line, not an empty list.
        QCOMPARE(InvoicePDF::wrap("", 62, 9), QStringList{""});
        QCOMPARE(InvoicePDF::wrap("Kort\nrad", 62, 9), (QStringList{"Kort", "rad"}));
        // The carriage return and the line feed each break the line, which leaves an empty line
        // between the two texts.
        QCOMPARE(InvoicePDF::wrap("a\r\nb", 62, 9), (QStringList{"a", "", "b"}));
        // Spaces inside a line that fits are not collapsed.
        QCOMPARE(InvoicePDF::wrap("a  b", 62, 9), QStringList{"a  b"});
        const QStringList words = InvoicePDF::wrap(QString("ord ").repeated(40).trimmed(), 62, 9);
        QVERIFY(words.size() > 2);
        for (const QString& line : words)
            QVERIFY(!line.startsWith(' ') && !line.endsWith(' '));
        // The space where a line is broken is dropped, so joining the lines with single spaces
        // must give back the whole text, without a word lost or repeated.
        QCOMPARE(words.join(' '), QString("ord ").repeated(40).trimmed());
        // A word wider than the column is cut into pieces that each fit.
        const QString longWord = QString("W").repeated(60);
        const QStringList pieces = InvoicePDF::wrap(longWord, 62, 9);
        QVERIFY(pieces.size() >= 2);
        // A cut inside a word adds no hyphen and loses no letter, so the pieces join to the
        // original.
        QCOMPARE(pieces.join(QString()), longWord);
        // Wrapping a piece again with the same width and size must leave it whole, which shows
        // that it really fits.
        QVERIFY(InvoicePDF::wrap(pieces.first(), 62, 9).size() == 1);
    }

    void rendersA4WithTheTexts() {
        InvoicePdfInput input = sampleInput({builtLine("Konsulttimmar december", 1.5, 1000)});
        input.notes = "Tack för affären!";
        LoadedPdf pdf(InvoicePDF::render(input));
        QVERIFY(pdf.bytes.startsWith("%PDF-"));
        QCOMPARE(pdf.document.status(), QPdfDocument::Status::Ready);
        QCOMPARE(pdf.document.pageCount(), 1);
        // The title uses the padded number, like the heading on the page.
        QCOMPARE(pdf.document.metaData(QPdfDocument::MetaDataField::Title).toString(), QString("Faktura 0042"));
        QCOMPARE(pdf.document.metaData(QPdfDocument::MetaDataField::Creator).toString(), QString("Telmora"));
        const QSizeF size = pdf.document.pagePointSize(0);
        // A4 is 210 × 297 mm, or 595.28 × 841.89 points. One point of tolerance allows for
        // rounding.
        QVERIFY(qAbs(size.width() - 595.28) < 1 && qAbs(size.height() - 841.89) < 1);
        const QString text = pdf.text(0);
        // Both sides are compared without white space. Each missing text is named on its own, so a
        // failure says which one it was.
        for (const QString& expected :
             {QString("FAKTURA"), QString("Nr 0042"), QString("Fakturanummer"), QString("Förfallodatum"),
              QString("2026-12-31"), QString("Skickad"), QString("Från"), QString("Telmora Konsult"),
              QString("Org.nr 198001011234"), QString("111 22 Stockholm"), QString("Faktureras till"),
              QString("Kund AB"), QString("Beskrivning"), QString("À-pris"), QString("Konsulttimmar december"),
              QString("1.5"), QString("25 %"), QString("Delsumma (exkl. moms)"), QString("Totalt att betala"),
              QString("Anteckningar"), QString("Tack för affären!")})
            QVERIFY2(text.contains(LoadedPdf::compact(expected)), qPrintable(expected));
        QVERIFY2(text.contains("1875,00kr"), qPrintable(text));

        // At 595 × 842 pixels one pixel is about one point, so a height in millimetres becomes a
        // pixel row as mm × 842 / 297; 84 mm is row 238.
        const QImage page = pdf.document.render(0, QSize(595, 842));
        QVERIFY(!page.isNull());
        // The table header band is drawn in light grey across the page at 81–88 mm.
        const QColor band = page.pixelColor(160, int(84 * 842 / 297.0));
        // The limits shut out both white paper, where red is 255, and a band that is clearly
        // darker.
        QVERIFY2(band.red() > 230 && band.red() < 252, qPrintable(band.name()));
        // With this variable set, the page is also saved as an image to look at; it does not
        // affect the result.
        if (qEnvironmentVariableIsSet("TELMORA_INVOICE_PDF_PNG"))
            page.save(qEnvironmentVariable("TELMORA_INVOICE_PDF_PNG"));
    }

    void pageBreaks_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("pages");
        // The first page has room for 23 rows and the next one for 31. Row 24 therefore opens page
        // two, and with 55 rows the last one, after 23 + 31 = 54, opens page three.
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
        // Saves the PDF for a look by hand. Each case writes to the same path, so after a full run
        // the file with 55 rows is the one that remains.
        if (qEnvironmentVariableIsSet("TELMORA_INVOICE_PDF_FILE")) {
            QFile file(qEnvironmentVariable("TELMORA_INVOICE_PDF_FILE"));
            if (file.open(QIODevice::WriteOnly))
                file.write(pdf.bytes);
        }
        // A further page repeats the table's header but not the invoice heading. Row 24 must be on
        // the second page and not on the first, so it is neither lost nor drawn twice.
        if (pages > 1) {
            const QString second = pdf.text(1);
            QVERIFY(second.contains("Beskrivning"));
            QVERIFY(!second.contains("FAKTURA"));
            QVERIFY(second.contains("Rad24"));
            QVERIFY(!pdf.text(0).contains("Rad24"));
        }
        // The totals come once the rows are done, so they belong on the last page.
        QVERIFY(pdf.text(pages - 1).contains("Totaltattbetala"));
    }

    void notesGoOnOverFurtherPages() {
        InvoicePdfInput input = sampleInput({builtLine("Konsult")});
        QStringList notes;
        // Each line has its own number, so a line that is lost, repeated or moved at the page
        // break shows up in the comparison.
        for (int i = 1; i <= 60; ++i)
            notes.append(QString("Anteckning%1 om leveransen").arg(i));
        input.notes = notes.join('\n');
        const QList<PdfPage> pages = readBack(InvoicePDF::render(input));
        QCOMPARE(pages.size(), 2);
        QStringList found;
        for (const PdfPage& page : pages) {
            for (const QString& line : page.lines()) {
                // The heading "Anteckningar" starts with the same letters as the numbered lines
                // and must be left out.
                if (line.startsWith("Anteckning") && line != "Anteckningar")
                    found.append(line);
            }
        }
        QCOMPARE(found, notes);
        // The second page begins with the notes' heading.
        QCOMPARE(pages.at(1).lines().value(0), QString("Anteckningar"));
        QCOMPARE(outsidePrintableArea(pages), QString());
    }

    void longPartiesWrapInsideTheirColumns_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QStringList words, streets;
        // Eleven words of ten characters and ten spaces make the name exactly 120 characters. The
        // address words are one character shorter, so that text ends at 109.
        for (int i = 1; i <= 11; ++i) {
            words.append(QString("Kundnamn%1").arg(i, 2, 10, QChar('0')));
            streets.append(QString("Gatuadr%1").arg(i, 2, 10, QChar('0')));
        }
        QTest::newRow("words") << words.join(' ').left(120) << streets.join(' ').left(120);
        // With no space to break at, the text has to be cut inside the word to stay in its column.
        QTest::newRow("one long word") << QString("K").repeated(120) << QString("G").repeated(120);
    }
    void longPartiesWrapInsideTheirColumns() {
        QFETCH(QString, name);
        QFETCH(QString, address);
        // Guards the test data: a shorter name might fit on one line and prove nothing.
        QCOMPARE(name.size(), 120);
        InvoicePdfInput input = sampleInput({builtLine("Konsult")});
        input.customer->name = name;
        input.customer->addressLine = address;
        // The seller's text has a word of its own in front, followed by the first 100 characters
        // of the same name. Both parties therefore carry the same words, and only the position
        // tells them apart.
        input.company.companyName = "Säljare " + name.left(100);
        input.company.addressLine = address;
        const QList<PdfPage> pages = readBack(InvoicePDF::render(input));
        QCOMPARE(outsidePrintableArea(pages), QString());
        const PdfPage& first = pages.first();

        // The facts column, the buyer's column to its left and the seller's column.
        double factsLeft = 190 * pointsPerMM;
        // Starts at the right margin and moves left to the leftmost known word of the facts
        // column. The 105 mm limit keeps out the same words further left on the page.
        for (const PdfWord& word : first.words) {
            if (QStringList{"Fakturanummer", "Fakturadatum", "Förfallodatum", "Status", "0042", "2026-12-01",
                            "2026-12-31", "Skickad"}.contains(word.text) &&
                word.box.left() > 105 * pointsPerMM)
                factsLeft = std::min(factsLeft, word.box.left());
        }
        // Matches whole words of the first case and, through K+ and G+, pieces of any length from
        // the second.
        static const QRegularExpression partyWord("^(Kundnamn\\d+|Gatuadr\\d+|K+|G+)$");
        auto isParty = [](const PdfWord& word) { return partyWord.match(word.text).hasMatch(); };
        QString buyerName, buyerAddress, sellerText;
        for (const PdfWord& word : first.words) {
            if (word.box.top() < 45 * pointsPerMM)
                continue; // the seller's name in small print above
            // The buyer's column starts at 105 mm; half a point is allowed for rounding in the
            // extracted positions.
            const bool buyer = word.box.left() >= 105 * pointsPerMM - 0.5;
            if (isParty(word)) {
                if (buyer) {
                    QVERIFY2(word.box.right() < factsLeft, qPrintable(word.text + " runs into the facts column"));
                    (word.text.startsWith('K') ? buyerName : buyerAddress) += word.text;
                } else {
                    QVERIFY2(word.box.right() < 105 * pointsPerMM, qPrintable(word.text + " runs into the buyer"));
                    sellerText += word.text;
                }
            }
        }
        // The pieces were collected in the order they were read, so together they must give the
        // full name without its spaces. A text cut off at the column edge would fail here.
        QCOMPARE(buyerName, QString(name).remove(' '));
        QCOMPARE(buyerAddress, QString(address).remove(' '));
        // The seller's text also holds the name, so the address only has to occur somewhere in it.
        QVERIFY(sellerText.contains(QString(address).remove(' ')));
        // The table begins below both blocks.
        const auto header = std::find_if(first.words.begin(), first.words.end(),
                                         [](const PdfWord& w) { return w.text == "Beskrivning"; });
        // Without this check, a missing header would make the loop below read past the end of the
        // list.
        QVERIFY(header != first.words.end());
        for (const PdfWord& word : first.words) {
            if (isParty(word))
                QVERIFY2(word.box.bottom() < header->box.top(), qPrintable(word.text));
        }
    }

    void vatNumberAndRatesOfTheSeller_data() {
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("orgNumber");
        QTest::addColumn<QList<double>>("rates");
        QTest::addColumn<QString>("vatLine");   // empty: none
        QTest::addColumn<QStringList>("rateRows"); // empty: the single-rate block
        // The highest rate comes first: 25 % of 1000 is 250 and 12 % of 200 is 24.
        const QStringList twoRates{"Momssats Underlag Moms", "25 % 1 000,00 250,00", "12 % 200,00 24,00"};
        // The VAT number is SE, the last ten digits of the organisation number and 01. The twelve
        // digits 198001011234 lose their leading 19 and give SE800101123401.
        QTest::newRow("registered, 25 % and 12 %") << true << "198001011234" << QList<double>{0.25, 0.12}
                                                 << "Momsreg.nr SE800101123401" << twoRates;
        // Two lines share one rate, so no table of rates is expected. The number already has ten
        // digits and is used whole.
        QTest::newRow("registered, one rate") << true << "8001011234" << QList<double>{0.25, 0.25}
                                              << "Momsreg.nr SE800101123401" << QStringList();
        // The hyphen is dropped before the digits are used.
        QTest::newRow("identity number with a hyphen") << true << "800101-1234" << QList<double>{0.25}
                                                       << "Momsreg.nr SE800101123401" << QStringList();
        // Registration decides only whether the VAT number is printed; the table of rates appears
        // either way.
        QTest::newRow("not registered") << false << "198001011234" << QList<double>{0.25, 0.12} << QString()
                                        << twoRates;
        QTest::newRow("no organisation number") << true << "" << QList<double>{0.25} << QString() << QStringList();
        // Five digits cannot make a VAT number, so the line is left out instead of printed
        // incomplete.
        QTest::newRow("too few digits") << true << "12345" << QList<double>{0.25} << QString() << QStringList();
    }
    void vatNumberAndRatesOfTheSeller() {
        QFETCH(bool, registered);
        QFETCH(QString, orgNumber);
        QFETCH(QList<double>, rates);
        QFETCH(QString, vatLine);
        QFETCH(QStringList, rateRows);
        QList<BuiltInvoiceLine> lines;
        // One price per line, so a case may have at most two rates before at() runs out of range.
        const QList<double> prices{1000, 200};
        for (qsizetype i = 0; i < rates.size(); ++i) {
            const InvoiceLineAmounts amounts = InvoiceMath::lineAmounts(1, prices.at(i), rates.at(i));
            lines.append({QString("Rad %1").arg(i + 1), 1, prices.at(i), rates.at(i), InvoiceSupplyType::goods,
                          amounts.netAmount, amounts.vatAmount, amounts.total});
        }
        InvoicePdfInput input = sampleInput(lines);
        input.company.vatRegistered = registered;
        // The table writes a missing number as an empty string, and here it becomes a truly absent
        // value.
        input.company.orgNumber = orgNumber.isEmpty() ? std::nullopt : std::optional<QString>(orgNumber);
        const QList<PdfPage> pages = readBack(InvoicePDF::render(input));
        QCOMPARE(outsidePrintableArea(pages), QString());
        const QStringList text = pages.first().lines();

        // The seller's lines share their baselines with the buyer's.
        QStringList vatLines;
        // Picks the number out of a line that may also hold the buyer's text. The sample buyer has
        // no VAT number, so any hit belongs to the seller.
        static const QRegularExpression vatNumber("Momsreg\\.nr \\S+");
        for (const QString& line : text) {
            for (auto it = vatNumber.globalMatch(line); it.hasNext();)
                vatLines.append(it.next().captured());
        }
        QCOMPARE(vatLines, vatLine.isEmpty() ? QStringList() : QStringList{vatLine});

        // The totals block from its first line to the total.
        const qsizetype from = text.indexOf(QRegularExpression("Delsumma .*"));
        // indexOf() with a regular expression has to match the whole string, hence the ".*" after
        // the label.
        const qsizetype to = text.indexOf(QRegularExpression("Totalt att betala .*"));
        // If either end is missing, the page's lines are shown and the test stops before the slice
        // below uses a bad position.
        QVERIFY2(from >= 0 && to > from, qPrintable(text.join(" | ")));
        // Takes only the lines strictly between the subtotal and the total.
        const QStringList block = text.mid(from + 1, to - from - 1);
        QStringList expected = rateRows;
        // After any rate rows comes one line with the whole VAT. With a single rate it is the only
        // line in the block.
        expected.append("Moms " + InvoicePdfModel::make(input).vatTotal.replace(QChar(0x00A0), ' '));
        QCOMPARE(block, expected);
    }

    void aDescriptionLongerThanAPageGoesOnOverTheNext() {
        QStringList words;
        for (int i = 1; i <= 80; ++i)
            words.append(QString("Beskrivningsrad%1").arg(i));
        // One description of 80 lines is more than a page can hold, so the row itself has to be
        // split. The short row after it shows that the table goes on properly once the long one
        // ends.
        InvoicePdfInput input = sampleInput({builtLine(words.join('\n')), builtLine("Sista raden")});
        const QList<PdfPage> pages = readBack(InvoicePDF::render(input));
        QCOMPARE(outsidePrintableArea(pages), QString());
        QStringList found;
        for (const PdfPage& page : pages) {
            for (const PdfWord& word : page.words) {
                if (word.text.startsWith("Beskrivningsrad"))
                    found.append(word.text);
            }
        }
        // All 80 lines must be there once and in order, on whichever page they landed.
        QCOMPARE(found, words);
        // The last row is complete: quantity 1, price 100, rate 25 % and 125 with VAT.
        QVERIFY(pages.last().lines().contains("Sista raden 1 100,00 25 % 125,00"));
    }

    void drawnInNimbusSans() {
        // Without the font there is nothing to check, so the test is skipped rather than failed.
        if (!QFontDatabase::hasFamily("Nimbus Sans"))
            QSKIP("Nimbus Sans is not installed: the invoice falls back to Helvetica");
        QCOMPARE(InvoicePDF::fontFamily(), QString("Nimbus Sans"));
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(InvoicePDF::render(sampleInput({builtLine("Konsult")})));
        file.flush();
        QProcess fonts;
        // pdffonts lists the fonts the file really uses. Checking the family name alone would not
        // show that both the regular and the bold face were taken from it.
        fonts.start("pdffonts", {file.fileName()});
        QVERIFY(fonts.waitForFinished(30000));
        const QString listed = QString::fromUtf8(fonts.readAllStandardOutput());
        QVERIFY2(listed.contains("NimbusSans-Regular") && listed.contains("NimbusSans-Bold"), qPrintable(listed));
    }

    void totalsMoveToANewPageWhenTheyDoNotFit() {
        // 23 rows end at y 272: the totals need 34 mm and go to page two, without a header.
        QList<BuiltInvoiceLine> lines;
        // The header band ends at 88 mm, and 23 rows down to 272 mm make 8 mm each. Another 34 mm
        // would end at 306 mm, below the edge of a 297 mm page.
        for (int i = 0; i < 23; ++i)
            lines.append(builtLine("Rad"));
        LoadedPdf pdf(InvoicePDF::render(sampleInput(lines)));
        QCOMPARE(pdf.document.pageCount(), 2);
        QVERIFY(pdf.text(1).contains("Totaltattbetala"));
        // No rows follow on the second page, so the table's header must not be repeated there.
        QVERIFY(!pdf.text(1).contains("Beskrivning"));
    }
};

// Unlike the other tests here, this one needs a GUI application object, because it works with
// fonts and renders pages.
QTEST_MAIN(InvoicePDFTest)
#include "tst_InvoicePDF.moc"
