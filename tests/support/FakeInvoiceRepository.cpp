/*
 * Keeps a small invoice store in memory whose state moves with the calls: a create adds to
 * invoices, a delete removes, sending and paying change the status, and later lists and details
 * show the result. Each operation logs itself, may wait in enter(), and throws a queued error
 * before it touches the store, so a failed call changes nothing. Store reads and writes come after
 * the wait, which means that held calls take effect in the order they are released, not the order
 * they began.
 */
#include "FakeInvoiceRepository.h"

#include "TelmoraCore/Invoicing/InvoiceMath.h"

// (Calls are built as locals: GCC 12 destroys a braced temporary inside co_await twice.)
FakeInvoiceRepository::HoldAwaiter FakeInvoiceRepository::enter(Call call) {
    m_calls.append(std::move(call));
    if (!holdCalls)
        return {};
    // Owned by both m_holds and the waiting call's awaiter: the awaiter is gone once the call has
    // moved on, but heldCount() and release() still read the entry.
    auto hold = std::make_shared<Hold>();
    m_holds.append(hold);
    return {hold};
}

// make_exception_ptr copies by static type, so passing the base reference on would slice the error
// down to std::exception. The casts find the real type first, and code under test can catch
// InvoiceError or TelmoraError as such. Any other error arrives as a std::runtime_error that keeps
// only its what() text.
void FakeInvoiceRepository::failNext(const QString& operation, const std::exception& error) {
    if (const auto* invoiceError = dynamic_cast<const InvoiceError*>(&error))
        failNext(operation, std::make_exception_ptr(*invoiceError));
    else if (const auto* telmoraError = dynamic_cast<const TelmoraError*>(&error))
        failNext(operation, std::make_exception_ptr(*telmoraError));
    else
        failNext(operation, std::make_exception_ptr(std::runtime_error(error.what())));
}

void FakeInvoiceRepository::throwIfFailing(const QString& operation) {
    // An operation that never had an error gets an empty queue here, which means nothing to throw.
    auto& queue = m_failures[operation];
    if (!queue.isEmpty())
        std::rethrow_exception(queue.takeFirst());
}

int FakeInvoiceRepository::heldCount() const {
    int count = 0;
    for (const auto& hold : m_holds)
        count += hold->released ? 0 : 1;
    return count;
}

void FakeInvoiceRepository::release(int index) {
    for (const auto& hold : m_holds) {
        if (hold->released)
            continue;
        if (index-- > 0)
            continue;
        hold->released = true;
        if (hold->handle)
            hold->handle.resume();
        return;
    }
    // Ends the program, so a test that expects a call to be waiting when none is stops here.
    qFatal("FakeInvoiceRepository: no held call to release");
}

void FakeInvoiceRepository::releaseAll() {
    while (heldCount() > 0)
        release();
}

QList<FakeInvoiceRepository::Call> FakeInvoiceRepository::calls(const QString& operation) const {
    QList<Call> matching;
    for (const Call& call : m_calls)
        if (call.operation == operation)
            matching.append(call);
    return matching;
}

QStringList FakeInvoiceRepository::operations() const {
    QStringList names;
    for (const Call& call : m_calls)
        names.append(call.operation);
    return names;
}

QCoro::Task<QList<Invoice>> FakeInvoiceRepository::listInvoices(QString businessID) {
    Call call{"list", {}, businessID, {}, std::nullopt, {}};
    co_await enter(std::move(call));
    throwIfFailing("list");
    // Copied after the wait, so a held list also shows drafts created while it was waiting.
    co_return QList<Invoice>(invoices);
}

QCoro::Task<InvoiceDetail> FakeInvoiceRepository::invoiceDetail(QString id, QString businessID) {
    Call call{"detail", id, businessID, {}, std::nullopt, {}};
    co_await enter(std::move(call));
    throwIfFailing("detail");
    for (const Invoice& invoice : invoices) {
        if (invoice.id == id) {
            // An id without an entry in lines gives a detail with no lines, not an error.
            InvoiceDetail detail{invoice, lines.value(id)};
            co_return detail;
        }
    }
    // Reached for an unknown id, and also for an invoice deleted while this call was held.
    throw InvoiceError(QStringLiteral("Fakturan hittades inte"));
}

QCoro::Task<Invoice> FakeInvoiceRepository::createDraft(Business business, QString userID,
                                                        PreparedInvoiceDraft draft, QUuid requestKey) {
    Call call{"create", requestKey.toString(QUuid::WithoutBraces), business.id, userID, draft, {}};
    co_await enter(std::move(call));
    throwIfFailing("create");
    // The size is read before the prepend: with two invoices listed, the new one gets number 3 and
    // goes first. Its id is createdID, the same for each create until the test changes it, and the
    // draft's content is found only in the log.
    Invoice created = makeInvoice(createdID, invoices.size() + 1);
    invoices.prepend(created);
    co_return created;
}

QCoro::Task<void> FakeInvoiceRepository::updateDraft(QString id, Business business, PreparedInvoiceDraft draft) {
    Call call{"update", id, business.id, {}, draft, {}};
    co_await enter(std::move(call));
    throwIfFailing("update");
}

QCoro::Task<void> FakeInvoiceRepository::deleteDraft(QString id, QString businessID, QString userID) {
    Call call{"delete", id, businessID, userID, std::nullopt, {}};
    co_await enter(std::move(call));
    throwIfFailing("delete");
    // An id that is not listed removes nothing and the call still succeeds. Entries in lines stay.
    invoices.removeIf([&](const Invoice& invoice) { return invoice.id == id; });
}

QCoro::Task<QByteArray> FakeInvoiceRepository::sendInvoice(QString id, Business business, QString userID,
                                                           QString requestKey) {
    Call call{"send", id, business.id, userID, std::nullopt, requestKey};
    co_await enter(std::move(call));
    throwIfFailing("send");
    // Nothing here waits, so no other call can change the list during the loop. The PDF is
    // answered whether or not the id is listed.
    for (Invoice& invoice : invoices) {
        if (invoice.id == id) {
            invoice.status = InvoiceStatus::sent;
            invoice.pdfStoragePath = InvoiceMath::pdfStoragePath(userID, invoice.invoiceNumber);
        }
    }
    co_return QByteArray(pdf);
}

QCoro::Task<QByteArray> FakeInvoiceRepository::pdfData(Invoice invoice, QString userID) {
    Call call{"pdf", invoice.id, invoice.businessID, userID, std::nullopt, {}};
    co_await enter(std::move(call));
    throwIfFailing("pdf");
    co_return QByteArray(pdf);
}

QCoro::Task<void> FakeInvoiceRepository::markPaid(QString id, Business business, QString requestKey) {
    Call call{"pay", id, business.id, {}, std::nullopt, requestKey};
    co_await enter(std::move(call));
    throwIfFailing("pay");
    // The earlier status is not looked at: a draft turns paid as readily as a sent invoice.
    for (Invoice& invoice : invoices)
        if (invoice.id == id)
            invoice.status = InvoiceStatus::paid;
}

Invoice makeInvoice(const QString& id, qint64 number, InvoiceStatus status) {
    Invoice invoice;
    invoice.id = id;
    invoice.businessID = QStringLiteral("b-1");
    invoice.invoiceNumber = number;
    invoice.status = status;
    invoice.invoiceDate = QStringLiteral("2026-12-01");
    invoice.dueDate = QStringLiteral("2026-12-31");
    return invoice;
}
