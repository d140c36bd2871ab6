// The new-event sheet's second step: the prepared voucher (balance, date, lines, totals, VAT
// explanation and return boxes), hand-editing of its lines, and why posting failed.
#include "Telmora/Transactions/NewTransactionPreviewStep.h"

#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "Telmora/Shell/TintedBox.h"
#include "Telmora/Transactions/VatImpactNotice.h"
#include "Telmora/Transactions/VoucherEditorView.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace {

using VM = NewTransactionViewModel;

using L10n::text;
// Fixes SEK for the badge totals, the totals block and the box rows. The table cells go through
// amountOrDash() instead and carry no currency.
QString currency(double value) { return Money::formatCurrency(value, QStringLiteral("SEK")); }
// A voucher column: a number with two decimals, or an em dash for nothing on that side.
QString amountOrDash(double value) { return value == 0 ? QStringLiteral("—") : Money::format(value); }

} // namespace

// The prepared voucher lines: account (number over name), debit, credit.
class PreviewLinesModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Lies above Qt::UserRole so that it can't collide with Qt's own roles. AccountCellDelegate
    // uses it to fetch the name apart from the number, which is all that DisplayRole gives for
    // column 0.
    static constexpr int nameRole = Qt::UserRole + 1;

    // Takes over a whole new set of lines. An equal list returns early, since a model reset makes
    // the attached view drop its selection and lay itself out again for nothing.
    void setLines(const QList<PreviewLine>& lines) {
        if (lines == m_lines)
            return;
        // The row count may change with the assignment, so the old and the new list must be
        // swapped between the begin and end calls. Otherwise the view could ask for rows that are
        // gone.
        beginResetModel();
        m_lines = lines;
        endResetModel();
    }
    // A flat table: a valid parent is a cell, and cells have no children. Qt expects 0 here for
    // table models.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_lines.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    // Answers per role and column; anything not handled falls through to an empty QVariant, which
    // tells the view to use its default. A line with debit 100 and credit 0 gives the formatted
    // 100 in column 1 and an em dash in column 2.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_lines.size())
            return {};
        const PreviewLine& line = m_lines[index.row()];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            switch (index.column()) {
            // On screen the number stands alone because the delegate paints the name below it. A
            // screen reader doesn't see that painting, so the accessible text joins number and
            // name with a space.
            case 0: return role == Qt::DisplayRole ? line.accountNumber : line.accountNumber + u' ' + line.accountName;
            case 1: return amountOrDash(line.debit);
            case 2: return amountOrDash(line.credit);
            }
        }
        if (role == nameRole && index.column() == 0)
            return line.accountName;
        // Right alignment lines up the decimals of the amounts. For column 0 the delegate aligns
        // its two text lines itself.
        if (role == Qt::TextAlignmentRole)
            return index.column() == 0 ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        switch (section) {
        case 0: return text("posting.preview.account");
        case 1: return text("reports.debit");
        case 2: return text("reports.credit");
        }
        return {};
    }

private:
    QList<PreviewLine> m_lines;
};

namespace {

// The account cell: the number, and the account's name below it in the caption style.
class AccountCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints in two passes: the style draws the cell without text, then the number and the name
    // are drawn over it by hand. No size hint is given, so the room for two lines comes from the
    // fixed row height set on the table's vertical header.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        // initStyleOption() has just filled in the DisplayRole text. Left there, the style would
        // draw the number a second time, in its own position.
        base.text.clear();
        // An option need not carry a widget, so the application's style is the fallback.
        const QStyle* style = base.widget ? base.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &base, painter, base.widget);
        const QRect area = option.rect.adjusted(6, 3, -6, -3);
        // The view uses the same painter for its other cells, so the font and pen set below must
        // be undone by the restore() at the end.
        painter->save();
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::Text));
        QFontMetrics numberMetrics(option.font);
        const QRect numberRect(area.left(), area.top(), area.width(), numberMetrics.height());
        painter->drawText(numberRect, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
        const QFont caption = Style::font(TextStyle::caption, option.font);
        painter->setFont(caption);
        painter->setPen(Style::secondary(option.palette));
        // QRect::bottom() is the last row inside the rectangle, so + 1 is the first free one. With
        // a top of 3 and a height of 16, bottom() is 18 and the name starts at 19, with no
        // overlap.
        const QRect nameRect(area.left(), numberRect.bottom() + 1, area.width(), QFontMetrics(caption).height());
        const QString name = index.data(PreviewLinesModel::nameRole).toString();
        // Only the name is shortened to the column width. It has to be measured in the caption
        // font it is drawn with, or the ellipsis would come too early or too late.
        painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(caption).elidedText(name, Qt::ElideRight, nameRect.width()));
        painter->restore();
    }
};

} // namespace

// Builds each fixed block once, top to bottom in the order shown, and leaves preview texts and
// visibility to redraw(), so the step has to be redrawn before it is shown. Widgets made without a
// parent get one when their layout takes them in. The view model is kept by reference and must
// outlive this widget.
NewTransactionPreviewStep::NewTransactionPreviewStep(NewTransactionViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    // Balance badge.
    m_badge = new TintedBox(TintedBox::secondary(0.12));
    auto* badgeRow = new QHBoxLayout(m_badge);
    badgeRow->setContentsMargins(12, 12, 12, 12);
    badgeRow->setSpacing(8);
    m_badgeIcon = new QLabel;
    // The same 18 as the pixmap size in redraw(); change both together.
    m_badgeIcon->setFixedSize(18, 18);
    badgeRow->addWidget(m_badgeIcon);
    m_badgeTitle = makeStyledLabel(TextStyle::headline, false);
    m_badgeTitle->setWordWrap(false);
    badgeRow->addWidget(m_badgeTitle);
    badgeRow->addStretch(1);
    m_badgeTotals = makeStyledLabel(TextStyle::caption, true);
    m_badgeTotals->setWordWrap(false);
    badgeRow->addWidget(m_badgeTotals);
    m_badgeProfile = makeStyledLabel(TextStyle::caption, true);
    m_badgeProfile->setWordWrap(false);
    badgeRow->addWidget(m_badgeProfile);
    column->addWidget(m_badge);

    // The day the voucher gets, as typed in the form.
    m_voucherDateRow = new QWidget;
    auto* dateRow = new QHBoxLayout(m_voucherDateRow);
    dateRow->setContentsMargins(0, 0, 0, 0);
    auto* dateName = makeStyledLabel(TextStyle::callout, true, text("posting.date"));
    dateName->setWordWrap(false);
    m_voucherDate = makeStyledLabel(TextStyle::callout, false);
    m_voucherDate->setWordWrap(false);
    dateRow->addWidget(dateName);
    dateRow->addStretch(1);
    dateRow->addWidget(m_voucherDate);
    column->addWidget(m_voucherDateRow);
    m_dateNotice = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Style::orange(), TextStyle::callout);
    column->addWidget(m_dateNotice);

    // Voucher lines.
    m_lines = new QTableView;
    // Neither setModel() nor setItemDelegateForColumn() takes ownership, so both objects get the
    // table as their parent and are deleted with it.
    m_linesModel = new PreviewLinesModel(m_lines);
    m_lines->setModel(m_linesModel);
    m_lines->setItemDelegateForColumn(0, new AccountCellDelegate(m_lines));
    m_lines->verticalHeader()->hide();
    m_lines->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // This row height of 36 and the header height of 40 below are used again in rebuildBlocks() to
    // work out the table's height. A change here must be made there too.
    m_lines->verticalHeader()->setDefaultSectionSize(36);
    // The account column takes the width that the amounts leave. Debit and credit start at 120 and
    // can be dragged, but not below the minimum of 100.
    m_lines->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_lines->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Interactive);
    m_lines->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Interactive);
    m_lines->horizontalHeader()->setMinimumSectionSize(100);
    m_lines->horizontalHeader()->setFixedHeight(40);
    m_lines->setColumnWidth(1, 120);
    m_lines->setColumnWidth(2, 120);
    // The table only displays. Changing lines happens in the separate editor that syncLineEditor()
    // puts further down.
    m_lines->setSelectionMode(QAbstractItemView::NoSelection);
    m_lines->setFocusPolicy(Qt::NoFocus);
    m_lines->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The table needs no scroll bar of its own because rebuildBlocks() makes it exactly as tall as
    // its rows and header.
    m_lines->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_lines->setAccessibleName(text("posting.preview.title"));
    column->addWidget(m_lines);

    // Totals.
    m_totals = new QWidget;
    auto* totals = new QVBoxLayout(m_totals);
    totals->setContentsMargins(0, 0, 0, 0);
    totals->setSpacing(4);
    // Adds one name-and-value row and records its two labels in m_totalRows. redraw() fills the
    // values by index, so the order of the calls below is binding. The row is returned for a
    // caller that needs to hide it.
    auto totalRow = [&](const char* key) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* name = makeStyledLabel(TextStyle::callout, true, text(key));
        name->setWordWrap(false);
        auto* value = makeStyledLabel(TextStyle::callout, false);
        value->setWordWrap(false);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(name);
        line->addStretch(1);
        line->addWidget(value);
        totals->addWidget(row);
        m_totalRows.append(qMakePair(name, value));
        return row;
    };
    // The six calls give indexes 0 to 5: debit, credit, net, VAT, non-deductible, gross. The array
    // in redraw() has the same order. The divider between them is not a row and takes no index.
    totalRow("posting.totalDebit");
    totalRow("posting.totalCredit");
    totals->addSpacing(2);
    totals->addWidget(makeBarDivider());
    totals->addSpacing(2);
    totalRow("posting.netAmount");
    totalRow("posting.vatAmount");
    // Kept apart because redraw() hides this row when its amount is zero.
    m_nonDeductibleRow = totalRow("posting.nonDeductible");
    totalRow("posting.amount");
    column->addWidget(m_totals);

    // Explanation.
    m_explanation = new QWidget;
    auto* explanation = new QVBoxLayout(m_explanation);
    explanation->setContentsMargins(0, 0, 0, 0);
    explanation->setSpacing(4);
    m_explanationHeadline = makeStyledLabel(TextStyle::subheadline, false);
    QFont semibold = m_explanationHeadline->font();
    semibold.setWeight(QFont::DemiBold);
    m_explanationHeadline->setFont(semibold);
    explanation->addWidget(m_explanationHeadline);
    // A layout of its own, so that the detail labels can be cleared and rebuilt per preview while
    // the headline above keeps its label. m_boxRows does the same for the boxes under their title.
    m_explanationDetails = new QVBoxLayout;
    m_explanationDetails->setSpacing(4);
    explanation->addLayout(m_explanationDetails);
    column->addWidget(m_explanation);

    // VAT-return boxes.
    m_boxes = new QWidget;
    auto* boxes = new QVBoxLayout(m_boxes);
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->setSpacing(4);
    auto* boxesTitle = makeStyledLabel(TextStyle::subheadline, false, text("posting.boxes"));
    boxesTitle->setFont(semibold);
    boxes->addWidget(boxesTitle);
    m_boxRows = new QVBoxLayout;
    m_boxRows->setSpacing(4);
    boxes->addLayout(m_boxRows);
    column->addWidget(m_boxes);

    // Line editing.
    m_lineControls = new QWidget;
    auto* lineControls = new QVBoxLayout(m_lineControls);
    lineControls->setContentsMargins(0, 0, 0, 0);
    lineControls->setSpacing(12);
    auto* editRow = new QHBoxLayout;
    editRow->setSpacing(12);
    m_editLines = new QPushButton;
    // In a dialog, Enter in an input field could otherwise press this button, and so start or
    // discard an edit.
    m_editLines->setAutoDefault(false);
    // One button for both directions; the view model's state at the moment of the click decides.
    // Nothing is redrawn here, as that comes from the sheet's call to redraw().
    connect(m_editLines, &QPushButton::clicked, this, [this] {
        if (m_viewModel.isEditingLines())
            m_viewModel.discardLineEdits();
        else
            m_viewModel.beginEditingLines();
    });
    editRow->addWidget(m_editLines);
    editRow->addStretch(1);
    lineControls->addLayout(editRow);
    // The two slots stay empty until syncLineEditor() fills them. They hold the places of the
    // editor and the VAT notice above the error label, whichever of the two is created first.
    m_editorSlot = new QVBoxLayout;
    m_editorSlot->setSpacing(0);
    lineControls->addLayout(m_editorSlot);
    m_noticeSlot = new QVBoxLayout;
    m_noticeSlot->setSpacing(0);
    lineControls->addLayout(m_noticeSlot);
    m_linesError = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Style::red(), TextStyle::callout);
    lineControls->addWidget(m_linesError);
    column->addWidget(m_lineControls);

    // Alternatives, failure, staleness.
    m_alternatives = new QWidget;
    m_alternativeRows = new QVBoxLayout(m_alternatives);
    m_alternativeRows->setContentsMargins(0, 0, 0, 0);
    m_alternativeRows->setSpacing(4);
    column->addWidget(m_alternatives);
    m_previewFailure = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Style::red(), TextStyle::body);
    column->addWidget(m_previewFailure);
    m_stale = new SymbolLabel(QStringLiteral("arrow.triangle.2.circlepath"), Style::orange(), TextStyle::callout);
    column->addWidget(m_stale);
    // Takes up the spare height, so the blocks stay together at the top when some are hidden.
    column->addStretch(1);
}

// Brings the table and the generated labels in line with the preview, compared by value with the
// copy from the last build. The flag is needed for the first call: without a preview, both
// optionals are empty and equal, and the table would never get its initial height.
void NewTransactionPreviewStep::rebuildBlocks() {
    const std::optional<PreparedPosting>& preview = m_viewModel.preview();
    if (m_blocksBuilt && preview == m_shownPreview)
        return;
    m_blocksBuilt = true;
    m_shownPreview = preview;

    m_linesModel->setLines(preview ? preview->lines : QList<PreviewLine>());
    // Rows of 36 plus the header of 40: three lines give 36 * 3 + 40 = 148, and no preview leaves
    // 40, the header alone.
    m_lines->setFixedHeight(36 * int(preview ? preview->lines.size() : 0) + 40);

    // Cleared before the check for a missing preview, so that labels of the previous one don't
    // linger in the layouts.
    clearLayout(m_explanationDetails);
    clearLayout(m_boxRows);
    clearLayout(m_alternativeRows);
    if (!preview)
        return;

    const Explanation explanation = preview->explanation();
    m_explanationHeadline->setText(explanation.headline);
    // Collects headline and details into one text, so that the block as a whole has an accessible
    // name instead of only loose labels.
    QStringList spoken{explanation.headline};
    for (const QString& detail : explanation.details) {
        m_explanationDetails->addWidget(makeStyledLabel(TextStyle::caption, true, detail));
        spoken.append(detail);
    }
    m_explanation->setAccessibleName(spoken.join(u' '));

    for (const PreparedPosting::Box& box : preview->boxes) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        // The name is added before the amount, and boxRows() returns the labels in that child
        // order.
        auto* name = makeStyledLabel(TextStyle::caption, true,
                                     L10n::format(QStringLiteral("posting.box"), {box.box}) + u' ' + box.label);
        auto* amount = makeStyledLabel(TextStyle::caption, false, currency(box.amount));
        amount->setWordWrap(false);
        // The stretch gives the name all spare width and pushes the amount to the right edge.
        line->addWidget(name, 1);
        line->addWidget(amount);
        m_boxRows->addWidget(row);
    }
    for (const PreparedPosting::Alternative& alternative : preview->alternatives)
        m_alternativeRows->addWidget(makeStyledLabel(TextStyle::caption, true,
                                                     QStringLiteral("Alternativ: ") + alternative.code +
                                                         QStringLiteral(" – ") + alternative.name));
}

// Shows the view model's current state and can be called any number of times. rebuildBlocks()
// skips an unchanged preview, but the rest runs each time, because staleness, failure, busy state
// and editing can change while the preview stays the same.
void NewTransactionPreviewStep::redraw() {
    const VM& vm = m_viewModel;
    rebuildBlocks();
    const std::optional<PreparedPosting>& preview = vm.preview();
    const bool has = preview.has_value();
    m_badge->setVisible(has);
    m_lines->setVisible(has);
    m_totals->setVisible(has);
    m_voucherDateRow->setVisible(has);
    m_dateNotice->setMessage(has ? vm.dateNotice() : std::nullopt);
    m_explanation->setVisible(has);
    // has must come first: it guards the access to an empty optional. The same goes for the
    // alternatives below.
    m_boxes->setVisible(has && !preview->boxes.isEmpty());
    m_lineControls->setVisible(has);
    m_alternatives->setVisible(has && !preview->alternatives.isEmpty());
    // Failure and staleness don't depend on has, so a failure can be reported even when there is
    // no voucher to show.
    m_previewFailure->setMessage(vm.failureShownIn(VM::Step::preview));
    m_stale->setMessage(vm.isPreviewStale() ? std::optional<QString>(text("posting.stale")) : std::nullopt);

    // The body reads preview->profileName, so it relies on totals being present only while there
    // is a preview. Without totals the old texts stay in their labels, in blocks that are hidden
    // when the preview is gone.
    if (const std::optional<VM::PreviewTotals> shown = vm.previewTotals()) {
        const bool balanced = shown->balanced;
        m_badgeIcon->setPixmap(balanced ? Symbols::pixmap(QStringLiteral("checkmark.seal.fill"), 18, Style::green())
                                        : Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 18, Style::red()));
        m_badgeTitle->setText(text(balanced ? "posting.balanced" : "posting.notBalanced"));
        m_badge->setAccessibleName(m_badgeTitle->text());
        m_badgeTotals->setText(currency(shown->balanceDebit) + QStringLiteral(" / ") +
                               currency(shown->balanceCredit));
        m_badgeProfile->setText(preview->profileName);
        // The date the voucher was prepared with goes before the form's current one, so a later
        // change in the form doesn't alter the date shown for this voucher. The form's date serves
        // only when there is no prepared input.
        const QString day = vm.preparedInput() ? vm.preparedInput()->date : vm.date();
        m_voucherDate->setText(TelmoraDate::displayString(day) + QStringLiteral(" (") + day + QStringLiteral(")"));
        m_voucherDateRow->setAccessibleName(text("posting.date") + QStringLiteral(": ") + m_voucherDate->text());

        // Same order as the totalRow() calls in the constructor. The loop runs over m_totalRows,
        // so a new row there needs its value at the same position here.
        const double values[] = {shown->debit, shown->credit,           shown->net,
                                 shown->vat,   shown->nonDeductibleVat, shown->gross};
        for (int i = 0; i < m_totalRows.size(); ++i) {
            m_totalRows[i].second->setText(currency(values[i]));
            // The parent of the name label is the row widget, which gets name and amount as one
            // accessible text.
            m_totalRows[i].first->parentWidget()->setAccessibleName(m_totalRows[i].first->text() + QStringLiteral(": ") +
                                                                    m_totalRows[i].second->text());
        }
        m_nonDeductibleRow->setVisible(shown->nonDeductibleVat != 0);
    }

    // The label names what the next click does, from the same state that the click handler checks.
    m_editLines->setText(text(vm.isEditingLines() ? "posting.lines.reset" : "posting.lines.edit"));
    m_editLines->setAccessibleName(m_editLines->text());
    m_editLines->setEnabled(!vm.isBusy());
    syncLineEditor();
    m_linesError->setMessage(vm.linesErrorMessage());
}

// Creates or removes the editor and the VAT notice so that they match the view model. If the state
// hasn't changed, the existing widgets stay, so a redraw during typing doesn't replace the editor
// under the user's hands.
void NewTransactionPreviewStep::syncLineEditor() {
    const VM& vm = m_viewModel;
    // Editing needs lines to edit: if the preview goes away, the editor goes too, even if the view
    // model still reports editing.
    const bool editing = vm.isEditingLines() && vm.preview().has_value();
    if (editing && !m_lineEditor) {
        m_lineEditor = new VoucherEditorView;
        m_lineEditor->bind(m_viewModel);
        m_editorSlot->addWidget(m_lineEditor);
        // Makes the editor visible within this redraw, without waiting for the layout to show a
        // widget added later.
        m_lineEditor->show();
    } else if (!editing && m_lineEditor) {
        // deleteLater() leaves the object alive until control is back in the event loop, so a
        // redraw set off by the editor's own signal doesn't destroy it in mid-call. Hiding it
        // first takes it off the screen at once, and the null pointer lets the next edit build a
        // new one.
        m_lineEditor->hide();
        m_lineEditor->deleteLater();
        m_lineEditor = nullptr;
    }
    // Shown only for an impact that changes the VAT.
    const std::optional<VatImpactChange> impact = vm.vatImpact();
    // Tied to editing as well, so leaving the editor also removes the notice, whatever impact the
    // view model still holds.
    const bool showsNotice = editing && impact && impact->changed;
    if (showsNotice && !m_vatImpactNotice) {
        m_vatImpactNotice = new VatImpactNotice;
        m_vatImpactNotice->bind(m_viewModel);
        m_noticeSlot->addWidget(m_vatImpactNotice);
        m_vatImpactNotice->show();
    } else if (!showsNotice && m_vatImpactNotice) {
        m_vatImpactNotice->hide();
        m_vatImpactNotice->deleteLater();
        m_vatImpactNotice = nullptr;
    }
}

// Uses isHidden(), not isVisible(), because isVisible() is false for all rows while the step
// itself is off screen. With a non-deductible amount of 0, five of the six rows are returned.
QList<QPair<QString, QString>> NewTransactionPreviewStep::totals() const {
    QList<QPair<QString, QString>> rows;
    for (const auto& [name, value] : m_totalRows)
        if (!name->parentWidget()->isHidden())
            rows.append({name->text(), value->text()});
    return rows;
}

// Reads the texts back from the layout, in the order rebuildBlocks() added them. An item without a
// widget gives a null pointer, which the cast passes on and the check skips.
QStringList NewTransactionPreviewStep::explanationDetails() const {
    QStringList details;
    for (int i = 0; i < m_explanationDetails->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(m_explanationDetails->itemAt(i)->widget()))
            details.append(label->text());
    return details;
}

// Gives one string per box with the label texts joined by " | ", the name first and the amount
// last.
QStringList NewTransactionPreviewStep::boxRows() const {
    QStringList rows;
    for (int i = 0; i < m_boxRows->count(); ++i) {
        QWidget* row = m_boxRows->itemAt(i)->widget();
        QStringList parts;
        for (QLabel* label : row->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            parts.append(label->text());
        rows.append(parts.join(QStringLiteral(" | ")));
    }
    return rows;
}

// Returns the full text as displayed, including the "Alternativ: " prefix, not just code and name.
QStringList NewTransactionPreviewStep::alternativeLines() const {
    QStringList lines;
    for (int i = 0; i < m_alternativeRows->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(m_alternativeRows->itemAt(i)->widget()))
            lines.append(label->text());
    return lines;
}
