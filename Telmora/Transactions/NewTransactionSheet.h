// The new-event sheet's frame: the header with the step and the template banner, the three steps
// it composes, the footer's buttons, the keys Return and Escape, and the dialogs over it.
#pragma once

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
class NewTransactionFormStep;
class NewTransactionPreviewStep;
class NewTransactionSuccessStep;
class QDialog;
class QLabel;
class QPushButton;
class QScrollArea;
class QShortcut;
class QStackedWidget;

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
    using Step = NewTransactionViewModel::Step;
    Step step() const { return m_viewModel->step(); }
    QLabel* stepLabel() const { return m_stepLabel; }
    ActivityIndicator* busyIndicator() const { return m_busy; }
    QWidget* recurringBanner() const { return m_banner; }
    QLabel* recurringBannerText() const { return m_bannerText; }
    QLabel* recurringIssueLabel() const { return m_bannerIssue; }

    // The steps, each drawn from the view model.
    NewTransactionFormStep* formStep() const { return m_form; }
    NewTransactionPreviewStep* previewStep() const { return m_preview; }
    NewTransactionSuccessStep* successStep() const { return m_success; }
    // Whether a widget inside the sheet would be seen with the sheet on screen.
    bool isShown(const QWidget* widget) const;

    QPushButton* cancelFormButton() const { return m_cancelForm; }
    QPushButton* previewButton() const { return m_previewButton; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* cancelPreviewButton() const { return m_cancelPreview; }
    QPushButton* postButton() const { return m_post; }
    QPushButton* postingButton() const { return m_posting; }
    QPushButton* anotherButton() const { return m_another; }
    QPushButton* doneButton() const { return m_done; }
    // The button Return presses in the current phase (none while posting).
    QPushButton* defaultButton() const;

    bool isPickingCustomer() const { return !m_customerPicker.isNull(); }
    bool isConfirmingVatImpact() const { return !m_vatConfirmation.isNull(); }
    CustomerPickerSheet* customerPicker() const { return m_customerPicker; }
    QMessageBox* vatImpactConfirmation() const { return m_vatConfirmation; }

signals:
    // The footer's Cancel and Done: whoever shows the sheet decides what closing means.
    void dismissRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildBanner();
    QWidget* buildFooter();

    void redraw();
    void redrawHeader();
    void redrawFooter();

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
    QPointer<CustomerPickerSheet> m_customerPicker;
    QPointer<QMessageBox> m_vatConfirmation;
    QList<QShortcut*> m_shortcuts;
    bool m_redrawing = false;
    std::optional<Step> m_shownStep;

    // Header and banner.
    QLabel* m_stepLabel = nullptr;
    ActivityIndicator* m_busy = nullptr;
    QWidget* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    QLabel* m_bannerIssue = nullptr;

    // The steps, each in its own page.
    QStackedWidget* m_steps = nullptr;
    NewTransactionFormStep* m_form = nullptr;
    NewTransactionPreviewStep* m_preview = nullptr;
    NewTransactionSuccessStep* m_success = nullptr;
    QScrollArea* m_formArea = nullptr;
    QScrollArea* m_previewArea = nullptr;

    // Footer.
    QPushButton* m_cancelForm = nullptr;
    QPushButton* m_previewButton = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_cancelPreview = nullptr;
    QPushButton* m_post = nullptr;
    QPushButton* m_posting = nullptr;
    QPushButton* m_another = nullptr;
    QPushButton* m_done = nullptr;
};
