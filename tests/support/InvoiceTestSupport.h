#pragma once
// What an awaited invoice operation threw, as the user would read it: an InvoiceError's
// message, else the exception's own text; empty when nothing was thrown.
#include "AwaitTask.h"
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
