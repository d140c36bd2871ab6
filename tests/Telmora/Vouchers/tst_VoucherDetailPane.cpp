/*
 * Builds voucher detail panes straight from hand-made VoucherDetail values, with no repository or
 * backend, and checks what they show and which callbacks they fire. The pane tests start from one
 * balanced purchase and alter its source, links or optional fields before handing it over.
 * Expected wording mostly comes from the localization, money and date helpers, with a few Swedish
 * strings written out. Clicks are observed through the two callbacks: one receives a voucher id,
 * the other takes no argument and asks for a reversal.
 */
#include "Telmora/Vouchers/VoucherDetailPane.h"

#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"
#include "TelmoraCore/Posting/Categories.h"

#include "support/Screenshots.h"
#include "support/WidgetDriving.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

QString text(const char* key) { return L10n::string(QString::fromLatin1(key), QStringLiteral("Vouchers")); }
// Cells and totals are compared as formatted text, so expectations go through a formatter too
// instead of spelling out separators and currency signs.
QString kronor(double amount) { return Money::formatCurrency(amount, QStringLiteral("SEK")); }

// A purchase of software: the expense and its VAT on the debit side, the bank on the credit side.
VoucherDetail purchase() {
    // The amounts must balance: 480 for the expense plus 120 VAT on the debit side equals 600 on
    // the credit side, so both totals below can be expected as 600.
    VoucherDetail detail;
    // Series and number are separate fields, which the pane joins as "A12" in its title.
    detail.voucher = VoucherRecord{"v-12", "A", 12, "2026-03-05", "Adobe Creative Cloud", "bookkeeping_transaction",
                                   "t-1", std::nullopt};
    // The first line has a text of its own, "Licens", yet the cells expected below show the
    // account name "Programvaror" and leave that text out.
    detail.lines = {{"l-1", 1, 480, 0, "Licens", "5420", "Programvaror"},
                    {"l-2", 2, 120, 0, std::nullopt, "2641", "Debiterad ingående moms"},
                    {"l-3", 3, 0, 600, std::nullopt, "1930", "Företagskonto / checkkonto"}};
    detail.counterpartyName = "Adobe Systems";
    // A category key, not display text: the pane shows the label that Categories holds for it.
    detail.transactionType = "software";
    detail.receiptName = "adobe-mars.pdf";
    detail.invoiceNumber = 1042;
    return detail;
}

} // namespace

// The voucher detail pane: what it shows of a detail and which actions it hands back.
class VoucherDetailPaneTest : public QObject {
    Q_OBJECT

private slots:
    void headingLinesAndTotals() {
        VoucherDetailPane pane(purchase(), {}, {});
        pane.resize(520, 640);
        // isVisible() is false for children of a window that has not been shown, so without this
        // the check for a hidden badge would pass whatever the pane did.
        pane.show();
        QCOMPARE(pane.titleLabel()->text(), L10n::fill(text("vouchers.detail.title"), {"A12"}));
        // The expected title is filled from the same template, so a template without its
        // placeholder would still compare equal; this makes sure the number really appears.
        QVERIFY(pane.titleLabel()->text().contains("A12"));
        // The heading amount is the total of one side, 480 + 120 = 600, not the 1200 that adding
        // both columns would give.
        QCOMPARE(pane.amountLabel()->text(), kronor(600));
        QCOMPARE(pane.subtitleLabel()->text(), TelmoraDate::displayString(QStringLiteral("2026-03-05")) +
                                                   QStringLiteral(" \u00b7 Adobe Creative Cloud"));
        QVERIFY(!pane.badge()->isVisible()); // an ordinary voucher has no badge
        // One side per line: the other cell is empty; the totals show both sides.
        QCOMPARE(pane.lineCells(),
                 (QList<QStringList>{{"5420", "Programvaror", kronor(480), ""},
                                     {"2641", "Debiterad ingående moms", kronor(120), ""},
                                     {"1930", "Företagskonto / checkkonto", "", kronor(600)}}));
        QCOMPARE(pane.totalCells(), (QStringList{text("vouchers.detail.total"), kronor(600), kronor(600)}));
        saveScreenshot(&pane, "VoucherDetailPane");
    }

    // Each fact is a pair of label and value, and the comparison fixes their order as well as
    // their content.
    void factsOfTheSource() {
        VoucherDetailPane pane(purchase(), {}, {});
        QCOMPARE(pane.facts(),
                 (QList<QStringList>{{text("vouchers.detail.type"), "Händelse"},
                                     {text("vouchers.detail.category"), Categories::category("software")->label},
                                     {text("vouchers.detail.counterparty"), "Adobe Systems"},
                                     {text("vouchers.detail.receipt"), "adobe-mars.pdf"},
                                     {text("vouchers.detail.invoice"),
                                      L10n::fill(text("vouchers.detail.invoiceNumber"), {"1042"})}}));
        QVERIFY(pane.facts()[4][1].contains("1042"));
    }

    // Missing facts drop their rows; the type row always stays.
    void absentFactsHaveNoRows() {
        VoucherDetail detail = purchase();
        // Empty is not the same as absent, and the two texts differ here: an empty counterparty
        // loses its row, while an empty receipt name keeps a row with an empty value.
        detail.counterpartyName = "";
        // A key with no known category drops the row instead of showing the raw key.
        detail.transactionType = "no_such_category";
        detail.receiptName = "";
        detail.invoiceNumber.reset();
        detail.voucher.description.clear();
        detail.lines.clear();
        VoucherDetailPane pane(detail, {}, {});
        QCOMPARE(pane.facts(), (QList<QStringList>{{text("vouchers.detail.type"), "Händelse"},
                                                   {text("vouchers.detail.receipt"), ""}}));
        QVERIFY(pane.subtitleLabel()->text().endsWith(QStringLiteral(" \u00b7 ")));
        // With no lines the totals are formatted zeros, not blank cells.
        QCOMPARE(pane.totalCells(), (QStringList{text("vouchers.detail.total"), kronor(0), kronor(0)}));
        QVERIFY(pane.lineCells().isEmpty());
    }

    void reversalVoucherLinksToTheOriginalAndMayBeReversed() {
        VoucherDetail detail = purchase();
        detail.voucher.sourceType = "reversal";
        detail.voucher.sourceID = "v-7";
        detail.reverses = VoucherRef{"v-7", "A", 7};
        // With these optionals reset, only the type and the reversed voucher are left as facts.
        // The receipt row goes too, unlike with an empty receipt name.
        detail.counterpartyName.reset();
        detail.transactionType.reset();
        detail.receiptName.reset();
        detail.invoiceNumber.reset();
        QStringList selected;
        int reversals = 0;
        // The lambdas capture the locals by reference, so these are declared before the pane and
        // outlive it.
        VoucherDetailPane pane(detail, [&](const QString& id) { selected << id; }, [&] { ++reversals; });
        pane.resize(520, 560);
        pane.show();
        QVERIFY(pane.badge()->isVisible());
        QCOMPARE(pane.badge()->kind(), VoucherKind::reversal);
        QCOMPARE(VoucherKindBadge::colour(VoucherKind::reversal), Style::blue());
        QCOMPARE(pane.badge()->accessibleName(), text("vouchers.status.reversal"));
        QCOMPARE(pane.facts(), (QList<QStringList>{{text("vouchers.detail.type"), "Rättelse"},
                                                   {text("vouchers.detail.reverses"), "A7"}}));
        QVERIFY(!pane.reversedByLink());
        click(pane.reversesLink());
        QCOMPARE(selected, QStringList{"v-7"}); // the id, not the number text
        // A reversal that has not itself been reversed still offers the button.
        QVERIFY(pane.reverseButton());
        click(pane.reverseButton());
        QCOMPARE(reversals, 1);
        saveScreenshot(&pane, "VoucherDetailPane-reversal");
    }

    void reversedVoucherHasNoReverseButton() {
        VoucherDetail detail = purchase();
        // The id on the record and the reference are set together; the series and number of the
        // reference give the "A13" shown in the facts.
        detail.voucher.reversedByVoucherID = "v-13";
        detail.reversedBy = VoucherRef{"v-13", "A", 13};
        QStringList selected;
        VoucherDetailPane pane(detail, [&](const QString& id) { selected << id; }, {});
        pane.resize(520, 640);
        pane.show();
        QCOMPARE(pane.badge()->kind(), VoucherKind::reversed);
        QVERIFY(pane.badge()->isVisible());
        QCOMPARE(VoucherKindBadge::colour(VoucherKind::reversed), Style::orange());
        // The link to the reversing voucher comes after the ordinary purchase facts, which stay.
        QCOMPARE(pane.facts().last(), (QStringList{text("vouchers.detail.reversedBy"), "A13"}));
        QVERIFY(!pane.reverseButton());
        click(pane.reversedByLink());
        QCOMPARE(selected, QStringList{"v-13"});
        saveScreenshot(&pane, "VoucherDetailPane-reversed");
    }

    void badgeTexts() {
        QCOMPARE(VoucherKindBadge::text(VoucherKind::normal), QString());
        // No text and zero size, so the badge of an ordinary voucher takes up no room.
        QCOMPARE(VoucherKindBadge::sizeFor(VoucherKind::normal, QFont()), QSize(0, 0));
        QVERIFY(!VoucherKindBadge::text(VoucherKind::reversed).isEmpty());
        QVERIFY(VoucherKindBadge::text(VoucherKind::reversed) != VoucherKindBadge::text(VoucherKind::reversal));
    }
};

QTEST_MAIN(VoucherDetailPaneTest)
#include "tst_VoucherDetailPane.moc"
