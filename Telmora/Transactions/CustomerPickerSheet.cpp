/*
 * Shows a searchable list of customers and reports the one picked. State flows in through the
 * setters, by hand or through bind(), and a change to the selection, the loading flag or the
 * customers rebuilds the whole list in redrawList(). Each row carries its meaning in item data,
 * which choose() reads back to find the customer. Showing the sheet clears the search and the
 * m_chosen flag, and that flag then lets a single choice through per presentation.
 */
#include "Telmora/Transactions/CustomerPickerSheet.h"

#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/Countries.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

using L10n::text;

// What a list row stands for.
constexpr int rowKindRole = Qt::UserRole;     // "none", "customer" or nothing (the empty line)
// A position in m_customers, not a row number; it holds until the next redrawList().
constexpr int customerIndexRole = Qt::UserRole + 1;
constexpr int markedRole = Qt::UserRole + 2;

} // namespace

CustomerPickerSheet::CustomerPickerSheet(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setMinimumSize(420, 420);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* searchBar = new QHBoxLayout;
    searchBar->setContentsMargins(12, 12, 12, 12);
    searchBar->setSpacing(8);
    searchBar->addWidget(Symbols::label(QStringLiteral("magnifyingglass"), 14, Symbols::Tone::secondary));
    m_search = new QLineEdit;
    m_search->setFrame(false);
    m_search->setPlaceholderText(text("posting.customer.search"));
    m_search->setAccessibleName(m_search->placeholderText());
    searchBar->addWidget(m_search, 1);
    m_progress = new ActivityIndicator(16);
    m_progress->setVisible(false);
    searchBar->addWidget(m_progress);
    layout->addLayout(searchBar);
    // The term goes out as typed; the caller trims it.
    connect(m_search, &QLineEdit::returnPressed, this, [this] { emit searchRequested(m_search->text()); });

    layout->addWidget(makeDivider());

    m_errorBox = new QWidget;
    auto* errorLayout = new QVBoxLayout(m_errorBox);
    errorLayout->setContentsMargins(12, 12, 12, 12);
    m_errorLabel = new QLabel;
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setFont(Style::font(TextStyle::callout, m_errorLabel->font()));
    Style::setTextColour(m_errorLabel, Style::red());
    errorLayout->addWidget(m_errorLabel);
    m_errorBox->setVisible(false);
    layout->addWidget(m_errorBox);

    m_list = new QListWidget;
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(2);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    layout->addWidget(m_list, 1);
    // Clicking reports a row through itemClicked, the keyboard through itemActivated. Where a
    // click also activates, both arrive, and m_chosen stops the second.
    connect(m_list, &QListWidget::itemClicked, this, &CustomerPickerSheet::choose);
    connect(m_list, &QListWidget::itemActivated, this, &CustomerPickerSheet::choose);

    layout->addWidget(makeDivider());

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->addStretch(1);
    m_close = new QPushButton(text("common.close"));
    m_close->setAccessibleName(m_close->text());
    // Return belongs to the search field; Escape closes through reject().
    m_close->setAutoDefault(false);
    footer->addWidget(m_close);
    layout->addLayout(footer);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);

    // Until the caller sets anything, the list holds the "no customer" row and the empty line.
    redrawList();
}

void CustomerPickerSheet::setSelected(const std::optional<Customer>& selected) {
    // bind() runs all four setters on every signal. Without this check each run would rebuild the
    // list and lose the current row and the scroll position.
    if (selected == m_selected)
        return;
    m_selected = selected;
    redrawList();
}

void CustomerPickerSheet::setIsLoading(bool isLoading) {
    if (isLoading == m_isLoading)
        return;
    m_isLoading = isLoading;
    m_progress->setVisible(isLoading);
    // The loading flag decides whether the empty line may show, so the rows are rebuilt too.
    redrawList();
}

void CustomerPickerSheet::setError(const std::optional<QString>& error) {
    m_error = error;
    m_errorLabel->setText(error.value_or(QString()));
    m_errorBox->setVisible(error.has_value());
}

void CustomerPickerSheet::setCustomers(const QList<Customer>& customers) {
    if (customers == m_customers)
        return;
    m_customers = customers;
    redrawList();
}

void CustomerPickerSheet::bind(NewTransactionViewModel& viewModel) {
    // Every signal refreshes all four inputs. If loading has ended with new customers,
    // setIsLoading() may add the empty line for a moment, but setCustomers() rebuilds the list in
    // the same call, before anything is painted.
    const auto redraw = [this, &viewModel] {
        setSelected(viewModel.selectedCustomer());
        setIsLoading(viewModel.isLoadingCustomers());
        setError(viewModel.customerError());
        setCustomers(viewModel.customers());
    };
    redraw();
    connect(&viewModel, &NewTransactionViewModel::selectedCustomerChanged, this, redraw);
    connect(&viewModel, &NewTransactionViewModel::isLoadingCustomersChanged, this, redraw);
    connect(&viewModel, &NewTransactionViewModel::customerErrorChanged, this, redraw);
    connect(&viewModel, &NewTransactionViewModel::customersChanged, this, redraw);
    // Call bind() once per sheet: a second call would connect everything again and deliver each
    // choice twice.
    connect(this, &CustomerPickerSheet::customerChosen, &viewModel, &NewTransactionViewModel::selectCustomer);
}

QString CustomerPickerSheet::term() const { return m_search->text(); }

QString CustomerPickerSheet::subtitle(const Customer& customer) {
    QStringList parts{Countries::localizedName(customer.countryCode, QLocale(QLocale::Swedish, QLocale::Sweden)),
                      title(customer.customerType)};
    // An absent or empty part is left out before joining, so no separator is left over: with a
    // city but no VAT number there are three parts and two dots.
    if (customer.vatNumber && !customer.vatNumber->isEmpty())
        parts << *customer.vatNumber;
    if (customer.city && !customer.city->isEmpty())
        parts << *customer.city;
    return parts.join(QStringLiteral(" \u00B7 "));
}

// Relies on redrawList() adding the "no customer" row first.
QListWidgetItem* CustomerPickerSheet::noneRow() const { return m_list->count() > 0 ? m_list->item(0) : nullptr; }

QListWidgetItem* CustomerPickerSheet::customerRow(int index) const {
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        // The kind is checked as well because a missing index reads as 0: by index alone, the "no
        // customer" row would pass for customer 0, which really stands in row 1.
        if (item->data(rowKindRole).toString() == QLatin1String("customer") &&
            item->data(customerIndexRole).toInt() == index)
            return item;
    }
    return nullptr;
}

bool CustomerPickerSheet::isMarked(const QListWidgetItem* row) const {
    return row && row->data(markedRole).toBool();
}

void CustomerPickerSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; they must not wipe a half-typed term or start another search.
    if (event->spontaneous())
        return;
    // Each presentation starts afresh and asks once, even with a list already loaded; whether
    // that reloads is the caller's decision.
    m_chosen = false;
    m_search->clear();
    emit searchRequested(QString());
}

// Appends a row made of a widget laid over a list item. The caller must still set rowKindRole, or
// choose() ignores the row.
QListWidgetItem* CustomerPickerSheet::addRow(const QString& title, const std::optional<QString>& subtitle,
                                             bool marked) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 6, 8, 6);
    line->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(title);
    texts->addWidget(name);
    if (subtitle) {
        auto* sub = new QLabel(*subtitle);
        sub->setFont(Style::font(TextStyle::caption, sub->font()));
        Style::makeSecondary(sub);
        texts->addWidget(sub);
    }
    line->addLayout(texts);
    line->addStretch(1);
    auto* check = Symbols::label(QStringLiteral("checkmark"), 14, palette().color(QPalette::Highlight));
    // The mark keeps its room, so rows do not shift when the choice changes.
    QSizePolicy keep = check->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    check->setSizePolicy(keep);
    check->setVisible(marked);
    line->addWidget(check, 0, Qt::AlignTop);

    auto* item = new QListWidgetItem(m_list);
    item->setData(markedRole, marked);
    // The item itself has no text, since the labels belong to the row widget; this gives screen
    // readers the name.
    item->setData(Qt::AccessibleTextRole, title);
    // The list does not take an item's height from its widget, so the size is passed on here.
    item->setSizeHint(row->sizeHint());
    m_list->setItemWidget(item, row);
    return item;
}

void CustomerPickerSheet::redrawList() {
    // Clearing removes the items along with their widgets. The label pointer is dropped with them,
    // and row pointers obtained earlier are no longer valid.
    m_list->clear();
    m_emptyLabel = nullptr;

    QListWidgetItem* none = addRow(text("posting.customer.none"), std::nullopt, !m_selected.has_value());
    none->setData(rowKindRole, QStringLiteral("none"));

    for (int i = 0; i < m_customers.size(); ++i) {
        const Customer& customer = m_customers[i];
        // Compared by id, so the mark stays even if the listed record differs from the selected
        // copy in other fields.
        const bool marked = m_selected && m_selected->id == customer.id;
        QListWidgetItem* item = addRow(customer.name, subtitle(customer), marked);
        item->setData(rowKindRole, QStringLiteral("customer"));
        item->setData(customerIndexRole, i);
        item->setData(Qt::AccessibleDescriptionRole, customer.name);
    }

    // While a search runs, an empty list does not yet mean there are no customers, so the line
    // waits.
    if (m_customers.isEmpty() && !m_isLoading) {
        auto* item = new QListWidgetItem(m_list);
        // Without flags the line can be neither selected nor activated.
        item->setFlags(Qt::NoItemFlags);
        m_emptyLabel = new QLabel(text("customers.empty"));
        m_emptyLabel->setFont(Style::font(TextStyle::callout, m_emptyLabel->font()));
        Style::makeSecondary(m_emptyLabel);
        m_emptyLabel->setContentsMargins(8, 6, 8, 6);
        item->setSizeHint(m_emptyLabel->sizeHint());
        m_list->setItemWidget(item, m_emptyLabel);
    }
}

void CustomerPickerSheet::choose(QListWidgetItem* item) {
    if (!item || m_chosen)
        return;
    const QString kind = item->data(rowKindRole).toString();
    // Stays empty for the "no customer" row, which is how that choice is reported.
    std::optional<Customer> choice;
    if (kind == QLatin1String("customer")) {
        const int index = item->data(customerIndexRole).toInt();
        if (index < 0 || index >= m_customers.size())
            return;
        choice = m_customers[index];
    } else if (kind != QLatin1String("none")) {
        return;
    }
    // A click that also activates the row reports once.
    m_chosen = true;
    // A receiver may set the selection and so rebuild the list, destroying `item`. The choice is
    // therefore a copy, and nothing after this uses the item.
    emit customerChosen(choice);
    accept();
}
