/*
 * Lays out an invoice as an A4 PDF and returns its bytes. render() first lets
 * InvoicePdfModel::make() turn the input into finished texts, then drawPages() places those texts
 * from top to bottom with PageDrawer, starting new pages as needed. Positions are millimetres from
 * the page's top left corner and become dots only inside PageDrawer. Measuring, wrapping and
 * drawing share one font family and one resolution, which is what makes measured widths hold on
 * the page.
 */
#include "TelmoraCore/Invoicing/InvoicePDF.h"

#include "TelmoraCore/Domain/Countries.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/NumberText.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPen>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

// An empty text counts as missing, so it leaves no empty line or bare label in the address blocks.
bool present(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

// Joining only the parts that exist avoids a stray space when the postal code or the city is
// missing.
std::optional<QString> postalLine(const std::optional<QString>& postalCode, const std::optional<QString>& city) {
    QStringList parts;
    if (present(postalCode))
        parts.append(*postalCode);
    if (present(city))
        parts.append(*city);
    const QString line = parts.join(QLatin1Char(' '));
    return line.isEmpty() ? std::nullopt : std::optional<QString>(line);
}

constexpr int resolution = 300; // dots per inch of the drawing surface
constexpr double pageBottom = 277;
constexpr double leftEdge = 20;
constexpr double rightEdge = 190;
// Right edges of the quantity, unit price, VAT rate and line total columns, whose texts are
// right-aligned to them. The last one equals rightEdge.
const QList<double> numberColumns{108, 135, 157, 190};
constexpr double sellerWidth = 80;   // 20 to 100 mm
constexpr double buyerLeft = 105;
constexpr double columnGap = 4;
constexpr double rateBaseColumn = 165;
constexpr double noteWidth = rightEdge - leftEdge;

// An inch is 25.4 mm, so 25.4 mm give 300 dots and the left edge at 20 mm lies at about 236.
double toDots(double mm) {
    return mm * resolution / 25.4;
}

// Used for measuring as well as drawing. A change made for only one of them would let text run out
// of its column.
QFont pdfFont(bool bold, double pointSize) {
    QFont font(InvoicePDF::fontFamily());
    font.setBold(bold);
    font.setPointSizeF(pointSize);
    return font;
}

class PageDrawer {
public:
    PageDrawer(QPdfWriter& writer, QPainter& painter) : m_writer(writer), m_painter(painter) {}

    // The metrics are tied to the writer, so the width comes in the PDF's own dots rather than the
    // screen's, and is then turned back into millimetres.
    double width(const QString& text, bool bold, double size) const {
        return QFontMetricsF(pdfFont(bold, size), &m_writer).horizontalAdvance(text) * 25.4 / resolution;
    }

    QString elided(const QString& text, bool bold, double size, double widthMM) const {
        return QFontMetricsF(pdfFont(bold, size), &m_writer).elidedText(text, Qt::ElideRight, toDots(widthMM));
    }

    // yMM is the baseline, not the top of the letters. With right set, xMM is where the text ends,
    // so its measured width is subtracted first. Grey runs from 0 for black to 255 for white.
    void text(const QString& text, bool bold, double size, int grey, double xMM, double yMM, bool right = false) {
        const QFont font = pdfFont(bold, size);
        m_painter.setFont(font);
        m_painter.setPen(QPen(QColor(grey, grey, grey)));
        double x = toDots(xMM);
        if (right)
            x -= QFontMetricsF(font, &m_writer).horizontalAdvance(text);
        m_painter.drawText(QPointF(x, toDots(yMM)), text);
    }

    void fill(double x, double y, double width, double height, int grey) {
        m_painter.fillRect(QRectF(toDots(x), toDots(y), toDots(width), toDots(height)), QColor(grey, grey, grey));
    }

    void rule(double x1, double x2, double y, double widthPoints, int grey) {
        QPen pen(QColor(grey, grey, grey));
        // Line widths are given in points, 72 to the inch: 0.5 points become about 2 dots.
        pen.setWidthF(widthPoints * resolution / 72.0);
        m_painter.setPen(pen);
        m_painter.drawLine(QPointF(toDots(x1), toDots(y)), QPointF(toDots(x2), toDots(y)));
    }

    // Only the page changes. The caller must set its own y position again, or drawing goes on at
    // the old height.
    void newPage() { m_writer.newPage(); }

private:
    // Borrowed, not owned: render() keeps both alive for as long as the drawer is used.
    QPdfWriter& m_writer;
    QPainter& m_painter;
};

void drawTableHeader(PageDrawer& page, double& y) {
    // y comes in as the headings' baseline. The band reaches from 4 mm above it to 3 mm below, and
    // y leaves at the band's lower edge, where the first row begins.
    page.fill(leftEdge, y - 4, rightEdge - leftEdge, 7, 245);
    page.text(QStringLiteral("Beskrivning"), true, 9, 90, 22, y);
    page.text(QStringLiteral("Antal"), true, 9, 90, numberColumns.at(0), y, true);
    page.text(QStringLiteral("À-pris"), true, 9, 90, numberColumns.at(1), y, true);
    page.text(QStringLiteral("Moms"), true, 9, 90, numberColumns.at(2), y, true);
    page.text(QStringLiteral("Summa"), true, 9, 90, numberColumns.at(3), y, true);
    y += 3;
}

// A party: the heading at 52, the name (wrapped, bold 12) from 57, then its lines (wrapped,
// 10) 5 mm apart, all inside the column. The last baseline drawn.
double drawParty(PageDrawer& page, const QString& heading, const std::optional<QString>& name,
                 const QStringList& lines, double x, double width) {
    page.text(heading, false, 10, 60, x, 52);
    double y = 52;
    if (name) {
        for (const QString& piece : InvoicePDF::wrap(*name, width, 12, true)) {
            y += 5;
            page.text(piece, true, 12, 20, x, y);
        }
    } else {
        // A missing name still takes up its line, so the details below begin at 62 as they do
        // under a name of one line.
        y += 5;
    }
    for (const QString& line : lines) {
        for (const QString& piece : InvoicePDF::wrap(line, width, 10)) {
            y += 5;
            page.text(piece, false, 10, 60, x, y);
        }
    }
    return y;
}

// y runs down through the table and t through the sums; each block starts from where the one
// before it ended. The order of the blocks is therefore also the order of the calculations.
void drawPages(const InvoicePdfModel& model, PageDrawer& page) {
    // This line is cut with an ellipsis instead of wrapped, because the heading below stands at a
    // fixed height. The full name follows in the seller's block.
    page.text(page.elided(model.companyName, false, 10, rightEdge - leftEdge), false, 10, 120, leftEdge, 18);
    page.text(QStringLiteral("FAKTURA"), true, 20, 20, leftEdge, 30);
    page.text(QStringLiteral("Nr ") + model.invoiceNumberLabel, false, 11, 20, leftEdge, 37);

    const QList<std::pair<QString, QString>> facts{
        {QStringLiteral("Fakturanummer"), model.invoiceNumberLabel},
        {QStringLiteral("Fakturadatum"), model.invoiceDate},
        {QStringLiteral("Förfallodatum"), model.dueDate},
        {QStringLiteral("Status"), model.statusLabel},
    };
    // The widest label or value decides how much room the buyer gets. At 25 mm the buyer's width
    // is 190 - 25 - 4 - 105 = 56 mm; above 51 mm the floor of 30 applies.
    double factsWidth = 0;
    for (qsizetype i = 0; i < facts.size(); ++i) {
        const double labelY = 24 + 12 * i;
        page.text(facts.at(i).first, false, 10, 60, rightEdge, labelY, true);
        page.text(facts.at(i).second, i == 0, 10, 20, rightEdge, labelY + 5, true);
        factsWidth = std::max({factsWidth, page.width(facts.at(i).first, false, 10),
                               page.width(facts.at(i).second, i == 0, 10)});
    }

    // The buyer's column ends where the facts column begins.
    const double buyerWidth = std::max(rightEdge - factsWidth - columnGap - buyerLeft, 30.0);
    const double sellerEnd =
        drawParty(page, QStringLiteral("Från"), model.companyName, model.companyLines, leftEdge, sellerWidth);
    const double buyerEnd = drawParty(page, QStringLiteral("Faktureras till"), model.customerName,
                                      model.customerLines, buyerLeft, buyerWidth);

    // The table heading normally stands at 85 and moves down only for long address blocks. A name
    // of one line with four details ends at 77, and 77 + 8 is still 85; a fifth detail moves it to
    // 90.
    double y = std::max(85.0, std::max(sellerEnd, buyerEnd) + 8);
    drawTableHeader(page, y);
    // Rows begin at 28 on a new page: a description longer than that page is split over pages.
    const qsizetype linesPerPage = qsizetype((pageBottom - 28 - 2) / 4);
    for (const InvoicePdfModel::Line& line : model.lines) {
        // Takes y by reference: it is set to 25, and drawTableHeader() moves it on to 28, the row
        // start that linesPerPage counts on.
        auto breakPage = [&] {
            page.newPage();
            y = 25;
            drawTableHeader(page, y);
        };
        // No row is lower than 8 mm, so with less room than that the page is changed at once.
        if (y + 8 > pageBottom)
            breakPage();
        // The text starts at 22 and may reach 84, which leaves 24 mm for the quantity that ends at
        // 108.
        const QStringList description = InvoicePDF::wrap(line.description, 62, 9);
        // With these measures linesPerPage is 61, as (277 - 28 - 2) / 4 is 61.75. A description of
        // 70 lines is drawn as parts of 61 and 9.
        for (qsizetype first = 0; first < description.size(); first += linesPerPage) {
            const QStringList part = description.mid(first, linesPerPage);
            // 4 mm for each line plus 2 mm of space: two lines take 10 mm, a single one the
            // minimum of 8.
            const double height = std::max(4.0 * part.size() + 2, 8.0);
            // A part that does not fit moves to the next page as a whole. Even the largest, 61
            // lines or 246 mm, ends at 274 there, so one page break is enough.
            if (y + height > pageBottom)
                breakPage();
            for (qsizetype i = 0; i < part.size(); ++i)
                page.text(part.at(i), false, 9, 20, 22, y + 4 + 4 * i);
            // The figures stand beside the first part only; repeated on the next page they would
            // look like another invoice line.
            if (first == 0) {
                page.text(line.quantity, false, 9, 20, numberColumns.at(0), y + 4, true);
                page.text(line.unitPrice, false, 9, 20, numberColumns.at(1), y + 4, true);
                page.text(line.vatRate, false, 9, 20, numberColumns.at(2), y + 4, true);
                page.text(line.lineTotal, false, 9, 20, numberColumns.at(3), y + 4, true);
            }
            y += height;
        }
    }

    // One heading plus one row per rate, 5 mm each: two rates take 15 mm.
    const double rateRows = model.vatRows.isEmpty() ? 0 : 5.0 * (model.vatRows.size() + 1);
    // Keeps the sums together on one page. Without rate rows they need 34 mm; with two rates the
    // new page comes once y is beyond 228. It begins without a table heading, as no invoice rows
    // follow.
    if (y + 34 + rateRows > pageBottom) {
        page.newPage();
        y = 30;
    }
    double t = y + 6;
    page.text(QStringLiteral("Delsumma (exkl. moms)"), false, 10, 60, 120, t);
    page.text(model.subtotal, false, 10, 60, rightEdge, t, true);
    // make() fills these rows only for invoices with more than one rate, so a single rate shows
    // just its VAT total.
    if (!model.vatRows.isEmpty()) {
        t += 5;
        page.text(QStringLiteral("Momssats"), false, 8, 90, 120, t);
        page.text(QStringLiteral("Underlag"), false, 8, 90, rateBaseColumn, t, true);
        page.text(QStringLiteral("Moms"), false, 8, 90, rightEdge, t, true);
        for (const InvoicePdfModel::VatRow& row : model.vatRows) {
            t += 5;
            page.text(row.vatRate, false, 10, 60, 120, t);
            page.text(row.netAmount, false, 10, 60, rateBaseColumn, t, true);
            page.text(row.vatAmount, false, 10, 60, rightEdge, t, true);
        }
    }
    t += 6;
    page.text(QStringLiteral("Moms"), false, 10, 60, 120, t);
    page.text(model.vatTotal, false, 10, 60, rightEdge, t, true);
    t += 7;
    // The line is drawn 3 mm above t and the grand total's baseline 2 mm below it, so the two stay
    // 5 mm apart wherever the block lands.
    page.rule(120, rightEdge, t - 3, 0.5, 200);
    page.text(QStringLiteral("Totalt att betala"), true, 12, 20, 120, t + 2);
    page.text(model.total + QStringLiteral("\u00a0kr"), true, 12, 20, rightEdge, t + 2, true);

    if (model.notes && !model.notes->isEmpty()) {
        double m = t + 14;
        // At 267 the notes still have baselines at 272 and 276, so the heading is never left at
        // the foot of a page without text under it.
        if (m > 267) {
            page.newPage();
            m = 30;
        }
        // Notes that do not fit go on over further pages, each beginning with the heading.
        page.text(QStringLiteral("Anteckningar"), false, 9, 60, leftEdge, m);
        double baseline = m + 5;
        for (const QString& note : InvoicePDF::wrap(*model.notes, noteWidth, 9)) {
            // Checked before each line is drawn, so a further page is opened only when there is a
            // line to put on it.
            if (baseline > pageBottom) {
                page.newPage();
                page.text(QStringLiteral("Anteckningar"), false, 9, 60, leftEdge, 30);
                baseline = 35;
            }
            page.text(note, false, 9, 20, leftEdge, baseline);
            baseline += 4;
        }
    }
}

} // namespace

// Does the formatting in one place, so the drawing code handles only texts. The sums are taken
// from the input as they are; only the grouping by rate is worked out here.
InvoicePdfModel InvoicePdfModel::make(const InvoicePdfInput& input) {
    InvoicePdfModel model;
    model.companyName = input.company.companyName;
    if (present(input.company.orgNumber)) {
        model.companyLines.append(QStringLiteral("Org.nr ") + *input.company.orgNumber);
        // The seller's VAT number is derived from the organisation number, so it needs both that
        // number and the registration. If vatNumber() cannot derive one, the line is left out.
        if (input.company.vatRegistered) {
            if (const auto number = InvoicePDF::vatNumber(*input.company.orgNumber))
                model.companyLines.append(QStringLiteral("Momsreg.nr ") + *number);
        }
    }
    if (present(input.company.addressLine))
        model.companyLines.append(*input.company.addressLine);
    if (auto line = postalLine(input.company.postalCode, input.company.city))
        model.companyLines.append(*line);

    if (input.customer) {
        const InvoicePdfCustomer& customer = *input.customer;
        model.customerName = customer.name;
        if (present(customer.organizationNumber))
            model.customerLines.append(QStringLiteral("Org.nr ") + *customer.organizationNumber);
        // The customer's VAT number is printed as stored, not derived like the seller's.
        if (present(customer.vatNumber))
            model.customerLines.append(QStringLiteral("Momsreg.nr ") + *customer.vatNumber);
        if (present(customer.addressLine))
            model.customerLines.append(*customer.addressLine);
        // The customer's postal code is written in the manner of the customer's country, while the
        // seller's is printed as stored.
        const std::optional<QString> postalCode =
            customer.postalCode ? std::optional<QString>(Countries::postalCodeText(*customer.postalCode, customer.countryCode))
                                : std::nullopt;
        if (auto line = postalLine(postalCode, customer.city))
            model.customerLines.append(*line);
    }

    model.invoiceNumberLabel = InvoiceMath::formatNumber(input.invoiceNumber);
    model.invoiceDate = input.invoiceDate;
    // A missing due date is shown as an em dash, so its label does not stand without a value.
    model.dueDate = input.dueDate.value_or(QString(QChar(0x2014)));
    model.statusLabel = label(input.status);
    for (const BuiltInvoiceLine& line : input.lines) {
        // The values follow the order of the fields in InvoicePdfModel::Line. The last is the
        // line's total with VAT, whereas the subtotal below the table is without it.
        model.lines.append({line.description, InvoicePDF::quantityText(line.quantity), Money::format(line.unitPrice),
                            InvoiceMath::formatVatRate(line.vatRate), Money::format(line.total)});
    }
    model.subtotal = Money::format(input.totals.subtotal);
    model.vatTotal = Money::format(input.totals.vatTotal);
    QList<InvoiceMath::VatTriple> triples;
    for (const BuiltInvoiceLine& line : input.lines)
        triples.append({line.vatRate, line.netAmount, line.vatAmount});
    const QList<InvoiceVatGroup> groups = InvoiceMath::vatGroups(triples);
    // With one rate a breakdown would only repeat the subtotal and the VAT total.
    if (groups.size() > 1) {
        for (const InvoiceVatGroup& group : groups)
            model.vatRows.append({InvoiceMath::formatVatRate(group.vatRate), Money::format(group.netAmount),
                                  Money::format(group.vatAmount)});
    }
    model.total = Money::format(input.totals.total);
    model.notes = input.notes;
    return model;
}

namespace InvoicePDF {

QString quantityText(double quantity) {
    const double whole = std::round(quantity);
    // Below 1e15 a double holds whole numbers exactly and the cast cannot overflow, so 2.0 is
    // written as "2".
    if (quantity == whole && std::abs(whole) < 1e15)
        return QString::number(static_cast<qint64>(whole));
    return QString::number(quantity, 'g', QLocale::FloatingPointShortest);
}

// Takes the digits 0 to 9 and ignores hyphens and spaces. Of twelve digits the last ten are used;
// another count than ten or twelve gives no number. "123456-7890" becomes SE123456789001. Only the
// count is tested, not the check digit.
std::optional<QString> vatNumber(const QString& orgNumber) {
    QString digits;
    for (const QChar ch : orgNumber) {
        if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9'))
            digits += ch;
    }
    if (digits.size() == 12)
        digits = digits.mid(2);
    if (digits.size() != 10)
        return std::nullopt;
    return QStringLiteral("SE") + digits + QStringLiteral("01");
}

QString fontFamily() {
    // Looked up once and then kept, so measuring and drawing cannot end up with different
    // families. A font installed after the first call is not noticed.
    static const QString family = QFontDatabase::hasFamily(QStringLiteral("Nimbus Sans"))
                                      ? QStringLiteral("Nimbus Sans")
                                      : QStringLiteral("Helvetica");
    return family;
}

// Fills lines word by word and returns at least one line, also for an empty text. drawParty()
// relies on that to move down for an empty name.
QStringList wrap(const QString& text, double widthMM, double pointSize, bool bold) {
    const QFont font = pdfFont(bold, pointSize);
    // Measured on the PDF surface itself, so what fits here fits on the page.
    QBuffer sink;
    // The writer needs a device to write to, but nothing is drawn and the buffer is thrown away.
    // Its resolution must be the one render() sets, or the widths would be measured on another
    // scale.
    sink.open(QIODevice::WriteOnly);
    QPdfWriter writer(&sink);
    writer.setResolution(resolution);
    const QFontMetricsF metrics(font, &writer);
    auto width = [&](const QString& candidate) { return metrics.horizontalAdvance(candidate) * 25.4 / resolution; };

    QStringList lines;
    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    const QStringList paragraphs = text.split(lineBreak);
    // Each paragraph closes with its own line, so an empty paragraph comes out as an empty line
    // and the spacing typed in notes is kept.
    for (const QString& paragraph : paragraphs) {
        QString current;
        const QStringList words = paragraph.split(QLatin1Char(' '));
        for (const QString& word : words) {
            const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            if (widthMM >= width(candidate)) {
                current = candidate;
                continue;
            }
            // The word does not fit behind the current text, so that line is finished first and
            // the word starts a new one.
            if (!current.isEmpty())
                lines.append(current);
            QString piece;
            for (const QChar ch : word) {
                // Breaks a word wider than the column between characters; a word that fits alone
                // passes through whole. The test for an empty piece puts at least one character on
                // each line, even in a column narrower than that character.
                if (width(piece + ch) > widthMM && !piece.isEmpty()) {
                    lines.append(piece);
                    piece.clear();
                }
                piece += ch;
            }
            // The rest of the word opens the next line, and following words may join it. If four
            // of six letters fit, the last two stand before the next word.
            current = piece;
        }
        lines.append(current);
    }
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

QByteArray render(const InvoicePdfInput& input) {
    const InvoicePdfModel model = InvoicePdfModel::make(input);
    QByteArray bytes;
    {
        // The inner block ends the life of painter, writer and buffer, in that order, before bytes
        // is read.
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly))
            throw InvoiceError(QStringLiteral("PDF:en kunde inte skapas."));
        QPdfWriter writer(&buffer);
        writer.setResolution(resolution);
        // Without margins the painter's origin is the corner of the sheet, as the millimetre
        // positions in drawPages() assume.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Millimeter));
        writer.setTitle(QStringLiteral("Faktura ") + model.invoiceNumberLabel);
        writer.setCreator(QStringLiteral("Telmora"));
        QPainter painter;
        if (!painter.begin(&writer))
            throw InvoiceError(QStringLiteral("PDF:en kunde inte skapas."));
        PageDrawer page(writer, painter);
        drawPages(model, page);
        // Ending the painter completes the document, so a failure here counts like one at the
        // start. The caller gets a finished PDF or an InvoiceError, never half a file.
        if (!painter.end())
            throw InvoiceError(QStringLiteral("PDF:en kunde inte skapas."));
    }
    if (bytes.isEmpty())
        throw InvoiceError(QStringLiteral("PDF:en kunde inte skapas."));
    return bytes;
}

} // namespace InvoicePDF
