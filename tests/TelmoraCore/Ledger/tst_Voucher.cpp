/*
 * Checks, without a backend, how JSON rows become voucher list items, full records and references,
 * and what is then derived from them: kind, number text, Swedish source label, search match,
 * totals and whether a voucher can be reversed. The row builders return a row that decodes, and
 * with() changes one key of it, so a refusal can be traced to that key. decodes() turns a decoding
 * error into false for the refusal tests. Slots ending in _data fill the table for the slot of the
 * same name, which Qt Test then runs once per table row.
 */
#include "TelmoraCore/Ledger/Voucher.h"

#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

namespace {

// The embedded lines carry nothing but debits, which is all the list total is made from: 100 + 25
// + 0 gives the 125 that listRowDecodes expects.
QJsonObject listRow() {
    return QJsonObject{{"id", "v-1"},
                       {"voucher_series", "A"},
                       {"voucher_number", 12},
                       {"voucher_date", "2024-03-05"},
                       {"description", "Kontorsmaterial"},
                       {"source_type", "bookkeeping_transaction"},
                       {"reversed_by_voucher_id", QJsonValue::Null},
                       {"voucher_lines", QJsonArray{QJsonObject{{"debit", 100.0}}, QJsonObject{{"debit", 25.0}},
                                                    QJsonObject{{"debit", 0.0}}}}};
}

// Holds more keys than VoucherRecord is compared on: business_id and created_at have no
// counterpart in the record fullRowDecodes expects, so decoding must tolerate extra keys.
QJsonObject fullRow() {
    return QJsonObject{{"id", "v-1"},
                       {"business_id", "b-1"},
                       {"voucher_series", "A"},
                       {"voucher_number", 12},
                       {"voucher_date", "2024-03-05"},
                       {"description", "Kontorsmaterial"},
                       {"source_type", "reversal"},
                       {"source_id", "v-0"},
                       {"reversed_by_voucher_id", QJsonValue::Null},
                       {"created_at", "2024-03-05T10:00:00.000Z"}};
}

// Takes the row by value, so the caller's row stays as it was and calls can be nested. An
// Undefined value removes the key while Null stores a JSON null, which lets the tests tell an
// absent field from a null one.
QJsonObject with(QJsonObject row, const QString& key, const QJsonValue& value) {
    if (value.isUndefined())
        row.remove(key);
    else
        row.insert(key, value);
    return row;
}

// Takes raw JSON values instead of doubles so that a debit can also be text or null.
QJsonArray debits(const QList<QJsonValue>& values) {
    QJsonArray lines;
    for (const QJsonValue& value : values)
        lines.append(QJsonObject{{"debit", value}});
    return lines;
}

// The id is made from series and number, so "A" and 12 give "v-A12". A test that compares with a
// row holding another id has to overwrite it, as listRowDecodes does.
VoucherListItem item(const QString& series, qint64 number, const QString& date, const QString& description,
                     const QString& sourceType, double total, std::optional<QString> reversedBy = std::nullopt) {
    return VoucherListItem{"v-" + series + QString::number(number), series, number, date, description, sourceType,
                           std::move(reversedBy), total};
}

// False means exactly one thing: a TelmoraError of kind decoding. A TelmoraError of another kind
// counts as true, so a refusal test fails if the row is rejected for a different reason, and any
// other exception type passes through to the caller.
bool decodes(const std::function<void()>& decode) {
    try {
        decode();
        return true;
    } catch (const TelmoraError& error) {
        return error.kind() != TelmoraError::Kind::decoding;
    }
}

} // namespace

// QTest::addColumn and QFETCH move values through Qt's meta-type system, which has to know these
// types. The macro specialises a Qt template, so it must stand at global scope, outside the
// unnamed namespace and ahead of the first use.
Q_DECLARE_METATYPE(QJsonObject)
Q_DECLARE_METATYPE(VoucherKind)
Q_DECLARE_METATYPE(VoucherListItem)

class VoucherTest : public QObject {
    Q_OBJECT

private slots:
    void listRowDecodes() {
        const VoucherListItem decoded = VoucherListItem::fromJson(listRow());
        VoucherListItem expected = item("A", 12, "2024-03-05", "Kontorsmaterial", "bookkeeping_transaction", 125);
        expected.id = "v-1";
        QCOMPARE(decoded, expected);
        QCOMPARE(decoded.numberText(), QStringLiteral("A12"));
    }

    void listRowTotal_data() {
        // The column holds a QJsonValue and not an array, so that Undefined and Null can travel
        // through the table to with().
        QTest::addColumn<QJsonValue>("lines");
        QTest::addColumn<double>("total");
        QTest::newRow("empty") << QJsonValue(QJsonArray()) << 0.0;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 0.0;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << 0.0;
        QTest::newRow("0.1 + 0.2") << QJsonValue(debits({0.1, 0.2})) << 0.3;
        // The double nearest to 1.005 lies slightly below it, so rounding the stored binary value
        // to two decimals would give 1.00. The total has to round as the decimal reads.
        QTest::newRow("1.005 rounds up") << QJsonValue(debits({1.005})) << 1.01;
        // Text that reads as a number counts and a null debit adds nothing: 12.50 + 7 = 19.5.
        QTest::newRow("numeric text and null") << QJsonValue(debits({"12.50", QJsonValue::Null, 7.0})) << 19.5;
    }
    void listRowTotal() {
        QFETCH(QJsonValue, lines);
        QFETCH(double, total);
        QCOMPARE(VoucherListItem::fromJson(with(listRow(), "voucher_lines", lines)).total, total);
    }

    void listRowDescriptionDefaultsToEmpty_data() {
        QTest::addColumn<QJsonValue>("description");
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined);
    }
    // The list accepts a missing description, whereas fullRowRefusals requires the full record to
    // refuse one.
    void listRowDescriptionDefaultsToEmpty() {
        QFETCH(QJsonValue, description);
        QCOMPARE(VoucherListItem::fromJson(with(listRow(), "description", description)).description, QString());
    }

    void listRowRefusals_data() {
        QTest::addColumn<QJsonObject>("row");
        for (const char* key : {"id", "voucher_series", "voucher_number", "voucher_date", "source_type"}) {
            QTest::addRow("%s absent", key) << with(listRow(), key, QJsonValue::Undefined);
            QTest::addRow("%s null", key) << with(listRow(), key, QJsonValue::Null);
        }
        // A line without the debit key is refused although a null debit is accepted, and "tolv" is
        // refused although "12.50" is read as a number.
        QTest::newRow("line without debit") << with(listRow(), "voucher_lines", QJsonArray{QJsonObject{{"credit", 5}}});
        QTest::newRow("debit not a number") << with(listRow(), "voucher_lines", debits({"tolv"}));
        QTest::newRow("lines not an array") << with(listRow(), "voucher_lines", QJsonObject{{"debit", 5}});
        // A voucher number of 1.5 must be refused, not cut down to 1.
        QTest::newRow("fractional number") << with(listRow(), "voucher_number", 1.5);
    }
    void listRowRefusals() {
        QFETCH(QJsonObject, row);
        QVERIFY(!decodes([&] { VoucherListItem::fromJson(row); }));
    }

    void fullRowDecodes() {
        const VoucherRecord record = VoucherRecord::fromJson(fullRow());
        QCOMPARE(record, (VoucherRecord{"v-1", "A", 12, "2024-03-05", "Kontorsmaterial", "reversal", "v-0", std::nullopt}));
        // The inner call drops source_id and the outer one sets the reversing voucher, so one row
        // covers an absent optional field and a filled one.
        const VoucherRecord bare = VoucherRecord::fromJson(
            with(with(fullRow(), "source_id", QJsonValue::Undefined), "reversed_by_voucher_id", "v-9"));
        QCOMPARE(bare.sourceID, std::nullopt);
        QCOMPARE(bare.reversedByVoucherID, std::optional<QString>("v-9"));
    }

    void fullRowRefusals_data() {
        QTest::addColumn<QJsonObject>("row");
        for (const char* key : {"id", "voucher_series", "voucher_number", "voucher_date", "description", "source_type"}) {
            QTest::addRow("%s absent", key) << with(fullRow(), key, QJsonValue::Undefined);
            QTest::addRow("%s null", key) << with(fullRow(), key, QJsonValue::Null);
        }
    }
    void fullRowRefusals() {
        QFETCH(QJsonObject, row);
        QVERIFY(!decodes([&] { VoucherRecord::fromJson(row); }));
    }

    void referenceDecodes() {
        const QJsonObject row{{"id", "v-3"}, {"voucher_series", "B"}, {"voucher_number", 4}};
        QCOMPARE(VoucherRef::fromJson(row), (VoucherRef{"v-3", "B", 4}));
        for (const char* key : {"id", "voucher_series", "voucher_number"}) {
            QVERIFY(!decodes([&] { VoucherRef::fromJson(with(row, key, QJsonValue::Null)); }));
            QVERIFY(!decodes([&] { VoucherRef::fromJson(with(row, key, QJsonValue::Undefined)); }));
        }
    }

    void kind_data() {
        QTest::addColumn<QString>("sourceType");
        QTest::addColumn<std::optional<QString>>("reversedBy");
        QTest::addColumn<VoucherKind>("kind");
        QTest::newRow("ordinary") << "manual" << std::optional<QString>() << VoucherKind::normal;
        QTest::newRow("reversed manual") << "manual" << std::optional<QString>("v-2") << VoucherKind::reversed;
        QTest::newRow("reversal") << "reversal" << std::optional<QString>() << VoucherKind::reversal;
        // The source type wins over the reversal link: a reversal that has itself been reversed is
        // still shown as a reversal.
        QTest::newRow("reversed reversal") << "reversal" << std::optional<QString>("v-3") << VoucherKind::reversal;
        // The source type is compared with case, so "Reversal" is treated as an ordinary voucher.
        QTest::newRow("capital Reversal") << "Reversal" << std::optional<QString>() << VoucherKind::normal;
    }
    void kind() {
        QFETCH(QString, sourceType);
        QFETCH(std::optional<QString>, reversedBy);
        QFETCH(VoucherKind, kind);
        // List items and full records must give the same kind for the same source type and link.
        QCOMPARE(item("A", 1, "2024-01-01", "", sourceType, 0, reversedBy).kind(), kind);
        QCOMPARE((VoucherRecord{"v", "A", 1, "2024-01-01", "", sourceType, std::nullopt, reversedBy}).kind(), kind);
    }

    void numberText() {
        QCOMPARE(voucherNumberText("A", 12), QStringLiteral("A12"));
        QCOMPARE(voucherNumberText("", 7), QStringLiteral("7"));
        // The number is too large for 32 bits, so it must stay a 64-bit integer all the way into
        // the text.
        QCOMPARE(voucherNumberText("BX", 1234567890123), QStringLiteral("BX1234567890123"));
    }

    void sourceLabel_data() {
        QTest::addColumn<QString>("sourceType");
        QTest::addColumn<QString>("label");
        QTest::newRow("manual") << "manual" << "Manuell";
        QTest::newRow("event") << "bookkeeping_transaction" << "Händelse";
        QTest::newRow("invoice") << "invoice" << "Faktura";
        QTest::newRow("receipt") << "receipt" << "Kvitto";
        QTest::newRow("import") << "import" << "Import";
        QTest::newRow("system") << "system" << "System";
        QTest::newRow("reversal") << "reversal" << "Rättelse";
        // Labels are looked up by exact spelling; a different case, an empty type and an unknown
        // one fall back to "Verifikation".
        QTest::newRow("Manual") << "Manual" << "Verifikation";
        QTest::newRow("empty") << "" << "Verifikation";
        QTest::newRow("unknown") << "bank" << "Verifikation";
    }
    void sourceLabel() {
        QFETCH(QString, sourceType);
        QFETCH(QString, label);
        QCOMPARE(VoucherPresentation::sourceLabel(sourceType), label);
    }

    void matches_data() {
        QTest::addColumn<VoucherListItem>("row");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matching");
        const VoucherListItem a12 = item("A", 12, "2024-03-05", "Kontorsmaterial Åhlén", "manual", 1234.5);
        const VoucherListItem reversal = item("A", 13, "2024-03-06", "Rättelse av A12", "reversal", 10);
        const VoucherListItem plain = item("A", 14, "2024-04-01", "Hyra", "bookkeeping_transaction", 10);
        QTest::newRow("empty") << a12 << "" << true;
        QTest::newRow("two spaces") << a12 << "  " << true;
        QTest::newRow("tab") << a12 << "\t" << true;
        QTest::newRow("number with spaces") << a12 << " a12 " << true;
        // The query is searched as one piece of text that may span fields, so the number and the
        // date must follow each other with a single space between them.
        QTest::newRow("number and date across the space") << a12 << "A12 2024-03" << true;
        QTest::newRow("date") << a12 << "2024-03-05" << true;
        QTest::newRow("description case-blind") << a12 << "KONTORS" << true;
        QTest::newRow("description without diacritics") << a12 << "ahlen" << true;
        QTest::newRow("label through diacritics") << reversal << "rattelse" << true;
        QTest::newRow("label of source") << a12 << "manuell" << true;
        // The label of this row is "Händelse" and its description is "Hyra", so nothing in it
        // contains the word.
        QTest::newRow("label only of reversals") << plain << "rattelse" << false;
        // The amount is searched in its displayed form: 1234.5 becomes "1 234,50 kr" with no-break
        // spaces and a decimal comma.
        QTest::newRow("amount as shown") << a12 << "1\u00a0234,50" << true;
        QTest::newRow("amount with currency") << a12 << "50\u00a0kr" << true;
        // "A12" alone would match this row, but the whole query has to be found, not just one of
        // its words.
        QTest::newRow("words not split") << a12 << "A12 Hyra" << false;
        // Spaces and tabs around a query are trimmed, but a line break stays in it and prevents
        // the match.
        QTest::newRow("line break is not trimmed") << a12 << "A12\n" << false;
        QTest::newRow("other number") << plain << "A12" << false;
    }
    void matches() {
        QFETCH(VoucherListItem, row);
        QFETCH(QString, query);
        QFETCH(bool, matching);
        QCOMPARE(VoucherPresentation::matches(row, query), matching);
    }

    void detailTotalsAndReversal() {
        VoucherDetail detail;
        detail.voucher = VoucherRecord{"v-1", "A", 1, "2024-01-01", "", "manual", std::nullopt, std::nullopt};
        // A voucher without lines sums to zero and can still be reversed.
        QCOMPARE(detail.totalDebit(), 0.0);
        QCOMPARE(detail.totalCredit(), 0.0);
        QVERIFY(detail.canReverse());
        detail.lines = {{"l-1", 1, 0.1, 0, std::nullopt, "5410", "Förbrukningsinventarier"},
                        {"l-2", 2, 0.2, 0, std::nullopt, "2641", "Ingående moms"},
                        {"l-3", 3, 0, 0.3, "Bank", "1930", "Företagskonto"}};
        // Debits of 0.1 and 0.2 must total the same 0.3 as the single credit, although their plain
        // binary sum is slightly more.
        QCOMPARE(detail.totalDebit(), 0.3);
        QCOMPARE(detail.totalCredit(), 0.3);
        detail.voucher.reversedByVoucherID = "v-2";
        QVERIFY(!detail.canReverse());
        // A reversal that nothing reverses yet may itself be reversed.
        detail.voucher.reversedByVoucherID.reset();
        // What decides here is whether a reversing voucher is set, not the kind: the link has just
        // been cleared, so even a reversal qualifies.
        detail.voucher.sourceType = "reversal";
        QVERIFY(detail.canReverse());
    }
};

QTEST_GUILESS_MAIN(VoucherTest)
#include "tst_Voucher.moc"
