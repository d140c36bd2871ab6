/*
 * Reads and writes invoices through a REST client and a storage client, and takes an invoice from
 * draft through sent to paid. The reads by business come first: methods that change an existing
 * invoice fetch it by id and business, check its state and then write. Sending is the longest
 * path: stored lines become totals and a PDF, the PDF goes to storage, and only then is the row
 * marked sent, so each later step can tell how far an earlier one came. Request keys let a
 * repeated send be recognised as the same one. The coroutines copy the clients or the whole
 * repository before their first wait, so they don't depend on this object outliving them.
 */
#include "TelmoraCore/Invoicing/InvoiceRepository.h"

#include "TelmoraCore/Domain/AttachmentMimeType.h"
#include "TelmoraCore/Domain/RowReader.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QRegularExpression>
#include <cmath>

namespace {

const QString invoicesTable = QStringLiteral("invoices");
const QString linesTable = QStringLiteral("invoice_lines");
const QString customersTable = QStringLiteral("customers");
const QString draftStatus = QStringLiteral("draft");
// PostgREST returns only the columns named here, so a further customer field on the PDF needs its
// column in this list too.
const QString pdfCustomerColumns = QStringLiteral(
    "name, organization_number, vat_number, contact_name, address_line, postal_code, city, country_code");

// The status filter makes the write itself conditional: if the invoice stops being a draft after
// it was read, the update or delete matches no row. Callers must therefore treat an empty result
// as a refusal, not as success.
QList<PostgRESTFilter> draftFilters(const QString& id, const QString& businessID) {
    return {PostgRESTFilter::eq(QStringLiteral("id"), id), PostgRESTFilter::eq(QStringLiteral("business_id"), businessID),
            PostgRESTFilter::eq(QStringLiteral("status"), draftStatus)};
}

// 400 counts as a conflict beside 409. A 400 with another cause also leads uploadPDF to remove and
// upload once more, and an error from that second round reaches the caller.
bool isUploadConflict(const TelmoraError& error) {
    return error.kind() == TelmoraError::Kind::server && (error.status() == 409 || error.status() == 400);
}

} // namespace

// Only the id is read, since these rows serve to show whether a query, update or delete matched
// anything.
LiveInvoiceRepository::IDRow LiveInvoiceRepository::IDRow::fromJson(const QJsonValue& json) {
    return {RowReader(json).required<QString>(QStringLiteral("id"))};
}

// The renderer and the download are passed in as callables, so sending and fetching a PDF are not
// tied to one way of drawing or transferring it.
LiveInvoiceRepository::LiveInvoiceRepository(SupabaseRESTClient rest, SupabaseStorageClient storage,
                                             RenderPDF renderPDF, Download download)
    : m_rest(std::move(rest)), m_storage(std::move(storage)), m_renderPDF(std::move(renderPDF)),
      m_download(std::move(download)) {}

// Accepts the number as a JSON integer, a JSON number or a string of digits, and gives nothing for
// other kinds or for values a qint64 cannot hold.
std::optional<qint64> LiveInvoiceRepository::invoiceNumber(const JSONValue& answer) {
    switch (answer.kind()) {
    case JSONValue::Kind::integer:
        return answer.toInteger();
    case JSONValue::Kind::number: {
        const double value = answer.toNumber();
        // Casting a double outside the qint64 range is undefined, so the range is checked first.
        // The upper bound is 2^63 itself and is excluded; the lower literal is the next double
        // below -2^63, so -2^63 is still accepted. NaN and infinities give nothing.
        if (!std::isfinite(value) || !(value > -9.223372036854778e18 && value < 9.223372036854776e18))
            return std::nullopt;
        // Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<qint64>(std::trunc(value));
    }
    case JSONValue::Kind::string: {
        // The pattern is stricter than toLongLong, which would skip surrounding spaces: "+12"
        // passes, while " 12" and "12.0" do not.
        static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
        const QString text = answer.toString();
        if (!integer.match(text).hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        // Digits alone do not prove that the value fits: "9223372036854775808" matches the pattern
        // but overflows, so it gives nothing.
        return ok ? std::optional<qint64>(value) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

QCoro::Task<QList<Invoice>> LiveInvoiceRepository::listInvoices(QString businessID) {
    const SupabaseRESTClient rest = m_rest;
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
    // Latest date first; invoices of the same date are ordered by number, highest first.
    std::optional<QString> order = QStringLiteral("invoice_date.desc,invoice_number.desc");
    const auto result = co_await rest.select<Invoice>(invoicesTable, invoiceColumns, std::move(filters), order);
    co_return QList<Invoice>(result.rows);
}

// An invoice of another business gives the same error as one that does not exist, because both
// filters must match. Callers can rely on the returned invoice belonging to the business.
QCoro::Task<Invoice> LiveInvoiceRepository::fetchInvoice(QString id, QString businessID) const {
    const SupabaseRESTClient rest = m_rest;
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("id"), id),
                                   PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
    const auto result =
        co_await rest.select<Invoice>(invoicesTable, invoiceColumns, std::move(filters), std::nullopt, 1);
    if (result.rows.isEmpty())
        throw InvoiceError(QStringLiteral("Fakturan hittades inte"));
    co_return Invoice(result.rows.constFirst());
}

// The query filters on the invoice alone, so callers fetch the invoice by business first. The rows
// come in line number order, which is the order the PDF shows them in. An invoice without lines
// gives an empty list, not an error.
QCoro::Task<QList<InvoiceLine>> LiveInvoiceRepository::fetchLines(QString invoiceID) const {
    const SupabaseRESTClient rest = m_rest;
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("invoice_id"), invoiceID)};
    std::optional<QString> order = QStringLiteral("line_no.asc");
    const auto result = co_await rest.select<InvoiceLine>(linesTable, QStringLiteral("*"), std::move(filters), order);
    co_return QList<InvoiceLine>(result.rows);
}

// A draft without a customer is allowed and needs no query. Otherwise the customer must be found
// under the same business, or the error stops the caller before it writes.
QCoro::Task<void> LiveInvoiceRepository::checkCustomer(std::optional<QString> customerID, QString businessID) const {
    if (!customerID)
        co_return;
    const SupabaseRESTClient rest = m_rest;
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("id"), *customerID),
                                   PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
    const auto result =
        co_await rest.select<IDRow>(customersTable, QStringLiteral("id"), std::move(filters), std::nullopt, 1);
    if (result.rows.isEmpty())
        throw InvoiceError(QStringLiteral("Kunden tillhör inte detta företag"));
}

QCoro::Task<InvoiceDetail> LiveInvoiceRepository::invoiceDetail(QString id, QString businessID) {
    const LiveInvoiceRepository self = *this;
    Invoice invoice = co_await self.fetchInvoice(id, businessID);
    QList<InvoiceLine> lines = co_await self.fetchLines(id);
    InvoiceDetail detail{std::move(invoice), std::move(lines)};
    co_return detail;
}

// Builds the parameters that creating and saving a draft share. Each caller adds its own:
// createDraft the request key, updateDraft the invoice id.
JSONValue::Object LiveInvoiceRepository::draftParams(const PreparedInvoiceDraft& draft, const QString& businessID) {
    JSONValue::Array lines;
    for (JSONValue::Object row : draft.lineRows(QString())) {
        // The server numbers the lines and ties them to the invoice itself.
        row.remove(QStringLiteral("invoice_id"));
        lines.append(JSONValue::object(std::move(row)));
    }
    return {{QStringLiteral("_business_id"), JSONValue::string(businessID)},
            {QStringLiteral("_invoice"), JSONValue::object(draft.headerPayload())},
            {QStringLiteral("_lines"), JSONValue::array(std::move(lines))}};
}

QCoro::Task<Invoice> LiveInvoiceRepository::createDraft(Business business, QString userID,
                                                        PreparedInvoiceDraft draft, QUuid requestKey) {
    Q_UNUSED(userID) // the server records the signed-in user as the creator
    const LiveInvoiceRepository self = *this;
    // Waited for before the draft is sent, so a customer of another business stops the call with
    // nothing stored.
    co_await self.checkCustomer(draft.customerID, business.id);
    // Numbered, stored with all its lines, or not at all: one server function.
    if (requestKey.isNull())
        throw TelmoraError::rejectedPayload(QStringLiteral("invoice draft request key required"));
    JSONValue::Object params = draftParams(draft, business.id);
    params.insert(QStringLiteral("_client_request_id"),
                  JSONValue::string(requestKey.toString(QUuid::WithoutBraces)));
    Invoice created = co_await self.m_rest.rpc<Invoice>(QStringLiteral("create_invoice_draft"), std::move(params));
    co_return created;
}

QCoro::Task<void> LiveInvoiceRepository::updateDraft(QString id, Business business, PreparedInvoiceDraft draft) {
    const LiveInvoiceRepository self = *this;
    const Invoice stored = co_await self.fetchInvoice(id, business.id);
    // Turned down here with a text for the user, before the customer lookup and the write.
    if (stored.status != InvoiceStatus::draft)
        throw InvoiceError(QStringLiteral("Endast utkast kan redigeras"));
    co_await self.checkCustomer(draft.customerID, business.id);
    // The header and every line in one transaction: saved whole or not at all.
    JSONValue::Object params = draftParams(draft, business.id);
    params.insert(QStringLiteral("_invoice_id"), JSONValue::string(id));
    co_await self.m_rest.rpc<EmptyResponse>(QStringLiteral("save_invoice_draft"), std::move(params));
}

QCoro::Task<void> LiveInvoiceRepository::deleteDraft(QString id, QString businessID, QString userID) {
    const LiveInvoiceRepository self = *this;
    const Invoice stored = co_await self.fetchInvoice(id, businessID);
    if (stored.status != InvoiceStatus::draft)
        throw InvoiceError(QStringLiteral("Endast utkast kan tas bort"));
    // The status read above may be out of date by now, so the delete carries the draft filter as
    // well, and an empty answer gives the same error as the check.
    QList<PostgRESTFilter> filters = draftFilters(id, businessID);
    const QList<IDRow> deleted = co_await self.m_rest.delete_<IDRow>(invoicesTable, std::move(filters));
    if (deleted.isEmpty())
        throw InvoiceError(QStringLiteral("Endast utkast kan tas bort"));
    // The storage path is built from the user id, so without one there is no file to look for. The
    // draft itself is already deleted at this point.
    if (userID.isEmpty())
        co_return;
    // A send whose connection went between storing the PDF and marking the invoice sent left
    // the file at the draft's path. Gone with the draft, unless an invoice points at it; what
    // the removal meets cannot undo the deletion.
    const QString path = InvoiceMath::pdfStoragePath(userID, stored.invoiceNumber);
    try {
        // Searched by path alone: the path is built from the user id and the invoice number, not
        // from the business, so an invoice of another business that names the same path must also
        // keep the file.
        QList<PostgRESTFilter> pointing{PostgRESTFilter::eq(QStringLiteral("pdf_storage_path"), path)};
        const auto named = co_await self.m_rest.select<IDRow>(invoicesTable, QStringLiteral("id"),
                                                              std::move(pointing), std::nullopt, 1);
        if (!named.rows.isEmpty())
            co_return;
        QStringList paths{path};
        co_await self.m_storage.remove(std::move(paths), SupabaseStorageClient::documentsBucket);
    } catch (...) {
    }
}

// Same ownership rule as checkCustomer, but it returns the details for the PDF. No customer id
// gives no customer, while an id that matches nothing is an error, so a PDF is not made with its
// customer silently left out.
QCoro::Task<std::optional<InvoicePdfCustomer>> LiveInvoiceRepository::pdfCustomer(std::optional<QString> customerID,
                                                                                   QString businessID) const {
    if (!customerID)
        co_return std::nullopt;
    const SupabaseRESTClient rest = m_rest;
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("id"), *customerID),
                                   PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
    const auto result =
        co_await rest.select<InvoicePdfCustomer>(customersTable, pdfCustomerColumns, std::move(filters), std::nullopt, 1);
    if (result.rows.isEmpty())
        throw InvoiceError(QStringLiteral("Kunden tillhör inte detta företag"));
    co_return std::optional<InvoicePdfCustomer>(result.rows.constFirst());
}

// Replaces whatever lies at the path when the first upload conflicts, so the caller must already
// know that the invoice is a draft. The second upload is not retried; its error goes to the
// caller.
QCoro::Task<void> LiveInvoiceRepository::uploadPDF(QByteArray pdf, QString path) const {
    const SupabaseStorageClient storage = m_storage;
    const QString bucket = SupabaseStorageClient::documentsBucket;
    bool conflict = false;
    try {
        co_await storage.upload(bucket, path, AttachmentMimeType::pdf, pdf);
    } catch (const TelmoraError& error) {
        if (!isUploadConflict(error))
            throw;
        // Only noted here, because C++ does not allow co_await inside a catch handler; the removal
        // and the new upload follow after it.
        conflict = true;
    }
    if (!conflict)
        co_return;
    // An object left at the path by an earlier attempt that was never marked sent.
    QStringList paths{path};
    co_await storage.remove(std::move(paths), bucket);
    co_await storage.upload(bucket, path, AttachmentMimeType::pdf, pdf);
}

// Returns the PDF that was sent. Called again with the same key after a success, it returns the
// stored file instead of failing because the invoice is no longer a draft. The order is validate,
// render, upload, mark sent: an error before the upload leaves nothing behind, and a row is not
// marked sent before its file is stored.
QCoro::Task<QByteArray> LiveInvoiceRepository::sendInvoice(QString id, Business business, QString userID,
                                                           QString requestKey) {
    LiveInvoiceRepository self = *this;
    const Invoice invoice = co_await self.fetchInvoice(id, business.id);
    // An empty key never matches, so a send without one cannot claim an earlier send as its own.
    const auto sentByThis = [&requestKey](const Invoice& stored) {
        return stored.status != InvoiceStatus::draft && !requestKey.isEmpty()
               && stored.sendRequestID == std::optional<QString>(requestKey);
    };
    if (sentByThis(invoice) && invoice.pdfStoragePath) {
        // An earlier attempt of this send went through: its stored PDF is the one sent.
        QByteArray stored = co_await self.pdfData(invoice, userID);
        co_return stored;
    }
    if (invoice.status != InvoiceStatus::draft)
        throw InvoiceError(QStringLiteral("Endast utkast kan skickas"));
    const QList<InvoiceLine> lines = co_await self.fetchLines(id);

    QList<InvoiceLineInput> inputs;
    QList<BuiltInvoiceLine> built;
    for (const InvoiceLine& line : lines) {
        inputs.append({line.description, line.quantity, line.unitPrice, line.vatRate, line.supplyType});
        // The PDF lines carry the amounts stored with each line, whereas the validation input
        // holds only what the user enters.
        built.append({line.description, line.quantity, line.unitPrice, line.vatRate, line.supplyType, line.netAmount,
                      line.vatAmount, line.total});
    }
    InvoiceMath::validateForSending(invoice.invoiceDate, inputs);
    // Summed from the stored lines, and used both in the PDF and in the update below, so the
    // document and the invoice row show the same amounts.
    const InvoiceTotals totals = InvoiceMath::totals(lines);
    const std::optional<InvoicePdfCustomer> customer = co_await self.pdfCustomer(invoice.customerID, business.id);

    InvoicePdfInput input;
    input.company = InvoicePdfCompany::fromBusiness(business);
    input.customer = customer;
    input.invoiceNumber = invoice.invoiceNumber;
    input.invoiceDate = invoice.invoiceDate;
    input.dueDate = invoice.dueDate;
    // Set to sent although the row is still a draft, because the document is drawn before the row
    // changes.
    input.status = InvoiceDisplayStatus::sent;
    input.totals = totals;
    input.notes = invoice.notes;
    input.lines = built;
    const QByteArray pdf = self.m_renderPDF(input);

    const QString path = InvoiceMath::pdfStoragePath(userID, invoice.invoiceNumber);
    co_await self.uploadPDF(pdf, path);

    JSONValue::Object values{
        {QStringLiteral("status"), JSONValue::string(QStringLiteral("sent"))},
        {QStringLiteral("subtotal"), JSONValue::number(totals.subtotal)},
        {QStringLiteral("vat_total"), JSONValue::number(totals.vatTotal)},
        {QStringLiteral("total"), JSONValue::number(totals.total)},
        {QStringLiteral("pdf_storage_path"), JSONValue::string(path)},
    };
    if (!requestKey.isEmpty())
        values.insert(QStringLiteral("send_request_id"), JSONValue::string(requestKey));
    // Of two sends that both read the invoice as a draft, only the first to update finds it still
    // a draft; the other gets an empty answer and goes on to the checks below.
    QList<PostgRESTFilter> filters = draftFilters(id, business.id);
    // The error is kept rather than handled in the catch block, since finding out what happened
    // needs further co_await calls.
    std::exception_ptr failure;
    bool changed = false;
    try {
        const QList<IDRow> updated =
            co_await self.m_rest.update<IDRow>(invoicesTable, std::move(values), std::move(filters));
        changed = !updated.isEmpty();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && changed)
        co_return QByteArray(pdf);

    // The answer may have been lost after the invoice was marked sent: read it again before
    // taking the file back, and never take back a file that the invoice points at.
    std::optional<Invoice> reread;
    try {
        reread = co_await self.fetchInvoice(id, business.id);
    } catch (...) {
    }
    // With neither an answer nor a fresh reading, the outcome is unknown. The file stays, because
    // the invoice may already point at it.
    if (!reread)
        throw InvoiceError(uncertainSendText());
    // The file is left in place throughout this branch. Example: the update stores key "k1" and
    // the connection drops; the reread shows sent with "k1", so the PDF is returned as a success.
    // If the reread shows "k2", another send won, and this one ends with the error below.
    if (reread->pdfStoragePath == path) {
        // Sent while the answer was lost, or by this send's request sent again. With a key, the
        // key tells this send from another device's that used the same path meanwhile.
        const bool lostAnswer = failure && reread->status != InvoiceStatus::draft && requestKey.isEmpty();
        if (lostAnswer || sentByThis(*reread))
            co_return QByteArray(pdf);
        if (failure && reread->status == InvoiceStatus::draft)
            std::rethrow_exception(failure);
        throw InvoiceError(QStringLiteral("Endast utkast kan skickas"));
    }
    // The invoice does not point at this path, so the file just uploaded belongs to no sent
    // invoice and is removed. A failed removal is ignored so that the caller gets the reason the
    // send failed.
    try {
        QStringList paths{path};
        co_await self.m_storage.remove(std::move(paths), SupabaseStorageClient::documentsBucket);
    } catch (...) {
    }
    // The update's own error says more than the general text, which is left for an update that
    // went through but matched no draft.
    if (failure)
        std::rethrow_exception(failure);
    throw InvoiceError(QStringLiteral("Endast utkast kan skickas"));
}

// Kept in one function so that other code can refer to exactly the text that sendInvoice throws
// when the outcome is unknown.
const QString& LiveInvoiceRepository::uncertainSendText() {
    static const QString text = QStringLiteral(
        "Det gick inte att avgöra om fakturan skickades. Uppdatera listan för att se fakturans status.");
    return text;
}

QCoro::Task<QByteArray> LiveInvoiceRepository::pdfData(Invoice invoice, QString userID) {
    if (!invoice.pdfStoragePath)
        throw InvoiceError(QStringLiteral("Ingen PDF finns för den här fakturan"));
    // The path must start with the user id and a slash. The slash matters: without it, user "u1"
    // would also match "u12/file". An empty user id is refused, as the prefix would then be a bare
    // slash.
    if (userID.isEmpty() || !invoice.pdfStoragePath->startsWith(userID + QLatin1Char('/')))
        throw TelmoraError::accessDenied();
    const SupabaseStorageClient storage = m_storage;
    const Download download = m_download;
    // The signed link is made anew for each call and works only for a limited time, so it is used
    // at once and not kept.
    const QUrl url =
        co_await storage.signedURL(SupabaseStorageClient::documentsBucket, *invoice.pdfStoragePath, signedURLLifetime);
    QByteArray data = co_await download(url);
    co_return data;
}

// Registers a payment through one server function. The accounting method is checked first, so a
// business with another method, or with none set, gets that message whatever the invoice's status.
QCoro::Task<void> LiveInvoiceRepository::markPaid(QString id, Business business, QString requestKey) {
    const LiveInvoiceRepository self = *this;
    const Invoice invoice = co_await self.fetchInvoice(id, business.id);
    if (business.accountingMethod != std::optional<QString>(QStringLiteral("kontantmetoden")))
        throw InvoiceError(QStringLiteral("Faktureringsmetoden stöds inte ännu. Byt till kontantmetoden i "
                                          "Inställningar för att markera fakturor som betalda."));
    // A voucher or a transaction counts as paid even where the status still says sent.
    const bool paid = invoice.status == InvoiceStatus::paid || invoice.voucherID || invoice.transactionID;
    // Paid already: only the server knows whether by this payment, under its key.
    if (!(paid && !requestKey.isEmpty())) {
        if (invoice.status != InvoiceStatus::sent)
            throw InvoiceError(QStringLiteral("Endast skickade fakturor kan markeras som betalda"));
        if (paid)
            throw InvoiceError(QStringLiteral("Fakturan är redan betald"));
    }
    JSONValue::Object params{{QStringLiteral("_invoice_id"), JSONValue::string(id)}};
    // Left out rather than sent empty, so the server function sees a key only when the caller gave
    // one.
    if (!requestKey.isEmpty())
        params.insert(QStringLiteral("_client_request_id"), JSONValue::string(requestKey));
    co_await self.m_rest.rpc<EmptyResponse>(QStringLiteral("pay_invoice"), std::move(params));
}
