/*
 * Builds the invoice editing dialog and keeps its controls in step with the view model's open
 * editor. A user's change goes through edit(), which alters a copy of the draft form and hands it
 * back with setEditorForm(); the view model's signals lead to redraw(), which writes the form into
 * the controls. While the code fills controls itself, m_syncing is true, so that signals that also
 * fire for programmatic changes are not written back. Rows address their line by position and
 * carry its id, so redraw() rebuilds them when the ids or their order differ. Saving and
 * cancelling are handed to the view model.
 */
#include "Telmora/Invoicing/InvoiceEditorSheet.h"

#include "Telmora/Customers/ErrorMessageRow.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Invoicing/InvoiceMath.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using L10n::invoicingText;

QString sek(double amount) { return Money::formatCurrency(amount, QStringLiteral("SEK")); }

// Built on the first call and shared from then on, so the pickers get Swedish month names whatever
// the system's locale is.
const QLocale& swedish() {
    static const QLocale locale(QLocale::Swedish, QLocale::Sweden);
    return locale;
}

QDateEdit* makeDatePicker(const QString& name) {
    auto* picker = new QDateEdit;
    // The popup must be on: the constructor connects to calendarWidget(), which is null for a
    // picker without one.
    picker->setCalendarPopup(true);
    picker->setLocale(swedish());
    // This is the format on screen only; the form holds the text that storageText() writes, so 5
    // March 2024 shows its month by name but is stored as "2024-03-05".
    picker->setDisplayFormat(QStringLiteral("d MMMM yyyy"));
    picker->setAccessibleName(name);
    return picker;
}

// A field with its title in small type above it (a typed value hides a placeholder).
QVBoxLayout* titled(const QString& title, QWidget* field) {
    // The column starts without a parent; the layout it is added to takes ownership. The title
    // doubles as the field's accessible name, since the caption is a separate label.
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* caption = new QLabel(title);
    Style::apply(caption, TextStyle::caption);
    Style::makeSecondary(caption);
    column->addWidget(caption);
    field->setAccessibleName(title);
    column->addWidget(field);
    return column;
}

// The editor's two supply types, in segment order.
constexpr InvoiceSupplyType offeredTypes[] = {InvoiceSupplyType::goods, InvoiceSupplyType::services};

} // namespace

// The view model is held by reference and must outlive the sheet; the business is kept as the
// sheet's own copy for save(). The controls are built first, then connected, then filled from the
// editor.
InvoiceEditorSheet::InvoiceEditorSheet(InvoicingViewModel& viewModel, Business business, QWidget* parent)
    : QDialog(parent), m_viewModel(viewModel), m_business(std::move(business)) {
    setWindowModality(Qt::WindowModal);
    setMinimumSize(780, 580);
    resize(840, 700);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_title = new QLabel;
    QFont titleFont = Style::font(TextStyle::title3, m_title->font());
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setContentsMargins(20, 20, 20, 8);
    layout->addWidget(m_title);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* formWidget = new QWidget;
    auto* sections = new QVBoxLayout(formWidget);
    sections->setContentsMargins(20, 8, 20, 12);
    sections->setSpacing(14);
    scroll->setWidget(formWidget);
    // The form takes the spare height and scrolls, so the title above and the footer below stay in
    // view however many lines there are.
    layout->addWidget(scroll, 1);

    // Customer and dates.
    auto* heading = new QGroupBox;
    auto* form = new QFormLayout(heading);
    m_customer = new ElidingComboBox;
    // Sized by a name's usual length, not the longest one: a longer name is shortened.
    m_customer->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_customer->setMinimumContentsLength(24);
    m_customer->setAccessibleName(invoicingText("editor.customer"));
    form->addRow(invoicingText("editor.customer"), m_customer);
    m_invoiceDate = makeDatePicker(invoicingText("editor.invoiceDate"));
    form->addRow(invoicingText("editor.invoiceDate"), m_invoiceDate);
    m_dueDate = makeDatePicker(invoicingText("editor.dueDate"));
    form->addRow(invoicingText("editor.dueDate"), m_dueDate);
    sections->addWidget(heading);

    // Lines.
    auto* lines = new QGroupBox(invoicingText("editor.lines"));
    auto* linesLayout = new QVBoxLayout(lines);
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(6);
    linesLayout->addLayout(m_rowsLayout);
    m_addLine = new QPushButton(Symbols::icon(QStringLiteral("plus")), invoicingText("editor.addLine"));
    // Not an auto-default button, so that Enter stays with Save even when the focus is here.
    // Cancel is set up the same way.
    m_addLine->setAutoDefault(false);
    m_addLine->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    linesLayout->addWidget(m_addLine, 0, Qt::AlignLeft);
    sections->addWidget(lines);

    // The totals preview.
    auto* totals = new QGroupBox;
    auto* totalsForm = new QFormLayout(totals);
    // Lets the amount labels, whose size policy is expanding, fill the row; their right alignment
    // then lines the sums up at the edge.
    totalsForm->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    auto amountLabel = [] {
        auto* label = new QLabel;
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        return label;
    };
    m_subtotal = amountLabel();
    m_vatTotal = amountLabel();
    m_total = amountLabel();
    QFont totalFont = m_total->font();
    totalFont.setWeight(QFont::DemiBold);
    m_total->setFont(totalFont);
    totalsForm->addRow(invoicingText("editor.subtotal"), m_subtotal);
    totalsForm->addRow(invoicingText("detail.vat"), m_vatTotal);
    totalsForm->addRow(invoicingText("detail.total"), m_total);
    sections->addWidget(totals);

    // Notes.
    auto* notes = new QGroupBox(invoicingText("editor.notes"));
    auto* notesLayout = new QVBoxLayout(notes);
    m_notes = new QPlainTextEdit;
    m_notes->setAccessibleName(invoicingText("editor.notes"));
    m_notes->setPlaceholderText(invoicingText("editor.notesPlaceholder"));
    // Tab moves on to the next control instead of putting a tab character into the notes.
    m_notes->setTabChangesFocus(true);
    // The field is kept between two and five text lines high, with 12 pixels to spare: with a line
    // spacing of 16 that is 44 to 92 pixels. Longer notes scroll inside it.
    const int lineHeight = m_notes->fontMetrics().lineSpacing();
    m_notes->setMinimumHeight(2 * lineHeight + 12);
    m_notes->setMaximumHeight(5 * lineHeight + 12);
    notesLayout->addWidget(m_notes);
    sections->addWidget(notes);
    sections->addStretch(1);

    layout->addWidget(makeDivider());

    auto* footer = new QWidget;
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(14, 14, 14, 14);
    m_errorRow = new ErrorMessageRow;
    footerLayout->addWidget(m_errorRow, 1);
    // The hint shares the footer with the error row; redraw() hides it while there is an error to
    // show.
    m_hint = new QLabel(invoicingText("editor.hint"));
    m_hint->setWordWrap(true);
    Style::apply(m_hint, TextStyle::callout);
    Style::makeSecondary(m_hint);
    footerLayout->addWidget(m_hint, 1);
    m_cancel = new QPushButton(invoicingText("editor.cancel"));
    m_cancel->setAutoDefault(false);
    m_save = new QPushButton;
    m_save->setDefault(true);
    footerLayout->addWidget(m_cancel);
    footerLayout->addWidget(m_save);
    layout->addWidget(footer);

    // activated fires for the user's choice and not for setCurrentIndex(), so no m_syncing check
    // is needed. The "none" entry carries a null value, which becomes an empty customerID.
    connect(m_customer, &QComboBox::activated, this, [this](int index) {
        const QVariant value = m_customer->itemData(index);
        edit([&](InvoiceDraftForm& f) {
            f.customerID = value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
        });
    });
    // A typed or picked day is stored; so is the same day picked again in the calendar.
    for (auto [picker, field] : {std::pair{m_invoiceDate, &InvoiceDraftForm::invoiceDate},
                                 std::pair{m_dueDate, &InvoiceDraftForm::dueDate}}) {
        // dateChanged also fires when redraw() sets the day. Without the check, merely showing a
        // stored "2024-02-30" would rewrite it as "2024-03-01".
        connect(picker, &QDateEdit::dateChanged, this, [this, field](const QDate& day) {
            if (!m_syncing) writeDate(field, day);
        });
        // Picking the day already shown does not fire dateChanged. That matters when the stored
        // text could not be read and the picker shows today instead: clicking today must still
        // store it. For a different day both connections write the same value, which does no harm.
        connect(picker->calendarWidget(), &QCalendarWidget::clicked, this,
                [this, field](const QDate& day) { writeDate(field, day); });
    }
    connect(m_addLine, &QPushButton::clicked, this, &InvoiceEditorSheet::addLine);
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
        // textChanged fires for setPlainText() too, so the text redraw() puts in is not sent back
        // as an edit.
        if (m_syncing) return;
        const QString value = m_notes->toPlainText();
        edit([&](InvoiceDraftForm& f) { f.notes = value; });
    });
    connect(m_cancel, &QPushButton::clicked, this, &InvoiceEditorSheet::reject);
    connect(m_save, &QPushButton::clicked, this, &InvoiceEditorSheet::save);
    connect(&m_viewModel, &InvoicingViewModel::editorChanged, this, &InvoiceEditorSheet::redraw);
    connect(&m_viewModel, &InvoicingViewModel::editorErrorChanged, this, &InvoiceEditorSheet::redraw);
    connect(&m_viewModel, &InvoicingViewModel::isSavingChanged, this, &InvoiceEditorSheet::redraw);
    // The title of a stored invoice takes its number from the detail, which may arrive after the
    // sheet is open.
    connect(&m_viewModel, &InvoicingViewModel::detailChanged, this, &InvoiceEditorSheet::redraw);
    connect(&m_viewModel, &InvoicingViewModel::customersChanged, this, &InvoiceEditorSheet::redrawCustomers);
    redrawCustomers();
    redraw();
}

// An editor without an invoiceID is a new draft. For a stored invoice the number is left blank
// until the detail is there.
QString InvoiceEditorSheet::title(const InvoicingViewModel& viewModel) {
    const auto& editor = viewModel.editor();
    if (!editor || !editor->invoiceID)
        return invoicingText("editor.newTitle");
    const auto& detail = viewModel.detail();
    return L10n::fill(invoicingText("editor.editTitle"), {detail ? detail->invoice.numberLabel() : QString()});
}

// Pieces that are not whole numbers are skipped rather than refused, and exactly three numbers
// must remain. "2024-02-30" starts at 1 January 2024, moves one month on to 1 February and then 29
// days on, giving 1 March 2024.
QDate InvoiceEditorSheet::date(const QString& storageText, const QDate& today) {
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    QList<int> numbers;
    for (const QString& piece : storageText.split(QLatin1Char('-'), Qt::SkipEmptyParts)) {
        if (!whole.match(piece).hasMatch())
            continue;
        bool ok = false;
        // A run of digits too large for an int passes the pattern but fails here, and the whole
        // text then counts as unreadable.
        const int value = piece.toInt(&ok);
        if (!ok)
            return today;
        numbers << value;
    }
    if (numbers.size() != 3)
        return today;
    // Months and days past their range carry into the next, as the calendar does.
    const QDate day = QDate(numbers[0], 1, 1).addMonths(numbers[1] - 1).addDays(numbers[2] - 1);
    // QDate has no year 0, so such a text gives an invalid day and falls back to today.
    return day.isValid() ? day : today;
}

// Zero-padded and independent of the locale, so date() reads back the same day. An invalid day
// becomes a fixed date, never an empty text.
QString InvoiceEditorSheet::storageText(const QDate& day) {
    if (!day.isValid())
        return QStringLiteral("1970-01-01");
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

// The one way the sheet changes the form: the change runs on a copy, and the whole form is then
// set on the view model. With no editor open the change is dropped, so a late signal from a
// control has no effect.
void InvoiceEditorSheet::edit(const std::function<void(InvoiceDraftForm&)>& change) {
    if (!m_viewModel.editor())
        return;
    InvoiceDraftForm form = m_viewModel.editor()->form;
    change(form);
    m_viewModel.setEditorForm(form);
}

// The index is checked against the form as it is now, not as it was when the row was built. Out of
// range, the form is handed back unchanged.
void InvoiceEditorSheet::editLine(int index, const std::function<void(InvoiceLineForm&)>& change) {
    edit([&](InvoiceDraftForm& form) {
        if (index >= 0 && index < form.lines.size())
            change(form.lines[index]);
    });
}

// The member pointer picks which date to write, so both pickers share this code.
void InvoiceEditorSheet::writeDate(QString InvoiceDraftForm::*field, const QDate& day) {
    const QString value = storageText(day);
    edit([&](InvoiceDraftForm& form) { form.*field = value; });
}

void InvoiceEditorSheet::addLine() {
    edit([](InvoiceDraftForm& form) { form.lines.append(InvoiceLineForm{}); });
}

void InvoiceEditorSheet::removeLine(int index) {
    edit([index](InvoiceDraftForm& form) {
        if (index < 0 || index >= form.lines.size())
            return;
        form.lines.removeAt(index);
        // The form always keeps a line to type into.
        if (form.lines.isEmpty())
            form.lines.append(InvoiceLineForm{});
    });
}

// Nothing is collected from the controls here, because each edit has already been written to the
// form.
void InvoiceEditorSheet::save() {
    if (m_viewModel.editor())
        m_viewModel.saveDraft(m_business);
}

QStringList InvoiceEditorSheet::totals() const { return {m_subtotal->text(), m_vatTotal->text(), m_total->text()}; }

// Does not call QDialog::reject(), so the dialog is not hidden here; the view model is asked to
// end the editing instead.
void InvoiceEditorSheet::reject() { m_viewModel.cancelEditing(); }

void InvoiceEditorSheet::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps Qt from closing the window on its own, so the close button takes
    // the same path as Cancel.
    event->ignore();
    reject();
}

void InvoiceEditorSheet::redrawCustomers() {
    m_syncing = true;
    m_customer->clear();
    // "None" must stay the first entry: redraw() selects index 0 when the form has no customer.
    m_customer->addItem(invoicingText("customer.none"), QVariant());
    for (const Customer& customer : m_viewModel.customers())
        m_customer->addItem(customer.name, customer.id);
    m_syncing = false;
    // Clearing the list lost the selection; redraw() sets it again from the form. It comes after
    // m_syncing is reset because it raises and lowers the flag itself.
    redraw();
}

// Creates the controls empty and connects them to the line at this position; redraw() fills in the
// texts, rates, type and total. The position is fixed in the connections, so a row must not be
// reused for another index.
InvoiceEditorSheet::LineRow InvoiceEditorSheet::makeRow(int index) {
    LineRow row;
    row.widget = new QWidget;
    auto* lines = new QVBoxLayout(row.widget);
    lines->setContentsMargins(0, 4, 0, 4);
    lines->setSpacing(8);

    auto* first = new QHBoxLayout;
    row.description = new QLineEdit;
    row.description->setPlaceholderText(invoicingText("editor.descriptionPlaceholder"));
    row.description->setAccessibleName(invoicingText("editor.description"));
    first->addWidget(row.description, 1);
    row.remove = new QToolButton;
    row.remove->setIcon(Symbols::icon(QStringLiteral("minus.circle"), Style::red()));
    row.remove->setAutoRaise(true);
    row.remove->setToolTip(invoicingText("editor.removeLine"));
    row.remove->setAccessibleName(invoicingText("editor.removeLine"));
    first->addWidget(row.remove);
    lines->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(12);
    row.quantity = new QLineEdit;
    row.quantity->setFixedWidth(110);
    second->addLayout(titled(invoicingText("editor.quantity"), row.quantity));
    row.unitPrice = new QLineEdit;
    row.unitPrice->setFixedWidth(210);
    second->addLayout(titled(invoicingText("editor.unitPrice"), row.unitPrice));
    row.vat = new QComboBox;
    row.vat->setFixedWidth(130);
    second->addLayout(titled(invoicingText("editor.vat"), row.vat));
    // Owned by the row's widget, so the group goes when the row is deleted.
    row.type = new QButtonGroup(row.widget);
    QWidget* segments = makeSegments({label(offeredTypes[0]), label(offeredTypes[1])}, row.type);
    segments->setAccessibleName(invoicingText("editor.type"));
    segments->setFixedWidth(150);
    second->addWidget(segments, 0, Qt::AlignBottom);
    second->addStretch(1);
    row.total = new QLabel;
    Style::makeSecondary(row.total);
    second->addWidget(row.total, 0, Qt::AlignBottom);
    lines->addLayout(second);

    // Every control addresses its line by position; a write to a line gone meanwhile is dropped.
    connect(row.description, &QLineEdit::textEdited, this,
            [this, index](const QString& value) { editLine(index, [&](InvoiceLineForm& l) { l.description = value; }); });
    // textEdited fires for typing and not for setText(), so the text fields need no m_syncing
    // check. The text is stored as typed, even when it is not yet a number.
    connect(row.quantity, &QLineEdit::textEdited, this,
            [this, index](const QString& value) { editLine(index, [&](InvoiceLineForm& l) { l.quantity = value; }); });
    connect(row.unitPrice, &QLineEdit::textEdited, this,
            [this, index](const QString& value) { editLine(index, [&](InvoiceLineForm& l) { l.unitPrice = value; }); });
    QComboBox* vat = row.vat;
    connect(vat, &QComboBox::activated, this, [this, index, vat](int choice) {
        const double rate = vat->itemData(choice).toDouble();
        editLine(index, [&](InvoiceLineForm& l) { l.vatRate = rate; });
    });
    connect(row.type, &QButtonGroup::idClicked, this, [this, index](int id) {
        // The segment's id is used as the index into offeredTypes, so the segments must be made in
        // that array's order.
        editLine(index, [&](InvoiceLineForm& l) { l.supplyType = offeredTypes[id]; });
    });
    connect(row.remove, &QToolButton::clicked, this, [this, index] { removeLine(index); });
    return row;
}

// Replaces all rows, not just the changed one, because the positions in their connections would be
// wrong. With three lines and the first removed, the old second row would still write to index 1,
// which is now the third line.
void InvoiceEditorSheet::rebuildRows(const QList<InvoiceLineForm>& lines) {
    // A removed row's button may be reporting its click right now: rows go once that is over.
    for (const LineRow& row : m_rows) {
        m_rowsLayout->removeWidget(row.widget);
        // Hidden at once, since deleteLater() leaves the widget alive until control is back in the
        // event loop.
        row.widget->hide();
        row.widget->deleteLater();
    }
    m_rows.clear();
    for (int index = 0; index < lines.size(); ++index) {
        LineRow row = makeRow(index);
        // redraw() compares this id with the form's lines to tell whether the rows still fit.
        row.id = lines.at(index).id;
        m_rowsLayout->addWidget(row.widget);
        m_rows.append(row);
    }
}

// Writes the whole form into the controls and may run at any time, also while the user types, so
// texts, rates and rows are replaced only where they differ. Without an editor it leaves the
// controls as they are.
void InvoiceEditorSheet::redraw() {
    const auto& editor = m_viewModel.editor();
    if (!editor)
        return;
    const InvoiceDraftForm& form = editor->form;
    m_syncing = true;
    m_title->setText(title(m_viewModel));
    setWindowTitle(m_title->text());

    // A customer that is not in the list gives -1, which shows no selection; the form keeps its
    // customerID.
    const int customerIndex = form.customerID ? m_customer->findData(*form.customerID) : 0;
    m_customer->setCurrentIndex(customerIndex);
    m_invoiceDate->setDate(date(form.invoiceDate));
    m_dueDate->setDate(date(form.dueDate));

    QList<QUuid> ids;
    for (const InvoiceLineForm& line : form.lines)
        ids << line.id;
    QList<QUuid> shown;
    for (const LineRow& row : m_rows)
        shown << row.id;
    // Ids are compared in order, so an added, removed or moved line triggers a rebuild while a
    // changed text does not. Afterwards rows and lines have the same count, which the loop below
    // relies on when it reads form.lines.at(index).
    if (ids != shown)
        rebuildRows(form.lines);
    for (int index = 0; index < m_rows.size(); ++index) {
        const LineRow& row = m_rows.at(index);
        const InvoiceLineForm& line = form.lines.at(index);
        setTextIfDifferent(row.description, line.description);
        setTextIfDifferent(row.quantity, line.quantity);
        setTextIfDifferent(row.unitPrice, line.unitPrice);
        // The usual rates, and a stored line's own rate while it keeps it.
        const QList<double> rates = line.vatRateChoices();
        QList<double> offered;
        for (int i = 0; i < row.vat->count(); ++i)
            offered << row.vat->itemData(i).toDouble();
        // Refilled only when the choices differ, as clear() also drops the selection. The rate is
        // kept as item data beside its formatted text, so the choice is read back without parsing.
        if (offered != rates) {
            row.vat->clear();
            for (double rate : rates)
                row.vat->addItem(InvoiceMath::formatVatRate(rate), rate);
        }
        row.vat->setCurrentIndex(row.vat->findData(line.vatRate));
        // A stored line of neither kind shows no segment chosen.
        row.type->setExclusive(false);
        // An exclusive group refuses to uncheck its checked button, so exclusivity is off while
        // both states are set. Otherwise a line of neither type would keep the segment shown
        // before.
        for (int id = 0; id < 2; ++id)
            row.type->button(id)->setChecked(offeredTypes[id] == line.supplyType);
        row.type->setExclusive(true);
        const QString total = sek(line.preview().total);
        row.total->setText(total);
        row.total->setAccessibleName(invoicingText("editor.lineTotal") + QLatin1Char(' ') + total);
    }

    const InvoiceTotals totals = form.previewTotals();
    m_subtotal->setText(sek(totals.subtotal));
    m_vatTotal->setText(sek(totals.vatTotal));
    m_total->setText(sek(totals.total));
    // setPlainText() would move the cursor to the start and clear the undo history, so text that
    // already matches is left alone.
    if (m_notes->toPlainText() != form.notes)
        m_notes->setPlainText(form.notes);

    const std::optional<QString>& error = m_viewModel.editorError();
    m_errorRow->setMessage(error);
    m_hint->setVisible(!error);
    m_save->setText(editor->invoiceID ? invoicingText("editor.saveChanges") : invoicingText("editor.save"));
    // Disabled while a save runs, so that a second click cannot start another; isSavingChanged
    // brings the redraw that enables it again.
    m_save->setEnabled(!m_viewModel.isSaving());
    // Must be reached on each pass that set the flag: left true, later date and notes edits would
    // be ignored. The early return above comes before it is set.
    m_syncing = false;
}
