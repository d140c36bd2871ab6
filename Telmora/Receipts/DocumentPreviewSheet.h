#pragma once

#include <QByteArray>
#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QUrl>

#include <functional>
#include <optional>

class QLabel;
class QPdfDocument;
class QPdfView;
class QPushButton;
class QScrollArea;
class QStackedLayout;

// A PDF view of the given bytes: fitted to the width, pages continuous from top to bottom.
// Bytes that are no PDF leave it empty.
class PDFDocumentView : public QWidget {
    Q_OBJECT
public:
    explicit PDFDocumentView(const QByteArray& data, QWidget* parent = nullptr);
    ~PDFDocumentView() override;

    QPdfDocument* document() const { return m_document; }
    QPdfView* pdfView() const { return m_view; }

private:
    QByteArray m_data;
    QBuffer m_buffer;
    QPdfDocument* m_document;
    QPdfView* m_view;
};

// One stored document in a window-modal sheet: a PDF, an image, a failure or a progress
// indicator while it downloads through its signed link (no other credentials).
class DocumentPreviewSheet : public QDialog {
    Q_OBJECT
public:
    enum class Content { progress, pdf, image, failure };
    using Downloader = std::function<QCoro::Task<QByteArray>(QUrl)>;

    DocumentPreviewSheet(std::optional<QUrl> url, std::optional<QString> mimeType, Downloader download,
                         QWidget* parent = nullptr);

    Content content() const { return m_content; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    QPushButton* closeButton() const { return m_close; }
    PDFDocumentView* pdfView() const { return m_pdf; }
    QLabel* imageLabel() const { return m_image; }
    QScrollArea* imageScrollArea() const { return m_imageScroll; }
    QWidget* contentWidget() const;

    // Starts the one download; also what the failure view's retry runs.
    void load();

private:
    QCoro::Task<void> fetch(quint64 attempt);
    void showData(const QByteArray& data);
    void showFailure(const QString& message);
    void showContent(Content content, QWidget* widget);

    std::optional<QUrl> m_url;
    std::optional<QString> m_mimeType;
    Downloader m_download;
    std::optional<QString> m_loadError;
    quint64 m_attempt = 0;

    QPushButton* m_close;
    QStackedLayout* m_stack;
    QWidget* m_progress;
    PDFDocumentView* m_pdf = nullptr;
    QScrollArea* m_imageScroll = nullptr;
    QLabel* m_image = nullptr;
    QWidget* m_failure = nullptr;
    Content m_content = Content::progress;
};
