// telmora-test: backend
// What the database keeps of an issued invoice: a sent or paid invoice and its lines are
// changed or deleted by no one, its status moves only draft to sent (with its stored PDF
// and the sums of its lines) and sent to paid (through the payment); the stored files of
// sent invoices and booked receipts stay; drafts are saved and created whole through one
// server function; an owner has one business.
#include "support/BackendSql.h"
#include "support/VoucherFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using BackendSql::execAs;
using BackendSql::literal;
using VoucherFixtures::failureOf;

namespace {

const QString documents = QStringLiteral("bookkeeping-documents");

// Two lines, 25 % and 12 %: 1 000 + 250 and 200 + 24.
const QString twoLines = QStringLiteral(
    R"([{"description": "Konsult", "quantity": 10, "unit_price": 100, "vat_rate": 0.25, "supply_type": "services",
         "net_amount": 1000, "vat_amount": 250, "total": 1250},
        {"description": "Bok", "quantity": 2, "unit_price": 100, "vat_rate": 0.12, "supply_type": "goods",
         "net_amount": 200, "vat_amount": 24, "total": 224}])");

} // namespace

// Builds one sent, one paid and one draft invoice for owner a, then tries to break the rules
// around them through SQL, through the gateway and from several threads at once. Statements name
// the stored rows by placeholders such as {SENT}, which fill replaces just before they run. Most
// refusal tests take a fingerprint of the invoice first and compare it afterwards, so they check
// the stored rows as well as the message. Slots that change or send an invoice make their own,
// because the shared three must keep their status for the whole run.
class tst_IssuedInvoices : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    // a owns the shared invoices, while b mostly plays the other user who must not reach them.
    BackendSql::Owner a, b;
    // For requests through the gateway. Calls by SQL name the user directly and do not need them.
    QString tokenA, tokenB;
    QMap<QString, QString> ids; // {SENT}, {PAID}, {DRAFT}, their lines {SENTLINE}, ..., {B}, {V}, {T}

    // The keys include both braces, so {SENT} cannot match inside {SENTLINE} and the order of
    // replacement does not matter. Markers that are not in ids, such as {I} or {FILE}, pass
    // through unchanged and must be filled by the slot itself.
    QString fill(QString text) const {
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            text.replace(it.key(), it.value());
        return text;
    }
    // Runs with the caller's rights after filling the placeholders. Gives the first column of the
    // first row, or an empty string when no row comes back.
    QString one(const BackendSql::Owner& caller, const QString& sql) const {
        return execAs(*backend, caller.userID, fill(sql)).value(0).value(0);
    }
    // Goes through the server function, which stores header and lines in one call. The result is
    // an empty string if the answer holds no id.
    QString createDraft(const BackendSql::Owner& owner, const QString& lines = twoLines) const {
        const QString answer = one(owner, QString("select public.create_invoice_draft(%1, %2::jsonb, %3::jsonb)")
                                              .arg(literal(owner.businessID),
                                                   literal(R"({"invoice_date": "2026-12-01", "due_date": "2026-12-31",
                                                               "notes": "Tack"})"),
                                                   literal(lines)));
        return QJsonDocument::fromJson(answer.toUtf8()).object().value("id").toString();
    }
    // A draft of the same two lines written row by row, as any client may.
    QString draftByRows(const BackendSql::Owner& owner) const {
        // Brings no invoice number, so the server assigns one, and no sums either. Whoever sends
        // this draft has to set 1200, 274 and 1474 in the same update.
        const QString id = one(owner, QString("insert into invoices (business_id, invoice_date, due_date, created_by) "
                                              "values (%1, '2026-12-01', '2026-12-31', %2) returning id")
                                          .arg(literal(owner.businessID), literal(owner.userID)));
        // The single argument replaces both occurrences of %1, so both lines go to the same
        // invoice.
        one(owner, QString("insert into invoice_lines (invoice_id, line_no, description, quantity, unit_price, "
                           "vat_rate, supply_type, net_amount, vat_amount, total) values "
                           "(%1, 1, 'Konsult', 10, 100, 0.25, 'services', 1000, 250, 1250), "
                           "(%1, 2, 'Bok', 2, 100, 0.12, 'goods', 200, 24, 224)")
                       .arg(literal(id)));
        return id;
    }
    // Stores a file at the path through the gateway, as the owner.
    TestBackend::Reply upload(const QString& path, const QByteArray& bytes, bool upsert = false) const {
        // Without upsert the path has to be new; with it the stored file is replaced, which is how
        // a slot tries to overwrite a document.
        return backend->request("POST", "/storage/v1/object/" + documents + "/" + path,
                                backend->apiHeaders(tokenA) +
                                    TestBackend::Headers{{"Content-Type", "application/pdf"},
                                                         {"x-upsert", upsert ? "true" : "false"}},
                                bytes);
    }
    // The storage service takes the paths to delete as a list in the request body, here a list of
    // one.
    TestBackend::Reply remove(const QString& path) const {
        return backend->request(
            "DELETE", "/storage/v1/object/" + documents, backend->apiHeaders(tokenA),
            QJsonDocument(QJsonObject{{"prefixes", QJsonArray{path}}}).toJson(QJsonDocument::Compact));
    }
    // Takes two steps: a signed link is requested as the owner and then fetched without any
    // headers. When no link is given, as for a file that is gone, the result is empty bytes, and
    // callers read that as removed.
    QByteArray download(const QString& path) const {
        const auto signedReply = backend->request("POST", "/storage/v1/object/sign/" + documents + "/" + path,
                                                  backend->apiHeaders(tokenA),
                                                  QJsonDocument(QJsonObject{{"expiresIn", 60}}).toJson());
        const QString url = signedReply.json().object().value("signedURL").toString();
        return url.isEmpty() ? QByteArray() : backend->request("GET", "/storage/v1" + url).body;
    }
    // The answer is JSON text; initTestCase takes the voucher and transaction ids from it.
    QString pay(const BackendSql::Owner& owner, const QString& id) const {
        return one(owner, QString("select public.pay_invoice(%1)").arg(literal(id)));
    }
    QString firstLine(const QString& invoiceID) const {
        return backend->exec("select id from invoice_lines where invoice_id = $1 order by line_no limit 1", {invoiceID})
            .value(0).value(0);
    }
    // The invoice row and its lines as stored.
    QString fingerprint(const QString& id) const {
        // row_to_json takes in every column, so any change to the header or a line changes the
        // text. The lines are ordered to make two readings comparable. Without coalesce an invoice
        // with no lines would give null, since json_agg over no rows is null and would swallow the
        // header too.
        return backend
            ->exec("select row_to_json(i)::text || coalesce((select json_agg(l order by l.line_no)::text "
                   "from invoice_lines l where l.invoice_id = i.id), '') from invoices i where i.id = $1",
                   {id})
            .value(0).value(0);
    }

    // create_invoice_draft with a request key, as the owner; the answer's id, number, status and
    // total, read as the database's own text (the total exact, without trailing zeros).
    QStringList keyedDraft(const BackendSql::Owner& caller, const QString& businessID, const QString& key,
                           const QString& lines) const {
        // Callers index the result: 0 is the id, 1 the number, 2 the status and 3 the total.
        // trim_scale turns 1474.00 into 1474.
        return execAs(*backend, caller.userID,
                      fill(QString("select r->>'id', r->>'invoice_number', r->>'status', "
                                   "trim_scale((r->>'total')::numeric)::text "
                                   "from (select public.create_invoice_draft(%1, %2::jsonb, %3::jsonb, %4)::jsonb "
                                   "as r) answer")
                               .arg(literal(businessID), literal(R"({"invoice_date": "2026-12-01"})"),
                                    literal(lines), literal(key))))
            .value(0);
    }

private slots:
    void initTestCase() {
        backend.emplace();
        a = BackendSql::createOwner(*backend, "issued-a");
        b = BackendSql::createOwner(*backend, "issued-b");
        tokenA = BackendSql::accessToken(*backend, a);
        tokenB = BackendSql::accessToken(*backend, b);
        // Only a's invoices are paid in these slots, so b's business keeps the method it was
        // created with.
        backend->exec("update businesses set accounting_method = 'kontantmetoden' where id = $1", {a.businessID});
        ids["{B}"] = a.businessID;
        ids["{OTHERUSER}"] = b.userID;
        ids["{SENT}"] = draftByRows(a);
        // The row is sent as soon as its lines are in, since afterwards they can no longer be
        // added.
        BackendSql::markSent(*backend, a, ids["{SENT}"]);
        ids["{PAID}"] = draftByRows(a);
        BackendSql::markSent(*backend, a, ids["{PAID}"]);
        // The payment's own answer provides a real voucher and transaction, which later rows try
        // to attach to another invoice.
        const QJsonObject paid = QJsonDocument::fromJson(pay(a, ids["{PAID}"]).toUtf8()).object();
        ids["{V}"] = paid.value("voucher_id").toString();
        ids["{T}"] = paid.value("transaction_id").toString();
        ids["{DRAFT}"] = draftByRows(a);
        // Builds keys such as {SENTLINE} from the first line of each of the three invoices.
        for (const QString& key : {QString("SENT"), QString("PAID"), QString("DRAFT")})
            ids["{" + key + "LINE}"] = firstLine(ids["{" + key + "}"]);
        // An empty value would turn later statements into ones that match no row or fail for an
        // unrelated reason. Stopping here keeps that from passing as a refusal, and a failure in
        // initTestCase skips the remaining slots.
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
        QCOMPARE(backend->exec("select status from invoices where id = $1", {ids["{PAID}"]}).value(0).value(0),
                 QString("paid"));
    }

    // A request key comes again (a lost answer sent again, or the owner's retry): the draft it
    // stored is the answer, saved with the new lines while it is a draft and left as it is once
    // sent; no second number is used. Keys are the business's own: the same key elsewhere is
    // another draft, and another owner's business stays closed whatever the key.
    void aRepeatedRequestKeyAnswersItsDraft() {
        // New owners, so that the expected numbers start at 1 however many invoices the others
        // have.
        const BackendSql::Owner owner = BackendSql::createOwner(*backend, "issued-keyed");
        const BackendSql::Owner other = BackendSql::createOwner(*backend, "issued-keyed-other");
        const QString key = QStringLiteral("3f2a1b0c-9d8e-4f7a-8b6c-5d4e3f2a1b0c");
        const QString oneLine = QStringLiteral(
            R"([{"description": "Konsult", "quantity": 1, "unit_price": 100, "vat_rate": 0.25,
                 "supply_type": "services", "net_amount": 100, "vat_amount": 25, "total": 125}])");
        const QStringList first = keyedDraft(owner, owner.businessID, key, twoLines);
        // The totals are 1250 + 224 = 1474, and the first number of a new business is 1.
        QCOMPARE(first.mid(1), (QStringList{"1", "draft", "1474"}));
        const QStringList again = keyedDraft(owner, owner.businessID, key, oneLine);
        // Same id and same number, but the total is now 125, so the repeated call saved the new
        // line over the two old ones.
        QCOMPARE(again, (QStringList{first.at(0), "1", "draft", "125"}));
        QCOMPARE(one(owner, QString("select count(*) from invoices where business_id = %1")
                                .arg(literal(owner.businessID))),
                 QStringLiteral("1"));

        BackendSql::markSent(*backend, owner, first.at(0));
        // Sends the two lines worth 1474 again, yet the total stays 125: once the invoice is sent,
        // the key still finds it but changes nothing.
        QCOMPARE(keyedDraft(owner, owner.businessID, key, twoLines),
                 (QStringList{first.at(0), "1", "sent", "125"}));
        // Another key makes another draft. It gets number 2, which shows that the two repeated
        // calls used no number.
        QCOMPARE(keyedDraft(owner, owner.businessID, QStringLiteral("0b0b0b0b-1c1c-4d2d-8e3e-4f4f4f4f4f4f"),
                            oneLine)
                     .value(1),
                 QStringLiteral("2"));

        const QStringList elsewhere = keyedDraft(other, other.businessID, key, oneLine);
        // The same key under another business gives a different invoice, numbered from that
        // business's own 1.
        QVERIFY(elsewhere.at(0) != first.at(0));
        QCOMPARE(elsewhere.at(1), QStringLiteral("1"));
        QVERIFY(
            failureOf([&] { keyedDraft(other, owner.businessID, key, oneLine); }).contains("not authorized"));
    }
    // Combines two invoices, two callers and twelve changes into 48 rows, and adds three rows
    // about the payment fields.
    void issuedInvoicesStayAsIssued_data() {
        QTest::addColumn<QString>("invoice");
        QTest::addColumn<bool>("asOwner");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("message"); // the owner's refusal; %1 is "skickad" or "betald"

        // {I} and {L} stand for the invoice under test and its first line and are filled by the
        // test. {DRAFT} and {OTHERUSER} are filled by fill.
        const QList<std::pair<const char*, const char*>> changes{
            {"update invoices set total = 12.50 where id = '{I}'", "Fakturan är %1 och kan inte ändras"},
            {"update invoices set notes = 'Ändrad', due_date = '2027-01-31' where id = '{I}'",
             "Fakturan är %1 och kan inte ändras"},
            {"update invoices set invoice_number = 9999 where id = '{I}'", "Fakturan är %1 och kan inte ändras"},
            {"update invoices set customer_id = null, pdf_storage_path = null where id = '{I}'",
             "Fakturan är %1 och kan inte ändras"},
            {"update invoices set status = 'draft' where id = '{I}'", "Fakturan är %1 och kan inte ändras"},
            {"delete from invoices where id = '{I}'", "Fakturan är %1 och kan inte tas bort"},
            {"update invoice_lines set net_amount = 10, vat_amount = 2.5, total = 12.50 where id = '{L}'",
             "Fakturan är %1 och kan inte ändras"},
            {"update invoice_lines set invoice_id = '{DRAFT}' where id = '{L}'", "Fakturan är %1 och kan inte ändras"},
            {"delete from invoice_lines where id = '{L}'", "Fakturan är %1 och kan inte ändras"},
            {"insert into invoice_lines (invoice_id, line_no, description, net_amount, total) "
             "values ('{I}', 9, 'Extra', 100, 100)",
             "Fakturan är %1 och kan inte ändras"},
            {"update invoices set created_by = '{OTHERUSER}' where id = '{I}'", "Fakturan är %1 och kan inte ändras"},
            {"update invoices set created_by = null where id = '{I}'", "Fakturan är %1 och kan inte ändras"},
        };
        for (const char* invoice : {"SENT", "PAID"}) {
            // The same refusal is worded after the status, so the word goes into %1 of the
            // message.
            const QString word = QString(invoice) == "SENT" ? "skickad" : "betald";
            for (const bool asOwner : {true, false}) {
                for (const auto& [statement, message] : changes) {
                    QTest::addRow("%s %s: %s", invoice, asOwner ? "owner" : "other user", statement)
                        << QString(invoice) << asOwner << QString(statement) << QString(message).arg(word);
                }
            }
        }
        // Sent to paid is a permitted step, but only as part of pay_invoice, so the owner's plain
        // update must be refused.
        QTest::newRow("sent marked paid by hand")
            << "SENT" << true << "update invoices set status = 'paid', paid_at = now() where id = '{I}'"
            << "Fakturan markeras som betald när betalningen bokförs";
        // Both ids exist, so the foreign keys are satisfied. They belong to the paid invoice, and
        // that mismatch has to be noticed.
        QTest::newRow("sent marked paid with another invoice's voucher")
            << "SENT" << true
            << "update invoices set status = 'paid', paid_at = now(), voucher_id = '{V}', transaction_id = '{T}' "
               "where id = '{I}'"
            << "Fakturan markeras som betald när betalningen bokförs";
        // Clearing the payment fields along with the status must not reopen a paid invoice.
        QTest::newRow("paid back to sent without its payment")
            << "PAID" << true
            << "update invoices set status = 'sent', paid_at = null, voucher_id = null, transaction_id = null "
               "where id = '{I}'"
            << "Fakturan är betald och kan inte ändras";
    }
    void issuedInvoicesStayAsIssued() {
        QFETCH(QString, invoice);
        QFETCH(bool, asOwner);
        QFETCH(QString, statement);
        QFETCH(QString, message);
        const QString id = ids["{" + invoice + "}"];
        // Has to happen before one is called, because fill does not know these two markers.
        statement.replace("{I}", id).replace("{L}", ids["{" + invoice + "LINE}"]);
        const QString before = fingerprint(id);
        // The change runs inside a CTE that returns one row for each row changed, and the outer
        // query counts them. This separates a change that was silently kept from any row, count
        // "0", from one that went through.
        const QString counted = QString("with c as (%1 returning 1) select count(*) from c").arg(statement);
        const QString outcome = failureOf([&] {
            const QString count = one(asOwner ? a : b, counted);
            // A change that went through is turned into a failure such as "1 rows changed", which
            // matches none of the accepted outcomes.
            if (count != "0")
                throw std::runtime_error(qPrintable(count + " rows changed"));
        });
        // The owner must be told the exact reason. For another user three outcomes are accepted:
        // the row is not visible and nothing changes, which gives "(done)", or the same refusal,
        // or row-level security stops the write.
        if (asOwner)
            QCOMPARE(outcome, message);
        else
            QVERIFY2(outcome == "(done)" || outcome == message || outcome.contains("row-level security"),
                     qPrintable(outcome));
        // Whatever the message was, the stored invoice and its lines must be the same as before.
        QCOMPARE(fingerprint(id), before);
    }

    // Every row breaks one rule on the way out of draft. The markers {D}, {FILE}, {OTHERFILE} and
    // {A} are filled by the test, {B} by fill.
    void draftStatusMovesOnlyToSentWithItsDocument_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("message");
        // The correct sums of the draft's two lines: 1000 + 200, 250 + 24, and both together. Rows
        // that use them are refused for their other reason, not for the sums.
        const QString sums = "subtotal = 1200, vat_total = 274, total = 1474";
        QTest::newRow("draft to paid") << "update invoices set status = 'paid', paid_at = now() where id = '{D}'"
                                       << "Endast skickade fakturor kan markeras som betalda";
        QTest::newRow("sent without a PDF")
            << "update invoices set status = 'sent', " + sums + " where id = '{D}'"
            << "Fakturan kan inte skickas utan en lagrad PDF";
        // The path lies in the owner's own folder and looks right, but no such file is stored, so
        // naming a path is not enough.
        QTest::newRow("sent naming a file that is not stored")
            << "update invoices set status = 'sent', pdf_storage_path = '{A}/invoices/none.pdf', " + sums +
                   " where id = '{D}'"
            << "Fakturan kan inte skickas utan en lagrad PDF";
        // This file does exist, but it belongs to b, so a stored file counts only if it is the
        // owner's.
        QTest::newRow("sent naming another user's file")
            << "update invoices set status = 'sent', pdf_storage_path = '{OTHERFILE}', " + sums + " where id = '{D}'"
            << "Fakturan kan inte skickas utan en lagrad PDF";
        // The sums agree with each other, 10 + 2.5 = 12.50, but not with the lines.
        QTest::newRow("sent with totals other than its lines")
            << "update invoices set status = 'sent', pdf_storage_path = '{FILE}', subtotal = 10, vat_total = 2.5, "
               "total = 12.50 where id = '{D}'"
            << "Fakturan kan inte skickas: summorna stämmer inte med raderna";
        // Net and VAT match the lines here, but 1200 + 274 is 1474 and not 1500.
        QTest::newRow("sent with a total that is not net plus VAT")
            << "update invoices set status = 'sent', pdf_storage_path = '{FILE}', subtotal = 1200, vat_total = 274, "
               "total = 1500 where id = '{D}'"
            << "Fakturan kan inte skickas: summorna stämmer inte med raderna";
        QTest::newRow("sent with a line whose total is not its net plus VAT")
            << "update invoice_lines set total = total + case line_no when 1 then 1 else -1 end "
               "where invoice_id = '{D}'; update invoices set status = 'sent', pdf_storage_path = '{FILE}', " +
                   sums + " where id = '{D}'"
            << "Fakturan kan inte skickas: summorna stämmer inte med raderna";
        // The file and the sums are right, so the payment date alone is what stops the send.
        QTest::newRow("sent carrying a payment")
            << "update invoices set status = 'sent', pdf_storage_path = '{FILE}', " + sums +
                   ", paid_at = now() where id = '{D}'"
            << "Fakturan kan inte skickas med en betalning";
        QTest::newRow("created as sent")
            << "insert into invoices (business_id, invoice_number, status, invoice_date) "
               "values ('{B}', 900, 'sent', '2026-12-01')"
            << "Fakturan måste skapas som utkast";
        QTest::newRow("created as paid")
            << "insert into invoices (business_id, invoice_number, status, invoice_date) "
               "values ('{B}', 901, 'paid', '2026-12-01')"
            << "Fakturan måste skapas som utkast";
    }
    void draftStatusMovesOnlyToSentWithItsDocument() {
        QFETCH(QString, statement);
        QFETCH(QString, message);
        const QString draft = ids["{DRAFT}"];
        const QString file = a.userID + "/invoices/draft-file.pdf";
        const QString otherFile = b.userID + "/invoices/other.pdf";
        // Writes the file rows straight into the table, so that both files count as stored without
        // an upload. The slot runs once for each data row, so from the second run on they already
        // exist and the conflict is ignored.
        backend->exec("insert into storage.objects (bucket_id, name, owner) values ($1, $2, $3), ($1, $4, $5) "
                      "on conflict do nothing",
                      {documents, file, a.userID, otherFile, b.userID});
        statement.replace("{D}", draft).replace("{FILE}", file).replace("{OTHERFILE}", otherFile).replace("{A}", a.userID);
        const QString before = fingerprint(draft);
        QCOMPARE(failureOf([&] { one(a, statement); }), message);
        // Also covers the row with two statements: the line totals changed by the first must be
        // back to what they were.
        QCOMPARE(fingerprint(draft), before);
    }

    // The counterpart to the refusals: the same kinds of change must go through on a draft. Uses
    // its own draft, since it ends by deleting it.
    void theOwnersDraftsChangeFreely() {
        const QString id = draftByRows(a);
        const QString line = firstLine(id);
        // The count of "1" shows that a row was really changed; an update that matched nothing
        // would pass without an error.
        QCOMPARE(one(a, QString("with c as (update invoices set notes = 'Ny', due_date = '2027-01-15', "
                                "customer_id = null where id = '%1' returning 1) select count(*) from c")
                            .arg(id)),
                 QString("1"));
        QCOMPARE(one(a, QString("with c as (update invoice_lines set description = 'Ändrad', quantity = 3 "
                                "where id = '%1' returning 1) select count(*) from c")
                            .arg(line)),
                 QString("1"));
        // Gives no amounts, so a draft may hold an unfinished line.
        one(a, QString("insert into invoice_lines (invoice_id, line_no, description) values ('%1', 3, 'Ny rad')").arg(id));
        QCOMPARE(one(a, QString("with c as (delete from invoice_lines where id = '%1' returning 1) "
                                "select count(*) from c")
                            .arg(line)),
                 QString("1"));
        QCOMPARE(one(a, QString("with c as (delete from invoices where id = '%1' returning 1) select count(*) from c")
                            .arg(id)),
                 QString("1"));
        // Two lines were left when the invoice was deleted, the second original one and the new
        // one, and both must go with it.
        QCOMPARE(backend->exec("select count(*) from invoice_lines where invoice_id = $1", {id}).value(0).value(0),
                 QString("0"));
    }

    // Five kinds of reference, each tried with deletion and with overwriting. The last two kinds
    // are allowed and have an empty message.
    void issuedDocumentsStayStored_data() {
        QTest::addColumn<QString>("reference"); // what points at the file
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<QString>("message"); // empty: allowed
        for (const bool overwrite : {false, true}) {
            const QString verb = overwrite ? "ersättas" : "tas bort";
            const char* action = overwrite ? "overwritten" : "deleted";
            QTest::addRow("sent invoice's PDF %s", action)
                << "sent" << overwrite << "Filen hör till en skickad faktura och kan inte " + verb;
            QTest::addRow("paid invoice's PDF %s", action)
                << "paid" << overwrite << "Filen hör till en skickad faktura och kan inte " + verb;
            QTest::addRow("booked receipt's file %s", action)
                << "booked" << overwrite << "Filen hör till ett bokfört kvitto och kan inte " + verb;
            QTest::addRow("receipt draft's file %s", action) << "receipt draft" << overwrite << QString();
            QTest::addRow("unreferenced file %s", action) << "none" << overwrite << QString();
        }
    }
    void issuedDocumentsStayStored() {
        QFETCH(QString, reference);
        QFETCH(bool, overwrite);
        QFETCH(QString, message);
        // A new name for every row, because files that may not be deleted stay behind in the
        // bucket.
        const QString path = a.userID + "/documents/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".pdf";
        const QByteArray original = "%PDF-1.4 original";
        QCOMPARE(upload(path, original).status, 200);
        if (reference == "sent" || reference == "paid") {
            const QString id = draftByRows(a);
            // Sends the invoice with its own update instead of markSent, because the invoice has
            // to point at the file just uploaded.
            one(a, QString("update invoices i set status = 'sent', pdf_storage_path = %1, subtotal = 1200, "
                           "vat_total = 274, total = 1474 where i.id = %2 returning i.id")
                       .arg(literal(path), literal(id)));
            if (reference == "paid")
                pay(a, id);
        } else if (reference != "none") {
            // The receipt refers to the file by its path alone; its status decides whether the
            // file is protected.
            backend->exec("insert into kvitton (business_id, file_name, storage_path, status) values ($1, 'k.pdf', $2, $3)",
                          {a.businessID, path, reference == "booked" ? "booked" : "draft"});
        }

        const TestBackend::Reply reply = overwrite ? upload(path, "%PDF-1.4 replaced", true) : remove(path);
        // An allowed removal leaves nothing to download, and an allowed overwrite leaves the new
        // bytes.
        if (message.isEmpty()) {
            QCOMPARE(reply.status, 200);
            QCOMPARE(download(path), overwrite ? QByteArray("%PDF-1.4 replaced") : QByteArray());
            return;
        }
        // The refusal has to reach the client as a 400 with the database's own sentence and the
        // hint that marks it as one, not as a general storage error.
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.json().object().value("message").toString(), message);
        QCOMPARE(reply.json().object().value("hint").toString(), QString("telmora.refusal"));
        // The old bytes are compared as well, since an overwrite could replace the content and
        // still report a refusal.
        QCOMPARE(download(path), original);
        // Nor through SQL, whoever asks.
        QCOMPARE(failureOf([&] { one(a, QString("delete from storage.objects where name = %1").arg(literal(path))); }),
                 message.replace("ersättas", "tas bort"));
        // Tries again with the backend's own rights. The replace in the comparison above changed
        // message itself, so it already says "tas bort" here for the overwrite rows too. The two
        // checks must keep this order.
        QCOMPARE(failureOf([&] { backend->exec("delete from storage.objects where name = $1", {path}); }), message);
    }

    void aDraftIsSavedWholeOrNotAtAll() {
        const QString id = createDraft(a);
        // The header given to createDraft has no sums, so 1200.00, 274.00 and 1474.00 were added
        // up by the server from the lines.
        QCOMPARE(backend->exec("select subtotal::text, vat_total::text, total::text, created_by::text, "
                               "(select count(*) from invoice_lines where invoice_id = $1)::text "
                               "from invoices where id = $1",
                               {id}).value(0),
                 (QStringList{"1200.00", "274.00", "1474.00", a.userID, "2"}));

        const QString before = fingerprint(id);
        // The second line cannot be stored: nothing of the save stays.
        const QString badSecond = R"([{"description": "Ny", "quantity": 1, "unit_price": 50, "vat_rate": 0.25,
            "supply_type": "goods", "net_amount": 50, "vat_amount": 12.5, "total": 62.5},
            {"description": "Fel", "quantity": 1, "unit_price": 50, "vat_rate": 0.25, "supply_type": "okänd",
            "net_amount": 50, "vat_amount": 12.5, "total": 62.5}])";
        // The four markers are filled in one call, so a percent sign inside the JSON is not taken
        // for another marker.
        const QString save = QString("select public.save_invoice_draft(%1, %2, %3::jsonb, %4::jsonb)");
        const QString header = R"({"invoice_date": "2026-12-02", "due_date": "2027-01-01", "notes": null})";
        // The first line of the save is valid and the second has an unknown supply type. By the
        // time that fails, the header and the old lines may already have been replaced, so the
        // comparison below shows whether it was all rolled back.
        const QString refused = failureOf(
            [&] { one(a, save.arg(literal(id), literal(a.businessID), literal(header), literal(badSecond))); });
        QVERIFY2(refused.contains("check constraint"), qPrintable(refused));
        QCOMPARE(fingerprint(id), before);

        // Another user's save finds nothing; a sent invoice is not a draft.
        QCOMPARE(failureOf([&] { one(b, save.arg(literal(id), literal(a.businessID), literal(header), literal("[]"))); }),
                 QString("Fakturan hittades inte"));
        // The lines given are empty, and still it is the status that is reported.
        QCOMPARE(failureOf([&] {
                     one(a, save.arg(literal(ids["{SENT}"]), literal(a.businessID), literal(header), literal("[]")));
                 }),
                 QString("Endast utkast kan redigeras"));
        QCOMPARE(fingerprint(id), before);

        // A whole save replaces the header and every line, numbered in order, and sums them.
        one(a, save.arg(literal(id), literal(a.businessID), literal(header),
                        literal(R"([{"description": "Ny", "quantity": 1, "unit_price": 50, "vat_rate": 0.25,
                                     "supply_type": "goods", "net_amount": 50, "vat_amount": 12.5, "total": 62.5}])")));
        // The two old lines are gone and the new one is numbered 1. A null note in the header
        // clears "Tack", shown here as "-", and the total is 50 + 12.5.
        QCOMPARE(backend->exec("select invoice_date::text, coalesce(notes, '-'), total::text, "
                               "(select string_agg(line_no || ' ' || description, ',') from invoice_lines "
                               "where invoice_id = $1) from invoices where id = $1",
                               {id}).value(0),
                 (QStringList{"2026-12-02", "-", "62.50", "1 Ny"}));
    }

    // Checks both sides of the limit: 1001 lines are refused and 1000 are stored.
    void aDraftHoldsAtMostAThousandLines() {
        const QJsonObject line{{"description", "Rad"}, {"quantity", 1}, {"unit_price", 10}, {"vat_rate", 0.25},
                               {"supply_type", "goods"}, {"net_amount", 10}, {"vat_amount", 2.5}, {"total", 12.5}};
        for (const int count : {1001, 1000}) {
            QJsonArray lines;
            for (int i = 0; i < count; ++i)
                lines.append(line);
            // Goes through the gateway and not through SQL, because the status code and the hint
            // are part of what is checked.
            const TestBackend::Reply reply = backend->request(
                "POST", "/rest/v1/rpc/create_invoice_draft", backend->apiHeaders(tokenA),
                QJsonDocument(QJsonObject{{"_business_id", a.businessID},
                                          {"_invoice", QJsonObject{{"invoice_date", "2026-12-01"}}},
                                          {"_lines", lines}})
                    .toJson(QJsonDocument::Compact));
            if (count > 1000) {
                QCOMPARE(reply.status, 400);
                QCOMPARE(reply.json().object().value("message").toString(), QString("En faktura kan ha högst 1 000 rader."));
                QCOMPARE(reply.json().object().value("hint").toString(), QString("telmora.refusal"));
                continue;
            }
            QCOMPARE(reply.status, 200);
            const QString id = reply.json().object().value("id").toString();
            // Counts the stored lines, since a status of 200 alone would not show that all of them
            // were kept.
            QCOMPARE(backend->exec("select count(*) from invoice_lines where invoice_id = $1", {id}).value(0).value(0),
                     QString("1000"));
        }
    }

    void aFailedCreationLeavesNothing() {
        const BackendSql::Owner c = BackendSql::createOwner(*backend, "issued-c");
        const QString bad = R"([{"description": "Fel", "quantity": 1, "unit_price": 1, "vat_rate": 2,
            "net_amount": 1, "vat_amount": 2, "total": 3}])";
        QVERIFY(failureOf([&] { createDraft(c, bad); }).contains("check constraint"));
        // This owner has no other invoices, so 0 means the header went away together with the
        // refused line. The draft created next still gets number 1.
        QCOMPARE(backend->exec("select count(*) from invoices where business_id = $1", {c.businessID}).value(0).value(0),
                 QString("0"));
        // The number was not used up either.
        QCOMPARE(backend->exec("select invoice_number::text from invoices where id = $1", {createDraft(c)})
                     .value(0).value(0),
                 QString("1"));
        // The content is valid and only the business belongs to someone else, so the refusal is
        // about ownership.
        QVERIFY(failureOf([&] {
                    one(b, QString("select public.create_invoice_draft(%1, '{\"invoice_date\": \"2026-12-01\"}', "
                                   "'[]')")
                               .arg(literal(a.businessID)));
                }).contains("not authorized"));
    }

    void anIssuedInvoiceKeepsItsCreatorUntilTheUserGoes() {
        // A user made for this slot alone, since it is deleted below and the owners are still
        // needed.
        const QString creator = backend->createUser(TestBackend::uniqueEmail("issued-creator"), "lösenord-1");
        const QString id = draftByRows(a);
        // Set with the backend's own rights, and while the invoice is a draft; after sending, the
        // same change is refused, as the next check shows.
        backend->exec("update invoices set created_by = $1 where id = $2", {creator, id});
        BackendSql::markSent(*backend, a, id);
        QCOMPARE(failureOf([&] { one(a, QString("update invoices set created_by = %1 where id = %2")
                                                .arg(literal(a.userID), literal(id))); }),
                 QString("Fakturan är skickad och kan inte ändras"));
        // The user's removal clears it, through the foreign key.
        backend->exec("delete from auth.users where id = $1", {creator});
        // The invoice outlives its creator: the status is still sent and only the reference is
        // empty. So clearing created_by must be allowed when it follows from the user's removal,
        // although an owner's update to null is refused.
        QCOMPARE(backend->exec("select status, coalesce(created_by::text, '-') from invoices where id = $1", {id})
                     .value(0),
                 (QStringList{"sent", "-"}));
    }

    // The form of the message decides how it is compared: a full sentence ending in a period must
    // match exactly, anything else, such as a constraint's name, need only occur in the error.
    void everyStoredAmountIsAFiniteNumber_data() {
        QTest::addColumn<bool>("asOwner"); // else with the database's own rights
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("message"); // the refusal, or a part of it

        // The markers are quantity, price, net, VAT and total in that order. JSON has no NaN or
        // Infinity as numbers, so the rows pass them as quoted strings.
        const QString draft = R"(select public.create_invoice_draft('{B}', '{"invoice_date": "2026-12-01"}', '[{"description": "Rad",
            "quantity": %1, "unit_price": %2, "vat_rate": 0.25, "net_amount": %3, "vat_amount": %4, "total": %5}]'))";
        QTest::newRow("draft line VAT NaN") << true << draft.arg("1", "100", "100", "\"NaN\"", "125")
                                            << "Radens moms är inte ett giltigt tal.";
        QTest::newRow("draft line net NaN") << true << draft.arg("1", "100", "\"NaN\"", "25", "125")
                                            << "Radens nettobelopp är inte ett giltigt tal.";
        QTest::newRow("draft line total NaN") << true << draft.arg("1", "100", "100", "25", "\"NaN\"")
                                              << "Radens summa är inte ett giltigt tal.";
        QTest::newRow("draft line quantity Infinity") << true << draft.arg("\"Infinity\"", "100", "100", "25", "125")
                                                      << "Antalet är inte ett giltigt tal.";
        QTest::newRow("draft line price -Infinity") << true << draft.arg("1", "\"-Infinity\"", "100", "25", "125")
                                                    << "À-priset är inte ett giltigt tal.";
        // Infinity in the VAT gives the database's own overflow error and not the sentence used
        // for NaN, so the expected text here is a part of that error.
        QTest::newRow("draft line VAT Infinity") << true << draft.arg("1", "100", "100", "\"Infinity\"", "125")
                                                 << "numeric field overflow";
        QTest::newRow("line inserted with NaN price")
            << true << "insert into invoice_lines (invoice_id, line_no, unit_price) values ('{DRAFT}', 7, 'NaN')"
            << "À-priset är inte ett giltigt tal.";
        QTest::newRow("line changed to NaN quantity")
            << true << "update invoice_lines set quantity = 'NaN' where id = '{DRAFTLINE}'"
            << "Antalet är inte ett giltigt tal.";
        QTest::newRow("draft total NaN") << true << "update invoices set total = 'NaN' where id = '{DRAFT}'"
                                         << "Fakturans totalsumma är inte ett giltigt tal.";
        QTest::newRow("draft VAT total NaN") << true << "update invoices set vat_total = 'NaN' where id = '{DRAFT}'"
                                             << "Fakturans momssumma är inte ett giltigt tal.";
        QTest::newRow("receipt gross NaN")
            << true << "insert into kvitton (business_id, file_name, gross_amount) values ('{B}', 'k.pdf', 'NaN')"
            << "Bruttobeloppet är inte ett giltigt tal.";
        // Two statements in one call: the first stores a receipt with VAT 0, and the second finds
        // it by that value and tries to turn it into NaN.
        QTest::newRow("receipt VAT NaN")
            << true
            << "insert into kvitton (business_id, file_name, vat_amount) values ('{B}', 'k.pdf', 0) returning id; "
               "update kvitton set vat_amount = 'NaN' where business_id = '{B}' and vat_amount = 0"
            << "Momsbeloppet är inte ett giltigt tal.";
        // The profile and the accounts are looked up in a's own business, so the references are
        // valid and the amount is what gets refused.
        QTest::newRow("recurring template NaN")
            << true
            << "insert into recurring_transactions (business_id, description, gross_amount, vat_profile_id, "
               "category_account_id, payment_account_id, start_date, next_execution_date) values ('{B}', 'Hyra', "
               "'NaN', (select id from vat_profiles where business_id = '{B}' and code = 'SE_PURCHASE_25'), "
               "(select id from accounts where business_id = '{B}' and account_number = '4010'), "
               "(select id from accounts where business_id = '{B}' and account_number = '1930'), "
               "'2026-01-01', '2026-01-01')"
            << "Bruttobeloppet är inte ett giltigt tal.";
        // What only the server's functions write holds no such value either.
        QTest::newRow("voucher line debit NaN")
            << false
            << "insert into voucher_lines (voucher_id, business_id, line_no, account_id, debit) values ('{V}', '{B}', "
               "99, (select id from accounts where business_id = '{B}' and account_number = '1930'), 'NaN')"
            << "voucher_lines_debit_finite";
        // Takes the sales row of the paid invoice's voucher. These rows run with the backend's own
        // rights, so the table's constraint has to refuse them, and its name is what is expected.
        QTest::newRow("voucher line VAT NaN")
            << false
            << "update voucher_lines set vat_amount = 'NaN' where voucher_id = '{V}' and line_no = 2"
            << "voucher_lines_vat_amount_finite";
        QTest::newRow("event gross NaN")
            << false
            << "insert into bookkeeping_transactions (business_id, transaction_date, direction, gross_amount) "
               "values ('{B}', '2026-01-01', 'money_in', 'NaN')"
            << "bookkeeping_transactions_gross_amount_finite";
        QTest::newRow("event exchange rate Infinity")
            << false
            << "insert into bookkeeping_transactions (business_id, transaction_date, direction, exchange_rate) "
               "values ('{B}', '2026-01-01', 'money_in', 'Infinity')"
            << "bookkeeping_transactions_exchange_rate_finite";
        QTest::newRow("VAT period closed at NaN")
            << false
            << "insert into vat_periods (business_id, period_type, period_year, period_index, period_start, "
               "period_end, net_vat_at_close) values ('{B}', 'monthly', 2020, 0, '2020-01-01', '2020-01-31', 'NaN')"
            << "vat_periods_net_vat_at_close_finite";
    }
    void everyStoredAmountIsAFiniteNumber() {
        QFETCH(bool, asOwner);
        QFETCH(QString, statement);
        QFETCH(QString, message);
        // Several rows aim at the shared draft. Later rows and slots use it again, so it must come
        // out unchanged each time.
        const QString before = fingerprint(ids["{DRAFT}"]);
        const QString outcome = failureOf([&] {
            if (asOwner)
                one(a, statement);
            else
                backend->exec(fill(statement));
        });
        // A message that ends in a period must be the whole outcome. For the others it is enough
        // that the error contains it.
        QVERIFY2(outcome == message || (!message.endsWith('.') && outcome.contains(message)), qPrintable(outcome));
        QCOMPARE(fingerprint(ids["{DRAFT}"]), before);
    }

    // Each line is written as "rate net VAT" and lines are separated by a comma and a space; the
    // test splits on exactly that.
    void eachLineIsSentWithTheVatOfItsNet_data() {
        QTest::addColumn<QString>("lines"); // rate, net, VAT per line; the total is net plus VAT
        QTest::addColumn<QString>("message"); // empty: sent
        QTest::newRow("VAT at its rate") << "0.25 1000 250, 0.12 200 24" << QString();
        // 0.50 times 0.25 is 0.125, which must be stored as 0.13. A later row has 0.12 for the
        // same line and is refused.
        QTest::newRow("half an öre rounds up") << "0.25 0.50 0.13" << QString();
        QTest::newRow("no VAT at no rate") << "0 300 0" << QString();
        // 1000 at 25 % gives 250, so 300 is too much.
        QTest::newRow("VAT above its rate")
            << "0.25 1000 300" << "Fakturan kan inte skickas: momsen på rad 1 stämmer inte med radens nettobelopp gånger momssatsen. "
               "Öppna utkastet med Redigera och spara det igen, så räknas momsen om.";
        QTest::newRow("second line without its VAT")
            << "0.25 1000 250, 0.12 200 0"
            << "Fakturan kan inte skickas: momsen på rad 2 stämmer inte med radens nettobelopp gånger momssatsen. "
               "Öppna utkastet med Redigera och spara det igen, så räknas momsen om.";
        QTest::newRow("half an öre rounded down")
            << "0.25 0.50 0.12" << "Fakturan kan inte skickas: momsen på rad 1 stämmer inte med radens nettobelopp gånger momssatsen. "
               "Öppna utkastet med Redigera och spara det igen, så räknas momsen om.";
        QTest::newRow("VAT on a line of no rate")
            << "0 300 75" << "Fakturan kan inte skickas: momsen på rad 1 stämmer inte med radens nettobelopp gånger momssatsen. "
               "Öppna utkastet med Redigera och spara det igen, så räknas momsen om.";
    }
    void eachLineIsSentWithTheVatOfItsNet() {
        QFETCH(QString, lines);
        QFETCH(QString, message);
        QJsonArray rows;
        for (const QString& line : lines.split(", ")) {
            const QStringList parts = line.split(' ');
            const double net = parts.at(1).toDouble(), vat = parts.at(2).toDouble();
            // The total is built from the given VAT, right or wrong, so the sums agree and the VAT
            // against the rate is the one thing that can stop the send.
            rows.append(QJsonObject{{"description", "Rad"}, {"quantity", 1}, {"unit_price", net},
                                    {"vat_rate", parts.at(0).toDouble()}, {"supply_type", "services"},
                                    {"net_amount", net}, {"vat_amount", vat}, {"total", net + vat}});
        }
        // The draft is stored even with the wrong VAT, because this rule applies first when the
        // invoice is sent.
        const QString id = createDraft(a, QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact)));
        QVERIFY(!id.isEmpty());
        const QString outcome = failureOf([&] { BackendSql::markSent(*backend, a, id); });
        if (!message.isEmpty()) {
            QCOMPARE(outcome, message);
            QCOMPARE(backend->exec("select status from invoices where id = $1", {id}).value(0).value(0),
                     QString("draft"));
            return;
        }
        QCOMPARE(outcome, QString("(done)"));
        // Pays as well, so an invoice that passes the check at sending can also be booked,
        // rounding included.
        QVERIFY(pay(a, id).contains("voucher_id"));
        QCOMPARE(backend->exec("select status from invoices where id = $1", {id}).value(0).value(0), QString("paid"));
    }

    // A send and the removal of its PDF at once: either the invoice is sent and its file
    // stays, or the file is gone and the invoice is still a draft.
    void aSendHoldsItsPdfAgainstItsRemoval() {
        const int invoices = 16; // 32 requests at once
        // So many lines make the sums slow to check, which keeps the send open long enough for the
        // removal to come in the middle of it. They are written directly to the table, past the
        // limit of 1 000 lines.
        const int extraLines = 20000;
        // Who wins depends on timing, so the race is run in four rounds with new invoices and
        // files.
        for (int round = 0; round < 4; ++round) {
            QStringList drafts, paths;
            QList<QByteArray> sends;
            for (int i = 0; i < invoices; ++i) {
                const QString id = draftByRows(a);
                // Stored without the row triggers, which a draft's lines pass anyway: only the send is timed.
                backend->exec(QString("set session_replication_role = replica; insert into invoice_lines (invoice_id, "
                                      "line_no, description, quantity, unit_price, vat_rate, supply_type, net_amount, "
                                      "vat_amount, total) select %1, g, 'Rad', 1, 10, 0.25, 'services', 10, 2.5, 12.5 "
                                      "from generate_series(3, %2) g; set session_replication_role = origin")
                                  .arg(literal(id)).arg(extraLines + 2));
                // The invoice's id makes both the path and the content unique, so the download at
                // the end can tell whose file it is.
                const QString path = a.userID + "/invoices/race-" + id + ".pdf";
                QCOMPARE(upload(path, "%PDF-1.4 " + id.toUtf8()).status, 200);
                drafts << id;
                paths << path;
                // Adds the extra lines to the first two: 1200 + 200000 = 201200 net, 274 + 50000 =
                // 50274 VAT, and 251474 in total. With wrong sums the send would be refused and
                // there would be no race.
                sends << QJsonDocument(QJsonObject{{"status", "sent"}, {"pdf_storage_path", path},
                                                   {"subtotal", 1200 + 10 * extraLines},
                                                   {"vat_total", 274 + 2.5 * extraLines},
                                                   {"total", 1474 + 12.5 * extraLines}})
                             .toJson(QJsonDocument::Compact);
            }
            // Holds the threads back until all of them exist, so that the requests go out close
            // together.
            std::atomic<bool> go = false;
            // Each thread writes the status at its own index, so no lock is needed. 0 means that
            // no answer has come yet and is what the retry loops look for.
            std::vector<int> sent(invoices), removed(invoices);
            std::vector<std::thread> threads;
            for (int i = 0; i < invoices; ++i) {
                // Sender of the pair for invoice i. The index is captured by value, since the loop
                // moves on while the thread waits.
                threads.emplace_back([&, i] {
                    while (!go.load()) std::this_thread::yield();
                    // A connection the gateway never took is tried again.
                    for (int attempt = 0; attempt < 20 && sent[i] == 0; ++attempt)
                        sent[i] = backend->request("PATCH", "/rest/v1/invoices?id=eq." + drafts[i],
                                                   backend->apiHeaders(tokenA), sends[i]).status;
                });
                threads.emplace_back([&, i] {
                    while (!go.load()) std::this_thread::yield();
                    // Repeats up to 20 times while the status is 0. Any real answer, a refusal
                    // included, ends the loop.
                    for (int attempt = 0; attempt < 20 && removed[i] == 0; ++attempt)
                        removed[i] = remove(paths[i]).status;
                });
            }
            go = true;
            for (std::thread& thread : threads)
                thread.join();
            for (int i = 0; i < invoices; ++i) {
                // Read after all threads have finished, with the backend's own rights: the
                // invoice's status and whether its file is still listed.
                const QStringList state =
                    backend->exec("select i.status, (select count(*) from storage.objects o where o.name = $2)::text "
                                  "from invoices i where i.id = $1",
                                  {drafts[i], paths[i]}).value(0);
                const QString what = QString("round %1, invoice %2: send %3, removal %4, %5 with %6 stored files")
                                         .arg(round).arg(i).arg(sent[i]).arg(removed[i]).arg(state.value(0), state.value(1));
                // The forbidden mixtures are a sent invoice without its file and a draft whose
                // file is still there, which would mean that neither request took effect.
                QVERIFY2(state == (QStringList{"sent", "1"}) || state == (QStringList{"draft", "0"}), qPrintable(what));
                // Exactly one of the two was answered as done.
                QVERIFY2((sent[i] / 100 == 2) != (removed[i] / 100 == 2), qPrintable(what));
                // The row in the table is not enough; the content itself must still be there to
                // download.
                if (state.value(0) == "sent")
                    QCOMPARE(download(paths[i]), "%PDF-1.4 " + drafts[i].toUtf8());
            }
        }
    }

    void anotherOwnerLearnsNothingOfAnInvoice() {
        QStringList answers;
        // The last id is random and belongs to no invoice. If its answer equals the other three, b
        // cannot tell an existing invoice from one that does not exist, nor a sent one from a
        // draft.
        for (const QString& invoice : {ids["{SENT}"], ids["{PAID}"], ids["{DRAFT}"],
                                       QUuid::createUuid().toString(QUuid::WithoutBraces)}) {
            const TestBackend::Reply reply = backend->request(
                "POST", "/rest/v1/invoice_lines", backend->apiHeaders(tokenB),
                QJsonDocument(QJsonObject{{"invoice_id", invoice}, {"line_no", 9}, {"description", "Intrång"}})
                    .toJson(QJsonDocument::Compact));
            answers << QString::number(reply.status) + " " + reply.json().object().value("message").toString();
        }
        // The first answer must be a 403, and the loop then holds the others to the same status
        // and text.
        QCOMPARE(answers.value(0).left(3), QString("403"));
        for (const QString& answer : answers)
            QCOMPARE(answer, answers.value(0));
        // The owner is still told why.
        const TestBackend::Reply own = backend->request(
            "POST", "/rest/v1/invoice_lines", backend->apiHeaders(tokenA),
            QJsonDocument(QJsonObject{{"invoice_id", ids["{SENT}"]}, {"line_no", 9}, {"description", "Extra"}})
                .toJson(QJsonDocument::Compact));
        // The owner gets a 400 with the reason and the hint, where b got the same bare refusal for
        // everything.
        QCOMPARE(own.status, 400);
        QCOMPARE(own.json().object().value("message").toString(), QString("Fakturan är skickad och kan inte ändras"));
        QCOMPARE(own.json().object().value("hint").toString(), QString("telmora.refusal"));
    }

    void oneBusinessPerOwner() {
        const QString insert = QString("insert into businesses (owner_id, company_name) values (%1, 'Andra firman')");
        // a already has the business made in initTestCase, so one more must be refused, with the
        // owner's rights and, in the next check, with the backend's own.
        QCOMPARE(failureOf([&] { one(a, insert.arg(literal(a.userID))); }), QString("Endast ett företag per konto stöds"));
        QCOMPARE(failureOf([&] { backend->exec(insert.arg(literal(a.userID))); }),
                 QString("Endast ett företag per konto stöds"));

        // A new owner's two concurrent creations: one business.
        const QString email = TestBackend::uniqueEmail("issued-new");
        // A bare user with no business yet, so exactly one of the creations has to succeed.
        const QString user = backend->createUser(email, "lösenord-1");
        std::atomic<int> created = 0;
        std::vector<std::thread> threads;
        // Starts four attempts at once. A check that only looks for an existing business could let
        // several through here, since none of them would see the others' uncommitted rows.
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                // The refusals are dropped without looking at their text; the counter and the
                // stored rows decide the result.
                try {
                    execAs(*backend, user, insert.arg(literal(user)));
                    ++created;
                } catch (const std::exception&) {
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(created.load(), 1);
        // Compares the table with the counter, so a creation that reported an error but left a row
        // behind would be noticed.
        QCOMPARE(backend->exec("select count(*) from businesses where owner_id = $1", {user}).value(0).value(0),
                 QString("1"));
    }
};

// The class is defined in this source file and not in a header, so the .moc include below has to
// follow it for the Q_OBJECT code to be compiled in.
QTEST_GUILESS_MAIN(tst_IssuedInvoices)
#include "tst_IssuedInvoices.moc"
