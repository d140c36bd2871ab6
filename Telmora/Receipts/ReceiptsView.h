/*
 * Declares the widget behind the receipts route and the few pieces of state it keeps for itself.
 * The view model and the services come in through the constructor, setBusiness then supplies the
 * business, and the first load waits until the widget is shown. Private redraw methods carry the
 * view model's state into the child widgets, while editDraft carries the user's changes back. The
 * accessors return pointers to widgets that the view owns, so callers must not delete them or keep
 * them beyond its life.
 */
#pragma once

#include "Telmora/Receipts/DocumentPreviewSheet.h"
#include "Telmora/Receipts/ReceiptFiles.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Receipts/ReceiptsViewModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QButtonGroup;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSplitter;
class QStackedLayout;
class ActivityIndicator;

// The receipts route: the business's receipts on the left with the upload button; on the
// right the selected receipt's header, booking form, messages and actions. Everything it
// shows comes from the view model; the highlighted row is its own.
class ReceiptsView : public QWidget {
    Q_OBJECT
public:
    // What the screen needs besides the view model; the defaults are the system dialogs.
    struct Services {
        // May be left empty; an upload then goes on without a user id.
        std::function<std::optional<QString>()> userID;
        // The plain download of a signed link (no credentials).
        ReceiptFiles::Downloader download;
        // Gets the view as parent for a dialog; the default returns an empty result when the user
        // cancels.
        std::function<ReceiptFiles::ImportResult(QWidget*)> pickFile;
        std::function<SaveOutcome(const QByteArray&, const QString&, QWidget*)> saveData;
    };
    // Tells which page the list side shows. The value and the visible page are set together in
    // showListContent, so they agree.
    enum class ListContent { list, empty, progress, failure };
    enum class DetailContent { receipt, failure, prompt };

    ReceiptsView(ReceiptsViewModel& viewModel, Services services, QWidget* parent = nullptr);

    // The application model's current business; a change of its id loads that business's list.
    void setBusiness(const std::optional<Business>& business);

    ListContent listContent() const { return m_listContent; }
    DetailContent detailContent() const { return m_detailContent; }
    QListWidget* list() const { return m_list; }
    QSplitter* splitter() const { return m_splitter; }
    QPushButton* uploadButton() const { return m_upload; }
    ActivityIndicator* uploadProgress() const { return m_uploadProgress; }
    // The last upload's failure, above the upload button.
    QWidget* uploadErrorRow() const { return m_uploadErrorRow; }
    QLabel* uploadErrorLine() const { return m_uploadError; }
    QWidget* listOverlay() const;
    QWidget* detailWidget() const;
    QLabel* headerTitle() const { return m_title; }
    QLabel* headerStatus() const { return m_status; }
    QLabel* fileItem() const { return m_fileItem; }
    QLabel* fileSymbol() const { return m_fileSymbol; }
    QLabel* dateItem() const { return m_dateItem; }
    QLabel* bookedNote() const { return m_bookedNote; }
    QLineEdit* supplierField() const { return m_supplier; }
    QDateEdit* dateField() const { return m_date; }
    QButtonGroup* directionGroup() const { return m_direction; }
    QLineEdit* grossField() const { return m_gross; }
    QButtonGroup* vatRateGroup() const { return m_vatRate; }
    QLabel* netValue() const { return m_net; }
    QLabel* vatValue() const { return m_vat; }
    QComboBox* categoryField() const { return m_category; }
    QLineEdit* descriptionField() const { return m_description; }
    QLabel* infoLine() const { return m_info; }
    QLabel* errorLine() const { return m_error; }
    QPushButton* previewButton() const { return m_preview; }
    QPushButton* saveAsButton() const { return m_saveAs; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* bookButton() const { return m_book; }
    QPushButton* deleteButton() const { return m_delete; }
    QAction* saveAction() const { return m_saveAction; }
    QMessageBox* deletionDialog() const { return m_deletion; }
    DocumentPreviewSheet* previewSheet() const { return m_previewSheet; }
    const std::optional<QString>& selection() const { return m_selection; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildListPane();
    QWidget* buildDetailPane();
    QWidget* buildForm();
    void loadForBusiness();
    void redrawList();
    void redrawDetail();
    void redrawForm();
    void redrawActions();
    // Installed on the calendar popup of the date field.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void presentDeletion();
    void presentPreview();
    void editDraft(const std::function<void(ReceiptDraft&)>& change);
    void showListContent(ListContent content, QWidget* widget);

    // Held by reference, so the view model must outlive the view.
    ReceiptsViewModel& m_viewModel;
    Services m_services;
    std::optional<Business> m_business;
    // Becomes true at the first show and stays so; from then on setBusiness starts a load when the
    // id changes.
    bool m_hasRunLoadingTask = false;
    // Id of the highlighted row. It is kept when the row leaves the list, and it can be empty
    // while the detail still shows a receipt.
    std::optional<QString> m_selection;
    // True while redrawList or redrawForm fills widgets; the selection handler and editDraft then
    // ignore changes.
    bool m_redrawing = false;
    // The receipts the row widgets were built from; redrawList compares against them to decide
    // whether to rebuild.
    QList<Receipt> m_shownRows;

    QSplitter* m_splitter;
    QStackedLayout* m_listStack;
    QListWidget* m_list;
    QWidget* m_listEmpty;
    QWidget* m_listProgress;
    // Created at the first failed load and replaced when the message changes. It must hold a
    // FailureView, because redrawList casts to that type without a check.
    QWidget* m_listFailure = nullptr;
    ListContent m_listContent = ListContent::list;
    QPushButton* m_upload;
    ActivityIndicator* m_uploadProgress;
    QWidget* m_uploadErrorRow;
    QLabel* m_uploadError;

    QStackedLayout* m_detailStack;
    QWidget* m_detail;
    // Follows the same rule as m_listFailure, in redrawDetail.
    QWidget* m_detailFailure = nullptr;
    QWidget* m_prompt;
    DetailContent m_detailContent = DetailContent::prompt;
    QLabel* m_title;
    QLabel* m_status;
    QLabel* m_fileSymbol;
    QLabel* m_fileItem;
    QLabel* m_sizeItem;
    QWidget* m_dateBox;
    QLabel* m_dateItem;
    QLabel* m_bookedNote;
    QWidget* m_form;
    QLineEdit* m_supplier;
    QDateEdit* m_date;
    QButtonGroup* m_direction;
    QLineEdit* m_gross;
    QButtonGroup* m_vatRate;
    QLabel* m_net;
    QLabel* m_vat;
    QComboBox* m_category;
    QLineEdit* m_description;
    QWidget* m_infoRow;
    QLabel* m_info;
    QWidget* m_errorRow;
    QLabel* m_error;
    QPushButton* m_preview;
    QPushButton* m_saveAs;
    QPushButton* m_cancel;
    QPushButton* m_save;
    QPushButton* m_edit;
    QPushButton* m_book;
    QPushButton* m_delete;
    QAction* m_saveAction;
    // A QPointer, like the one below, turns null when its dialog is destroyed, so a null value
    // means that a new one may be opened.
    QPointer<QMessageBox> m_deletion;
    QPointer<DocumentPreviewSheet> m_previewSheet;
};
