/*
 * Edits a customer draft that lives in the view model; the widgets only mirror it. User input
 * passes through edit(), which changes a copy of the current editor and hands it back, and the
 * view model's change signals lead to redraw(), which writes the draft into the widgets. The input
 * handlers listen to signals that Qt emits for user actions only, so redrawing doesn't loop back
 * into edit(). Cancel, Escape and the window's close button all end in cancelEditing() and leave
 * the dialog itself open until its owner acts.
 */
#include "Telmora/Customers/CustomerEditorSheet.h"

#include "Telmora/Customers/ErrorMessageRow.h"
#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Domain/Countries.h"
#include "TelmoraCore/Domain/L10n.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

using L10n::text;

// Used both to fix the width and to measure the height in fitHeight(); the two must agree or
// wrapped text would be measured at the wrong width.
constexpr int sheetWidth = 520;

} // namespace

CustomerEditorSheet::CustomerEditorSheet(CustomersViewModel& viewModel, CurrentBusiness business, QWidget* parent)
    : QDialog(parent), m_viewModel(viewModel), m_business(std::move(business)) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    m_title = new QLabel;
    QFont titleFont = Style::font(TextStyle::title3, m_title->font());
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    layout->addWidget(m_title);

    m_form = new QWidget;
    auto* form = new QFormLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_name = addTextRow(form, "common.name", &CustomerDraft::name);
    m_type = new QComboBox;
    // The raw value travels as item data, so the activated handler and redraw() identify a kind by
    // value and don't depend on the order of the entries.
    for (const CustomerKind kind : allCases<CustomerKind>())
        m_type->addItem(title(kind), toRaw(kind));
    form->addRow(text("customers.type"), m_type);
    m_orgNumber = addTextRow(form, "customers.orgNumber", &CustomerDraft::organizationNumber);
    m_vatNumber = addTextRow(form, "customers.vatNumber", &CustomerDraft::vatNumber);
    m_email = addTextRow(form, "common.email", &CustomerDraft::email);
    m_phone = addTextRow(form, "common.phone", &CustomerDraft::phone);
    m_contact = addTextRow(form, "customers.contact", &CustomerDraft::contactName);
    m_address = addTextRow(form, "customers.address", &CustomerDraft::addressLine);
    m_postalCode = addTextRow(form, "customers.postalCode", &CustomerDraft::postalCode);
    m_city = addTextRow(form, "customers.city", &CustomerDraft::city);
    m_country = new QComboBox;
    m_country->setAccessibleName(text("customers.country"));
    // Country names are in Swedish whatever the system locale is; redraw() uses the same locale
    // for a code it appends.
    const QLocale swedish(QLocale::Swedish, QLocale::Sweden);
    for (const QString& code : Countries::choosableCodes())
        m_country->addItem(Countries::localizedName(code, swedish), code);
    form->addRow(text("customers.country"), m_country);
    m_active = new QCheckBox(text("customers.active"));
    form->addRow(QString(), m_active);
    layout->addWidget(m_form);

    connect(m_type, &QComboBox::activated, this, [this](int index) {
        const auto kind = fromRaw<CustomerKind>(m_type->itemData(index).toString());
        if (kind) edit([&](CustomerDraft& draft) { draft.customerType = *kind; });
    });
    connect(m_country, &QComboBox::activated, this, [this](int index) {
        const QString code = m_country->itemData(index).toString();
        edit([&](CustomerDraft& draft) { draft.countryCode = code; });
    });
    // A VAT number of another member state proposes that country; the owner can still choose.
    connect(m_vatNumber, &QLineEdit::textEdited, this, [this](const QString& value) {
        if (const std::optional<QString> member = Countries::memberStateOfVatNumber(value))
            edit([&](CustomerDraft& draft) { draft.countryCode = *member; });
    });
    connect(m_active, &QCheckBox::clicked, this,
            [this](bool checked) { edit([&](CustomerDraft& draft) { draft.active = checked; }); });

    m_messageRow = new ErrorMessageRow;
    layout->addWidget(m_messageRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new QPushButton(text("common.cancel"));
    m_cancel->setAutoDefault(false);
    m_save = new QPushButton(text("common.save"));
    // Enter saves; Cancel is not auto-default, so it can't take over that role when it gets the
    // focus.
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] { m_viewModel.cancelEditing(); });
    connect(m_save, &QPushButton::clicked, this, &CustomerEditorSheet::save);

    connect(&m_viewModel, &CustomersViewModel::editorChanged, this, &CustomerEditorSheet::redraw);
    connect(&m_viewModel, &CustomersViewModel::isSavingChanged, this, &CustomerEditorSheet::redraw);
    connect(&m_viewModel, &CustomersViewModel::saveErrorChanged, this, &CustomerEditorSheet::redraw);
    redraw();
}

// The member pointer ties a line edit to one field of the draft, and the same pair serves both
// directions: the handler here writes the field and redraw() reads it.
QLineEdit* CustomerEditorSheet::addTextRow(QFormLayout* form, const char* key, QString CustomerDraft::*field) {
    auto* edit = new QLineEdit;
    form->addRow(text(key), edit);
    m_textFields.append({edit, field});
    // Only what the user typed goes back; redrawing sets texts without echoing them.
    connect(edit, &QLineEdit::textEdited, this,
            [this, field](const QString& value) { this->edit([&](CustomerDraft& draft) { draft.*field = value; }); });
    return edit;
}

// Works on a copy and returns it through setEditor(), so the view model sees one complete change.
// Does nothing when no editor is open, for instance when input arrives after editing has ended.
void CustomerEditorSheet::edit(const std::function<void(CustomerDraft&)>& change) {
    std::optional<CustomersViewModel::Editor> editor = m_viewModel.editor();
    if (!editor) return;
    change(editor->draft);
    m_viewModel.setEditor(editor);
}

void CustomerEditorSheet::save() {
    // The business is asked for at the moment of saving, not when the sheet was opened. Without a
    // callback or a current business nothing is saved.
    const std::optional<Business> business = m_business ? m_business() : std::nullopt;
    if (!business) return;
    // Runs on after this returns; the view model reports its outcome.
    m_viewModel.save(*business);
}

// Doesn't call QDialog::reject(), so Escape neither hides the dialog nor emits finished by itself.
void CustomerEditorSheet::reject() { m_viewModel.cancelEditing(); }

void CustomerEditorSheet::closeEvent(QCloseEvent* event) {
    // The view model decides when the sheet goes away.
    event->ignore();
    m_viewModel.cancelEditing();
}

void CustomerEditorSheet::redraw() {
    const std::optional<CustomersViewModel::Editor>& editor = m_viewModel.editor();
    m_title->setText(text(editor && editor->isNew() ? "customers.new" : "customers.edit"));
    setWindowTitle(m_title->text());
    m_form->setVisible(editor.has_value());
    if (editor) {
        const CustomerDraft& draft = editor->draft;
        // Only differing texts are set, because setText() moves the cursor to the end and clears
        // the undo history. After a keystroke the field already equals the draft, so typing in the
        // middle of a word isn't disturbed.
        for (const auto& [edit, field] : m_textFields)
            if (edit->text() != draft.*field) edit->setText(draft.*field);
        const int kindIndex = m_type->findData(toRaw(draft.customerType));
        if (m_type->currentIndex() != kindIndex) m_type->setCurrentIndex(kindIndex);
        if (m_active->isChecked() != draft.active) m_active->setChecked(draft.active);
        // A stored code outside the list is kept and shown as it is.
        const QString country = Countries::normalize(draft.countryCode);
        // An unlisted code is appended once and found by findData() on later redraws, so it isn't
        // added twice. With 30 entries it becomes the 31st, at index 30. An empty code is never
        // appended.
        int countryIndex = m_country->findData(country);
        if (countryIndex < 0 && !country.isEmpty()) {
            m_country->addItem(Countries::localizedName(country, QLocale(QLocale::Swedish, QLocale::Sweden)), country);
            countryIndex = m_country->count() - 1;
        }
        if (m_country->currentIndex() != countryIndex) m_country->setCurrentIndex(countryIndex);
    }
    const std::optional<QString>& error = m_viewModel.saveError();
    m_messageRow->setMessage(error);
    m_save->setEnabled(!m_viewModel.isSaving());
    // Comes last because the form's visibility and the message set above both change the height
    // needed.
    fitHeight();
}

void CustomerEditorSheet::fitHeight() {
    QLayout* box = layout();
    // Makes the layout take in the changes just made, which would otherwise wait for a later event
    // and leave the old size in the calculation.
    box->activate();
    const int height = box->hasHeightForWidth() ? box->totalHeightForWidth(sheetWidth) : box->totalSizeHint().height();
    setFixedHeight(height);
}

QLabel* CustomerEditorSheet::messageLabel() const { return m_messageRow->label(); }
