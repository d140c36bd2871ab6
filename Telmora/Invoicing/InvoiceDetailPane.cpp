/*
 * Shows the selected invoice with its customer, lines, sums and notes, and the buttons that fit
 * its status. Signals of the view model or a changed business lead to redraw, which clears the old
 * body and builds a new one from current values. The header comes from the selected invoice and
 * the rest from a detail that is loaded separately, so the header can appear first. Along with the
 * widgets, the make functions fill member pointers and text lists that describe what is on screen.
 * Sending, deleting and marking as paid go to the m_ask callback, while editing goes straight to
 * the view model.
 */
#include "Telmora/Invoicing/InvoiceDetailPane.h"

#include "Telmora/Invoicing/InvoiceStatusBadge.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Invoicing/InvoiceDraftForm.h"
#include "TelmoraCore/Invoicing/InvoiceMath.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

using L10n::invoicingText;

QString sek(double amount) { return Money::formatCurrency(amount, QStringLiteral("SEK")); }

// A missing value and an empty string count alike, so neither produces a row or a heading.
bool present(const std::optional<QString>& value) { return value && !value->isEmpty(); }

} // namespace

// The view model is held by reference and must outlive the pane; the business and both callbacks
// are kept as the pane's own. The callbacks are called without a check, so they must not be empty.
InvoiceDetailPane::InvoiceDetailPane(InvoicingViewModel& viewModel, Business business, Ask ask,
                                     std::function<void()> showPDF, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_business(std::move(business)), m_ask(std::move(ask)),
      m_showPDF(std::move(showPDF)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The braced list compiles because these signals share one signature; a signal with other
    // parameters needs its own connect. One user action may emit several of them and so cause
    // several redraws.
    for (auto signal : {&InvoicingViewModel::stateChanged, &InvoicingViewModel::selectedIDChanged,
                        &InvoicingViewModel::detailChanged, &InvoicingViewModel::isLoadingDetailChanged,
                        &InvoicingViewModel::busyChanged, &InvoicingViewModel::actionErrorChanged,
                        &InvoicingViewModel::noticeChanged})
        connect(&m_viewModel, signal, this, &InvoiceDetailPane::redraw);
    redraw();
}

void InvoiceDetailPane::setBusiness(const Business& business) {
    // An equal business leaves the pane alone, since a rebuild would lose the scroll position and
    // any selected text. A different one matters to the hints and to whether the pay button
    // appears.
    if (business == m_business)
        return;
    m_business = business;
    redraw();
}

QString InvoiceDetailPane::lineSummary(const InvoiceLine& line) {
    // Fills the placeholders with quantity, unit price and VAT rate, in that order. The quantity
    // text is taken from the line's form, so it reads the same here as there.
    return L10n::fill(invoicingText("detail.lineSummary"), {InvoiceLineForm::fromLine(line).quantity,
                                                   Money::format(line.unitPrice),
                                                   InvoiceMath::formatVatRate(line.vatRate)});
}

QStringList InvoiceDetailPane::hints() const {
    QStringList texts;
    for (const QLabel* hint : m_hints)
        texts << hint->text();
    return texts;
}

void InvoiceDetailPane::clear() {
    // A button may be reporting its click right now: the old body goes once that is over.
    if (m_body) {
        // Taken out of the layout at once, so that the old body doesn't share the pane with the
        // new one while it waits for deletion.
        m_layout->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
        m_body = nullptr;
    }
    // These pointers lead into the old body and must not outlast it. A new member for a widget or
    // a text list has to be reset here too.
    m_placeholder = nullptr;
    m_error = m_notice = m_title = m_total = m_notes = nullptr;
    m_badge = nullptr;
    // The make functions append to these lists, so without clearing them each redraw would add the
    // same rows again.
    m_customerRows.clear();
    m_lineRows.clear();
    m_totalRows.clear();
    m_hints.clear();
    m_actions = nullptr;
    m_send = m_edit = m_delete = m_pay = m_showPdf = nullptr;
    m_loading = m_busy = nullptr;
}

// A symbol and a message in one callout line, full width: the red failure or the green notice.
void InvoiceDetailPane::addMessages(QVBoxLayout* layout) {
    // Returns the label inside the row, so that m_error and m_notice point to the text itself.
    const auto add = [layout](const QString& symbol, const QString& message, const QColor& colour) {
        auto* row = new SymbolLabel(symbol, colour, TextStyle::callout);
        row->label()->setText(message);
        row->label()->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(row);
        row->show();
        return row->label();
    };
    // The two are independent: both can be on show, with the error first, and a member stays null
    // if its message is absent.
    if (const auto& error = m_viewModel.actionError())
        m_error = add(QStringLiteral("exclamationmark.triangle.fill"), *error, Style::red());
    if (const auto& notice = m_viewModel.notice())
        m_notice = add(QStringLiteral("checkmark.circle.fill"), *notice, Style::green());
}

void InvoiceDetailPane::redraw() {
    // Has to come first: the code below fills the members that clear resets.
    clear();
    const std::optional<Invoice> selected = m_viewModel.selectedInvoice();
    if (!selected) {
        m_body = new QWidget;
        auto* layout = new QVBoxLayout(m_body);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(12);
        // Messages are shown without a selection too, so the outcome of an action stays visible if
        // the invoice is no longer selected.
        addMessages(layout);
        m_placeholder = new EmptyState(QStringLiteral("doc.text.magnifyingglass"), invoicingText("select.title"),
                                       invoicingText("select.message"));
        layout->addWidget(m_placeholder, 1);
        m_layout->addWidget(m_body);
        return;
    }

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(18);
    // Drawn from the selected invoice itself, so number, total and status are there before the
    // detail has arrived.
    stack->addWidget(makeHeader(*selected));
    addMessages(stack);

    const std::optional<InvoiceDetail>& detail = m_viewModel.detail();
    // The detail may still belong to the invoice selected before. With B selected and A's detail
    // in hand the ids differ, so A's lines and buttons stay hidden; a spinner appears if a load is
    // running, else the header and messages stand alone.
    if (detail && detail->invoice.id == selected->id) {
        auto* customerBox = new QGroupBox;
        auto* boxLayout = new QVBoxLayout(customerBox);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->addWidget(makeCustomerBlock(detail->invoice));
        stack->addWidget(customerBox);
        stack->addWidget(makeLinesSection(*detail));
        stack->addWidget(makeActionsSection(detail->invoice));
    } else if (m_viewModel.isLoadingDetail()) {
        m_loading = new ActivityIndicator(16);
        stack->addWidget(m_loading, 0, Qt::AlignHCenter);
    }
    stack->addStretch(1);
    scroll->setWidget(content);
    m_body = scroll;
    m_layout->addWidget(m_body);
}

QWidget* InvoiceDetailPane::makeHeader(const Invoice& invoice) {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = new QLabel(L10n::fill(invoicingText("detail.invoice"), {invoice.numberLabel()}));
    Style::apply(m_title, TextStyle::callout);
    Style::makeSecondary(m_title);
    texts->addWidget(m_title);
    m_total = new QLabel(sek(invoice.total));
    QFont big = m_total->font();
    big.setPixelSize(28);
    big.setWeight(QFont::DemiBold);
    m_total->setFont(big);
    m_total->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(m_total);
    row->addLayout(texts);
    row->addStretch(1);
    // The badge uses the status the view model chooses for display, whereas makeActionsSection
    // goes by the status stored in the invoice.
    m_badge = new InvoiceStatusBadge(m_viewModel.displayStatus(invoice));
    row->addWidget(m_badge, 0, Qt::AlignTop);
    return header;
}

QWidget* InvoiceDetailPane::labelledValue(const QString& label, const QString& value, bool emphasised) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The label gets no stretch and the value a stretch of 1, which is what gives the value the
    // remaining width.
    layout->addWidget(new QLabel(label), 0, Qt::AlignTop);
    // The value takes the room the label leaves, at its right: a long name or address wraps
    // there instead of pushing the amounts, dates and buttons out of the pane.
    auto* shown = new QLabel(value);
    wrapInPlace(shown);
    shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (emphasised) {
        QFont font = shown->font();
        font.setWeight(QFont::DemiBold);
        shown->setFont(font);
    }
    layout->addWidget(shown, 1);
    return row;
}

QWidget* InvoiceDetailPane::makeCustomerBlock(const Invoice& invoice) {
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(8);
    // Records each pair in m_customerRows as it adds the widget, so the list and the screen keep
    // the same rows in the same order.
    auto add = [&](const char* key, const QString& value) {
        m_customerRows.append({invoicingText(key), value});
        layout->addWidget(labelledValue(invoicingText(key), value));
    };
    // This row is always present, with a substitute text when the invoice has no customer; the
    // number and email rows are left out when there is nothing to show.
    add("detail.customer", invoice.customer ? invoice.customer->name : invoicingText("customer.missing"));
    if (invoice.customer && present(invoice.customer->organizationNumber))
        add("detail.orgNumber", *invoice.customer->organizationNumber);
    if (invoice.customer && present(invoice.customer->email))
        add("detail.email", *invoice.customer->email);
    add("detail.invoiceDate", invoice.invoiceDate);
    add("detail.dueDate", invoice.dueDate.value_or(QStringLiteral("\u2014")));
    // Keeps the first ten characters, the date part of a timestamp: "2024-03-05T10:15:00" becomes
    // "2024-03-05". An unpaid invoice gets no such row.
    if (invoice.paidAt)
        add("detail.paidAt", invoice.paidAt->left(10));
    return block;
}

QWidget* InvoiceDetailPane::makeLinesSection(const InvoiceDetail& detail) {
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* heading = new QLabel(invoicingText("detail.lines"));
    Style::apply(heading, TextStyle::headline);
    layout->addWidget(heading);

    auto* box = new QGroupBox;
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(6, 6, 6, 6);
    rows->setSpacing(10);
    for (const InvoiceLine& line : detail.lines) {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* description = new QLabel(line.description);
        description->setWordWrap(true);
        texts->addWidget(description);
        auto* summary = new QLabel(lineSummary(line));
        Style::apply(summary, TextStyle::caption);
        Style::makeSecondary(summary);
        texts->addWidget(summary);
        rowLayout->addLayout(texts, 1);
        auto* total = new QLabel(sek(line.total));
        rowLayout->addWidget(total, 0, Qt::AlignTop);
        rows->addWidget(row);
        // Stores description, summary and total as read back from the labels, so the list holds
        // the texts given to the widgets.
        m_lineRows.append({description->text(), summary->text(), total->text()});
    }
    rows->addWidget(makeDivider());
    const Invoice& invoice = detail.invoice;
    // The sums are the invoice's own stored figures and are not added up from the lines above.
    const std::pair<const char*, double> sums[] = {
        {"detail.net", invoice.subtotal}, {"detail.vat", invoice.vatTotal}, {"detail.total", invoice.total}};
    // The key is wrapped in a QByteArray for the comparison because two const char pointers would
    // be compared by address. Just the "detail.total" row comes out bold.
    for (const auto& [key, amount] : sums) {
        m_totalRows.append({invoicingText(key), sek(amount)});
        rows->addWidget(labelledValue(invoicingText(key), sek(amount), QByteArray(key) == "detail.total"));
    }
    layout->addWidget(box);

    // Without notes the heading is left out as well, and m_notes stays null.
    if (present(invoice.notes)) {
        layout->addSpacing(6);
        auto* notesHeading = new QLabel(invoicingText("detail.notes"));
        Style::apply(notesHeading, TextStyle::headline);
        layout->addWidget(notesHeading);
        m_notes = new QLabel(*invoice.notes);
        m_notes->setWordWrap(true);
        m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
        Style::makeSecondary(m_notes);
        layout->addWidget(m_notes);
    }
    return section;
}

QWidget* InvoiceDetailPane::makeActionsSection(const Invoice& invoice) {
    m_actions = new QWidget;
    auto* layout = new QVBoxLayout(m_actions);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto addHint = [&](const char* key) {
        QLabel* hint = makeStyledLabel(TextStyle::callout, true, invoicingText(key));
        m_hints.append(hint);
        layout->addWidget(hint);
    };
    auto* buttons = new QHBoxLayout;
    auto button = [](const QString& label) {
        auto* b = new QPushButton(label);
        // Keeps Enter from pressing one of these buttons by itself if the pane sits in a dialog.
        b->setAutoDefault(false);
        return b;
    };

    // Send, edit and delete exist for drafts alone, and their shortcuts with them: for another
    // status the buttons are never made, so the keys do nothing here.
    if (invoice.status == InvoiceStatus::draft) {
        addHint("detail.draftHint");
        m_send = button(invoicingText("action.send"));
        makeProminent(m_send);
        m_send->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
        m_edit = button(invoicingText("edit"));
        m_edit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
        m_delete = button(invoicingText("action.delete"));
        Style::setStyleSheetFollowingAppearance(m_delete,
                                                QStringLiteral("QPushButton { color: %1; }").arg(Style::red().name()));
        buttons->addWidget(m_send);
        buttons->addWidget(m_edit);
        buttons->addStretch(1);
        buttons->addWidget(m_delete);
        // The click merely hands the action to m_ask; the pane doesn't send anything itself.
        connect(m_send, &QPushButton::clicked, this, [this] { m_ask(InvoicingViewModel::Action::send); });
        connect(m_edit, &QPushButton::clicked, this, [this] { m_viewModel.editSelected(); });
        connect(m_delete, &QPushButton::clicked, this, [this] { m_ask(InvoicingViewModel::Action::delete_); });
    } else {
        // Any status other than draft lands here, and one that isn't sent gets the paid hint.
        const bool sent = invoice.status == InvoiceStatus::sent;
        addHint(sent ? "detail.sentHint" : "detail.paidHint");
        // An unset accounting method also differs from the string, so the extra hint appears for
        // it too; it is left out just for "kontantmetoden".
        if (sent && m_business.accountingMethod != std::optional<QString>(QStringLiteral("kontantmetoden")))
            addHint("detail.methodHint");
        // The view model decides from both invoice and business, so the same invoice can have a
        // pay button for one business and none for another.
        if (InvoicingViewModel::canMarkPaid(invoice, m_business)) {
            m_pay = button(invoicingText("action.pay"));
            makeProminent(m_pay);
            buttons->addWidget(m_pay);
            connect(m_pay, &QPushButton::clicked, this, [this] { m_ask(InvoicingViewModel::Action::pay); });
        }
        m_showPdf = button(invoicingText("action.showPdf"));
        // The button stays visible but disabled until the invoice has a stored PDF path.
        m_showPdf->setEnabled(invoice.pdfStoragePath.has_value());
        buttons->addWidget(m_showPdf);
        buttons->addStretch(1);
        connect(m_showPdf, &QPushButton::clicked, this, [this] { m_showPDF(); });
    }
    layout->addLayout(buttons);
    // busy() is an optional that holds a value while an action runs; busyChanged triggers a
    // redraw, which adds or drops this spinner.
    if (m_viewModel.busy()) {
        m_busy = new ActivityIndicator(16);
        layout->addWidget(m_busy, 0, Qt::AlignLeft);
    }
    // Disabled as a whole while an action runs, shortcuts included.
    m_actions->setEnabled(!m_viewModel.busy().has_value());
    return m_actions;
}
