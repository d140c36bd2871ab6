#pragma once
// What an awaited invoice operation threw, as the user would read it: an InvoiceError's
// message, else the exception's own text; empty when nothing was thrown.
#include "AwaitTask.h"
#include "BackendSql.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Invoicing/InvoiceMath.h"

inline QString invoiceErrorText(const AwaitedError& result) {
    try {
        if (result.error)
            std::rethrow_exception(result.error);
    } catch (const InvoiceError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// The owner's business as the invoice repository is handed it: named, numbered and on the
// cash method, so its invoices can be sent and paid.
inline Business invoicingBusiness(const BackendSql::Owner& owner) {
    Business business;
    business.id = owner.businessID;
    business.ownerID = owner.userID;
    business.companyName = "Testfirma";
    business.orgNumber = "198001011234";
    business.accountingMethod = "kontantmetoden";
    return business;
}
