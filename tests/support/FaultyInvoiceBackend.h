#pragma once
// A stand-in for the backend's invoice endpoints that keeps what it stores (invoices, their
// lines, the documents bucket) and fails the requests it is told to: refused before anything
// is applied, or applied with the answer lost on the way back. Enough of the REST and storage
// interface for LiveInvoiceRepository; every write is applied as one step, as the server
// does one request.

#include "TelmoraCore/Backend/HTTPClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

class FaultyInvoiceBackend final : public HTTPClient {
public:
    enum class Fault {
        refused,    // the request fails before anything is applied (a 503)
        answerLost, // the request is applied, then the transport fails
    };

    struct Stored {
        QMap<QString, QJsonObject> invoices;      // by id, as the table row
        QMap<QString, QJsonArray> lines;          // by invoice id, in line order
        QSet<QString> objects;                    // names in the documents bucket
        qint64 lastNumber = 0;
        bool operator==(const Stored&) const = default;
    };

    QCoro::Task<HTTPResponse> send(HTTPRequest request) override;

    // The n-th request from now on (1 is the next one) fails as given.
    void failAt(int n, Fault fault) { m_faults.insert(m_requests.size() + n, fault); }

    Stored stored;
    // "METHOD path" of every request received, failed ones included.
    const QStringList& requests() const { return m_requests; }

private:
    HTTPResponse apply(const HTTPRequest& request);

    QStringList m_requests;
    QMap<int, Fault> m_faults; // by request number, counted from 1
};
