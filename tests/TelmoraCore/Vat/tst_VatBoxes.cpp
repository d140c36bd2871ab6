/*
 * Checks the fixed table of VAT return boxes, its grouping into sections, and the rule for which
 * rows of a calculated result are shown. Expected numbers and labels are mostly written out as
 * literals, so a change to the table has to be made here as well. The visibility tests take the
 * rows of a real calculation over empty input, overwrite the amounts, and then ask the result for
 * one section's rows at a time. The last tests cover the JSON form of boxes and sections.
 */
#include "TelmoraCore/Vat/VatBoxes.h"
#include "TelmoraCore/Vat/VatReturnMath.h"

#include "TelmoraCore/Domain/TelmoraError.h"

#include <QSet>
#include <QTest>

#include <limits>

class tst_VatBoxes : public QObject {
    Q_OBJECT

    static VatReturnResult resultWith(const QHash<QString, double>& amounts) {
        // Calculating from empty input supplies the rows, and the loop replaces their amounts. A
        // box the map does not name gets 0.0, so a test lists just the amounts it needs; a key
        // that matches no row has no effect.
        VatReturnResult result = VatReturnMath::calculate("biz", "2026-01-01", "2026-03-31", {}, {});
        for (VatBoxResult& box : result.boxes)
            box.amount = amounts.value(box.box, 0.0);
        return result;
    }

    static QStringList boxesOf(const QList<VatBoxResult>& rows) {
        QStringList boxes;
        for (const VatBoxResult& row : rows)
            boxes.append(row.box);
        return boxes;
    }

private slots:
    void tableHoldsTheTwentyNineBoxesInOrder() {
        const QList<VatBoxDefinition>& boxes = VatBoxes::boxes();
        QCOMPARE(boxes.size(), 29);
        QStringList numbers;
        for (const VatBoxDefinition& box : boxes)
            numbers.append(box.box);
        // List comparison checks the order too, so a box moved to another place fails even though
        // the count stays at 29.
        QCOMPARE(numbers, QStringList({"05", "06", "07", "08", "10", "11", "12", "20", "21", "22",
                                       "23", "24", "30", "31", "32", "35", "36", "37", "38", "39",
                                       "40", "41", "42", "48", "49", "50", "60", "61", "62"}));
        QCOMPARE(boxes[0], (VatBoxDefinition{"05", "Momspliktig försäljning som inte ingår i annan ruta",
                                             VatBoxKind::base, "Momspliktig försäljning"}));
        QCOMPARE(VatBoxes::byBox().value("30").label,
                 QString("Utgående moms 25 % på inköp i ruta 20\u201324"));
        QCOMPARE(VatBoxes::byBox().value("49"),
                 (VatBoxDefinition{"49", "Moms att betala eller få tillbaka", VatBoxKind::net, "Summering"}));
        // Box 50 is a base amount although it stands in the import section beside the output VAT
        // boxes 60 to 62.
        QCOMPARE(VatBoxes::byBox().value("50").kind, VatBoxKind::base);
        QCOMPARE(VatBoxes::byBox().size(), 29);
    }

    void outputBoxesAreTheOutputVatRows() {
        QStringList outputRows;
        for (const VatBoxDefinition& box : VatBoxes::boxes())
            if (box.kind == VatBoxKind::outputVat)
                outputRows.append(box.box);
        // The first comparison ties the list to the kinds in the table; the second fixes the
        // actual boxes, so table and list cannot drift together unnoticed.
        QCOMPARE(VatBoxes::outputVatBoxes(), outputRows);
        QCOMPARE(VatBoxes::outputVatBoxes(),
                 QStringList({"10", "11", "12", "30", "31", "32", "60", "61", "62"}));
        QCOMPARE(VatBoxes::inputVatBox(), QString("48"));
        QCOMPARE(VatBoxes::netVatBox(), QString("49"));
    }

    void everyBoxBelongsToExactlyOneSection() {
        QStringList ids;
        QStringList seen;
        for (const VatBoxSection& section : VatBoxes::sections()) {
            ids.append(section.id);
            seen += section.boxes;
        }
        QCOMPARE(ids, QStringList(
                          {"sales", "output_vat", "purchases", "eu_export", "import", "input_vat", "net"}));
        // The total counts repeats and the set does not. With both at 29, no box is listed twice;
        // the total alone would also pass if one box were repeated and another left out.
        QCOMPARE(seen.size(), 29);
        QCOMPARE(QSet<QString>(seen.begin(), seen.end()).size(), 29);
        QCOMPARE(VatBoxes::sections()[0].title, QString("Försäljning och andra utgående transaktioner"));
        QCOMPARE(VatBoxes::sections()[4].boxes, QStringList({"50", "60", "61", "62"}));
    }

    void visibleBoxes_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<bool>("showAll");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("sales, zeros hidden") << "sales" << false << QStringList{"06"};
        QTest::newRow("sales, show all") << "sales" << true << QStringList{"05", "06", "07", "08"};
        // Box 10 is -0.0, which compares equal to zero and is hidden. Box 11 is NaN, which is
        // unequal to zero and stays visible; a test such as "greater than zero" would hide it. Box
        // 12 is not named, so it is 0.0 and hidden.
        QTest::newRow("output vat, negative zero hidden, NaN shown")
            << "output_vat" << false << QStringList{"11"};
        QTest::newRow("purchases, nothing") << "purchases" << false << QStringList{};
        // Boxes 50 and 60 hold 100 and 25, while 61 and 62 default to 0.0 and drop out.
        QTest::newRow("import: base box 50 with the import VAT")
            << "import" << false << QStringList{"50", "60"};
        // Neither 48 nor 49 is given an amount in the test, so both are zero here and are shown
        // all the same.
        QTest::newRow("input vat always") << "input_vat" << false << QStringList{"48"};
        QTest::newRow("net always") << "net" << false << QStringList{"49"};
    }

    void visibleBoxes() {
        QFETCH(QString, section);
        QFETCH(bool, showAll);
        QFETCH(QStringList, expected);
        const VatReturnResult result = resultWith({{"06", 12.5},
                                                   {"10", -0.0},
                                                   {"11", std::numeric_limits<double>::quiet_NaN()},
                                                   {"50", 100},
                                                   {"60", 25}});
        // The section is looked up by id, so the name in a data row must match one in the table
        // for the comparison to run.
        for (const VatBoxSection& candidate : VatBoxes::sections())
            if (candidate.id == section)
                QCOMPARE(boxesOf(result.visibleBoxes(candidate, showAll)), expected);
    }

    void allZeroShowsOnlyInputAndNet() {
        const VatReturnResult result = resultWith({});
        QStringList shown;
        for (const VatBoxSection& section : VatBoxes::sections())
            shown += boxesOf(result.visibleBoxes(section, false));
        QCOMPARE(shown, QStringList({"48", "49"}));
    }

    void missingBoxGivesNoRow() {
        VatReturnResult result = resultWith({{"05", 1}, {"07", 2}, {"08", 3}});
        // Takes the row away instead of setting it to zero. Showing all brings back 06, whose
        // amount is 0.0, but it does not invent a row for 07, which the section still lists.
        result.boxes.removeIf([](const VatBoxResult& box) { return box.box == "07"; });
        QCOMPARE(boxesOf(result.visibleBoxes(VatBoxes::sections()[0], true)),
                 QStringList({"05", "06", "08"}));
    }

    void definitionsAndSectionsRoundTripThroughJson() {
        for (const VatBoxDefinition& box : VatBoxes::boxes())
            QCOMPARE(VatBoxDefinition::fromJson(box.toJson()), box);
        for (const VatBoxSection& section : VatBoxes::sections())
            QCOMPARE(VatBoxSection::fromJson(section.toJson()), section);
        // Index 4 is box 10. Its kind is written as "output_vat", not in the enumerator's spelling
        // outputVat.
        QCOMPARE(VatBoxes::boxes()[4].toJson().value("kind").toString(), QString("output_vat"));
    }

    void unknownKindFailsDecoding() {
        QJsonObject json = VatBoxes::boxes()[0].toJson();
        // The rest of the object is a valid encoding of box 05, so the capital letter alone makes
        // decoding throw.
        json["kind"] = "Base";
        QVERIFY_THROWS_EXCEPTION(TelmoraError, VatBoxDefinition::fromJson(json));
        QCOMPARE(fromRaw<VatBoxKind>("input_vat"), std::optional<VatBoxKind>(VatBoxKind::inputVat));
        QCOMPARE(fromRaw<VatBoxKind>("inputVat"), std::nullopt);
    }
};

QTEST_APPLESS_MAIN(tst_VatBoxes)
#include "tst_VatBoxes.moc"
