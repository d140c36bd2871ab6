#include "TelmoraCore/Receipts/ReceiptDraft.h"

JSONValue trimmedOrNull(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return JSONValue::null();
    return JSONValue::string(trimmed);
}
