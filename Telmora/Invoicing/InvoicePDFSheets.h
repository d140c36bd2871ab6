#pragma once

#include "Telmora/Shell/SharedViews.h"
#include "TelmoraCore/Invoicing/InvoicingViewModel.h"

#include <QDialog>
#include <QUrl>

#include <functional>
#include <optional>

class ErrorMessageRow;
class PDFDocumentView;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

// The share and save controls under an invoice PDF. A private copy of the PDF is written to
// "Fakturor" in the user's temporary folder (the folder 0700, the file 0600); the "Dela" menu
// exists only while that copy does. Saving goes through the save panel.
class PDFShareButtons : public QWidget {
    Q_OBJECT
public:
    // What the controls do outside the program; tests replace them.
    struct Hooks {
        std::function<SaveOutcome(const QByteArray&, const QString&, QWidget*)> save = saveDataThroughSavePanel;
        std::function<void(const QUrl&)> openFile;
        std::function<bool(const QString&, const QStringList&)> start;
    };
    static Hooks& hooks();

    explicit PDFShareButtons(const InvoicingViewModel::SentPDF& pdf, QWidget* parent = nullptr);

    // A PDF with another id writes the copy again.
    void setPDF(const InvoicingViewModel::SentPDF& pdf);

    // The folder of the copies, created only the user may enter; none when it cannot be made
    // so (a file, a link or another user's folder in its place).
    static std::optional<QString> temporaryFolder();
    // Writes the copy (replacing one of the same name); its location, or none on failure.
    static std::optional<QUrl> writeTemporaryCopy(const InvoicingViewModel::SentPDF& pdf);

    void savePDF();

    const std::optional<QUrl>& fileURL() const { return m_fileURL; }
    QToolButton* shareButton() const { return m_share; }
    QMenu* shareMenu() const { return m_menu; }
    QAction* emailAction() const { return m_email; }
    QAction* openAction() const { return m_open; }
    QAction* copyAction() const { return m_copy; }
    QPushButton* saveButton() const { return m_save; }
    QLabel* savedLabel() const { return m_saved; }
    ErrorMessageRow* failureRow() const { return m_failure; }

private:
    void refreshCopy();
    void redraw();

    InvoicingViewModel::SentPDF m_pdf;
    std::optional<QUrl> m_fileURL;
    std::optional<QString> m_savedMessage;
    std::optional<QString> m_saveFailure;

    QToolButton* m_share;
    QMenu* m_menu;
    QAction* m_email;
    QAction* m_open;
    QAction* m_copy;
    QPushButton* m_save;
    QLabel* m_saved;
    ErrorMessageRow* m_failure;
};

// A window-modal sheet over one invoice PDF: the PDF, its share and save controls and the
// button that closes it. Escape and the window's close run the close action as well.
class InvoicePDFSheet : public QDialog {
    Q_OBJECT
public:
    const InvoicingViewModel::SentPDF& pdf() const { return m_pdf; }
    PDFDocumentView* pdfView() const { return m_view; }
    PDFShareButtons* shareButtons() const { return m_buttons; }

    void reject() override;

protected:
    InvoicePDFSheet(const InvoicingViewModel::SentPDF& pdf, std::function<void()> close, QWidget* parent);
    // Adds the PDF view and the row of controls ending in the closing button.
    QPushButton* addViewAndControls(class QVBoxLayout* layout, const QString& closeLabel);

private:
    InvoicingViewModel::SentPDF m_pdf;
    std::function<void()> m_close;
    PDFDocumentView* m_view = nullptr;
    PDFShareButtons* m_buttons = nullptr;
};

// Shown right after a send: the new PDF, its share and save controls, and "Senare".
class SentInvoiceSheet : public InvoicePDFSheet {
    Q_OBJECT
public:
    SentInvoiceSheet(const InvoicingViewModel::SentPDF& pdf, std::function<void()> close, QWidget* parent = nullptr);

    QPushButton* laterButton() const { return m_later; }

private:
    QPushButton* m_later;
};

// The stored PDF of a sent or paid invoice, with the same controls and a close button.
class InvoicePDFPreview : public InvoicePDFSheet {
    Q_OBJECT
public:
    InvoicePDFPreview(const InvoicingViewModel::SentPDF& pdf, std::function<void()> close, QWidget* parent = nullptr);

    QPushButton* closeButton() const { return m_closeButton; }

private:
    QPushButton* m_closeButton;
};
