#pragma once

#include "TelmoraCore/Domain/MoneyDirection.h"
#include "TelmoraCore/Domain/VatProfile.h"

#include <QString>
#include <QStringList>

// The plain-Swedish account of what a VAT profile does with the money of one event.
struct Explanation {
    QString headline;
    QStringList details;

    bool operator==(const Explanation&) const = default;
};

namespace PostingExplainer {

// Never fails: when the split is refused, the amounts count as VAT-free.
Explanation explain(const VatProfile& profile, MoneyDirection direction, double gross);

} // namespace PostingExplainer
