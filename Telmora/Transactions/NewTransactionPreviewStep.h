// The new-event sheet's second step: the prepared voucher with its VAT effect, the editor of its
// lines while the owner changes them, and why the preview or the posting failed.
#pragma once

#include "TelmoraCore/Transactions/NewTransactionViewModel.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QWidget>

#include <optional>

class PreviewLinesModel;
class QLabel;
class QPushButton;
class QTableView;
class QVBoxLayout;
class SymbolLabel;
class VatImpactNotice;
class VoucherEditorView;

// Drawn from the view model's preview only: the blocks built per preview (explanation, boxes,
// alternatives) are built again only when the preview changes. The sheet calls redraw().
class NewTransactionPreviewStep : public QWidget {
    Q_OBJECT
public:
    explicit NewTransactionPreviewStep(NewTransactionViewModel& viewModel, QWidget* parent = nullptr);

    void redraw();

    // What a test looks at and presses.
    QWidget* balanceBadge() const { return m_badge; }
    QLabel* badgeTitle() const { return m_badgeTitle; }
    QLabel* badgeTotals() const { return m_badgeTotals; }
    QLabel* badgeProfile() const { return m_badgeProfile; }
    QTableView* linesTable() const { return m_lines; }
    // Label and value of each total row as shown, in order.
    QList<QPair<QString, QString>> totals() const;
    QLabel* explanationHeadline() const { return m_explanationHeadline; }
    QStringList explanationDetails() const;
    QWidget* boxesBlock() const { return m_boxes; }
    QStringList boxRows() const;
    QPushButton* editLinesButton() const { return m_editLines; }
    VoucherEditorView* lineEditor() const { return m_lineEditor; }
    VatImpactNotice* vatImpactNotice() const { return m_vatImpactNotice; }
    SymbolLabel* linesError() const { return m_linesError; }
    QStringList alternativeLines() const;
    SymbolLabel* previewFailure() const { return m_previewFailure; }
    SymbolLabel* staleWarning() const { return m_stale; }
    // The line with the voucher's date, and the notice about that date.
    QLabel* voucherDateLabel() const { return m_voucherDate; }
    SymbolLabel* dateNotice() const { return m_dateNotice; }

private:
    void rebuildBlocks();
    void syncLineEditor();

    NewTransactionViewModel& m_viewModel;
    std::optional<PreparedPosting> m_shownPreview;
    bool m_blocksBuilt = false;

    QWidget* m_badge = nullptr;
    QLabel* m_badgeIcon = nullptr;
    QLabel* m_badgeTitle = nullptr;
    QLabel* m_badgeTotals = nullptr;
    QLabel* m_badgeProfile = nullptr;
    QTableView* m_lines = nullptr;
    PreviewLinesModel* m_linesModel = nullptr;
    QWidget* m_voucherDateRow = nullptr;
    SymbolLabel* m_dateNotice = nullptr;
    QLabel* m_voucherDate = nullptr;
    QWidget* m_totals = nullptr;
    QList<QPair<QLabel*, QLabel*>> m_totalRows; // debit, credit, net, vat, non-deductible, gross
    QWidget* m_nonDeductibleRow = nullptr;
    QWidget* m_explanation = nullptr;
    QLabel* m_explanationHeadline = nullptr;
    QVBoxLayout* m_explanationDetails = nullptr;
    QWidget* m_boxes = nullptr;
    QVBoxLayout* m_boxRows = nullptr;
    QWidget* m_lineControls = nullptr;
    QPushButton* m_editLines = nullptr;
    QVBoxLayout* m_editorSlot = nullptr;
    VoucherEditorView* m_lineEditor = nullptr;
    QVBoxLayout* m_noticeSlot = nullptr;
    VatImpactNotice* m_vatImpactNotice = nullptr;
    SymbolLabel* m_linesError = nullptr;
    QWidget* m_alternatives = nullptr;
    QVBoxLayout* m_alternativeRows = nullptr;
    SymbolLabel* m_previewFailure = nullptr;
    SymbolLabel* m_stale = nullptr;
};
