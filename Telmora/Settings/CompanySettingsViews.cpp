/*
 * Builds the company settings form and the page that hosts it. A user's edit goes from a control
 * through edit into the view model, whose change signals lead back to the redraw methods, so the
 * controls mirror the model and hold no settings of their own. The m_redrawing flag keeps such a
 * redraw from counting as an edit. The hosting page follows the application model's business: it
 * shows a loading or empty page without one, and makes a new form with its own view model when the
 * business id changes. Saving runs as a coroutine that can outlast the form.
 */
#include "Telmora/Settings/CompanySettingsViews.h"

#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Shell/AppModel.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

using L10n::companyText;

// A symbol and a text side by side, in the callout font and the given colour.
QWidget* symbolRow(const QString& symbol, const QColor& colour, QLabel*& symbolLabel, QLabel*& textLabel) {
    // The row has no parent yet; the layout it is added to gives it one. The text starts empty,
    // and the caller fills it through the label handed back.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    symbolLabel = Symbols::label(symbol, 14, colour);
    layout->addWidget(symbolLabel, 0, Qt::AlignTop);
    textLabel = new QLabel;
    textLabel->setWordWrap(true);
    textLabel->setFont(Style::font(TextStyle::callout, textLabel->font()));
    Style::setTextColour(textLabel, colour);
    layout->addWidget(textLabel, 1);
    return row;
}

// For callers that change the text later but leave the symbol as it is.
QWidget* symbolRow(const QString& symbol, const QColor& colour, QLabel*& textLabel) {
    QLabel* unused = nullptr;
    return symbolRow(symbol, colour, unused, textLabel);
}

// One section: a titled group with its rows, and the footer beneath in the secondary style.
QGroupBox* section(QVBoxLayout* column, const QString& header, const std::optional<QString>& footer,
                   QFormLayout*& rows) {
    // The caller's rows pointer is moved to the new section's form layout, so rows added after
    // this call land in this section. The box is returned for callers that hide it; the footer
    // note lies outside the box and would stay visible.
    auto* box = new QGroupBox(header);
    rows = new QFormLayout(box);
    rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    rows->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rows->setHorizontalSpacing(12);
    rows->setVerticalSpacing(8);
    column->addWidget(box);
    if (footer) {
        auto* note = new QLabel(*footer);
        note->setWordWrap(true);
        note->setFont(Style::font(TextStyle::footnote, note->font()));
        Style::makeSecondary(note);
        note->setContentsMargins(8, 0, 8, 0);
        column->addWidget(note);
    }
    column->addSpacing(10);
    return box;
}

// Turns a cleared field into an absent value rather than an empty text. Nothing is trimmed, so a
// single space still counts as a value.
std::optional<QString> optionalText(const QString& value) {
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

} // namespace

// Splits at the hyphens, keeps the pieces that are whole numbers and needs exactly three of them,
// read as year, month and day. "2024-01-31" gives that day. "2024-01-31T08:00" leaves only 2024
// and 1, because "31T08:00" is no number, and "2023-02-30" is no real day; both fall back to
// today, as does an absent value.
QDate CompanySettingsForm::pickerDate(const std::optional<QString>& stored) {
    QList<int> numbers;
    for (const QString& piece : stored.value_or(QString()).split(QLatin1Char('-'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = piece.toInt(&ok, 10);
        if (ok)
            numbers.append(value);
    }
    if (numbers.size() == 3) {
        const QDate date(numbers[0], numbers[1], numbers[2]);
        if (date.isValid())
            return date;
    }
    return QDate::currentDate();
}

// Writes the form that pickerDate reads back, zero-padded so that texts sort by date: 5 March 2024
// becomes "2024-03-05".
QString CompanySettingsForm::dayText(const QDate& date) {
    if (!date.isValid())
        return QStringLiteral("1970-01-01");
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

CompanySettingsForm::CompanySettingsForm(AppModel& appModel, CompanySettingsViewModel* model, QWidget* parent)
    : QWidget(parent), m_appModel(appModel), m_model(model) {
    // The form takes ownership of the view model here, so deleting the form deletes the model too.
    // The application model is only borrowed.
    m_model->setParent(this);
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, brandAccent());
    tinted.setColor(QPalette::Link, brandAccent());
    setPalette(tinted);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* canvas = new QWidget;
    auto* centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(20, 20, 20, 20);
    auto* content = new QWidget;
    content->setMaximumWidth(720);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    centring->addStretch(1);
    // The large stretch factor gives the content nearly all the width until it reaches its 720
    // limit; after that the two side stretches share the rest. With 1000 pixels inside the
    // margins, about 140 remain on either side.
    centring->addWidget(content, 100);
    centring->addStretch(1);
    scroll->setWidget(canvas);
    outer->addWidget(scroll, 1);

    // Company.
    QFormLayout* rows = nullptr;
    section(column, companyText("section.company"), companyText("subtitle"), rows);
    m_name = new QLineEdit;
    rows->addRow(companyText("field.name"), m_name);
    m_type = new QComboBox;
    // The title is for the user and the raw value is the item's data: the activated handler writes
    // that value to the form, and redrawForm finds the item by it. The method list below works the
    // same way.
    for (SettingsCompanyType type : allCases<SettingsCompanyType>())
        m_type->addItem(title(type), toRaw(type));
    m_type->setToolTip(companyText("field.type.hint"));
    rows->addRow(companyText("field.type"), m_type);
    m_orgNumber = new QLineEdit;
    m_orgNumber->setPlaceholderText(companyText("field.orgNumber.placeholder"));
    rows->addRow(companyText("field.orgNumber"), m_orgNumber);
    m_address = new QLineEdit;
    rows->addRow(companyText("field.address"), m_address);
    m_postalCode = new QLineEdit;
    m_postalCode->setPlaceholderText(companyText("field.postalCode.placeholder"));
    rows->addRow(companyText("field.postalCode"), m_postalCode);
    m_city = new QLineEdit;
    rows->addRow(companyText("field.city"), m_city);

    // Bookkeeping.
    section(column, companyText("section.bookkeeping"), companyText("section.bookkeeping.footer"), rows);
    m_method = new QComboBox;
    for (SettingsAccountingMethod method : allCases<SettingsAccountingMethod>())
        m_method->addItem(title(method), toRaw(method));
    rows->addRow(companyText("field.method"), m_method);
    m_methodDescription = new QLabel;
    m_methodDescription->setWordWrap(true);
    m_methodDescription->setFont(Style::font(TextStyle::callout, m_methodDescription->font()));
    Style::makeSecondary(m_methodDescription);
    rows->addRow(QString(), m_methodDescription);
    m_notice = symbolRow(QStringLiteral("exclamationmark.triangle.fill"), Style::orange(), m_noticeLabel);
    rows->addRow(QString(), m_notice);
    m_paymentAccount = new QComboBox;
    m_paymentAccount->setToolTip(companyText("field.paymentAccount.hint"));
    rows->addRow(companyText("field.paymentAccount"), m_paymentAccount);

    // VAT.
    section(column, companyText("section.vat"), companyText("section.vat.footer"), rows);
    auto* toggleRow = new QWidget;
    auto* toggleLayout = new QHBoxLayout(toggleRow);
    toggleLayout->setContentsMargins(0, 0, 0, 0);
    auto* toggleTexts = new QVBoxLayout;
    toggleTexts->setSpacing(1);
    auto* toggleTitle = new QLabel(companyText("field.vatRegistered"));
    m_vatDetail = new QLabel;
    m_vatDetail->setFont(Style::font(TextStyle::subheadline, m_vatDetail->font()));
    Style::makeSecondary(m_vatDetail);
    toggleTexts->addWidget(toggleTitle);
    toggleTexts->addWidget(m_vatDetail);
    toggleLayout->addLayout(toggleTexts, 1);
    m_vatToggle = new QCheckBox;
    m_vatToggle->setAccessibleName(companyText("field.vatRegistered"));
    toggleLayout->addWidget(m_vatToggle, 0, Qt::AlignVCenter);
    rows->addRow(toggleRow);
    auto* segments = new QWidget;
    auto* segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    m_vatPeriod = new QButtonGroup(this);
    m_vatPeriod->setExclusive(true);
    int index = 0;
    for (SettingsVatPeriod period : allCases<SettingsVatPeriod>()) {
        auto* segment = new QPushButton(title(period));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        // The raw value travels with the button, so the click handler and redrawForm need not know
        // the segments' order.
        segment->setProperty("value", toRaw(period));
        segmentLayout->addWidget(segment);
        m_vatPeriod->addButton(segment, index++);
    }
    segmentLayout->addStretch(1);
    styleSegments(segments, 4, 14);
    rows->addRow(companyText("field.vatPeriod"), segments);

    // Fiscal year.
    section(column, companyText("section.fiscalYear"), companyText("section.fiscalYear.footer"), rows);
    const auto datePicker = [] {
        auto* picker = new QDateEdit;
        picker->setCalendarPopup(true);
        // Fixes the month names to Swedish whatever the system's language: 31 January 2024 reads
        // "31 januari 2024".
        picker->setLocale(QLocale(QLocale::Swedish, QLocale::Sweden));
        picker->setDisplayFormat(QStringLiteral("d MMMM yyyy"));
        picker->setMinimumDate(QDate(1900, 1, 1));
        return picker;
    };
    m_start = datePicker();
    rows->addRow(companyText("field.start"), m_start);
    m_end = datePicker();
    rows->addRow(companyText("field.end"), m_end);

    // Closed years.
    m_closedYears = section(column, companyText("section.closedYears"), std::nullopt, rows);
    rows->setContentsMargins(10, 10, 10, 10);
    auto* yearsHost = new QWidget;
    m_closedYearRows = new QVBoxLayout(yearsHost);
    m_closedYearRows->setContentsMargins(0, 0, 0, 0);
    rows->addRow(yearsHost);

    // One label column through all sections.
    int labelWidth = 0;
    QList<QWidget*> labels;
    // Has to run after all the sections are built, since it searches the content for their form
    // layouts. Rows that span both columns, like the VAT toggle, and rows added with an empty
    // label have no label widget and are passed over.
    for (QFormLayout* layout : content->findChildren<QFormLayout*>()) {
        for (int row = 0; row < layout->rowCount(); ++row) {
            if (QLayoutItem* item = layout->itemAt(row, QFormLayout::LabelRole); item && item->widget()) {
                labels.append(item->widget());
                labelWidth = std::max(labelWidth, item->widget()->sizeHint().width());
            }
        }
    }
    // A second pass is needed because the widest label is known only after all are measured: with
    // hints of 60 and 110, both labels become 110 wide and the fields start at the same place in
    // each section.
    for (QWidget* label : labels) {
        label->setMinimumWidth(labelWidth);
        if (auto* text = qobject_cast<QLabel*>(label))
            text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }

    // Reference error.
    m_referenceError = symbolRow(QStringLiteral("exclamationmark.triangle.fill"), Style::orange(), m_referenceErrorLabel);
    // symbolRow has set the callout font; this message stands alone below the sections and gets
    // the body size instead.
    m_referenceErrorLabel->setFont(Style::font(TextStyle::body, m_referenceErrorLabel->font()));
    column->addWidget(m_referenceError);
    column->addStretch(1);

    // Save bar, outside the scrolling content.
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("saveBar"));
    Style::shadeBackground(bar, 104);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(20, 12, 20, 12);
    barLayout->setSpacing(12);
    m_status = new QWidget;
    auto* statusLayout = new QHBoxLayout(m_status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    m_statusSymbol = new QLabel;
    m_statusLabel = new QLabel;
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setFont(Style::font(TextStyle::callout, m_statusLabel->font()));
    statusLayout->addWidget(m_statusSymbol, 0, Qt::AlignVCenter);
    statusLayout->addWidget(m_statusLabel, 1);
    barLayout->addWidget(m_status, 1);
    // While the status is hidden, this spacer keeps the buttons at the right edge.
    barLayout->addStretch(0);
    m_revert = new QPushButton(companyText("action.revert"));
    m_revert->setAutoDefault(false);
    barLayout->addWidget(m_revert);
    m_save = new QPushButton;
    m_save->setAutoDefault(false);
    // Keeps the button from shrinking when redrawSaveBar blanks its text during a save.
    m_save->setMinimumWidth(90);
    // Disabled, it takes the appearance's disabled button colours: a paler blue still reads as
    // a button to press on a dark bar.
    Style::followAppearance(m_save, [](QWidget* save) {
        const QPalette palette = QApplication::palette(save);
        save->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                           " padding: 5px 16px; }"
                           "QPushButton:disabled { background: %2; color: %3; }")
                .arg(brandAccent().name(), palette.color(QPalette::Disabled, QPalette::Button).name(),
                     palette.color(QPalette::Disabled, QPalette::ButtonText).name()));
    });
    // A layout inside the button centres the activity indicator on it, where the text stands when
    // no save is running.
    auto* saveLayout = new QHBoxLayout(m_save);
    saveLayout->setContentsMargins(0, 0, 0, 0);
    m_saveProgress = new ActivityIndicator(14);
    saveLayout->addWidget(m_saveProgress, 0, Qt::AlignCenter);
    barLayout->addWidget(m_save);
    outer->addWidget(bar);
    // The screen's, wherever the focus is in the window (the sidebar included).
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        // The shortcut does not pass through the button, so the button's state is tested here:
        // without changes, or while a save runs, Ctrl+S does nothing.
        if (m_save->isEnabled())
            startSave();
    });

    // Writes from the controls: each edit, then the save status is cleared.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& v) { edit([&](auto& f) { f.companyName = v; }); });
    connect(m_orgNumber, &QLineEdit::textEdited, this,
            [this](const QString& v) { edit([&](auto& f) { f.orgNumber = optionalText(v); }); });
    connect(m_address, &QLineEdit::textEdited, this,
            [this](const QString& v) { edit([&](auto& f) { f.addressLine = optionalText(v); }); });
    connect(m_postalCode, &QLineEdit::textEdited, this,
            [this](const QString& v) { edit([&](auto& f) { f.postalCode = optionalText(v); }); });
    connect(m_city, &QLineEdit::textEdited, this,
            [this](const QString& v) { edit([&](auto& f) { f.city = optionalText(v); }); });
    connect(m_type, &QComboBox::activated, this, [this](int i) {
        const QString value = m_type->itemData(i).toString();
        edit([&](auto& f) { f.companyType = value; });
    });
    connect(m_method, &QComboBox::activated, this, [this](int i) {
        const QString value = m_method->itemData(i).toString();
        edit([&](auto& f) { f.accountingMethod = value; });
    });
    connect(m_paymentAccount, &QComboBox::activated, this, [this](int i) {
        const QString value = m_paymentAccount->itemData(i).toString();
        // The item for no account carries an empty id, which is stored as an absent account.
        edit([&](auto& f) { f.defaultPaymentAccountID = optionalText(value); });
    });
    connect(m_vatToggle, &QCheckBox::clicked, this, [this](bool on) { edit([&](auto& f) { f.vatRegistered = on; }); });
    connect(m_vatPeriod, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) {
        const QString value = button->property("value").toString();
        edit([&](auto& f) { f.vatPeriod = value; });
    });
    // Unlike the other controls' signals, dateChanged is also sent when code sets the date or a
    // new minimum moves it. Without the flag, merely showing a form could write a date into it.
    connect(m_start, &QDateEdit::dateChanged, this, [this](const QDate& d) {
        if (!m_redrawing)
            edit([&](auto& f) { f.fiscalYearStart = dayText(d); });
    });
    connect(m_end, &QDateEdit::dateChanged, this, [this](const QDate& d) {
        if (!m_redrawing)
            edit([&](auto& f) { f.fiscalYearEnd = dayText(d); });
    });
    connect(m_revert, &QPushButton::clicked, m_model, &CompanySettingsViewModel::revert);
    connect(m_save, &QPushButton::clicked, this, [this] { startSave(); });

    // Redraws from the view model.
    connect(m_model, &CompanySettingsViewModel::formChanged, this, [this] {
        redrawForm();
        redrawPaymentAccounts();
        redrawSaveBar();
    });
    connect(m_model, &CompanySettingsViewModel::originalChanged, this, [this] {
        redrawForm();
        redrawSaveBar();
    });
    connect(m_model, &CompanySettingsViewModel::paymentAccountsChanged, this, &CompanySettingsForm::redrawPaymentAccounts);
    connect(m_model, &CompanySettingsViewModel::fiscalYearsChanged, this, &CompanySettingsForm::redrawClosedYears);
    connect(m_model, &CompanySettingsViewModel::referenceErrorChanged, this, &CompanySettingsForm::redrawReferenceError);
    // One loop can connect the three because they share one signature; a signal with other
    // parameters would not fit the braced list.
    for (auto signal : {&CompanySettingsViewModel::isSavingChanged, &CompanySettingsViewModel::saveErrorChanged,
                        &CompanySettingsViewModel::didSaveChanged})
        connect(m_model, signal, this, &CompanySettingsForm::redrawSaveBar);

    // The model may hold all its values already and signals only later changes, so each part is
    // drawn once here.
    redrawForm();
    redrawPaymentAccounts();
    redrawClosedYears();
    redrawReferenceError();
    redrawSaveBar();
}

// The path for the controls' edits. The change is made on a copy and handed over whole through
// setForm, and the save status is then cleared so that an earlier success or error message does
// not stand beside newer edits.
void CompanySettingsForm::edit(const std::function<void(BusinessSettingsInput&)>& change) {
    if (m_redrawing)
        return;
    BusinessSettingsInput form = m_model->form();
    change(form);
    m_model->setForm(form);
    m_model->clearSaveStatus();
}

// Copies the model's form into the controls. m_redrawing has to be set before the first control is
// touched and cleared at the end; a return in between would leave it on, and edit would then
// ignore whatever the user does.
void CompanySettingsForm::redrawForm() {
    const BusinessSettingsInput& form = m_model->form();
    m_redrawing = true;
    // Setting a line edit's text moves its cursor to the end, so a field being typed in must be
    // left alone when it already matches.
    setTextIfDifferent(m_name, form.companyName);
    // A stored type with no item gives -1, which shows an empty selection and leaves the stored
    // value untouched.
    m_type->setCurrentIndex(m_type->findData(form.companyType));
    setTextIfDifferent(m_orgNumber, form.orgNumber.value_or(QString()));
    setTextIfDifferent(m_address, form.addressLine.value_or(QString()));
    setTextIfDifferent(m_postalCode, form.postalCode.value_or(QString()));
    setTextIfDifferent(m_city, form.city.value_or(QString()));
    m_method->setCurrentIndex(m_method->findData(form.accountingMethod));
    // A stored method that matches no known one gives no value here; its description is then
    // emptied and hidden.
    const std::optional<SettingsAccountingMethod> method = fromRaw<SettingsAccountingMethod>(form.accountingMethod);
    m_methodDescription->setText(method ? explanation(*method) : QString());
    m_methodDescription->setVisible(method.has_value());
    const std::optional<QString> notice = m_model->methodChangeNotice();
    m_noticeLabel->setText(notice.value_or(QString()));
    m_notice->setVisible(notice.has_value());
    m_vatToggle->setChecked(form.vatRegistered);
    m_vatDetail->setText(companyText(form.vatRegistered ? "field.vatRegistered.yes" : "field.vatRegistered.no"));
    for (QAbstractButton* segment : m_vatPeriod->buttons())
        segment->setChecked(segment->property("value").toString() == form.vatPeriod);
    if (!m_vatPeriod->checkedButton()) {
        // An unknown period checks no segment.
        m_vatPeriod->setExclusive(false);
        for (QAbstractButton* segment : m_vatPeriod->buttons())
            segment->setChecked(false);
        m_vatPeriod->setExclusive(true);
    }
    // A missing or unreadable date appears as today. With m_redrawing set, that day is only shown
    // and does not enter the form.
    const QDate start = pickerDate(form.fiscalYearStart);
    m_start->setDate(start);
    // The minimum moves before the end date is set. Going from a year starting 2025-01-01 to one
    // starting 2024-01-01, the old minimum would hold an end of 2024-12-31 at 2025-01-01.
    m_end->setMinimumDate(start);
    m_end->setDate(pickerDate(form.fiscalYearEnd));
    m_redrawing = false;
}

// Rebuilds the whole list and then selects by account id, since positions change with the
// accounts. Clearing and filling the box sends no activated signal, so the form is not written to.
void CompanySettingsForm::redrawPaymentAccounts() {
    const std::optional<QString> chosen = m_model->form().defaultPaymentAccountID;
    m_paymentAccount->clear();
    m_paymentAccount->addItem(companyText("field.paymentAccount.none"), QString());
    bool listed = false;
    for (const CompanyPaymentAccount& account : m_model->paymentAccounts()) {
        m_paymentAccount->addItem(account.accountNumber + QStringLiteral(" – ") + account.name, account.id);
        listed = listed || (chosen && account.id == *chosen);
    }
    // The stored choice stays selected while the list lacks it (not loaded yet, or gone).
    if (chosen && !listed)
        m_paymentAccount->addItem(QStringLiteral("…"), *chosen);
    // With two accounts loaded and a chosen id matching neither, the items are none, the two
    // accounts and the placeholder, and index 3 is selected. Without a choice the none item is
    // found.
    m_paymentAccount->setCurrentIndex(m_paymentAccount->findData(chosen.value_or(QString())));
}

void CompanySettingsForm::redrawClosedYears() {
    // The rows are made anew each time, so the old ones have to go first or the years would be
    // listed twice.
    clearLayout(m_closedYearRows);
    const QList<CompanyFiscalYear> closed = m_model->closedFiscalYears();
    for (const CompanyFiscalYear& year : closed) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->addWidget(new QLabel(year.yearStart + QStringLiteral(" – ") + year.yearEnd), 1);
        // Keeps the first ten characters, which for a time stamp such as "2024-03-05T12:30:00" is
        // the day "2024-03-05". A missing time leaves the place in the text empty.
        auto* when = new QLabel(
            L10n::fill(companyText("closed.on"), {year.closedAt.value_or(QString()).left(10)}));
        Style::makeSecondary(when);
        layout->addWidget(when);
        m_closedYearRows->addWidget(row);
    }
    m_closedYears->setVisible(!closed.isEmpty());
}

void CompanySettingsForm::redrawReferenceError() {
    m_referenceErrorLabel->setText(m_model->referenceError().value_or(QString()));
    m_referenceError->setVisible(m_model->referenceError().has_value());
}

void CompanySettingsForm::redrawSaveBar() {
    // An error takes precedence over the saved mark; with neither, the status is hidden and the
    // bar shows only its buttons.
    if (const std::optional<QString>& error = m_model->saveError()) {
        m_statusSymbol->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 14, Style::red()));
        m_statusLabel->setText(*error);
        Style::setTextColour(m_statusLabel, Style::red());
        m_status->setVisible(true);
    } else if (m_model->didSave()) {
        m_statusSymbol->setPixmap(Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), 14, Style::green()));
        m_statusLabel->setText(companyText("saved"));
        Style::setTextColour(m_statusLabel, Style::green());
        m_status->setVisible(true);
    } else {
        m_statusLabel->clear();
        m_status->setVisible(false);
    }
    // Two lines at most.
    m_statusLabel->setMaximumHeight(m_statusLabel->fontMetrics().lineSpacing() * 2 + 2);
    const bool saving = m_model->isSaving();
    // Revert and save share one condition. Turning both off during a save prevents a second save
    // and keeps the form from being reverted while the first is on its way.
    const bool enabled = m_model->hasChanges() && !saving;
    m_revert->setEnabled(enabled);
    m_save->setEnabled(enabled);
    m_save->setText(saving ? QString() : companyText("action.save"));
    m_saveProgress->setVisible(saving);
}

void CompanySettingsForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The lists are read again each time the form comes on screen.
    m_model->loadReferences();
}

// Returns as soon as the save is waiting; the rest runs when the answer comes. whenStored is
// called only after a successful save, so a caller can tie leaving the screen to it.
void CompanySettingsForm::startSave(std::function<void()> whenStored) {
    // Not bound to the form: the application's business is reloaded even if the form is gone.
    QPointer<CompanySettingsViewModel> model(m_model);
    QPointer<AppModel> app(&m_appModel);
    // The values are passed as parameters, not captured: the lambda object is gone at the end of
    // this statement, while a coroutine keeps its own copies of its parameters for as long as it
    // runs.
    [](QPointer<CompanySettingsViewModel> model, QPointer<AppModel> app,
       std::function<void()> whenStored) -> QCoro::Task<void> {
        if (!model)
            co_return;
        // An empty result means nothing was stored; then neither the callback nor the reload runs.
        const std::optional<Business> stored = co_await model->save();
        // Called before the reload, so the caller need not wait for it. The callback may lead to
        // the form being deleted, and from here on the coroutine uses only its own copies.
        if (stored && whenStored)
            whenStored();
        if (stored && app)
            co_await app->loadBusiness();
    }(model, app, std::move(whenStored));
}

CompanySettingsView::CompanySettingsView(AppModel& appModel, RepositoryFactory makeRepository, QWidget* parent)
    : QWidget(parent), m_appModel(appModel), m_makeRepository(std::move(makeRepository)) {
    m_stack = new QStackedLayout(this);
    m_loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new ActivityIndicator(24), 0, Qt::AlignHCenter);
    auto* loadingText = new QLabel(companyText("loading"));
    Style::makeSecondary(loadingText);
    loadingLayout->addWidget(loadingText, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    m_stack->addWidget(m_loading);
    m_empty = new EmptyState(QStringLiteral("building.2"), companyText("noBusiness"));
    m_stack->addWidget(m_empty);

    // Which page is shown depends on both the business and the loading state, so either change
    // leads to the same method.
    connect(&m_appModel, &AppModel::businessChanged, this, &CompanySettingsView::follow);
    connect(&m_appModel, &AppModel::isLoadingBusinessChanged, this, &CompanySettingsView::follow);
    // The owner's edits and lists go with the session.
    connect(&m_appModel, &AppModel::sessionEnded, this, &CompanySettingsView::dropForm);
    // The application model may have its business already, in which case no signal would come to
    // show the form.
    follow();
}

// Read from the stack itself rather than kept in a separate field, so it cannot differ from the
// page on screen.
CompanySettingsView::Shown CompanySettingsView::shown() const {
    if (m_form && m_stack->currentWidget() == m_form)
        return Shown::form;
    return m_stack->currentWidget() == m_loading ? Shown::loading : Shown::noBusiness;
}

// Deletes the form at once, along with the view model it owns. m_form is a guarded pointer and
// becomes null by itself, so later checks see that there is no form.
void CompanySettingsView::dropForm() {
    if (!m_form)
        return;
    m_stack->removeWidget(m_form);
    delete m_form.data();
}

// Brings the page in line with the application model and can be called at any time. Without a
// business the form is dropped with its edits, and the loading or the empty page is shown.
void CompanySettingsView::follow() {
    const std::optional<Business>& business = m_appModel.business();
    if (!business) {
        dropForm();
        m_stack->setCurrentWidget(m_appModel.isLoadingBusiness() ? m_loading : static_cast<QWidget*>(m_empty));
        return;
    }
    // The same business, for example after a save has reloaded it, is passed to the existing view
    // model. Rebuilding the form here would lose its scroll position and focus.
    if (m_form && m_form->model()->original().id == business->id) {
        m_form->model()->syncBusiness(*business);
    } else {
        // Another business: a new form and view model; unsaved edits of the old one go with it.
        dropForm();
        // The view model is created without a parent; the form's constructor adopts it. The
        // factory is called once for each new form.
        m_form = new CompanySettingsForm(m_appModel, new CompanySettingsViewModel(*business, m_makeRepository()));
        m_stack->addWidget(m_form);
    }
    m_stack->setCurrentWidget(m_form);
}

bool CompanySettingsView::hasUnsavedChanges() const {
    return m_form && m_form->model() && m_form->model()->hasChanges();
}

// Calls leave at once when there is nothing to lose. Otherwise it opens a question and returns
// before the answer, so leave may run later or not at all, and callers must put what follows into
// leave rather than after this call.
void CompanySettingsView::askBeforeLeaving(std::function<void()> leave, QWidget* over) {
    if (!hasUnsavedChanges()) {
        leave();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, companyText("unsaved.title"), companyText("unsaved.message"),
                                QMessageBox::NoButton, over ? over : this);
    box->setObjectName(QStringLiteral("unsavedChanges"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* save = box->addButton(companyText("unsaved.save"), QMessageBox::AcceptRole);
    QPushButton* discard = box->addButton(companyText("unsaved.discard"), QMessageBox::DestructiveRole);
    QPushButton* stay = box->addButton(companyText("unsaved.stay"), QMessageBox::RejectRole);
    // Enter answers with save and Escape with stay, so neither key discards the edits.
    box->setDefaultButton(save);
    box->setEscapeButton(stay);
    // The box stays open across other events, and the form may be dropped meanwhile by a change of
    // business or the end of the session. The guarded pointer then reads null and the answer has
    // no effect, leave included.
    QPointer<CompanySettingsForm> form(m_form);
    connect(box, &QMessageBox::buttonClicked, this, [form, save, discard, leave](QAbstractButton* answer) {
        if (!form)
            return;
        if (answer == save)
            form->startSave(leave); // a refused or failed save stays, with its message in the save bar
        else if (answer == discard) {
            // The edits are undone before leave runs, so code called from there does not find
            // them. Staying matches neither branch and changes nothing.
            form->model()->revert();
            leave();
        }
    });
    // open shows the box without blocking, and since it deletes itself on closing, it must not be
    // used after the answer.
    box->open();
}
