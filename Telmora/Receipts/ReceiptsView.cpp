/*
 * Draws the receipts route with Qt widgets and turns the user's input into calls on the view
 * model. The constructor builds both panes once, connects the view model's change signals to one
 * redraw, and draws the state that is already there. Input goes the other way: a form field
 * changes a copy of the draft, the view model takes that copy, and its signal brings the new
 * values back into the form. While the code itself fills the list or the form, a flag keeps those
 * changes from being taken for the user's. Loading waits for a business and for the first show.
 */
#include "Telmora/Receipts/ReceiptsView.h"

#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCalendarWidget>
#include <QDate>
#include <QDateEdit>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

using L10n::text;

const QLocale swedish(QLocale::Swedish, QLocale::Sweden);

// An absent supplier name and an empty one are treated alike: both fall back to the file name.
QString titleOf(const Receipt& receipt) {
    return receipt.supplierName && !receipt.supplierName->isEmpty() ? *receipt.supplierName : receipt.fileName;
}

QString statusText(const Receipt& receipt) {
    return title(receipt.isBooked() ? ReceiptStatus::booked : ReceiptStatus::draft);
}

void colourStatus(QLabel* label, const Receipt& receipt) {
    // The draft colour is worked out from the label's palette at the moment of the call, so a
    // later palette change needs a new call; changeEvent sees to that.
    if (receipt.isBooked())
        Style::setTextColour(label, Style::green());
    else
        Style::setTextColour(label, Style::secondary(QApplication::palette(label)));
}

// The UI font's digits (DejaVu Sans) are all of one width already, so amounts line up.
QFont monospacedDigits(QFont font) { return font; }

// Two lines: the title and amount, then the date and status.
QWidget* makeRow(const Receipt& receipt) {
    auto* row = new QWidget;
    auto* lines = new QVBoxLayout(row);
    lines->setContentsMargins(10, 6, 10, 6);
    lines->setSpacing(3);
    auto* first = new QHBoxLayout;
    auto* title = new QLabel(titleOf(receipt));
    title->setObjectName(QStringLiteral("rowTitle"));
    // Supplier and file names are data, and QLabel guesses the format by default; plain text shows
    // a name that holds HTML tags as it was typed.
    title->setTextFormat(Qt::PlainText);
    // Ignoring the size hint keeps a long title from widening the row; it takes what the amount
    // leaves over and is cut off there.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    first->addWidget(title, 1);
    if (receipt.grossAmount) {
        auto* amount = new QLabel(Money::formatCurrency(*receipt.grossAmount, QStringLiteral("SEK")));
        amount->setObjectName(QStringLiteral("rowAmount"));
        amount->setFont(monospacedDigits(amount->font()));
        Style::makeSecondary(amount);
        first->addWidget(amount);
    }
    lines->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    auto* date = new QLabel(receipt.receiptDate ? TelmoraDate::displayString(*receipt.receiptDate)
                                                : QStringLiteral("\u2014"));
    date->setObjectName(QStringLiteral("rowDate"));
    auto* dot = new QLabel(QStringLiteral("\u00b7"));
    auto* status = new QLabel(statusText(receipt));
    status->setObjectName(QStringLiteral("rowStatus"));
    for (QLabel* label : {date, dot, status}) {
        Style::apply(label, TextStyle::caption);
        if (label != status) Style::makeSecondary(label);
        second->addWidget(label);
    }
    colourStatus(status, receipt);
    second->addStretch(1);
    lines->addLayout(second);
    row->setAccessibleName(QStringList{titleOf(receipt), date->text(), status->text()}.join(QStringLiteral(", ")));
    return row;
}

QPushButton* makeButton(const QString& label, const QString& symbol = {}) {
    auto* button = new QPushButton(label);
    if (!symbol.isEmpty()) button->setIcon(Symbols::icon(symbol));
    // Inside a dialog, Enter in a text field would press an auto-default button; this turns that
    // off.
    button->setAutoDefault(false);
    button->setAccessibleName(label);
    return button;
}

// A symbol and a text in one caption line.
QWidget* labelledItem(const QString& symbol, Symbols::Tone tone, QLabel*& symbolLabel, QLabel*& textLabel) {
    auto* item = new QWidget;
    auto* layout = new QHBoxLayout(item);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The two label references are outputs: they are overwritten here, and the labels belong to
    // the returned item once its layout has taken them in.
    symbolLabel = Symbols::label(symbol, 12, tone);
    textLabel = new QLabel;
    Style::apply(textLabel, TextStyle::caption);
    Style::makeSecondary(textLabel);
    layout->addWidget(symbolLabel);
    layout->addWidget(textLabel);
    return item;
}

// The date field's value for a draft without a date.
QDate noDate() { return QDate(1900, 1, 1); }

// Blocks until the dialog is closed. Cancelling leaves the path empty and returns a default
// result, which the upload handler still passes on; a choice returns a list with exactly one local
// file URL.
ReceiptFiles::ImportResult pickWithDialog(QWidget* parent) {
    const QString path = QFileDialog::getOpenFileName(
        parent, text("receipts.new"), QString(),
        QStringLiteral("%1 (*.pdf *.jpg *.jpeg *.png *.webp)").arg(text("receipts.title")));
    if (path.isEmpty()) return {};
    return {{QUrl::fromLocalFile(path)}, false};
}

} // namespace

ReceiptsView::ReceiptsView(ReceiptsViewModel& viewModel, Services services, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_services(std::move(services)) {
    // Only empty services get the system dialogs, so a caller can put its own functions in their
    // place. userID and download have no default here.
    if (!m_services.pickFile) m_services.pickFile = pickWithDialog;
    if (!m_services.saveData) m_services.saveData = saveDataThroughSavePanel;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Ctrl+S saves only while the form is being edited.
    m_saveAction = new QAction(text("common.save"), this);
    m_saveAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    m_saveAction->setShortcutContext(Qt::WindowShortcut);
    // The shortcut works because the action is added to the widget; having the view as its parent
    // would not be enough.
    addAction(m_saveAction);
    connect(m_saveAction, &QAction::triggered, this, [this] {
        // redrawActions sets the action's enabled state only while a receipt is shown, so the
        // conditions are checked again at the moment of saving.
        if (m_viewModel.isEditingDraft() && !m_viewModel.isSaving() && m_business) m_viewModel.saveDraft(*m_business);
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal);
    // Neither pane can be dragged away: the list keeps at least 280 pixels and the detail 460, so
    // the splitter needs 740 plus its handle.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(buildListPane());
    m_splitter->addWidget(buildDetailPane());
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({340, 620});
    layout->addWidget(m_splitter);


    const auto redraw = [this] {
        redrawList();
        redrawDetail();
    };
    // The loop deduces one type from the braces, so the signals listed must share one signature.
    // Any of them redraws both panes, so redrawList and redrawDetail must give the same result
    // when run again without a change.
    for (auto signal : {&ReceiptsViewModel::listStateChanged, &ReceiptsViewModel::selectedIDChanged,
                        &ReceiptsViewModel::draftChanged, &ReceiptsViewModel::isEditingDraftChanged,
                        &ReceiptsViewModel::isUploadingChanged, &ReceiptsViewModel::isSavingChanged,
                        &ReceiptsViewModel::isBookingChanged, &ReceiptsViewModel::isDeletingChanged,
                        &ReceiptsViewModel::errorMessageChanged, &ReceiptsViewModel::infoMessageChanged,
                        &ReceiptsViewModel::uploadErrorChanged,
                        &ReceiptsViewModel::previewURLChanged, &ReceiptsViewModel::categoriesChanged})
        connect(&m_viewModel, signal, this, redraw);
    connect(&m_viewModel, &ReceiptsViewModel::pendingDeletionChanged, this, &ReceiptsView::presentDeletion);
    // The view model may hold receipts, a draft or a pending deletion from before these
    // connections existed, and no signal will repeat them. Both calls need the panes built above.
    redraw();
    presentDeletion();
}

QWidget* ReceiptsView::buildListPane() {
    auto* pane = new QWidget;
    pane->setMinimumWidth(280);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* listArea = new QWidget;
    // The stack shows one page at a time. The failure page is made later by redrawList, once a
    // load has failed and the message is known.
    m_listStack = new QStackedLayout(listArea);
    m_list = new QListWidget;
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(2);
    m_listStack->addWidget(m_list);
    m_listEmpty = new EmptyState(QStringLiteral("doc.text.viewfinder"), text("receipts.empty"), text("receipts.emptyHint"));
    m_listStack->addWidget(m_listEmpty);
    m_listProgress = makeProgressPane();
    m_listStack->addWidget(m_listProgress);
    layout->addWidget(listArea, 1);
    layout->addWidget(makeDivider());
    auto* uploadErrorRow =
        new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Style::red(), TextStyle::callout);
    m_uploadErrorRow = uploadErrorRow;
    m_uploadError = uploadErrorRow->label();
    m_uploadErrorRow->setContentsMargins(10, 10, 10, 0);
    m_uploadErrorRow->setVisible(false);
    layout->addWidget(m_uploadErrorRow);

    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    m_upload = makeButton(text("receipts.new"), QStringLiteral("plus"));
    m_upload->setIcon(Symbols::icon(QStringLiteral("plus"), Qt::white));
    // The disabled rule is needed because the first background would otherwise stay in place
    // during an upload. Its alpha of 110 out of 255 gives about 43 % opacity.
    m_upload->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; "
                                           "padding: 5px 12px; } QPushButton:disabled { background: rgba(47,111,181,110); }")
                                .arg(brandAccent().name()));
    row->addWidget(m_upload);
    m_uploadProgress = new ActivityIndicator(14);
    row->addWidget(m_uploadProgress);
    row->addStretch(1);
    auto* hint = new QLabel(text("receipts.uploadHint"));
    hint->setWordWrap(true);
    Style::apply(hint, TextStyle::caption);
    Style::makeSecondary(hint);
    row->addWidget(hint);
    layout->addWidget(bar);

    connect(m_upload, &QPushButton::clicked, this, [this] {
        // The default pickFile returns after its dialog has closed, so business and user are read
        // at that point and not at the click. A missing userID function counts as no user.
        const ReceiptFiles::ImportResult result = m_services.pickFile(this);
        const std::optional<QString> user = m_services.userID ? m_services.userID() : std::nullopt;
        ReceiptFiles::importCompleted(result, m_business, user, &m_viewModel);
    });
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        // redrawList clears and sets the highlight itself; without this guard that would look like
        // the user choosing a receipt.
        if (m_redrawing) return;
        const QList<QListWidgetItem*> items = m_list->selectedItems();
        const std::optional<QString> chosen =
            items.isEmpty() ? std::nullopt : std::optional<QString>(items.first()->data(Qt::UserRole).toString());
        if (chosen == m_selection) return;
        // Stored before select is called, because signals from the view model run redrawList,
        // which restores the highlight from m_selection and would otherwise jump back to the old
        // row.
        m_selection = chosen;
        if (!chosen) return; // clearing the highlight keeps what the detail shows
        for (const Receipt& receipt : m_viewModel.loadedReceipts()) {
            if (receipt.id != *chosen) continue;
            if (m_business) m_viewModel.select(receipt, true, m_business);
            return;
        }
    });
    return pane;
}

QWidget* ReceiptsView::buildDetailPane() {
    auto* pane = new QWidget;
    pane->setMinimumWidth(460);
    m_detailStack = new QStackedLayout(pane);

    m_detail = new QWidget;
    auto* detailLayout = new QVBoxLayout(m_detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(16);

    // Header.
    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    m_title = new QLabel;
    m_title->setTextFormat(Qt::PlainText);
    Style::apply(m_title, TextStyle::title3);
    // font() returns a copy, so the weight is changed there and set again. This comes after
    // Style::apply so that the title style's size is kept.
    QFont semibold = m_title->font();
    semibold.setWeight(QFont::DemiBold);
    m_title->setFont(semibold);
    titleRow->addWidget(m_title, 1);
    m_status = new QLabel;
    Style::apply(m_status, TextStyle::callout);
    titleRow->addWidget(m_status);
    header->addLayout(titleRow);
    auto* items = new QHBoxLayout;
    items->setSpacing(14);
    // The size and calendar symbols stay as they are, so their labels need no field; the file
    // symbol is kept because redrawDetail switches it by file type.
    QLabel* unused = nullptr;
    items->addWidget(labelledItem(QStringLiteral("doc.richtext"), Symbols::Tone::secondary, m_fileSymbol, m_fileItem));
    items->addWidget(labelledItem(QStringLiteral("internaldrive"), Symbols::Tone::text, unused, m_sizeItem));
    m_dateBox = labelledItem(QStringLiteral("calendar"), Symbols::Tone::text, unused, m_dateItem);
    items->addWidget(m_dateBox);
    items->addStretch(1);
    header->addLayout(items);
    m_bookedNote = new QLabel(text("receipts.fixedBooked"));
    Style::apply(m_bookedNote, TextStyle::caption);
    Style::makeSecondary(m_bookedNote);
    header->addWidget(m_bookedNote);
    stack->addLayout(header);

    stack->addWidget(buildForm());
    auto* infoRow = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), Style::green(), TextStyle::callout);
    auto* errorRow = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Style::red(), TextStyle::callout);
    m_infoRow = infoRow;
    m_info = infoRow->label();
    m_errorRow = errorRow;
    m_error = errorRow->label();
    stack->addWidget(m_infoRow);
    stack->addWidget(m_errorRow);
    stack->addStretch(1);
    scroll->setWidget(content);
    // The divider and the action bar lie outside the scroll area, so the buttons stay in view
    // however long the form is.
    detailLayout->addWidget(scroll, 1);
    detailLayout->addWidget(makeDivider());

    // Action bar.
    auto* bar = new QWidget;
    auto* actions = new QHBoxLayout(bar);
    actions->setContentsMargins(12, 12, 12, 12);
    actions->setSpacing(10);
    m_preview = makeButton(text("receipts.preview"), QStringLiteral("eye"));
    m_saveAs = makeButton(text("receipts.saveAs"), QStringLiteral("square.and.arrow.down"));
    m_cancel = makeButton(text("common.cancel"));
    m_save = makeButton(text("common.save"));
    m_save->setToolTip(text("common.save") + QStringLiteral(" (Ctrl+S)"));
    m_edit = makeButton(text("common.edit"));
    m_book = makeButton(text("receipts.booking"), QStringLiteral("checkmark.seal"));
    m_delete = makeButton(text("common.delete"), QStringLiteral("trash"));
    Style::setTextColour(m_delete, Style::red());
    actions->addWidget(m_preview);
    actions->addWidget(m_saveAs);
    actions->addStretch(1);
    for (QPushButton* button : {m_cancel, m_save, m_edit, m_book, m_delete}) actions->addWidget(button);
    detailLayout->addWidget(bar);
    m_detailStack->addWidget(m_detail);

    m_prompt = new EmptyState(QStringLiteral("sidebar.right"), text("receipts.selectPrompt"), text("receipts.uploadHint"));
    m_detailStack->addWidget(m_prompt);

    connect(m_preview, &QPushButton::clicked, this, &ReceiptsView::presentPreview);
    connect(m_saveAs, &QPushButton::clicked, this, [this] {
        const std::optional<Receipt> receipt = m_viewModel.selectedReceipt();
        if (!receipt || !m_viewModel.previewURL()) return;
        // The callback may run after the view is gone. The QPointer is then null, and the save
        // counts as cancelled instead of reaching m_services through a dead pointer.
        QPointer<ReceiptsView> self(this);
        ReceiptFiles::saveReceiptAs(*receipt, &m_viewModel, m_services.download,
                                    [self](const QByteArray& data, const QString& name) {
                                        return self ? self->m_services.saveData(data, name, self)
                                                    : SaveOutcome::cancelled;
                                    });
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_viewModel.cancelEditing(); });
    // Going through the action gives the button and Ctrl+S the same checks.
    connect(m_save, &QPushButton::clicked, m_saveAction, &QAction::trigger);
    connect(m_edit, &QPushButton::clicked, this, [this] { m_viewModel.beginEditing(); });
    connect(m_book, &QPushButton::clicked, this, [this] {
        if (m_business) m_viewModel.book(*m_business);
    });
    connect(m_delete, &QPushButton::clicked, this, [this] {
        // Nothing is deleted here: this only asks for it, and confirmDelete follows from the
        // dialog that presentDeletion opens for the pending receipt.
        if (const auto receipt = m_viewModel.selectedReceipt()) m_viewModel.requestDelete(*receipt);
    });
    return pane;
}

// Builds the fields and connects the editable ones to editDraft; redrawForm is the counterpart
// that writes the draft back. textEdited, idClicked and activated fire for the user's actions and
// not for setText, setChecked or setCurrentIndex, so redrawForm can use those setters freely.
// dateChanged fires for both, which is why the date is handled differently there.
QWidget* ReceiptsView::buildForm() {
    m_form = new QWidget;
    auto* form = new QFormLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);

    m_supplier = new QLineEdit;
    form->addRow(text("receipts.supplier"), m_supplier);
    m_date = new QDateEdit;
    // Must come before the calendarWidget call below, which returns null for a date edit without a
    // calendar popup.
    m_date->setCalendarPopup(true);
    m_date->setLocale(swedish);
    m_date->setDisplayFormat(QStringLiteral("d MMMM yyyy"));
    // The lowest date stands for "no date": a draft without one shows that, not today, so that
    // picking today is a change like any other.
    m_date->setMinimumDate(noDate());
    // Qt shows this text whenever the date equals the minimum, so it depends on the minimum set
    // above.
    m_date->setSpecialValueText(text("receipts.noDate"));
    m_date->calendarWidget()->installEventFilter(this);
    form->addRow(text("receipts.receiptDate"), m_date);
    m_direction = new QButtonGroup(this);
    // The order sets the meaning: id 0 is money out and id 1 is money in, which the click handler
    // below and redrawForm both rely on.
    QWidget* direction = makeSegments({text("receipts.direction.out"), text("receipts.direction.in")}, m_direction);
    direction->setAccessibleName(text("receipts.direction"));
    form->addRow(QString(), direction);
    m_gross = new QLineEdit;
    m_gross->setFont(monospacedDigits(m_gross->font()));
    form->addRow(text("common.amountInclVat"), m_gross);
    m_vatRate = new QButtonGroup(this);
    QStringList rates;
    // The options are fractions, so 0.25 becomes the label 25 %. A button's position is its id and
    // serves as the index into vatRateOptions, both when clicked and when redrawn.
    for (double rate : ReceiptDraft::vatRateOptions())
        rates << QString::number(static_cast<int>(rate * 100)) + QStringLiteral(" %");
    QWidget* vat = makeSegments(rates, m_vatRate);
    vat->setAccessibleName(text("common.vat"));
    form->addRow(QString(), vat);
    m_net = new QLabel;
    m_net->setFont(monospacedDigits(m_net->font()));
    form->addRow(text("common.net"), m_net);
    m_vat = new QLabel;
    m_vat->setFont(monospacedDigits(m_vat->font()));
    form->addRow(text("common.vat"), m_vat);
    m_category = new QComboBox;
    form->addRow(text("receipts.category"), m_category);
    m_description = new QLineEdit;
    form->addRow(text("common.description"), m_description);

    connect(m_supplier, &QLineEdit::textEdited, this,
            [this](const QString& value) { editDraft([&](ReceiptDraft& d) { d.supplierName = value; }); });
    connect(m_date, &QDateEdit::dateChanged, this, [this](const QDate& day) {
        // The lowest date is turned back into an empty string, so 1 January 1900 does not reach
        // the draft as a real date.
        editDraft([&](ReceiptDraft& d) { d.receiptDate = day == noDate() ? QString() : TelmoraDate::string(day); });
    });
    connect(m_direction, &QButtonGroup::idClicked, this, [this](int id) {
        editDraft([&](ReceiptDraft& d) { d.direction = id == 1 ? MoneyDirection::moneyIn : MoneyDirection::moneyOut; });
    });
    connect(m_gross, &QLineEdit::textEdited, this,
            [this](const QString& value) { editDraft([&](ReceiptDraft& d) { d.grossText = value; }); });
    connect(m_vatRate, &QButtonGroup::idClicked, this, [this](int id) {
        editDraft([&](ReceiptDraft& d) { d.vatRate = ReceiptDraft::vatRateOptions().value(id); });
    });
    connect(m_category, &QComboBox::activated, this, [this](int index) {
        // The dash entry carries an empty id, which becomes no category in the draft.
        const QString id = m_category->itemData(index).toString();
        editDraft([&](ReceiptDraft& d) { d.categoryID = id.isEmpty() ? std::nullopt : std::optional<QString>(id); });
    });
    connect(m_description, &QLineEdit::textEdited, this,
            [this](const QString& value) { editDraft([&](ReceiptDraft& d) { d.description = value; }); });
    return m_form;
}

// Changes a copy and hands it back whole, so the view model sees one finished draft per edit, and
// its signal can redraw the amounts that depend on it. Does nothing without a draft or during a
// redraw. It does not check for editing mode; the disabled fields take care of that.
void ReceiptsView::editDraft(const std::function<void(ReceiptDraft&)>& change) {
    if (m_redrawing || !m_viewModel.draft()) return;
    ReceiptDraft draft = *m_viewModel.draft();
    change(draft);
    m_viewModel.setDraft(draft);
}

void ReceiptsView::setBusiness(const std::optional<Business>& business) {
    // Compares ids, with no business as a value of its own, so going from none to one counts as a
    // change. A business with the same id but other details is stored and redrawn, yet not loaded
    // again.
    const bool idChanged = (business ? std::optional<QString>(business->id) : std::nullopt) !=
                           (m_business ? std::optional<QString>(m_business->id) : std::nullopt);
    m_business = business;
    redrawList();
    redrawDetail();
    if (idChanged && m_hasRunLoadingTask) loadForBusiness();
}

void ReceiptsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_hasRunLoadingTask) {
        // Set even when there is no business yet: loadForBusiness then returns at once, and the
        // next setBusiness with one does the loading.
        m_hasRunLoadingTask = true;
        loadForBusiness();
    }
}

void ReceiptsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The status colours are set on their labels: in another appearance they are set anew.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        // Emptying this copy makes redrawList see a difference and build new row widgets, whose
        // colours come from the current palette.
        m_shownRows.clear();
        redrawList();
        redrawDetail();
    }
}

void ReceiptsView::loadForBusiness() {
    if (!m_business) return;
    QPointer<ReceiptsView> self(this);
    ReceiptsViewModel* model = &m_viewModel;
    const Business business = *m_business;
    // The lambda captures nothing because its object is gone after this statement while the
    // coroutine may still be suspended; parameters are copied into the coroutine and stay valid.
    // business is a copy because m_business can change during the load.
    [](QPointer<ReceiptsView> self, ReceiptsViewModel* model, Business business) -> QCoro::Task<void> {
        co_await model->load(business, false);
        // The view may be destroyed during the load; the categories are then not asked for.
        if (!self) co_return;
        co_await model->loadCategories();
    }(self, model, business);
}

QWidget* ReceiptsView::listOverlay() const {
    return m_listContent == ListContent::list ? nullptr : m_listStack->currentWidget();
}

QWidget* ReceiptsView::detailWidget() const { return m_detailStack->currentWidget(); }

void ReceiptsView::showListContent(ListContent content, QWidget* widget) {
    m_listContent = content;
    m_listStack->setCurrentWidget(widget);
}

void ReceiptsView::redrawList() {
    m_redrawing = true;
    const QList<Receipt> rows = m_business ? m_viewModel.loadedReceipts() : QList<Receipt>{};
    // Many signals that leave the receipts alone end up here. Comparing first keeps the row
    // widgets, and with them the scroll position.
    if (rows != m_shownRows) {
        m_shownRows = rows;
        m_list->clear();
        for (const Receipt& receipt : rows) {
            auto* item = new QListWidgetItem(m_list);
            item->setData(Qt::UserRole, receipt.id);
            QWidget* row = makeRow(receipt);
            // The list does not measure an item's widget, so without this hint the rows would get
            // the height of an empty item.
            item->setSizeHint(row->sizeHint());
            m_list->setItemWidget(item, row);
        }
    }
    // The highlight is the screen's own; it follows the list as rows come and go.
    m_list->clearSelection();
    // An id that is not in the list highlights nothing, and its row lights up again if a later
    // list contains it.
    for (int i = 0; m_selection && i < m_list->count(); ++i)
        if (m_list->item(i)->data(Qt::UserRole).toString() == *m_selection) m_list->item(i)->setSelected(true);
    m_redrawing = false;

    const ReceiptsViewModel::ListState& state = m_viewModel.listState();
    // The order decides. Without a business the bare list is shown, not the empty hint; isEmpty is
    // asked before the loading and failed states, and what remains is the loaded list.
    if (!m_business) {
        showListContent(ListContent::list, m_list);
    } else if (m_viewModel.isEmpty()) {
        showListContent(ListContent::empty, m_listEmpty);
    } else if (std::holds_alternative<ReceiptsViewModel::Loading>(state)) {
        showListContent(ListContent::progress, m_listProgress);
    } else if (const auto* failed = std::get_if<ReceiptsViewModel::Failed>(&state)) {
        // The same message keeps the same view, so repeated redraws do not replace a button the
        // user may be about to press.
        if (!m_listFailure || static_cast<FailureView*>(m_listFailure)->message() != failed->message) {
            if (m_listFailure) {
                m_listStack->removeWidget(m_listFailure);
                // The button's own callback can lead here through load and its signals, so the old
                // view must outlive the current call; removeWidget only takes it out of the stack.
                m_listFailure->deleteLater();
            }
            m_listFailure = new FailureView(failed->message, [this] {
                if (m_business) m_viewModel.load(*m_business, true);
            });
            m_listStack->addWidget(m_listFailure);
        }
        showListContent(ListContent::failure, m_listFailure);
    } else {
        showListContent(ListContent::list, m_list);
    }
    m_upload->setEnabled(!m_viewModel.isUploading());
    m_uploadProgress->setVisible(m_viewModel.isUploading());
    m_uploadErrorRow->setVisible(m_viewModel.uploadError().has_value());
    m_uploadError->setText(m_viewModel.uploadError().value_or(QString()));
}

void ReceiptsView::redrawDetail() {
    // A receipt alone is not enough: without a draft the form would have nothing to show. With
    // both, an error appears in its row below the form; without them it takes the whole pane.
    const std::optional<Receipt> receipt = m_viewModel.selectedReceipt();
    if (receipt && m_viewModel.draft()) {
        m_detailContent = DetailContent::receipt;
        m_detailStack->setCurrentWidget(m_detail);
        m_title->setText(titleOf(*receipt));
        m_status->setText(statusText(*receipt));
        colourStatus(m_status, *receipt);
        m_fileItem->setText(receipt->fileName);
        const bool isPDF = receipt->mimeType == QLatin1String("application/pdf");
        Symbols::setSymbol(m_fileSymbol, isPDF ? QStringLiteral("doc.richtext") : QStringLiteral("photo"));
        // SI units count in thousands and no decimals are shown: 2 400 000 bytes reads 2 MB.
        m_sizeItem->setText(swedish.formattedDataSize(receipt->fileSize, 0, QLocale::DataSizeSIFormat));
        const std::optional<QDate> day =
            receipt->receiptDate ? TelmoraDate::calendarDate(*receipt->receiptDate) : std::nullopt;
        m_dateBox->setVisible(day.has_value());
        if (day) m_dateItem->setText(TelmoraDate::displayString(*day));
        m_bookedNote->setVisible(receipt->isBooked());
        redrawForm();
        m_infoRow->setVisible(m_viewModel.infoMessage().has_value());
        m_info->setText(m_viewModel.infoMessage().value_or(QString()));
        m_errorRow->setVisible(m_viewModel.errorMessage().has_value());
        m_error->setText(m_viewModel.errorMessage().value_or(QString()));
        redrawActions();
    } else if (const auto& error = m_viewModel.errorMessage()) {
        m_detailContent = DetailContent::failure;
        if (!m_detailFailure || static_cast<FailureView*>(m_detailFailure)->message() != *error) {
            if (m_detailFailure) {
                m_detailStack->removeWidget(m_detailFailure);
                m_detailFailure->deleteLater();
            }
            // Clearing the message is what leaves this page: the change redraws the pane, which
            // then falls through to the prompt.
            m_detailFailure = new FailureView(*error, [this] { m_viewModel.clearMessages(); });
            m_detailStack->addWidget(m_detailFailure);
        }
        m_detailStack->setCurrentWidget(m_detailFailure);
    } else {
        m_detailContent = DetailContent::prompt;
        m_detailStack->setCurrentWidget(m_prompt);
    }
}

bool ReceiptsView::eventFilter(QObject* watched, QEvent* event) {
    // Without a date the calendar opens on today's month, not on the stand-in's.
    if (event->type() == QEvent::Show && watched == m_date->calendarWidget() && m_date->date() == noDate()) {
        const QDate today = QDate::currentDate();
        // Moves the visible month without choosing a day, so the draft keeps having no date until
        // the user picks one.
        m_date->calendarWidget()->setCurrentPage(today.year(), today.month());
    }
    return QWidget::eventFilter(watched, event);
}

void ReceiptsView::redrawForm() {
    const ReceiptDraft draft = m_viewModel.draft().value_or(ReceiptDraft());
    m_redrawing = true;
    // Text is set only when it differs: each keystroke comes back here through the draft, and
    // setText would move the cursor to the end.
    if (m_supplier->text() != draft.supplierName) m_supplier->setText(draft.supplierName);
    // An empty date and an unreadable one both end up as the lowest date and show the no-date
    // text.
    const QDate shown = TelmoraDate::calendarDate(draft.receiptDate).value_or(noDate());
    if (m_date->date() != shown) {
        const QSignalBlocker blocker(m_date);
        m_date->setDate(shown);
    }
    m_direction->button(draft.direction == MoneyDirection::moneyIn ? 1 : 0)->setChecked(true);
    if (m_gross->text() != draft.grossText) m_gross->setText(draft.grossText);
    // indexOf compares doubles exactly, which fits rates taken from the same list; another rate
    // gives -1 and leaves no button checked.
    const int rateIndex = ReceiptDraft::vatRateOptions().indexOf(draft.vatRate);
    if (rateIndex >= 0) {
        m_vatRate->button(rateIndex)->setChecked(true);
    } else {
        // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for
        // the moment.
        m_vatRate->setExclusive(false);
        for (QAbstractButton* button : m_vatRate->buttons()) button->setChecked(false);
        m_vatRate->setExclusive(true);
    }
    m_net->setText(Money::formatCurrency(draft.netAmount(), QStringLiteral("SEK")));
    m_vat->setText(Money::formatCurrency(draft.vatAmount(), QStringLiteral("SEK")));
    const QList<Account>& categories = m_viewModel.categories();
    // The list follows the direction (expense or income accounts), so compare what it holds.
    bool sameCategories = m_category->count() == categories.size() + 1;
    // The extra entry is the dash at index 0, so three categories need four entries and category i
    // sits at i + 1. The same ids in another order also rebuild the box.
    for (qsizetype i = 0; sameCategories && i < categories.size(); ++i)
        sameCategories = m_category->itemData(int(i) + 1).toString() == categories.at(i).id;
    if (!sameCategories) {
        m_category->clear();
        m_category->addItem(QStringLiteral("\u2014"), QString());
        for (const Account& account : categories) m_category->addItem(account.displayName(), account.id);
    }
    // No category selects the dash. An id missing from the current list makes findData return -1,
    // which max turns into 0, so the dash is shown while the draft keeps its id.
    const int categoryIndex = draft.categoryID ? m_category->findData(*draft.categoryID) : 0;
    m_category->setCurrentIndex(std::max(categoryIndex, 0));
    if (m_description->text() != draft.description) m_description->setText(draft.description);
    m_redrawing = false;

    const bool editing = m_viewModel.isEditingDraft();
    for (QWidget* control : std::initializer_list<QWidget*>{m_supplier, m_date, m_gross, m_category, m_description})
        control->setEnabled(editing);
    for (QAbstractButton* button : m_direction->buttons()) button->setEnabled(editing);
    for (QAbstractButton* button : m_vatRate->buttons()) button->setEnabled(editing);
}

void ReceiptsView::redrawActions() {
    const std::optional<Receipt> receipt = m_viewModel.selectedReceipt();
    const bool editing = m_viewModel.isEditingDraft();
    // Three cases follow from this: Cancel and Save while editing; Edit, Book and Delete for a
    // draft that is not being edited; none of the five for a booked receipt outside editing.
    const bool offersDraftActions = !editing && receipt && !receipt->isBooked();
    m_saveAs->setEnabled(m_viewModel.previewURL().has_value());
    m_cancel->setVisible(editing);
    m_save->setVisible(editing);
    m_save->setEnabled(!m_viewModel.isSaving());
    m_saveAction->setEnabled(editing && !m_viewModel.isSaving());
    m_edit->setVisible(offersDraftActions);
    m_book->setVisible(offersDraftActions);
    m_delete->setVisible(offersDraftActions);
    // A blocker disables the button and takes over its tooltip, so the user can read there why
    // booking is not possible.
    const std::optional<QString> blocker = m_viewModel.bookingBlocker();
    m_book->setEnabled(!m_viewModel.isBooking() && !blocker);
    m_book->setToolTip(blocker.value_or(text("receipts.booking")));
}

// Brings the dialog in line with the view model's pending deletion. It runs on each change and
// once from the constructor, so it must cope with a dialog that is already open.
void ReceiptsView::presentDeletion() {
    const std::optional<Receipt>& pending = m_viewModel.pendingDeletion();
    // A dialog is out of date when nothing is pending or when another receipt is; one for the same
    // receipt stays open and no second is made.
    if (m_deletion && (!pending || m_deletion->property("receiptID").toString() != pending->id))
        dismissDialog(m_deletion, this);
    if (!pending || m_deletion) return;

    const Receipt receipt = *pending;
    const auto [box, remove] = makeDeletionConfirmation(
        this, text("receipts.delete.title"),
        receipt.fileName + QStringLiteral(" \u2014 ") + text("receipts.delete.message"),
        text("receipts.delete.confirm"));
    box->setProperty("receiptID", receipt.id);
    m_deletion = box;

    // The confirmation reaches the view model while the receipt is still pending; only a
    // dialog closed any other way clears it.
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        const bool confirmed = box->clickedButton() == remove;
        // Cleared before the view model is told, because its reaction can run presentDeletion
        // again, which would take the finished dialog for an open one.
        if (m_deletion == box) m_deletion = nullptr;
        box->deleteLater();
        // A confirmation without a business is handled as a cancel.
        if (confirmed && m_business)
            m_viewModel.confirmDelete(*m_business);
        else
            m_viewModel.cancelDelete();
    });
    // open returns at once and the answer comes through finished, so the view model can go on
    // changing while the dialog is up.
    box->open();
}

void ReceiptsView::presentPreview() {
    // One sheet at a time: WA_DeleteOnClose destroys it on closing, and the QPointer then becomes
    // null, which allows the next one.
    if (m_previewSheet) return;
    const std::optional<Receipt> receipt = m_viewModel.selectedReceipt();
    auto* sheet = new DocumentPreviewSheet(m_viewModel.previewURL(),
                                           receipt ? std::optional<QString>(receipt->mimeType) : std::nullopt,
                                           m_services.download, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_previewSheet = sheet;
    sheet->open();
}
