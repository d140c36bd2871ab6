// The new-event sheet's entry form: builds the fields, writes every input to the view model and
// shows the view model's state in them again.
#include "Telmora/Transactions/NewTransactionFormStep.h"

#include "Telmora/Shell/DateField.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Domain/Countries.h"
#include "TelmoraCore/Domain/L10n.h"

#include <QButtonGroup>
#include <QEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using VM = NewTransactionViewModel;

using L10n::text;

} // namespace

// Builds the sections from top to bottom and connects each input to the view model, but shows no
// state yet: the category, VAT and settlement boxes stay empty until redraw() runs, and the owner
// has to call it. The Qt inputs are connected through clicked, activated and textEdited, which
// fire for the user's actions and not for values set by code, so what redraw() writes does not
// come back as input.
NewTransactionFormStep::NewTransactionFormStep(NewTransactionViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    // Adds a titled box to the column and hands its form layout back through `fields`. The
    // returned box is kept where redraw() hides the section as a whole.
    auto section = [&](const char* key, QFormLayout*& fields) {
        auto* box = new QGroupBox(text(key));
        fields = new QFormLayout(box);
        fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        fields->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
        column->addWidget(box);
        return box;
    };

    // 1. The event.
    section("posting.step.event", m_eventForm);
    auto* segments = new QWidget;
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    m_moneyIn = new QPushButton(title(MoneyDirection::moneyIn));
    m_moneyOut = new QPushButton(title(MoneyDirection::moneyOut));
    auto* group = new QButtonGroup(segments);
    // Checking one button unchecks the other, and clicking the checked one leaves it checked, so
    // the pair cannot end up with no direction.
    group->setExclusive(true);
    for (QPushButton* segment : {m_moneyIn, m_moneyOut}) {
        segment->setCheckable(true);
        // Inside a dialog, a push button may otherwise be clicked by Return pressed in a text
        // field.
        segment->setAutoDefault(false);
        segment->setAccessibleName(segment->text());
        segmentRow->addWidget(segment, 1);
        group->addButton(segment);
    }
    styleSegments(segments);
    segments->setAccessibleName(text("posting.direction"));
    connect(m_moneyIn, &QPushButton::clicked, this, [this] { m_viewModel.chooseDirection(MoneyDirection::moneyIn); });
    connect(m_moneyOut, &QPushButton::clicked, this, [this] { m_viewModel.chooseDirection(MoneyDirection::moneyOut); });
    m_eventForm->addRow(text("posting.direction"), segments);

    m_category = new QComboBox;
    m_category->setAccessibleName(text("posting.category"));
    connect(m_category, &QComboBox::activated, this, [this](int index) {
        // The first entry is the prompt and has no data. Picking it passes nullopt, which takes
        // the category back.
        const QVariant data = m_category->itemData(index);
        m_viewModel.chooseCategory(data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt);
    });
    m_eventForm->addRow(text("posting.category"), m_category);
    m_categoryNote = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), Style::orange(), TextStyle::caption);
    m_eventForm->addRow(QString(), m_categoryNote);

    m_date = new DateField;
    m_date->lineEdit()->setAccessibleName(text("posting.date"));
    connect(m_date, &DateField::textEdited, this, [this](const QString& day) { m_viewModel.setDate(day); });
    m_eventForm->addRow(text("posting.date"), m_date);

    m_amount = new QLineEdit;
    m_amount->setAccessibleName(text("posting.amount"));
    m_amount->setAlignment(Qt::AlignRight);
    // The text goes to the view model as typed; nothing is parsed or rejected here.
    connect(m_amount, &QLineEdit::textEdited, this, [this](const QString& value) { m_viewModel.setAmountText(value); });
    m_eventForm->addRow(text("posting.amount"), m_amount);

    m_description = new QLineEdit;
    m_description->setPlaceholderText(text("posting.description.hint"));
    m_description->setAccessibleName(text("posting.description"));
    connect(m_description, &QLineEdit::textEdited, this,
            [this](const QString& value) { m_viewModel.setDescriptionText(value); });
    m_eventForm->addRow(text("posting.description"), m_description);

    // 2. Region and customer type.
    m_regionSection = section("posting.region", m_regionForm);
    // The regions are fixed, so the box is filled once with raw values as data, and redraw() only
    // moves the selection.
    m_region = new QComboBox;
    m_region->setAccessibleName(text("posting.region"));
    for (const VatRegion region : allCases<VatRegion>())
        m_region->addItem(label(region), toRaw(region));
    connect(m_region, &QComboBox::activated, this, [this](int index) {
        // fromRaw() may yield nothing; the choice is passed on only when the data names a region.
        if (const auto region = fromRaw<VatRegion>(m_region->itemData(index).toString()))
            m_viewModel.chooseRegion(*region);
    });
    m_regionForm->addRow(text("posting.region"), m_region);
    m_customerType = new QComboBox;
    m_customerType->setAccessibleName(text("posting.customer"));
    m_customerType->addItem(text("customers.type.business"), toRaw(CustomerType::business));
    m_customerType->addItem(text("customers.type.consumer"), toRaw(CustomerType::consumer));
    connect(m_customerType, &QComboBox::activated, this, [this](int index) {
        if (const auto type = fromRaw<CustomerType>(m_customerType->itemData(index).toString()))
            m_viewModel.chooseCustomerType(*type);
    });
    m_regionForm->addRow(text("posting.customer"), m_customerType);

    // 3. The other party: a customer from the register, or a name.
    section("posting.party", m_partyForm);
    m_customerRow = new QWidget;
    auto* customerLayout = new QHBoxLayout(m_customerRow);
    customerLayout->setContentsMargins(0, 0, 0, 0);
    customerLayout->setSpacing(8);
    auto* customerText = new QVBoxLayout;
    customerText->setSpacing(2);
    m_customerName = new QLabel;
    // However long the name, it wraps in the room the buttons leave it.
    wrapInPlace(m_customerName);
    customerText->addWidget(m_customerName);
    m_customerSubtitle = makeStyledLabel(TextStyle::caption, true);
    customerText->addWidget(m_customerSubtitle);
    customerLayout->addLayout(customerText, 1);
    m_selectCustomer = new QPushButton(text("posting.customer.select"));
    m_selectCustomer->setAccessibleName(m_selectCustomer->text());
    m_selectCustomer->setAutoDefault(false);
    // The form opens no picker itself: the click is passed on as customerPickerRequested, and the
    // receiver shows one.
    connect(m_selectCustomer, &QPushButton::clicked, this, &NewTransactionFormStep::customerPickerRequested);
    customerLayout->addWidget(m_selectCustomer);
    m_removeCustomer = new QPushButton(text("posting.customer.remove"));
    m_removeCustomer->setAccessibleName(m_removeCustomer->text());
    m_removeCustomer->setAutoDefault(false);
    // Removing means selecting nobody, the same value the picker reports for its "no customer"
    // row.
    connect(m_removeCustomer, &QPushButton::clicked, this, [this] { m_viewModel.selectCustomer(std::nullopt); });
    customerLayout->addWidget(m_removeCustomer);
    m_partyForm->addRow(m_customerRow);
    m_counterparty = new QLineEdit;
    m_counterparty->setAccessibleName(text("posting.counterparty"));
    connect(m_counterparty, &QLineEdit::textEdited, this,
            [this](const QString& value) { m_viewModel.setCounterpartyName(value); });
    m_partyForm->addRow(text("posting.counterparty"), m_counterparty);

    // 4. Construction-sector reverse charge.
    QFormLayout* constructionForm = nullptr;
    // The form layout is needed only here, since this section is shown or hidden as a whole and
    // never row by row.
    m_constructionSection = section("posting.construction", constructionForm);
    m_construction = new QCheckBox(text("posting.construction"));
    m_construction->setAccessibleName(m_construction->text());
    connect(m_construction, &QCheckBox::clicked, this,
            [this](bool on) { m_viewModel.chooseConstructionReverseCharge(on); });
    constructionForm->addRow(m_construction);
    constructionForm->addRow(makeStyledLabel(TextStyle::caption, true, text("posting.construction.hint")));

    // 5. The VAT choice.
    m_vatSection = section("posting.vat", m_vatForm);
    m_vat = new QComboBox;
    m_vat->setAccessibleName(text("posting.vat"));
    connect(m_vat, &QComboBox::activated, this,
            [this](int index) { m_viewModel.setSelectedProfileCode(m_vat->itemData(index).toString()); });
    m_vatForm->addRow(text("posting.vat"), m_vat);
    m_vatHint = makeStyledLabel(TextStyle::caption, true);
    m_vatForm->addRow(QString(), m_vatHint);
    m_noMatch = new SymbolLabel(QString(), Style::orange(), TextStyle::caption);
    // The message never changes; redraw() only shows or hides its row.
    m_noMatch->setMessage(text("posting.error.noMatchingProfile"));
    m_vatForm->addRow(m_noMatch);
    m_vatForm->addRow(makeStyledLabel(TextStyle::caption, true, text("posting.vat.derived")));

    // 6. The account the money moves through.
    QFormLayout* settlementForm = nullptr;
    section("posting.settlement", settlementForm);
    m_settlement = new QComboBox;
    m_settlement->setAccessibleName(text("posting.settlement"));
    connect(m_settlement, &QComboBox::activated, this, [this](int index) {
        m_viewModel.setSettlementAccountNumber(m_settlement->itemData(index).toString());
    });
    settlementForm->addRow(text("posting.settlement"), m_settlement);

    // 7. Why the last preparation failed.
    m_formFailure = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Style::red(), TextStyle::body);
    // changeEvent() takes a non-null m_formFailure as the sign that every field exists. Fields
    // that redraw() uses must therefore be created above this one.
    column->addWidget(m_formFailure);
    // Takes up the spare height, so the sections stay together at the top when some are hidden.
    column->addStretch(1);

    // One label column through all sections, as in a single grouped form.
    QList<QWidget*> labels;
    int labelWidth = 0;
    // The search also reaches the layouts inside the group boxes, so it has to run after the last
    // section is built. Rows that span the form or have an empty label text have no label widget
    // and are skipped.
    for (QFormLayout* fields : findChildren<QFormLayout*>())
        for (int row = 0; row < fields->rowCount(); ++row)
            if (QLayoutItem* item = fields->itemAt(row, QFormLayout::LabelRole); item && item->widget()) {
                labels.append(item->widget());
                labelWidth = std::max(labelWidth, item->widget()->sizeHint().width());
            }
    // With labels 60, 110 and 80 wide, each gets a minimum of 110, and the fields of all the boxes
    // start at the same place.
    for (QWidget* label : labels)
        label->setMinimumWidth(labelWidth);
}

// Copies the view model's whole state into the widgets and writes nothing back, so it can be
// repeated after any change. Hidden fields are mostly updated too and are already right when they
// reappear.
void NewTransactionFormStep::redraw() {
    const VM& vm = m_viewModel;
    const std::optional<BookkeepingCategory> category = vm.selectedCategory();

    // An exclusive group refuses to uncheck its checked button. Going from money in to money out,
    // this line has no effect, and the next one checks m_moneyOut and thereby unchecks m_moneyIn.
    m_moneyIn->setChecked(vm.direction() == MoneyDirection::moneyIn);
    m_moneyOut->setChecked(vm.direction() == MoneyDirection::moneyOut);

    // The prompt carries an invalid QVariant, the same value that is selected below when no
    // category is chosen.
    QList<QPair<QString, QVariant>> categories{{text("posting.category"), QVariant()}};
    for (const BookkeepingCategory& option : vm.categoryOptions())
        categories.append({option.label, option.id});
    // Items come before the selection: an id can only be selected once its entry is in the box.
    syncItems(m_category, categories);
    selectData(m_category, vm.categoryID() ? QVariant(*vm.categoryID()) : QVariant());

    // An unsupported category outranks its hint: with both set, only the orange warning shows.
    if (category && category->unsupported) {
        m_categoryNote->setSymbol(QStringLiteral("exclamationmark.triangle"), Style::orange());
        m_categoryNote->setMessage(category->unsupported);
    } else if (category && category->hint) {
        m_categoryNote->setSymbol(QString(), Style::secondary(palette()));
        m_categoryNote->setMessage(category->hint);
    } else {
        m_categoryNote->setMessage(std::nullopt);
    }
    // Hiding the label alone could leave a gap in the form, so the whole row goes when there is no
    // note.
    m_eventForm->setRowVisible(m_categoryNote, category && (category->unsupported || category->hint));

    // The date as typed: a day outside the fiscal year is refused when previewing, never moved.
    m_date->setText(vm.date());
    // A plain setText() moves the cursor to the end, which would disturb typing in the middle of
    // the text if a redraw follows each keystroke.
    setTextIfDifferent(m_amount, vm.amountText());
    setTextIfDifferent(m_description, vm.descriptionText());

    m_regionSection->setVisible(vm.showsRegion());
    selectData(m_region, toRaw(vm.region()));
    selectData(m_customerType, toRaw(vm.customerType()));
    // The test uses effectiveRegion(), not the region() selected above; the customer type is asked
    // for only when that is not domestic.
    m_regionForm->setRowVisible(m_customerType, vm.effectiveRegion() != VatRegion::domestic);

    const bool picksCustomer = vm.showsCustomerPicker();
    // Exactly one of the two rows shows: the customer from the register or the free name.
    m_partyForm->setRowVisible(m_customerRow, picksCustomer);
    m_partyForm->setRowVisible(m_counterparty, !picksCustomer);
    setTextIfDifferent(m_counterparty, vm.counterpartyName());
    const std::optional<Customer>& customer = vm.selectedCustomer();
    if (customer) {
        m_customerName->setText(customer->name);
        // The same label also shows "no customer" in the secondary colour, so both branches must
        // set the colour.
        Style::setTextColour(m_customerName, palette().color(QPalette::WindowText));
        QStringList parts{Countries::localizedName(customer->countryCode, QLocale(QLocale::Swedish, QLocale::Sweden)),
                          title(customer->customerType)};
        // Unlike the picker's subtitle, this one leaves out the city.
        if (customer->vatNumber && !customer->vatNumber->isEmpty())
            parts.append(*customer->vatNumber);
        m_customerSubtitle->setText(parts.join(QStringLiteral(" · ")));
    } else {
        m_customerName->setText(text("posting.customer.none"));
        Style::setTextColour(m_customerName, Style::secondary(palette()));
    }
    // Without a customer the subtitle keeps its old text, so it must be hidden along with the
    // remove button.
    m_customerSubtitle->setVisible(customer.has_value());
    m_removeCustomer->setVisible(customer.has_value());

    m_constructionSection->setVisible(vm.showsConstructionReverseCharge());
    if (m_construction->isChecked() != vm.constructionReverseCharge())
        m_construction->setChecked(vm.constructionReverseCharge());

    m_vatSection->setVisible(vm.showsVatChoice());
    const QList<VatOption> options = vm.profileOptions();
    QList<QPair<QString, QVariant>> profiles;
    for (const VatOption& option : options)
        profiles.append({option.label, option.profileCode});
    syncItems(m_vat, profiles);
    selectData(m_vat, vm.selectedProfileCode() ? QVariant(*vm.selectedProfileCode()) : QVariant());
    std::optional<QString> hint;
    // The hint belongs to the option whose code is selected. With no code, or one not among the
    // options, it stays empty and its row is hidden.
    for (const VatOption& option : options)
        if (vm.selectedProfileCode() && option.profileCode == *vm.selectedProfileCode()) {
            hint = option.hint;
            break;
        }
    m_vatHint->setText(hint.value_or(QString()));
    // Either the choice or the warning shows: with no options, the box and the hint disappear and
    // the no-match message takes their place.
    m_vatForm->setRowVisible(m_vat, !options.isEmpty());
    m_vatForm->setRowVisible(m_vatHint, !options.isEmpty() && hint.has_value());
    m_vatForm->setRowVisible(m_noMatch, options.isEmpty());

    QList<QPair<QString, QVariant>> settlements;
    // The number stands in the entry's text and is also its data: account "1930" labelled "Bank"
    // reads "1930 Bank", and choosing it sends back "1930".
    for (const VM::SettlementOption& option : vm.settlementOptions())
        settlements.append({option.accountNumber + u' ' + option.label, option.accountNumber});
    syncItems(m_settlement, settlements);
    selectData(m_settlement, vm.settlementAccountNumber());

    // Asks only for a failure that belongs to the form step.
    m_formFailure->setMessage(vm.failureShownIn(VM::Step::form));

    // The direction cannot be switched while the view model is busy; the first redraw after that
    // frees the buttons again.
    const bool busy = vm.isBusy();
    m_moneyIn->setEnabled(!busy);
    m_moneyOut->setEnabled(!busy);
}

// The customer's name and the category's hint take their colours from the palette as they are
// drawn: in another appearance they are drawn anew. (Only once the form is whole.)
void NewTransactionFormStep::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A palette change can arrive while the constructor is still running. redraw() touches widgets
    // from every section and would then use pointers that are not set yet.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) && m_formFailure)
        redraw();
}
