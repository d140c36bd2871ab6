#include "TelmoraCore/Invoicing/InvoicePDF.h"

#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/NumberText.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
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

bool present(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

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
const QList<double> numberColumns{108, 135, 157, 190};

double toDots(double mm) {
    return mm * resolution / 25.4;
}

QFont pdfFont(bool bold, double pointSize) {
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(bold);
    font.setPointSizeF(pointSize);
    return font;
}

class PageDrawer {
public:
    PageDrawer(QPdfWriter& writer, QPainter& painter) : m_writer(writer), m_painter(painter) {}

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
        pen.setWidthF(widthPoints * resolution / 72.0);
        m_painter.setPen(pen);
        m_painter.drawLine(QPointF(toDots(x1), toDots(y)), QPointF(toDots(x2), toDots(y)));
    }

    void newPage() { m_writer.newPage(); }

private:
    QPdfWriter& m_writer;
    QPainter& m_painter;
};

void drawTableHeader(PageDrawer& page, double& y) {
    page.fill(20, y - 4, 170, 7, 245);
    page.text(QStringLiteral("Beskrivning"), true, 9, 90, 22, y);
    page.text(QStringLiteral("Antal"), true, 9, 90, numberColumns.at(0), y, true);
    page.text(QStringLiteral("À-pris"), true, 9, 90, numberColumns.at(1), y, true);
    page.text(QStringLiteral("Moms"), true, 9, 90, numberColumns.at(2), y, true);
    page.text(QStringLiteral("Summa"), true, 9, 90, numberColumns.at(3), y, true);
    y += 3;
}

void drawPages(const InvoicePdfModel& model, PageDrawer& page) {
    page.text(model.companyName, false, 10, 120, 20, 18);
    page.text(QStringLiteral("FAKTURA"), true, 20, 20, 20, 30);
    page.text(QStringLiteral("Nr ") + model.invoiceNumberLabel, false, 11, 20, 20, 37);

    const QList<std::pair<QString, QString>> facts{
        {QStringLiteral("Fakturanummer"), model.invoiceNumberLabel},
        {QStringLiteral("Fakturadatum"), model.invoiceDate},
        {QStringLiteral("Förfallodatum"), model.dueDate},
        {QStringLiteral("Status"), model.statusLabel},
    };
    for (qsizetype i = 0; i < facts.size(); ++i) {
        const double labelY = 24 + 12 * i;
        page.text(facts.at(i).first, false, 10, 60, 190, labelY, true);
        page.text(facts.at(i).second, i == 0, 10, 20, 190, labelY + 5, true);
    }

    page.text(QStringLiteral("Från"), false, 10, 60, 20, 52);
    page.text(model.companyName, true, 12, 20, 20, 57);
    for (qsizetype i = 0; i < model.companyLines.size(); ++i)
        page.text(model.companyLines.at(i), false, 10, 60, 20, 62 + 5 * i);

    page.text(QStringLiteral("Faktureras till"), false, 10, 60, 105, 52);
    if (model.customerName)
        page.text(*model.customerName, true, 12, 20, 105, 57);
    for (qsizetype i = 0; i < model.customerLines.size(); ++i)
        page.text(model.customerLines.at(i), false, 10, 60, 105, 62 + 5 * i);

    double y = 85;
    drawTableHeader(page, y);
    for (const InvoicePdfModel::Line& line : model.lines) {
        auto breakPage = [&] {
            page.newPage();
            y = 25;
            drawTableHeader(page, y);
        };
        if (y + 8 > pageBottom)
            breakPage();
        const QStringList description = InvoicePDF::wrap(line.description, 62, 9);
        const double height = std::max(4.0 * description.size() + 2, 8.0);
        if (y + height > pageBottom)
            breakPage();
        for (qsizetype i = 0; i < description.size(); ++i)
            page.text(description.at(i), false, 9, 20, 22, y + 4 + 4 * i);
        page.text(line.quantity, false, 9, 20, numberColumns.at(0), y + 4, true);
        page.text(line.unitPrice, false, 9, 20, numberColumns.at(1), y + 4, true);
        page.text(line.vatRate, false, 9, 20, numberColumns.at(2), y + 4, true);
        page.text(line.lineTotal, false, 9, 20, numberColumns.at(3), y + 4, true);
        y += height;
    }

    if (y + 34 > pageBottom) {
        page.newPage();
        y = 30;
    }
    double t = y + 6;
    page.text(QStringLiteral("Delsumma (exkl. moms)"), false, 10, 60, 120, t);
    page.text(model.subtotal, false, 10, 60, 190, t, true);
    t += 6;
    page.text(QStringLiteral("Moms"), false, 10, 60, 120, t);
    page.text(model.vatTotal, false, 10, 60, 190, t, true);
    t += 7;
    page.rule(120, 190, t - 3, 0.5, 200);
    page.text(QStringLiteral("Totalt att betala"), true, 12, 20, 120, t + 2);
    page.text(model.total + QStringLiteral(" kr"), true, 12, 20, 190, t + 2, true);

    if (model.notes && !model.notes->isEmpty()) {
        double m = t + 14;
        if (m > 267) {
            page.newPage();
            m = 30;
        }
        page.text(QStringLiteral("Anteckningar"), false, 9, 60, 20, m);
        const QStringList notes = InvoicePDF::wrap(*model.notes, 170, 9);
        for (qsizetype i = 0; i < notes.size(); ++i)
            page.text(notes.at(i), false, 9, 20, 20, m + 5 + 4 * i);
    }
}

} // namespace

InvoicePdfModel InvoicePdfModel::make(const InvoicePdfInput& input) {
    InvoicePdfModel model;
    model.companyName = input.company.companyName;
    if (present(input.company.orgNumber))
        model.companyLines.append(QStringLiteral("Org.nr ") + *input.company.orgNumber);
    if (present(input.company.addressLine))
        model.companyLines.append(*input.company.addressLine);
    if (auto line = postalLine(input.company.postalCode, input.company.city))
        model.companyLines.append(*line);

    if (input.customer) {
        const InvoicePdfCustomer& customer = *input.customer;
        model.customerName = customer.name;
        if (present(customer.organizationNumber))
            model.customerLines.append(QStringLiteral("Org.nr ") + *customer.organizationNumber);
        if (present(customer.vatNumber))
            model.customerLines.append(QStringLiteral("Momsreg.nr ") + *customer.vatNumber);
        if (present(customer.addressLine))
            model.customerLines.append(*customer.addressLine);
        if (auto line = postalLine(customer.postalCode, customer.city))
            model.customerLines.append(*line);
    }

    model.invoiceNumberLabel = InvoiceMath::formatNumber(input.invoiceNumber);
    model.invoiceDate = input.invoiceDate;
    model.dueDate = input.dueDate.value_or(QString(QChar(0x2014)));
    model.statusLabel = label(input.status);
    for (const BuiltInvoiceLine& line : input.lines) {
        model.lines.append({line.description, InvoicePDF::quantityText(line.quantity), Money::format(line.unitPrice),
                            InvoiceMath::formatVatRate(line.vatRate), Money::format(line.total)});
    }
    model.subtotal = Money::format(input.totals.subtotal);
    model.vatTotal = Money::format(input.totals.vatTotal);
    model.total = Money::format(input.totals.total);
    model.notes = input.notes;
    return model;
}

namespace InvoicePDF {

QString quantityText(double quantity) {
    const double whole = std::round(quantity);
    if (quantity == whole && std::abs(whole) < 1e15)
        return QString::number(static_cast<qint64>(whole));
    return QString::number(quantity, 'g', QLocale::FloatingPointShortest);
}

QStringList wrap(const QString& text, double widthMM, double pointSize) {
    const QFont font = pdfFont(false, pointSize);
    // Measured on the PDF surface itself, so what fits here fits on the page.
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QPdfWriter writer(&sink);
    writer.setResolution(resolution);
    const QFontMetricsF metrics(font, &writer);
    auto width = [&](const QString& candidate) { return metrics.horizontalAdvance(candidate) * 25.4 / resolution; };

    QStringList lines;
    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    const QStringList paragraphs = text.split(lineBreak);
    for (const QString& paragraph : paragraphs) {
        QString current;
        const QStringList words = paragraph.split(QLatin1Char(' '));
        for (const QString& word : words) {
            const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            if (widthMM >= width(candidate)) {
                current = candidate;
                continue;
            }
            if (!current.isEmpty())
                lines.append(current);
            QString piece;
            for (const QChar ch : word) {
                if (width(piece + ch) > widthMM && !piece.isEmpty()) {
                    lines.append(piece);
                    piece.clear();
                }
                piece += ch;
            }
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
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly))
            throw InvoiceError(QStringLiteral("PDF:en kunde inte skapas."));
        QPdfWriter writer(&buffer);
        writer.setResolution(resolution);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Millimeter));
        writer.setTitle(QStringLiteral("Faktura ") + model.invoiceNumberLabel);
        writer.setCreator(QStringLiteral("Telmora"));
        QPainter painter;
        if (!painter.begin(&writer))
            throw InvoiceError(QStringLiteral("PDF:en kunde inte skapas."));
        PageDrawer page(writer, painter);
        drawPages(model, page);
        if (!painter.end())
            throw InvoiceError(QStringLiteral("PDF:en kunde inte skapas."));
    }
    if (bytes.isEmpty())
        throw InvoiceError(QStringLiteral("PDF:en kunde inte skapas."));
    return bytes;
}

} // namespace InvoicePDF
