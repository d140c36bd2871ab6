/*
 * Plays the invoice server in memory: a request is counted, checked against the planned faults,
 * and then routed by path and method to code that changes `stored` and builds the JSON answer.
 * Whether a fault strikes before or after that routing decides if the change remains. Invoices can
 * be written through the plain table endpoints, one request per step, or through the draft
 * functions, which set header, number, lines and totals in a single request. A test can thus
 * compare what is left behind when a request in either sequence fails.
 */
#include "FaultyInvoiceBackend.h"

#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace {

const QString bucketPath = QStringLiteral("/storage/v1/object/bookkeeping-documents");

HTTPResponse json(int status, const QJsonValue& value) {
    // QJsonDocument takes only an array or an object at the top level, so a plain value is wrapped
    // in an array and the brackets are cut off again: 7 becomes "[7]", then "7".
    const QByteArray body = value.isArray()    ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                            : value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                                               : QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    return HTTPResponse{status, {}, body};
}

HTTPResponse refusal(const QString& message) {
    return json(400, QJsonObject{{"code", "P0001"}, {"message", message}, {"hint", "telmora.refusal"}});
}

QString text(const QJsonValue& value) {
    // Filter values arrive as text while rows may hold numbers, so both are compared as text: a
    // stored 3 matches "eq.3". A missing field reads as empty text.
    return value.isString() ? value.toString() : value.toVariant().toString();
}

// The eq filters of the query (select, order and limit aside).
QMap<QString, QString> filters(const QUrl& url) {
    QMap<QString, QString> result;
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        // Other operators are skipped and do not narrow the result. "eq.inv-1" loses its first
        // three characters and leaves "inv-1".
        if (value.startsWith(QStringLiteral("eq.")))
            result.insert(name, value.mid(3));
    }
    return result;
}

bool matches(const QJsonObject& row, const QMap<QString, QString>& conditions) {
    // All conditions must hold. With none, each row matches, so a PATCH or DELETE without an eq
    // filter reaches the whole table.
    for (auto it = conditions.cbegin(); it != conditions.cend(); ++it) {
        if (text(row.value(it.key())) != it.value())
            return false;
    }
    return true;
}

QJsonObject body(const HTTPRequest& request) {
    // A missing body, or one that is not a JSON object, reads as an empty object.
    return QJsonDocument::fromJson(request.body.value_or(QByteArray())).object();
}

// Lines as stored from the rows a draft function is given: numbered in order.
QJsonArray numberedLines(const QString& invoiceID, const QJsonArray& rows) {
    QJsonArray lines;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QJsonObject line = rows.at(i).toObject();
        // Overwrites an id, invoice id or number that the row brought along. Two rows for "inv-1"
        // become "inv-1-l1" and "inv-1-l2", numbered 1 and 2.
        line.insert("id", QString("%1-l%2").arg(invoiceID).arg(i + 1));
        line.insert("invoice_id", invoiceID);
        line.insert("line_no", i + 1);
        lines.append(line);
    }
    return lines;
}

void sumInto(QJsonObject& invoice, const QJsonArray& lines) {
    // A missing amount counts as 0. Lines of 100 + 25 and 40 + 10 give subtotal 140, VAT 35 and
    // total 175.
    double net = 0, vat = 0;
    for (const QJsonValue& line : lines) {
        net += line.toObject().value("net_amount").toDouble();
        vat += line.toObject().value("vat_amount").toDouble();
    }
    invoice.insert("subtotal", net);
    invoice.insert("vat_total", vat);
    invoice.insert("total", net + vat);
}

} // namespace

QCoro::Task<HTTPResponse> FaultyInvoiceBackend::send(HTTPRequest request) {
    // Must come before the fault lookup, as the list's size is then this request's own number.
    // After `failAt(1, ...)` on a new backend the fault sits at 1, and the first request makes the
    // size 1. The count only grows, so a fault strikes once.
    m_requests.append(request.method + QLatin1Char(' ') + request.url.path());
    const auto fault = m_faults.constFind(m_requests.size());
    if (fault != m_faults.cend() && *fault == Fault::refused)
        co_return HTTPResponse{503, {}, QByteArrayLiteral(R"({"message": "Service unavailable"})")};
    // Applied before the second fault check: when the answer is lost, the caller sees a network
    // error although the change is stored.
    HTTPResponse response = apply(request);
    if (fault != m_faults.cend())
        throw TelmoraError::network();
    co_return response;
}

HTTPResponse FaultyInvoiceBackend::apply(const HTTPRequest& request) {
    const QString path = request.url.path();
    const QString method = request.method;
    const QMap<QString, QString> where = filters(request.url);

    if (path == "/rest/v1/customers")
        return json(200, QJsonArray{QJsonObject{{"id", where.value("id")}, {"name", "Kund AB"}}});

    if (path == "/rest/v1/invoices") {
        QJsonArray touched;
        if (method == "POST") {
            // Stored as sent apart from the id; unlike the draft function, this route adds no
            // number, status or totals.
            QJsonObject row = body(request);
            row.insert("id", QString("inv-%1").arg(stored.invoices.size() + 1));
            stored.invoices.insert(row.value("id").toString(), row);
            return json(201, QJsonArray{row});
        }
        // Reading, PATCH and DELETE share this loop. The answer holds each matching row after a
        // patch, or as it was before its removal.
        for (auto it = stored.invoices.begin(); it != stored.invoices.end();) {
            if (!matches(*it, where)) {
                ++it;
                continue;
            }
            if (method == "PATCH") {
                const QJsonObject changes = body(request);
                for (auto change = changes.begin(); change != changes.end(); ++change)
                    it->insert(change.key(), change.value());
            }
            touched.append(*it);
            if (method == "DELETE") {
                // The lines go with their invoice. This has to precede the erase, which
                // invalidates `it` and its key.
                stored.lines.remove(it.key());
                it = stored.invoices.erase(it);
            } else {
                ++it;
            }
        }
        // No match is still a 200, with an empty array; a caller can tell only from that that
        // nothing was changed.
        return json(200, touched);
    }

    if (path == "/rest/v1/invoice_lines") {
        if (method == "POST") {
            QJsonObject row = body(request);
            // Numbered within the invoice, so the first line of each invoice is "line-1". The
            // invoice's totals are not recalculated here.
            row.insert("id", QString("line-%1").arg(stored.lines.value(row.value("invoice_id").toString()).size() + 1));
            QJsonArray& lines = stored.lines[row.value("invoice_id").toString()];
            lines.append(row);
            return json(201, QJsonArray{row});
        }
        // A copy taken before the removal, so that DELETE can answer with the lines it removed.
        const QJsonArray lines = stored.lines.value(where.value("invoice_id"));
        if (method == "DELETE")
            stored.lines.remove(where.value("invoice_id"));
        return json(200, lines);
    }

    if (path == "/rest/v1/rpc/next_invoice_number")
        return json(200, ++stored.lastNumber);

    if (path == "/rest/v1/rpc/create_invoice_draft") {
        const QJsonObject args = body(request);
        QJsonObject row = args.value("_invoice").toObject();
        // Nothing here recognises a repeated request. If the answer to the first create is lost,
        // sending it again adds "inv-2" with number 2 beside "inv-1".
        const QString id = QString("inv-%1").arg(stored.invoices.size() + 1);
        row.insert("id", id);
        row.insert("business_id", args.value("_business_id"));
        row.insert("invoice_number", ++stored.lastNumber);
        row.insert("status", "draft");
        const QJsonArray lines = numberedLines(id, args.value("_lines").toArray());
        // The totals must be in the row before it is inserted, because the map stores a copy.
        sumInto(row, lines);
        stored.invoices.insert(id, row);
        stored.lines.insert(id, lines);
        return json(200, row);
    }

    if (path == "/rest/v1/rpc/save_invoice_draft") {
        const QJsonObject args = body(request);
        const QString id = args.value("_invoice_id").toString();
        if (!stored.invoices.contains(id))
            return json(400, QJsonObject{{"code", "P0002"}, {"message", "Fakturan hittades inte"}});
        QJsonObject& row = stored.invoices[id];
        // Checked before the first change, so a refused save leaves header, lines and totals
        // untouched.
        if (row.value("status").toString() != "draft")
            return refusal("Endast utkast kan redigeras");
        const QJsonObject header = args.value("_invoice").toObject();
        // Only these four header fields can be changed; id, number and status in the request are
        // ignored. A key missing from the request is removed from the row, since QJsonObject drops
        // a key that is given an undefined value.
        for (const char* key : {"customer_id", "invoice_date", "due_date", "notes"})
            row.insert(key, header.value(key));
        const QJsonArray lines = numberedLines(id, args.value("_lines").toArray());
        sumInto(row, lines);
        // Replaces the whole set of lines, so sending the same save twice ends in the same state.
        stored.lines.insert(id, lines);
        return json(200, row);
    }

    if (path.startsWith(bucketPath + "/") && method == "POST") {
        const QString name = path.mid(bucketPath.size() + 1);
        // A taken name is refused unless the request asks to overwrite. The HTTP status is 400
        // while the body carries "409", so the duplicate shows in the body. Only the name is kept,
        // not the file's bytes.
        if (stored.objects.contains(name) && request.headers.value("x-upsert") != "true")
            return json(400, QJsonObject{{"statusCode", "409"}, {"error", "Duplicate"},
                                         {"message", "The resource already exists"}});
        stored.objects.insert(name);
        return json(200, QJsonObject{{"Key", "bookkeeping-documents/" + name}});
    }
    if (path == bucketPath && method == "DELETE") {
        QJsonArray removed;
        for (const QJsonValue& name : body(request).value("prefixes").toArray()) {
            // Names that are not in the bucket are passed over without an error, so a repeated
            // delete answers 200 with an empty array.
            if (stored.objects.remove(name.toString()))
                removed.append(QJsonObject{{"name", name}});
        }
        return json(200, removed);
    }

    // Names the method and path, so a test that reaches an unsupported endpoint shows which one.
    return json(404, QJsonObject{{"code", "PGRST202"}, {"message", "not found: " + method + " " + path}});
}
