/*
 * Presents an invoice PDF in window-modal dialogs, with controls that share it or save it. The
 * mail, open and copy actions hand on a file location, so the controls first write the PDF to a
 * private file in the temporary folder; saving works from the bytes in memory and does not need
 * that file. Writing the copy and saving both change members, from which redraw() then derives
 * what is visible. The dialogs do not close themselves: a dismissal runs the callback given at
 * construction, and whoever supplied it takes the dialog down.
 */
#include "Telmora/Invoicing/InvoicePDFSheets.h"

#include "Telmora/Customers/ErrorMessageRow.h"
#include "Telmora/Receipts/DocumentPreviewSheet.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/L10n.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using L10n::invoicingText;

// Only the bare file name of our own PDFs goes into the folder.
bool isPlainFileName(const QString& name) {
    // A slash could lead out of the folder, and a null character would end the path early in a C
    // call. "../a.pdf" is refused for its slash, while "a..b.pdf" passes.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

PDFShareButtons::Hooks& PDFShareButtons::hooks() {
    // Built on the first call and returned by reference, so replacing a member changes it for all
    // share controls in the process, existing ones included.
    static Hooks current{saveDataThroughSavePanel, [](const QUrl& url) { QDesktopServices::openUrl(url); },
                         [](const QString& program, const QStringList& arguments) {
                             return QProcess::startDetached(program, arguments);
                         }};
    return current;
}

PDFShareButtons::PDFShareButtons(const InvoicingViewModel::SentPDF& pdf, QWidget* parent)
    : QWidget(parent), m_pdf(pdf) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    column->addLayout(row);

    m_share = new QToolButton;
    m_share->setText(invoicingText("action.share"));
    m_share->setIcon(Symbols::icon(QStringLiteral("square.and.arrow.up")));
    m_share->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_share->setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(m_share);
    m_email = m_menu->addAction(invoicingText("share.email"));
    m_open = m_menu->addAction(invoicingText("share.open"));
    m_copy = m_menu->addAction(invoicingText("share.copy"));
    m_share->setMenu(m_menu);
    row->addWidget(m_share);

    m_save = new QPushButton(Symbols::icon(QStringLiteral("arrow.down.doc")), invoicingText("action.savePdf"));
    // Inside a dialog an auto-default button answers Enter; with this off, Enter elsewhere in the
    // sheet does not start a save.
    m_save->setAutoDefault(false);
    m_save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    row->addWidget(m_save);

    m_saved = new QLabel;
    Style::apply(m_saved, TextStyle::callout);
    Style::makeSecondary(m_saved);
    row->addWidget(m_saved);
    row->addStretch(1);

    m_failure = new ErrorMessageRow;
    column->addWidget(m_failure);

    connect(m_save, &QPushButton::clicked, this, &PDFShareButtons::savePDF);
    connect(m_email, &QAction::triggered, this, [this] {
        // A hidden menu button does not stop an action from being triggered in code, so each
        // handler checks the location before using it.
        if (m_fileURL)
            hooks().start(QStringLiteral("xdg-email"), {QStringLiteral("--attach"), m_fileURL->toLocalFile()});
    });
    connect(m_open, &QAction::triggered, this, [this] {
        if (m_fileURL)
            hooks().openFile(*m_fileURL);
    });
    connect(m_copy, &QAction::triggered, this, [this] {
        if (!m_fileURL)
            return;
        // The clipboard takes ownership of the object. It holds only the file's location, so a
        // later paste depends on the copy still being on disk.
        auto* data = new QMimeData;
        data->setUrls({*m_fileURL});
        QApplication::clipboard()->setMimeData(data);
    });
    // Comes last because it ends in redraw(), which touches the widgets built above.
    refreshCopy();
}

void PDFShareButtons::setPDF(const InvoicingViewModel::SentPDF& pdf) {
    // Compared before the assignment, which would make the two ids equal.
    const bool changed = pdf.id != m_pdf.id;
    m_pdf = pdf;
    if (changed)
        refreshCopy();
}

std::optional<QString> PDFShareButtons::temporaryFolder() {
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("Fakturor"));
    const QByteArray path = QFile::encodeName(folder);
    // An existing entry is no failure yet; the checks below decide whether it can be used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    // An existing entry must be our own real folder; it is then closed to everyone else.
    struct stat info {};
    // lstat() describes a link itself instead of its target, so a symbolic link fails the
    // directory test even when it points to a directory.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    // Only the permission bits are compared. A folder found at 0755 is narrowed to 0700, and one
    // that is already 0700 skips the call.
    if ((info.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return std::nullopt;
    return folder;
}

std::optional<QUrl> PDFShareButtons::writeTemporaryCopy(const InvoicingViewModel::SentPDF& pdf) {
    if (!isPlainFileName(pdf.fileName))
        return std::nullopt;
    const std::optional<QString> folder = temporaryFolder();
    if (!folder)
        return std::nullopt;
    const QString file = QDir(*folder).filePath(pdf.fileName);
    if (!writeDataAtomically(pdf.data, file))
        return std::nullopt;
    // When the permissions cannot be narrowed, no location is returned although the file has been
    // written, so the menu does not offer it.
    if (!QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return std::nullopt;
    return QUrl::fromLocalFile(file);
}

void PDFShareButtons::refreshCopy() {
    // A failed write also clears the earlier location, so the share menu disappears instead of
    // offering the previous PDF.
    m_fileURL = writeTemporaryCopy(m_pdf);
    redraw();
}

void PDFShareButtons::savePDF() {
    switch (hooks().save(m_pdf.data, m_pdf.fileName, window())) {
    case SaveOutcome::saved:
        m_savedMessage = invoicingText("notice.saved");
        m_saveFailure.reset();
        break;
    case SaveOutcome::failed:
        // The last save did not happen: say so, and no longer that it did.
        m_savedMessage.reset();
        m_saveFailure = L10n::string(QStringLiteral("receipts.saveFailed"));
        break;
    case SaveOutcome::cancelled:
        // Nothing was attempted, so the message about an earlier save stays as it was.
        break;
    }
    redraw();
}

void PDFShareButtons::redraw() {
    m_share->setVisible(m_fileURL.has_value());
    // Looked up at each redraw; the mail entry shows only while xdg-email is found on the
    // executable path.
    m_email->setVisible(!QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty());
    m_saved->setText(m_savedMessage.value_or(QString()));
    m_saved->setVisible(m_savedMessage.has_value());
    m_failure->setMessage(m_saveFailure);
}

// --- Sheets -------------------------------------------------------------------------------------

InvoicePDFSheet::InvoicePDFSheet(const InvoicingViewModel::SentPDF& pdf, std::function<void()> close,
                                 QWidget* parent)
    : QDialog(parent), m_pdf(pdf), m_close(std::move(close)) {
    setWindowModality(Qt::WindowModal);
}

// Creates the view and the controls, which are null until then, so a subclass calls this once from
// its constructor before using pdfView() or shareButtons(). The stretch of 1 gives the PDF the
// spare height.
QPushButton* InvoicePDFSheet::addViewAndControls(QVBoxLayout* layout, const QString& closeLabel) {
    m_view = new PDFDocumentView(m_pdf.data);
    layout->addWidget(m_view, 1);
    auto* row = new QHBoxLayout;
    m_buttons = new PDFShareButtons(m_pdf);
    row->addWidget(m_buttons);
    row->addStretch(1);
    auto* closing = new QPushButton(closeLabel);
    closing->setAutoDefault(false);
    row->addWidget(closing, 0, Qt::AlignTop);
    layout->addLayout(row);
    // Leads to the overridden reject(), which runs the callback instead of hiding the dialog, so
    // the sheet stays up until its owner removes it.
    connect(closing, &QPushButton::clicked, this, &InvoicePDFSheet::reject);
    return closing;
}

// The screen takes the sheet down.
void InvoicePDFSheet::reject() { m_close(); }

SentInvoiceSheet::SentInvoiceSheet(const InvoicingViewModel::SentPDF& pdf, std::function<void()> close,
                                   QWidget* parent)
    : InvoicePDFSheet(pdf, std::move(close), parent) {
    setWindowTitle(invoicingText("sent.title"));
    setFixedSize(580, 580);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(Symbols::label(QStringLiteral("paperplane.fill"), 18));
    auto* title = new QLabel(invoicingText("sent.title"));
    QFont font = Style::font(TextStyle::title3, title->font());
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    heading->addWidget(title);
    heading->addStretch(1);
    layout->addLayout(heading);

    auto* message = new QLabel(invoicingText("sent.message"));
    message->setWordWrap(true);
    Style::makeSecondary(message);
    layout->addWidget(message);

    m_later = addViewAndControls(layout, invoicingText("sent.later"));
    // Must follow addViewAndControls(), which creates the view. Of the fixed height of 580 the
    // margins take 40 and the three gaps 42, so a view of at least 360 leaves at most 138 for
    // heading, message and controls.
    pdfView()->setMinimumHeight(360);
}

InvoicePDFPreview::InvoicePDFPreview(const InvoicingViewModel::SentPDF& pdf, std::function<void()> close,
                                     QWidget* parent)
    : InvoicePDFSheet(pdf, std::move(close), parent) {
    setWindowTitle(pdf.fileName);
    setMinimumSize(640, 720);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    m_closeButton = addViewAndControls(layout, L10n::string(QStringLiteral("common.close")));
}
