// The new-event sheet's last step: the posted voucher's number, and what did not go through
// beside it (the customer link, say).
#include "Telmora/Transactions/NewTransactionSuccessStep.h"

#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/L10n.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

using L10n::text;

} // namespace

// Lays out the page once. The voucher line and the warning stay without text until redraw(), which
// the sheet also calls at the end of its own constructor.
NewTransactionSuccessStep::NewTransactionSuccessStep(NewTransactionViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(text("posting.success"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    // This stretch and its equal at the end share the spare height, which keeps the content
    // centred vertically.
    column->addStretch(1);
    column->addWidget(Symbols::label(QStringLiteral("checkmark.seal.fill"), 44, Style::green()), 0, Qt::AlignHCenter);
    m_successTitle = makeStyledLabel(TextStyle::title3, false, text("posting.success"));
    // The font is copied, changed and set back, so the size and family from the text style stay as
    // they are.
    QFont semibold = m_successTitle->font();
    semibold.setWeight(QFont::DemiBold);
    m_successTitle->setFont(semibold);
    m_successTitle->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_successTitle);
    auto* message = makeStyledLabel(TextStyle::body, true, text("posting.success.message"));
    message->setAlignment(Qt::AlignHCenter);
    column->addWidget(message);
    m_voucher = makeStyledLabel(TextStyle::caption, true);
    QFont mono = m_voucher->font();
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    // If the named family is not installed, the hint steers Qt to another monospaced font.
    mono.setStyleHint(QFont::Monospace);
    m_voucher->setFont(mono);
    m_voucher->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_voucher);
    m_successWarning = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Style::orange(), TextStyle::callout);
    m_successWarning->label()->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_successWarning, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void NewTransactionSuccessStep::redraw() {
    const NewTransactionViewModel& vm = m_viewModel;
    const std::optional<PostingReceipt>& receipt = vm.receipt();
    // Named as the vouchers screen names it; the id would lead the owner nowhere.
    const std::optional<QString> number = receipt ? receipt->voucherNumberText : std::nullopt;
    // No receipt, or a receipt without a number, hides the line. Its old text may stay in the
    // label, but it is replaced before the line is shown again.
    m_voucher->setVisible(number.has_value());
    if (number)
        m_voucher->setText(L10n::fill(
            L10n::string(QStringLiteral("vouchers.detail.title"), QStringLiteral("Vouchers")), {*number}));
    // Handed over on every redraw, so a warning from an earlier posting does not outlast the view
    // model's own.
    m_successWarning->setMessage(vm.postWarning());
}
