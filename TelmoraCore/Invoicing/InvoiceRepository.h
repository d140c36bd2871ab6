#pragma once

#include "TelmoraCore/Backend/JSONValue.h"
#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Backend/SupabaseStorageClient.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Invoicing/Invoice.h"
#include "TelmoraCore/Invoicing/InvoiceDraftForm.h"
#include "TelmoraCore/Invoicing/InvoicePDF.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <optional>

// Everything invoicing does with the backend. Refusals are InvoiceError with a finished
// Swedish text; transport, sign-in and decoding failures are TelmoraError.
class InvoiceProviding {
public:
    virtual ~InvoiceProviding() = default;
    // Newest invoice date first, then the highest number.
    virtual QCoro::Task<QList<Invoice>> listInvoices(QString businessID) = 0;
    virtual QCoro::Task<InvoiceDetail> invoiceDetail(QString id, QString businessID) = 0;
    // `requestKey` is chosen once per new draft and kept for every retry of its save: a save
    // that reaches the server twice stores one draft, with the lines of the last attempt.
    virtual QCoro::Task<Invoice> createDraft(Business business, QString userID, PreparedInvoiceDraft draft,
                                             QUuid requestKey) = 0;
    virtual QCoro::Task<void> updateDraft(QString id, Business business, PreparedInvoiceDraft draft) = 0;
    // The draft, then a PDF a send that never marked it sent left at its path in `userID`'s
    // folder (none when the id is empty), unless an invoice points at that file.
    virtual QCoro::Task<void> deleteDraft(QString id, QString businessID, QString userID) = 0;
    // The PDF that was stored. `requestKey` (may be empty) names the owner's send: an invoice
    // already sent under it is this send done, answered with its stored PDF.
    virtual QCoro::Task<QByteArray> sendInvoice(QString id, Business business, QString userID,
                                                QString requestKey) = 0;
    virtual QCoro::Task<QByteArray> pdfData(Invoice invoice, QString userID) = 0;
    // An invoice already paid under `requestKey` (may be empty) is this payment done.
    virtual QCoro::Task<void> markPaid(QString id, Business business, QString requestKey) = 0;
};

// Invoices over the backend: rows of "invoices" and "invoice_lines", the server functions
// create_invoice_draft, save_invoice_draft and pay_invoice, and the PDFs in the documents bucket. Holds nothing
// between calls; every status guard is repeated as a filter of the write itself.
class LiveInvoiceRepository final : public InvoiceProviding {
public:
    using RenderPDF = std::function<QByteArray(const InvoicePdfInput&)>;
    using Download = std::function<QCoro::Task<QByteArray>(QUrl)>;

    // Rows read back only for their id or their count.
    struct IDRow {
        QString id;
        static IDRow fromJson(const QJsonValue& json);
        bool operator==(const IDRow&) const = default;
    };

    static inline const QString invoiceColumns = QStringLiteral("*, customers(name, organization_number, email)");
    static constexpr int signedURLLifetime = 60; // seconds

    LiveInvoiceRepository(SupabaseRESTClient rest, SupabaseStorageClient storage, RenderPDF renderPDF,
                          Download download);

    QCoro::Task<QList<Invoice>> listInvoices(QString businessID) override;
    QCoro::Task<InvoiceDetail> invoiceDetail(QString id, QString businessID) override;
    QCoro::Task<Invoice> createDraft(Business business, QString userID, PreparedInvoiceDraft draft,
                                     QUuid requestKey) override;
    QCoro::Task<void> updateDraft(QString id, Business business, PreparedInvoiceDraft draft) override;
    QCoro::Task<void> deleteDraft(QString id, QString businessID, QString userID) override;
    QCoro::Task<QByteArray> sendInvoice(QString id, Business business, QString userID, QString requestKey) override;
    QCoro::Task<QByteArray> pdfData(Invoice invoice, QString userID) override;
    QCoro::Task<void> markPaid(QString id, Business business, QString requestKey) override;

    // One invoice of the business; "Fakturan hittades inte" when there is none.
    QCoro::Task<Invoice> fetchInvoice(QString id, QString businessID) const;
    // line_no ascending.
    QCoro::Task<QList<InvoiceLine>> fetchLines(QString invoiceID) const;
    // No customer passes without a request; another business's customer is refused.
    QCoro::Task<void> checkCustomer(std::optional<QString> customerID, QString businessID) const;

    // The answer of next_invoice_number: an integer, a whole-number-truncated finite number
    // or a plain decimal integer text; anything else is none.
    static std::optional<qint64> invoiceNumber(const JSONValue& answer);

    const SupabaseRESTClient& rest() const { return m_rest; }
    const SupabaseStorageClient& storage() const { return m_storage; }

    // The arguments of create_invoice_draft (save_invoice_draft adds the invoice's id).
    static JSONValue::Object draftParams(const PreparedInvoiceDraft& draft, const QString& businessID);
    // A send whose outcome could not be read back: the invoice may or may not be sent.
    static const QString& uncertainSendText();

private:
    QCoro::Task<std::optional<InvoicePdfCustomer>> pdfCustomer(std::optional<QString> customerID,
                                                                QString businessID) const;
    QCoro::Task<void> uploadPDF(QByteArray pdf, QString path) const;

    SupabaseRESTClient m_rest;
    SupabaseStorageClient m_storage;
    RenderPDF m_renderPDF;
    Download m_download;
};
