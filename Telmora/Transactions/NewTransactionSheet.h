#pragma once

#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"
#include "TelmoraCore/Transactions/RecurringTemplate.h"

#include "Telmora/Transactions/CustomerPickerSheet.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class AppEnvironment;
class ActivityIndicator;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDialog;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QShortcut;
class QStackedWidget;
class QTableView;
class QVBoxLayout;
class SymbolLabel;
class VatImpactNotice;
class VoucherEditorView;
class DateField;
class PreviewLinesModel;

// The sheet in which the owner enters one business event, step by step: the entry form, the
// preview of the voucher with its VAT effect (and hand-editing of its lines), and the success
// step. Every input writes straight to the new-transaction view model and everything shown is
// redrawn from it; the sheet keeps nothing of its own but which dialog is up.
class NewTransactionSheet : public QWidget {
    Q_OBJECT
public:
    // Without an override the sheet binds to the composition root's long-lived view model.
    NewTransactionSheet(AppEnvironment& environment, NewTransactionViewModel* viewModelOverride,
                        std::optional<RecurringTemplate> recurringTemplate, QWidget* parent = nullptr);
    ~NewTransactionSheet() override;

    // Shows the sheet as a window-modal dialog over `parent` (opened, deleted when closed). The
    // dialog refuses to close, and ignores Escape, while the view model prepares or posts.
    static QDialog* present(AppEnvironment& environment, std::optional<RecurringTemplate> recurringTemplate,
                            QWidget* parent);
    // The same over a given view model (tests of the dialog drive their own).
    static QDialog* present(AppEnvironment& environment, NewTransactionViewModel* viewModelOverride,
                            std::optional<RecurringTemplate> recurringTemplate, QWidget* parent);

    NewTransactionViewModel& viewModel() const { return *m_viewModel; }
    // The sample business in the preview mode, otherwise the signed-in owner's (if loaded).
    std::optional<Business> business() const;

    // What a test looks at and presses.
    enum class Step { form, preview, success };
    Step step() const;
    QLabel* stepLabel() const { return m_stepLabel; }
    ActivityIndicator* busyIndicator() const { return m_busy; }
    QWidget* recurringBanner() const { return m_banner; }
    QLabel* recurringBannerText() const { return m_bannerText; }
    QLabel* recurringIssueLabel() const { return m_bannerIssue; }

    QList<QPushButton*> directionSegments() const { return {m_moneyIn, m_moneyOut}; }
    QComboBox* categoryPicker() const { return m_category; }
    SymbolLabel* categoryNote() const { return m_categoryNote; }
    DateField* dateField() const { return m_date; }
    QLineEdit* amountField() const { return m_amount; }
    QLineEdit* descriptionField() const { return m_description; }
    QGroupBox* regionSection() const { return m_regionSection; }
    QComboBox* regionPicker() const { return m_region; }
    QComboBox* customerTypePicker() const { return m_customerType; }
    QWidget* customerRow() const { return m_customerRow; }
    QLabel* customerNameLabel() const { return m_customerName; }
    QLabel* customerSubtitleLabel() const { return m_customerSubtitle; }
    QPushButton* selectCustomerButton() const { return m_selectCustomer; }
    QPushButton* removeCustomerButton() const { return m_removeCustomer; }
    QLineEdit* counterpartyField() const { return m_counterparty; }
    QGroupBox* constructionSection() const { return m_constructionSection; }
    QCheckBox* constructionToggle() const { return m_construction; }
    QGroupBox* vatSection() const { return m_vatSection; }
    QComboBox* vatPicker() const { return m_vat; }
    QLabel* vatHintLabel() const { return m_vatHint; }
    SymbolLabel* noMatchingProfileLabel() const { return m_noMatch; }
    QComboBox* settlementPicker() const { return m_settlement; }
    SymbolLabel* formFailure() const { return m_formFailure; }
    // Whether a widget inside the sheet would be seen with the sheet on screen.
    bool isShown(const QWidget* widget) const;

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

    QLabel* successTitle() const { return m_successTitle; }
    QLabel* voucherLabel() const { return m_voucher; }
    // The preview's line with the voucher's date.
    QLabel* voucherDateLabel() const { return m_voucherDate; }
    SymbolLabel* dateNotice() const { return m_dateNotice; }
    SymbolLabel* successWarning() const { return m_successWarning; }

    QPushButton* cancelFormButton() const { return m_cancelForm; }
    QPushButton* previewButton() const { return m_preview; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* cancelPreviewButton() const { return m_cancelPreview; }
    QPushButton* postButton() const { return m_post; }
    QPushButton* postingButton() const { return m_posting; }
    QPushButton* anotherButton() const { return m_another; }
    QPushButton* doneButton() const { return m_done; }
    // The button Return presses in the current phase (none while posting).
    QPushButton* defaultButton() const;

    bool isPickingCustomer() const { return m_isPickingCustomer; }
    bool isConfirmingVatImpact() const { return m_isConfirmingVatImpact; }
    CustomerPickerSheet* customerPicker() const { return m_customerPicker; }
    QMessageBox* vatImpactConfirmation() const { return m_vatConfirmation; }

signals:
    // The footer's Cancel and Done: whoever shows the sheet decides what closing means.
    void dismissRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildBanner();
    QWidget* buildForm();
    QWidget* buildPreview();
    QWidget* buildSuccess();
    QWidget* buildFooter();

    void redraw();
    void redrawHeader();
    void redrawForm();
    void redrawPreview();
    void redrawSuccess();
    void redrawFooter();
    void rebuildPreviewBlocks();
    void syncLineEditor();

    void chooseDirection(MoneyDirection direction);
    void chooseCategory(const std::optional<QString>& categoryID);
    void resetProfileChoice();
    void searchCustomers(const QString& term);
    void presentCustomerPicker();
    void presentVatConfirmation();
    void prepareAction();
    void postAction();
    void startPosting();
    // The picker or the VAT question is up over the sheet: its keys are theirs.
    bool isCoveredByDialog() const;
    void refreshShortcuts();
    void pressDefault();
    void pressEscape();

    AppEnvironment& m_environment;
    NewTransactionViewModel* m_viewModel;
    std::optional<RecurringTemplate> m_recurringTemplate;
    bool m_isPickingCustomer = false;
    bool m_isConfirmingVatImpact = false;
    QPointer<CustomerPickerSheet> m_customerPicker;
    QPointer<QMessageBox> m_vatConfirmation;
    QList<QShortcut*> m_shortcuts;
    bool m_redrawing = false;
    std::optional<Step> m_shownStep;
    std::optional<PreparedPosting> m_shownPreview;
    bool m_previewBlocksBuilt = false;

    // Header and banner.
    QLabel* m_stepLabel = nullptr;
    ActivityIndicator* m_busy = nullptr;
    QWidget* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    QLabel* m_bannerIssue = nullptr;
    QStackedWidget* m_steps = nullptr;
    QScrollArea* m_formArea = nullptr;
    QScrollArea* m_previewArea = nullptr;
    QWidget* m_successArea = nullptr;

    // Entry form.
    QFormLayout* m_eventForm = nullptr;
    QPushButton* m_moneyIn = nullptr;
    QPushButton* m_moneyOut = nullptr;
    QComboBox* m_category = nullptr;
    SymbolLabel* m_categoryNote = nullptr;
    DateField* m_date = nullptr;
    QLineEdit* m_amount = nullptr;
    QLineEdit* m_description = nullptr;
    QGroupBox* m_regionSection = nullptr;
    QFormLayout* m_regionForm = nullptr;
    QComboBox* m_region = nullptr;
    QComboBox* m_customerType = nullptr;
    QFormLayout* m_partyForm = nullptr;
    QWidget* m_customerRow = nullptr;
    QLabel* m_customerName = nullptr;
    QLabel* m_customerSubtitle = nullptr;
    QPushButton* m_selectCustomer = nullptr;
    QPushButton* m_removeCustomer = nullptr;
    QLineEdit* m_counterparty = nullptr;
    QGroupBox* m_constructionSection = nullptr;
    QCheckBox* m_construction = nullptr;
    QGroupBox* m_vatSection = nullptr;
    QFormLayout* m_vatForm = nullptr;
    QComboBox* m_vat = nullptr;
    QLabel* m_vatHint = nullptr;
    SymbolLabel* m_noMatch = nullptr;
    QComboBox* m_settlement = nullptr;
    SymbolLabel* m_formFailure = nullptr;

    // Preview step.
    QWidget* m_previewContent = nullptr;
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

    // Success step.
    QLabel* m_successTitle = nullptr;
    QLabel* m_voucher = nullptr;
    SymbolLabel* m_successWarning = nullptr;

    // Footer.
    QPushButton* m_cancelForm = nullptr;
    QPushButton* m_preview = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_cancelPreview = nullptr;
    QPushButton* m_post = nullptr;
    QPushButton* m_posting = nullptr;
    QPushButton* m_another = nullptr;
    QPushButton* m_done = nullptr;
};

// A line of text led by a system symbol, in one colour and text style; hidden while empty.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QString& symbol, const QColor& colour, TextStyle style, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol, const QColor& colour);
    // Shows the text, or hides the row when there is none.
    void setMessage(const std::optional<QString>& message);
    QString text() const;
    QString symbol() const { return m_symbol; }
    QColor colour() const { return m_colour; }
    QLabel* label() const { return m_label; }

private:
    QString m_symbol;
    QColor m_colour;
    QLabel* m_icon;
    QLabel* m_label;
};
