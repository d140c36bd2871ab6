#pragma once
// An invoice repository for view-model and screen tests: records every call, answers from
// what the test set up, and can hold calls until the test releases them.
#include "TelmoraCore/Invoicing/InvoiceRepository.h"

#include <QHash>
#include <QList>
#include <coroutine>
#include <exception>
#include <memory>

class FakeInvoiceRepository final : public InvoiceProviding {
public:
    struct Call {
        QString operation; // "list", "detail", "create", "update", "delete", "send", "pdf", "pay"
        QString id;        // invoice id where there is one; create: its request key
        QString businessID;
        QString userID;
        std::optional<PreparedInvoiceDraft> draft;
        QString requestKey; // send, pay
    };

    QCoro::Task<QList<Invoice>> listInvoices(QString businessID) override;
    QCoro::Task<InvoiceDetail> invoiceDetail(QString id, QString businessID) override;
    QCoro::Task<Invoice> createDraft(Business business, QString userID, PreparedInvoiceDraft draft,
                                     QUuid requestKey) override;
    QCoro::Task<void> updateDraft(QString id, Business business, PreparedInvoiceDraft draft) override;
    QCoro::Task<void> deleteDraft(QString id, QString businessID, QString userID) override;
    QCoro::Task<QByteArray> sendInvoice(QString id, Business business, QString userID, QString requestKey) override;
    QCoro::Task<QByteArray> pdfData(Invoice invoice, QString userID) override;
    QCoro::Task<void> markPaid(QString id, Business business, QString requestKey) override;

    // What the list answers; the detail of an id is the listed invoice with these lines.
    QList<Invoice> invoices;
    QHash<QString, QList<InvoiceLine>> lines;
    // The invoice a create answers (its id).
    QString createdID = QStringLiteral("new-1");
    QByteArray pdf = QByteArrayLiteral("%PDF-1.4 fake");

    void failNext(const QString& operation, std::exception_ptr error) { m_failures[operation].append(error); }
    void failNext(const QString& operation, const std::exception& error);

    bool holdCalls = false;
    int heldCount() const;
    void release(int index = 0);
    void releaseAll();

    const QList<Call>& calls() const { return m_calls; }
    QList<Call> calls(const QString& operation) const;
    QStringList operations() const;

private:
    struct Hold {
        std::coroutine_handle<> handle;
        bool released = false;
    };
    struct HoldAwaiter {
        std::shared_ptr<Hold> hold;
        bool await_ready() const noexcept { return !hold || hold->released; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { hold->handle = handle; }
        void await_resume() const noexcept {}
    };
    HoldAwaiter enter(Call call);
    void throwIfFailing(const QString& operation);

    QList<Call> m_calls;
    QHash<QString, QList<std::exception_ptr>> m_failures;
    QList<std::shared_ptr<Hold>> m_holds;
};

// An invoice of business "b-1" with the given id, number and status, dated 2026-12-01.
Invoice makeInvoice(const QString& id, qint64 number, InvoiceStatus status = InvoiceStatus::draft);
