/*
 * Checks the path from typed invoice text to a prepared draft and back again. The helpers build
 * rows and a form, prepare() either throws an InvoiceError or returns the parsed lines, totals and
 * notes, and the JSON for the header and rows is made from that result. The other direction starts
 * from stored lines or a stored invoice and must give editable text. Data tables pair each input
 * with the exact Swedish message, where an empty message means that prepare() accepted the form.
 */
#include "TelmoraCore/Invoicing/InvoiceDraftForm.h"

#include <QtTest>

namespace {

// Sets the four fields the tests vary. Supply type and id keep what InvoiceLineForm gives a new
// line, so a test that needs services has to set that afterwards.
InvoiceLineForm row(QString description, QString quantity, QString price, double rate = 0.25) {
    InvoiceLineForm form;
    form.description = std::move(description);
    form.quantity = std::move(quantity);
    form.unitPrice = std::move(price);
    form.vatRate = rate;
    return form;
}

// Starts from forToday(), so dates, customer and notes have their new-form values, and then
// replaces the starting row with the given ones.
InvoiceDraftForm formWith(QList<InvoiceLineForm> lines) {
    InvoiceDraftForm form = InvoiceDraftForm::forToday("2024-05-10");
    form.lines = std::move(lines);
    return form;
}

// Turns the outcome of prepare() into text that can be compared: the message of an InvoiceError,
// or an empty string on success. Any other exception type is not caught here and fails the test.
QString failure(const InvoiceDraftForm& form) {
    try {
        form.prepare();
    } catch (const InvoiceError& error) {
        return error.message();
    }
    return {};
}

} // namespace

class InvoiceDraftFormTest : public QObject {
    Q_OBJECT
private slots:
    void newForm() {
        const InvoiceDraftForm form = InvoiceDraftForm::forToday("2024-01-31");
        QCOMPARE(form.invoiceDate, QString("2024-01-31"));
        // The due date is 30 days on, not one month: 29 days from 31 January 2024 reach 29
        // February, and the thirtieth reaches 1 March.
        QCOMPARE(form.dueDate, QString("2024-03-01"));
        QCOMPARE(form.customerID, std::nullopt);
        QCOMPARE(form.notes, QString());
        QCOMPARE(form.lines.size(), 1);
        const InvoiceLineForm& line = form.lines.first();
        QCOMPARE(line.quantity, QString("1"));
        QCOMPARE(line.unitPrice, QString());
        QCOMPARE(line.vatRate, 0.25);
        QCOMPARE(line.supplyType, InvoiceSupplyType::goods);
        // Another new line must get another id, so two rows with the same text can still be told
        // apart.
        QVERIFY(line.id != InvoiceLineForm().id);
        QCOMPARE(InvoiceLineForm::vatRates(), (QList<double>{0.25, 0.12, 0.06, 0.0}));
    }

    void prepareMessages_data() {
        QTest::addColumn<QString>("invoiceDate");
        QTest::addColumn<QString>("dueDate");
        QTest::addColumn<QList<InvoiceLineForm>>("lines");
        QTest::addColumn<QString>("message");
        const QList<InvoiceLineForm> valid{row("Konsult", "1", "100")};
        // With both dates empty the invoice date is named, which fixes the order of the two
        // checks.
        QTest::newRow("both dates empty") << "" << "" << valid << "Fakturadatum krävs";
        QTest::newRow("due empty") << "2024-05-10" << "" << valid << "Förfallodatum krävs";
        QTest::newRow("due before") << "2024-05-10" << "2024-05-09" << valid
                                    << "Förfallodatum kan inte vara före fakturadatum";
        // The due date may equal the invoice date; the case above shows that one day earlier is
        // refused.
        QTest::newRow("due same day") << "2024-05-10" << "2024-05-10" << valid << QString();
        // A row counts as untouched when description and price are blank and the quantity is still
        // 1 after trimming. A changed rate or supply type does not make it a real row, so it is
        // dropped and nothing remains to invoice.
        QTest::newRow("only the new row, other rate and type")
            << "2024-05-10" << "2024-06-09"
            << QList{[] {
                   InvoiceLineForm fresh = row("", " 1 ", "", 0.06);
                   fresh.supplyType = InvoiceSupplyType::services;
                   return fresh;
               }()}
            << "Lägg till minst en rad med beskrivning";
        // An empty quantity counts as untouched too, and a tab in the price is as blank as spaces.
        QTest::newRow("spaces only description is blank")
            << "2024-05-10" << "2024-06-09" << QList{row("   ", "", "\t")} << "Lägg till minst en rad med beskrivning";
        // An empty price is not taken as 0 but fails with the price message. The "Rad n:" prefix
        // is left out because the form has a single row.
        QTest::newRow("single row, no prefix")
            << "2024-05-10" << "2024-06-09" << QList{row("Konsult", "1", "")} << "Pris får inte vara negativt";
        // Blank rows go before the numbering, so B, third in the form, is reported as row 2.
        QTest::newRow("blank middle row not counted")
            << "2024-05-10" << "2024-06-09" << QList{row("A", "1", "10"), row("", "1", ""), row("B", "0", "5")}
            << "Rad 2: Antal måste vara större än 0";
        // A quantity other than 1 is something the user typed, so the row is kept and fails for
        // its missing description instead of vanishing silently.
        QTest::newRow("quantity 2 alone is kept")
            << "2024-05-10" << "2024-06-09" << QList{row("", "2", "")} << "Beskrivning saknas";
        QTest::newRow("price 0 alone is kept")
            << "2024-05-10" << "2024-06-09" << QList{row("", "1", "0")} << "Beskrivning saknas";
        // A line break is not blank when rows are dropped, but it is when the description is
        // validated. The message is therefore the one for a missing description, not the one for a
        // missing row.
        QTest::newRow("line break keeps its row")
            << "2024-05-10" << "2024-06-09" << QList{row("\n", "1", "")} << "Beskrivning saknas";
        // The typed number is above zero, but the quantity that gets checked is 0, so the rule for
        // quantities refuses it.
        QTest::newRow("0,004 reads as 0")
            << "2024-05-10" << "2024-06-09" << QList{row("A", "0,004", "10")} << "Antal måste vara större än 0";
        // A price is read as every amount field reads one: no exponent, at most two decimals.
        QTest::newRow("price with an exponent")
            << "2024-05-10" << "2024-06-09" << QList{row("Konsult", "1", "1e9")}
            << "Skriv beloppet med siffror utan exponent, till exempel 1000000 i stället för 1e6.";
        // Three digits after the comma could mean 12.345 or 12345, so the text is refused rather
        // than read either way. With two rows kept, the message gets its row prefix.
        QTest::newRow("price with a comma as thousands separator")
            << "2024-05-10" << "2024-06-09" << QList{row("A", "1", "10"), row("B", "1", "12,345")}
            << "Rad 2: Ett belopp har högst två decimaler. Skriv tusental utan komma, till exempel 12 345.";
        QTest::newRow("price that is no number")
            << "2024-05-10" << "2024-06-09" << QList{row("Konsult", "1", "abc")}
            << "Beloppet är ogiltigt. Kontrollera beloppet och försök igen.";
    }
    void prepareMessages() {
        QFETCH(QString, invoiceDate);
        QFETCH(QString, dueDate);
        QFETCH(QList<InvoiceLineForm>, lines);
        QFETCH(QString, message);
        // formWith() fills in dates of its own, so both are overwritten with the case's values,
        // including empty ones.
        InvoiceDraftForm form = formWith(lines);
        form.invoiceDate = invoiceDate;
        form.dueDate = dueDate;
        QCOMPARE(failure(form), message);
    }

    void prepareBuildsLinesAndBodies() {
        // The rows mix the accepted ways to write numbers: decimal comma and decimal point, a
        // space between thousands and a trailing "kr". The blank row in the middle must disappear
        // without leaving a gap.
        InvoiceDraftForm form = formWith({row("  Konsult ", "1,5", "1 000,50 kr"), row("", "1", ""),
                                          row("Resa", "2", "12.35", 0.06)});
        form.notes = " \n ";
        // The copy proves that prepare() leaves the form as typed: the blank row, the outer spaces
        // and the blank notes are all still there afterwards.
        const InvoiceDraftForm before = form;
        const PreparedInvoiceDraft draft = form.prepare();
        QCOMPARE(form, before);
        QCOMPARE(draft.lines.size(), 2);
        // 1.5 × 1000.50 is 1500.75 net. A quarter of that is 375.1875, rounded to 375.19, and the
        // total adds the two rounded amounts to 1875.94.
        QCOMPARE(draft.lines.at(0), (BuiltInvoiceLine{"Konsult", 1.5, 1000.5, 0.25, InvoiceSupplyType::goods, 1500.75,
                                                      375.19, 1875.94}));
        QCOMPARE(draft.lines.at(1).unitPrice, 12.35);
        // 2 × 12.35 is 24.70, and 6 % of it is 1.482, which becomes 1.48.
        QCOMPARE(draft.lines.at(1).netAmount, 24.7);
        QCOMPARE(draft.lines.at(1).vatAmount, 1.48);
        // The totals are sums of the rounded line amounts: 1500.75 + 24.70 = 1525.45 and 375.19 +
        // 1.48 = 376.67, together 1902.12.
        QCOMPARE(draft.totals, (InvoiceTotals{1525.45, 376.67, 1902.12}));
        QCOMPARE(draft.notes, std::nullopt);

        const JSONValue::Object header = draft.headerPayload();
        // A missing customer and missing notes still have their keys, with null as the value.
        QCOMPARE(header.keys(), (QStringList{"customer_id", "due_date", "invoice_date", "notes", "subtotal", "total",
                                             "vat_total"}));
        QVERIFY(header.value("customer_id").isNull());
        QVERIFY(header.value("notes").isNull());
        QCOMPARE(header.value("total"), JSONValue::number(1902.12));

        const QList<JSONValue::Object> rows = draft.lineRows("inv-1");
        QCOMPARE(rows.size(), 2);
        // Line numbers start at 1 and count the rows that were kept, so "Resa" is 2 although it
        // stood third in the form.
        QCOMPARE(rows.at(1).value("line_no"), JSONValue::integer(2));
        QCOMPARE(rows.at(1).value("invoice_id"), JSONValue::string("inv-1"));
        QCOMPARE(rows.at(0).value("description"), JSONValue::string("Konsult"));
        QCOMPARE(rows.at(0).value("supply_type"), JSONValue::string("goods"));
        QCOMPARE(rows.at(0).size(), 10);
        // Pins the exact bytes: keys in alphabetical order, and a whole quantity written as 2
        // without decimals.
        QCOMPARE(JSONValue::object(rows.at(1)).encoded(),
                 QByteArray(R"({"description":"Resa","invoice_id":"inv-1","line_no":2,"net_amount":24.7,)"
                            R"("quantity":2,"supply_type":"goods","total":26.18,"unit_price":12.35,)"
                            R"("vat_amount":1.48,"vat_rate":0.06})"));
    }

    void notesAndCustomerAreSent() {
        InvoiceDraftForm form = formWith({row("A", "1", "10")});
        form.customerID = "c1";
        // Outer spaces and the line break are trimmed before the notes are sent.
        form.notes = "  Tack!\n";
        const JSONValue::Object header = form.prepare().headerPayload();
        QCOMPARE(header.value("customer_id"), JSONValue::string("c1"));
        QCOMPARE(header.value("notes"), JSONValue::string("Tack!"));
    }

    void fromStoredLine_data() {
        QTest::addColumn<double>("quantity");
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("rate");
        QTest::addColumn<InvoiceSupplyType>("supply");
        QTest::addColumn<QString>("quantityText");
        QTest::addColumn<QString>("priceText");
        QTest::addColumn<double>("formRate");
        QTest::addColumn<InvoiceSupplyType>("formSupply");
        // A rate or supply type the editor does not offer stays as stored.
        QTest::newRow("whole and decimal") << 2.0 << 1234.56 << 0.06 << InvoiceSupplyType::none << "2" << "1234,56"
                                           << 0.06 << InvoiceSupplyType::none;
        QTest::newRow("unknown rate") << 2.5 << 1500.0 << 0.1 << InvoiceSupplyType::services << "2,5" << "1500" << 0.1
                                      << InvoiceSupplyType::services;
        // A rate very close to 0.12 is not snapped to it, so opening a stored invoice cannot
        // change its VAT.
        QTest::newRow("near rate") << 1.0 << 0.25 << 0.12000001 << InvoiceSupplyType::goods << "1" << "0,25"
                                   << 0.12000001 << InvoiceSupplyType::goods;
        // fromLine() does not validate: a huge quantity and a negative price both become text, and
        // it is prepare() that applies the rules.
        QTest::newRow("huge value") << 1e300 << -3.0 << 0.0 << InvoiceSupplyType::goods << "1e+300" << "-3" << 0.0
                                    << InvoiceSupplyType::goods;
    }
    void fromStoredLine() {
        QFETCH(double, quantity);
        QFETCH(double, price);
        QFETCH(double, rate);
        QFETCH(InvoiceSupplyType, supply);
        QFETCH(QString, quantityText);
        QFETCH(QString, priceText);
        QFETCH(double, formRate);
        QFETCH(InvoiceSupplyType, formSupply);
        InvoiceLine line;
        line.description = "Rad";
        line.quantity = quantity;
        line.unitPrice = price;
        line.vatRate = rate;
        line.supplyType = supply;
        const InvoiceLineForm form = InvoiceLineForm::fromLine(line);
        QCOMPARE(form.quantity, quantityText);
        QCOMPARE(form.unitPrice, priceText);
        QCOMPARE(form.vatRate, formRate);
        QCOMPARE(form.supplyType, formSupply);
    }

    // First an invoice with neither due date nor lines, which gets the same 30-day due date and
    // single starting row as a new form; then one where the stored values must win over those
    // defaults.
    void fromDetail() {
        InvoiceDetail detail;
        detail.invoice.invoiceDate = "2024-01-31";
        detail.invoice.customerID = "c1";
        InvoiceDraftForm form = InvoiceDraftForm::fromDetail(detail);
        QCOMPARE(form.dueDate, QString("2024-03-01"));
        QCOMPARE(form.customerID, std::optional<QString>("c1"));
        QCOMPARE(form.lines.size(), 1);
        QCOMPARE(form.lines.first().quantity, QString("1"));

        detail.invoice.dueDate = "2024-02-15";
        detail.invoice.notes = "N";
        InvoiceLine a;
        a.description = "A";
        InvoiceLine b;
        b.description = "B";
        detail.lines = {a, b};
        form = InvoiceDraftForm::fromDetail(detail);
        QCOMPARE(form.dueDate, QString("2024-02-15"));
        QCOMPARE(form.notes, QString("N"));
        QCOMPARE(form.lines.size(), 2);
        QCOMPARE(form.lines.at(1).description, QString("B"));
        // The rows get separate ids even though both stored lines were left with their default
        // one.
        QVERIFY(form.lines.at(0).id != form.lines.at(1).id);
    }

    void previewTotals() {
        // The preview does not throw while the user is still typing. The unreadable price and the
        // empty row count as zero, so 2 × 100 with 50 in VAT is all that is left.
        const InvoiceDraftForm form = formWith({row("A", "2", "100"), row("B", "1", "abc"), row("", "", "")});
        QCOMPARE(form.previewTotals(), (InvoiceTotals{200, 50, 250}));
        QCOMPARE(form.lines.at(0).preview(), (InvoiceLineAmounts{200, 50, 250}));
        QCOMPARE(form.lines.at(1).preview(), (InvoiceLineAmounts{0, 0, 0}));
    }
};

QTEST_GUILESS_MAIN(InvoiceDraftFormTest)
#include "tst_InvoiceDraftForm.moc"
