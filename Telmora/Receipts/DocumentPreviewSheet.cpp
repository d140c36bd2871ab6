/*
 * Downloads one stored document and shows it in a dialog as a PDF, an image or a failure. The
 * constructor builds the stack and then calls load(), which numbers the attempt and starts the
 * coroutine fetch(). Bytes go on to showData() and errors to showFailure(), whose retry calls
 * load() again. showContent() changes m_content and the visible page together, so a page must be
 * in the stack before it is shown.
 */
#include "Telmora/Receipts/DocumentPreviewSheet.h"

#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfView>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

using L10n::text;

// Wider images shrink to this width in pixels and keep their proportions: 1800 x 1200 becomes 900
// x 600, while one 600 wide stays as it is.
constexpr int maximumImageWidth = 900;

} // namespace

PDFDocumentView::PDFDocumentView(const QByteArray& data, QWidget* parent)
    : QWidget(parent), m_data(data), m_document(new QPdfDocument(this)), m_view(new QPdfView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    // The buffer takes its bytes before it opens, because setData() does nothing on an open
    // QBuffer.
    m_buffer.setData(m_data);
    m_buffer.open(QIODevice::ReadOnly);
    m_document->load(&m_buffer);
    if (m_document->status() == QPdfDocument::Status::Ready) m_view->setDocument(m_document);
}

PDFDocumentView::~PDFDocumentView() {
    // The view renders pages on a thread of its own and the document reads from the buffer:
    // both must be gone before the buffer and the bytes are, which as children they would not be.
    m_view->setDocument(nullptr);
    // The view goes before the document it draws from. Deleting a child by hand also removes it
    // from its parent, so the QWidget destructor does not delete it again.
    delete m_view;
    m_document->close();
    delete m_document;
}

DocumentPreviewSheet::DocumentPreviewSheet(std::optional<QUrl> url, std::optional<QString> mimeType,
                                           Downloader download, QWidget* parent)
    : QDialog(parent), m_url(std::move(url)), m_mimeType(std::move(mimeType)), m_download(std::move(download)) {
    setWindowTitle(text("receipts.preview"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(720, 540);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 12, 12, 12);
    auto* title = new QLabel(text("receipts.preview"));
    Style::apply(title, TextStyle::headline);
    row->addWidget(title);
    row->addStretch(1);
    m_close = new QPushButton(text("common.close"));
    // Push buttons in a dialog are auto-default, so without this Enter could close the sheet.
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject); // Escape rejects as well
    row->addWidget(m_close);
    layout->addWidget(header);
    layout->addWidget(makeDivider());

    auto* content = new QWidget;
    m_stack = new QStackedLayout(content);
    m_progress = makeProgressPane();
    m_stack->addWidget(m_progress);
    layout->addWidget(content, 1);

    load();
}

QWidget* DocumentPreviewSheet::contentWidget() const { return m_stack->currentWidget(); }

void DocumentPreviewSheet::load() {
    // Makes earlier downloads stale. If attempt 1 answers after a retry has raised this to 2,
    // fetch() sees 1 != 2 and drops the answer.
    const quint64 attempt = ++m_attempt;
    m_loadError.reset();
    showContent(Content::progress, m_progress);
    if (!m_url) {
        showFailure(text("receipts.missingFile"));
        return;
    }
    fetch(attempt);
}

QCoro::Task<void> DocumentPreviewSheet::fetch(quint64 attempt) {
    QPointer<DocumentPreviewSheet> self(this);
    // Copies in the coroutine's frame: the sheet and its members may be destroyed while the
    // download is suspended, and the callable must live until it ends.
    const Downloader download = m_download;
    const QUrl url = *m_url;
    std::optional<QByteArray> data;
    std::exception_ptr failure;
    try {
        data = co_await download(url);
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed meanwhile, or a newer attempt runs: this answer has nowhere to go.
    if (!self || attempt != m_attempt) co_return;
    if (data)
        showData(*data);
    else if (ViewModelSupport::saysBackendAway(failure))
        // Why, in the words every screen has for a backend that does not answer.
        showFailure(ViewModelSupport::failureMessage(failure, "receipts.previewUnavailable"));
    else
        showFailure(text("receipts.previewUnavailable"));
}

void DocumentPreviewSheet::showData(const QByteArray& data) {
    // The declared type alone decides, by exact match. Without a type, or with another one, the
    // bytes are tried as an image, whose format Qt finds from the content.
    if (m_mimeType == QStringLiteral("application/pdf")) {
        m_pdf = new PDFDocumentView(data);
        m_stack->addWidget(m_pdf);
        showContent(Content::pdf, m_pdf);
        return;
    }
    const QImage image = QImage::fromData(data);
    if (image.isNull()) {
        // Neither a PDF nor an image: say so rather than spin for ever.
        showFailure(text("receipts.previewUnavailable"));
        return;
    }
    m_image = new QLabel;
    m_image->setAccessibleName(text("receipts.preview"));
    m_image->setAlignment(Qt::AlignCenter);
    const QImage fitted = image.width() > maximumImageWidth
                              ? image.scaledToWidth(maximumImageWidth, Qt::SmoothTransformation)
                              : image;
    // Set before setWidget(), which sizes the label from its size hint. The scroll area is not
    // widget-resizable, so the label keeps that size and larger images scroll.
    m_image->setPixmap(QPixmap::fromImage(fitted));
    m_imageScroll = new QScrollArea;
    m_imageScroll->setWidget(m_image);
    m_imageScroll->setAlignment(Qt::AlignCenter);
    m_imageScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_imageScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_imageScroll->setFrameShape(QFrame::NoFrame);
    auto* inset = new QWidget;
    auto* insetLayout = new QVBoxLayout(inset);
    insetLayout->setContentsMargins(12, 12, 12, 12);
    insetLayout->addWidget(m_imageScroll);
    m_stack->addWidget(inset);
    showContent(Content::image, inset);
}

void DocumentPreviewSheet::showFailure(const QString& message) {
    m_loadError = message;
    if (m_failure) {
        m_stack->removeWidget(m_failure);
        // Not deleted at once: a retry without a URL comes back here while the old view's own
        // callback is still running.
        m_failure->deleteLater();
    }
    m_failure = new FailureView(message, [this] { load(); });
    m_stack->addWidget(m_failure);
    showContent(Content::failure, m_failure);
}

void DocumentPreviewSheet::showContent(Content content, QWidget* widget) {
    m_content = content;
    m_stack->setCurrentWidget(widget);
}
