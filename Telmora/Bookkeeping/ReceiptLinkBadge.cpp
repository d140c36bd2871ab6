/*
 * Lays out a card for one receipt link, an icon beside two stacked labels. The constructor fills
 * both labels once from the static text helpers and nothing refreshes them later, so another
 * receipt needs a new badge.
 */
#include "Telmora/Bookkeeping/ReceiptLinkBadge.h"

#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ReceiptLinkBadge::ReceiptLinkBadge(ReceiptLink link, QWidget* parent) : QWidget(parent), m_link(std::move(link)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(Symbols::label(QStringLiteral("paperclip"), 16), 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Reads m_link because the parameter was already moved from in the initialiser list.
    m_name = new QLabel(name(m_link));
    m_details = new QLabel(details(m_link));
    Style::apply(m_details, TextStyle::caption);
    Style::makeSecondary(m_details);
    texts->addWidget(m_name);
    texts->addWidget(m_details);
    layout->addLayout(texts, 1);

    // One element for assistive technology: what it is and whose receipt.
    const QString label = L10n::format(QStringLiteral("%@: %@"),
                                     {L10n::string(QStringLiteral("posting.receipt.linked")), name(m_link)});
    setAccessibleName(label);
    m_name->setAccessibleName(label);
    m_details->setAccessibleName(label);
}

QString ReceiptLinkBadge::name(const ReceiptLink& link) { return link.supplierName.value_or(link.fileName); }

QString ReceiptLinkBadge::details(const ReceiptLink& link) {
    // Collecting the parts first keeps the separator strictly between present values: a link with
    // only an amount gives just that amount, and one with neither gives an empty line.
    QStringList parts;
    if (link.receiptDate)
        parts.append(TelmoraDate::displayString(*link.receiptDate));
    if (link.grossAmount)
        parts.append(Money::formatCurrency(*link.grossAmount, QStringLiteral("SEK")));
    return parts.join(QStringLiteral(" \u00B7 "));
}
