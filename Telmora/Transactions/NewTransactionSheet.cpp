#include "Telmora/Transactions/NewTransactionSheet.h"

#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Symbols.h"
#include "Telmora/Transactions/CustomerPickerSheet.h"
#include "Telmora/Transactions/DateField.h"
#include "Telmora/Transactions/TintedBox.h"
#include "Telmora/Transactions/VatImpactNotice.h"
#include "Telmora/Transactions/VoucherEditorView.h"
#include "TelmoraCore/Domain/Countries.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"
#include "TelmoraCore/Transactions/PostingPreviewMode.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include <tuple>

namespace {

using VM = NewTransactionViewModel;

QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }
QString currency(double value) { return Money::formatCurrency(value, QStringLiteral("SEK")); }
// A voucher column: a number with two decimals, or an em dash for nothing on that side.
QString amountOrDash(double value) { return value == 0 ? QStringLiteral("—") : Money::format(value); }

QColor green() { return QColor::fromRgb(52, 199, 89); }

bool isFormPhase(const VM::Phase& phase) {
    if (const auto* failed = std::get_if<VM::Failed>(&phase))
        return std::holds_alternative<VM::PreparingFailure>(failed->failure);
    return std::holds_alternative<VM::Editing>(phase) || std::holds_alternative<VM::Preparing>(phase);
}

bool isPostedPhase(const VM::Phase& phase) { return std::holds_alternative<VM::Posted>(phase); }

QFrame* divider() {
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: rgba(127, 127, 127, 50); border: none;"));
    return rule;
}

QLabel* styledLabel(TextStyle style, bool secondary, const QString& content = QString()) {
    auto* label = new QLabel(content);
    label->setFont(Style::font(style, label->font()));
    label->setWordWrap(true);
    if (secondary)
        Style::makeSecondary(label);
    return label;
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

// Replaces a picker's rows only when they differ, so an open choice is not disturbed.
void syncItems(QComboBox* picker, const QList<QPair<QString, QVariant>>& rows) {
    bool same = picker->count() == rows.size();
    for (int i = 0; same && i < rows.size(); ++i)
        same = picker->itemText(i) == rows[i].first && picker->itemData(i) == rows[i].second;
    if (same)
        return;
    const QSignalBlocker blocker(picker);
    picker->clear();
    for (const auto& [label, data] : rows)
        picker->addItem(label, data);
}

// Selects the row standing for the value; no such row shows no selection.
void selectData(QComboBox* picker, const QVariant& data) {
    int index = -1;
    for (int i = 0; i < picker->count(); ++i)
        if (picker->itemData(i) == data) {
            index = i;
            break;
        }
    if (picker->currentIndex() != index) {
        const QSignalBlocker blocker(picker);
        picker->setCurrentIndex(index);
    }
}

void setTextIfDifferent(QLineEdit* field, const QString& value) {
    if (field->text() != value)
        field->setText(value);
}

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

} // namespace

// The prepared voucher lines: account (number over name), debit, credit.
class PreviewLinesModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    static constexpr int nameRole = Qt::UserRole + 1;

    void setLines(const QList<PreviewLine>& lines) {
        if (lines == m_lines)
            return;
        beginResetModel();
        m_lines = lines;
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_lines.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_lines.size())
            return {};
        const PreviewLine& line = m_lines[index.row()];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            switch (index.column()) {
            case 0: return role == Qt::DisplayRole ? line.accountNumber : line.accountNumber + u' ' + line.accountName;
            case 1: return amountOrDash(line.debit);
            case 2: return amountOrDash(line.credit);
            }
        }
        if (role == nameRole && index.column() == 0)
            return line.accountName;
        if (role == Qt::TextAlignmentRole)
            return index.column() == 0 ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        switch (section) {
        case 0: return text("posting.preview.account");
        case 1: return text("reports.debit");
        case 2: return text("reports.credit");
        }
        return {};
    }

private:
    QList<PreviewLine> m_lines;
};

namespace {

// The account cell: the number, and the account's name below it in the caption style.
class AccountCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        base.text.clear();
        const QStyle* style = base.widget ? base.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &base, painter, base.widget);
        const QRect area = option.rect.adjusted(6, 3, -6, -3);
        painter->save();
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::Text));
        QFontMetrics numberMetrics(option.font);
        const QRect numberRect(area.left(), area.top(), area.width(), numberMetrics.height());
        painter->drawText(numberRect, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
        const QFont caption = Style::font(TextStyle::caption, option.font);
        painter->setFont(caption);
        painter->setPen(Style::secondary(option.palette));
        const QRect nameRect(area.left(), numberRect.bottom() + 1, area.width(), QFontMetrics(caption).height());
        const QString name = index.data(PreviewLinesModel::nameRole).toString();
        painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(caption).elidedText(name, Qt::ElideRight, nameRect.width()));
        painter->restore();
    }
};

// The sheet as a window-modal dialog: it will not close while the flow is busy, and Escape
// reaches it only through the sheet's own cancel action.
class NewTransactionDialog : public QDialog {
public:
    NewTransactionDialog(QWidget* parent) : QDialog(parent) {}
    NewTransactionSheet* sheet = nullptr;

    bool busy() const { return sheet && sheet->viewModel().isBusy(); }

    void reject() override {
        if (!busy())
            QDialog::reject();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Escape is the sheet's (Cancel in the form phases); nowhere else does it close.
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        if (busy()) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    }
};

QCoro::Task<void> runStartTask(QPointer<NewTransactionSheet> sheet, NewTransactionViewModel* viewModel,
                               std::optional<Business> business, std::optional<RecurringTemplate> recurringTemplate) {
    if (business) {
        const Business owner = *business;
        co_await viewModel->loadReference(owner, false);
    }
    // The task belongs to the sheet: once it has gone, nothing more happens.
    if (!sheet)
        co_return;
    if (recurringTemplate)
        viewModel->start(recurringTemplate);
}

} // namespace

SymbolLabel::SymbolLabel(const QString& symbol, const QColor& colour, TextStyle style, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_icon = new QLabel;
    m_icon->setFixedSize(14, 14);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    m_label = new QLabel;
    m_label->setWordWrap(true);
    m_label->setFont(Style::font(style, m_label->font()));
    row->addWidget(m_label, 1);
    setSymbol(symbol, colour);
    setVisible(false);
}

void SymbolLabel::setSymbol(const QString& symbol, const QColor& colour) {
    m_symbol = symbol;
    m_colour = colour;
    m_icon->setVisible(!symbol.isEmpty());
    if (!symbol.isEmpty())
        m_icon->setPixmap(Symbols::pixmap(symbol, 14, colour));
    Style::setTextColour(m_label, colour);
}

void SymbolLabel::setMessage(const std::optional<QString>& message) {
    m_label->setText(message.value_or(QString()));
    setAccessibleName(message.value_or(QString()));
    setVisible(message.has_value());
}

QString SymbolLabel::text() const { return m_label->text(); }

NewTransactionSheet::NewTransactionSheet(AppEnvironment& environment, NewTransactionViewModel* viewModelOverride,
                                         std::optional<RecurringTemplate> recurringTemplate, QWidget* parent)
    : QWidget(parent), m_environment(environment),
      m_viewModel(viewModelOverride ? viewModelOverride : &environment.newTransaction()),
      m_recurringTemplate(std::move(recurringTemplate)) {
    setMinimumSize(720, 620);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(buildBanner());
    layout->addWidget(divider());

    m_steps = new QStackedWidget;
    m_steps->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_formArea = new QScrollArea;
    m_formArea->setWidgetResizable(true);
    m_formArea->setFrameShape(QFrame::NoFrame);
    m_formArea->setWidget(buildForm());
    m_previewArea = new QScrollArea;
    m_previewArea->setWidgetResizable(true);
    m_previewArea->setFrameShape(QFrame::NoFrame);
    m_previewArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_previewArea->setWidget(buildPreview());
    m_successArea = buildSuccess();
    m_steps->addWidget(m_formArea);
    m_steps->addWidget(m_previewArea);
    m_steps->addWidget(m_successArea);
    layout->addWidget(m_steps, 1);

    layout->addWidget(divider());
    layout->addWidget(buildFooter());

    // Return presses the phase's default button, Escape the form's Cancel.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &NewTransactionSheet::pressDefault);
        m_shortcuts.append(shortcut);
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &NewTransactionSheet::pressEscape);
    m_shortcuts.append(escape);

    connect(m_viewModel, &VM::changed, this, &NewTransactionSheet::redraw);
    redraw();
}

NewTransactionSheet::~NewTransactionSheet() = default;

QDialog* NewTransactionSheet::present(AppEnvironment& environment, std::optional<RecurringTemplate> recurringTemplate,
                                      QWidget* parent) {
    return present(environment, nullptr, std::move(recurringTemplate), parent);
}

QDialog* NewTransactionSheet::present(AppEnvironment& environment, NewTransactionViewModel* viewModelOverride,
                                      std::optional<RecurringTemplate> recurringTemplate, QWidget* parent) {
    auto* dialog = new NewTransactionDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(text("posting.title"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* sheet = new NewTransactionSheet(environment, viewModelOverride, std::move(recurringTemplate), dialog);
    dialog->sheet = sheet;
    layout->addWidget(sheet);
    connect(sheet, &NewTransactionSheet::dismissRequested, dialog, [dialog] { dialog->done(QDialog::Accepted); });
    dialog->resize(760, 680);
    dialog->open();
    return dialog;
}

std::optional<Business> NewTransactionSheet::business() const {
    if (m_environment.isPostingPreviewActive())
        return m_environment.postingPreviewBusiness();
    return m_environment.model().business();
}

void NewTransactionSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // A new event: without a template it opens on today (unless the user chose the day) and
    // without the last attempt's message; a template's start resets the form itself.
    if (!m_recurringTemplate)
        m_viewModel->beginEvent();
    runStartTask(QPointer<NewTransactionSheet>(this), m_viewModel, business(), m_recurringTemplate);
}

// The customer's name and the category's hint take their colours from the palette as they are
// drawn: in another appearance they are drawn anew. (Only once the sheet is whole.)
void NewTransactionSheet::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) && m_cancelForm)
        redrawForm();
}

// MARK: - Building

QWidget* NewTransactionSheet::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    row->addWidget(Symbols::label(QStringLiteral("plus.rectangle.on.folder"), 22, brandAccent()), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* title = styledLabel(TextStyle::headline, false, text("posting.title"));
    column->addWidget(title);
    m_stepLabel = styledLabel(TextStyle::caption, true);
    column->addWidget(m_stepLabel);
    row->addLayout(column);
    row->addStretch(1);
    m_busy = new ActivityIndicator(16);
    row->addWidget(m_busy, 0, Qt::AlignVCenter);
    return header;
}

QWidget* NewTransactionSheet::buildBanner() {
    auto* banner = new QFrame;
    banner->setObjectName(QStringLiteral("recurringBanner"));
    const QColor tint = withAlpha(brandAccent(), 0.1);
    Style::setStyleSheetFollowingAppearance(banner, QStringLiteral("#recurringBanner { background: rgba(%1, %2, %3, %4); }")
                                                        .arg(tint.red())
                                                        .arg(tint.green())
                                                        .arg(tint.blue())
                                                        .arg(tint.alpha()));
    m_banner = banner;
    auto* row = new QHBoxLayout(m_banner);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    row->addWidget(Symbols::label(QStringLiteral("arrow.triangle.2.circlepath"), 16), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    m_bannerText = styledLabel(TextStyle::body, false);
    column->addWidget(m_bannerText);
    m_bannerIssue = styledLabel(TextStyle::caption, false);
    Style::setTextColour(m_bannerIssue, Style::red());
    column->addWidget(m_bannerIssue);
    row->addLayout(column, 1);
    m_banner->setVisible(false);
    return m_banner;
}

QWidget* NewTransactionSheet::buildForm() {
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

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
    group->setExclusive(true);
    for (QPushButton* segment : {m_moneyIn, m_moneyOut}) {
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        segment->setAccessibleName(segment->text());
        segmentRow->addWidget(segment, 1);
        group->addButton(segment);
    }
    styleSegments(segments);
    segments->setAccessibleName(text("posting.direction"));
    connect(m_moneyIn, &QPushButton::clicked, this, [this] { chooseDirection(MoneyDirection::moneyIn); });
    connect(m_moneyOut, &QPushButton::clicked, this, [this] { chooseDirection(MoneyDirection::moneyOut); });
    m_eventForm->addRow(text("posting.direction"), segments);

    m_category = new QComboBox;
    m_category->setAccessibleName(text("posting.category"));
    connect(m_category, &QComboBox::activated, this, [this](int index) {
        const QVariant data = m_category->itemData(index);
        chooseCategory(data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt);
    });
    m_eventForm->addRow(text("posting.category"), m_category);
    m_categoryNote = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), Style::orange(), TextStyle::caption);
    m_eventForm->addRow(QString(), m_categoryNote);

    m_date = new DateField;
    m_date->lineEdit()->setAccessibleName(text("posting.date"));
    connect(m_date, &DateField::textEdited, this, [this](const QString& day) { m_viewModel->setDate(day); });
    m_eventForm->addRow(text("posting.date"), m_date);

    m_amount = new QLineEdit;
    m_amount->setAccessibleName(text("posting.amount"));
    m_amount->setAlignment(Qt::AlignRight);
    connect(m_amount, &QLineEdit::textEdited, this, [this](const QString& value) { m_viewModel->setAmountText(value); });
    m_eventForm->addRow(text("posting.amount"), m_amount);

    m_description = new QLineEdit;
    m_description->setPlaceholderText(text("posting.description.hint"));
    m_description->setAccessibleName(text("posting.description"));
    connect(m_description, &QLineEdit::textEdited, this,
            [this](const QString& value) { m_viewModel->setDescriptionText(value); });
    m_eventForm->addRow(text("posting.description"), m_description);

    // 2. Region and customer type.
    m_regionSection = section("posting.region", m_regionForm);
    m_region = new QComboBox;
    m_region->setAccessibleName(text("posting.region"));
    for (const VatRegion region : allCases<VatRegion>())
        m_region->addItem(label(region), toRaw(region));
    connect(m_region, &QComboBox::activated, this, [this](int index) {
        if (const auto region = fromRaw<VatRegion>(m_region->itemData(index).toString())) {
            m_viewModel->setRegion(*region);
            resetProfileChoice();
        }
    });
    m_regionForm->addRow(text("posting.region"), m_region);
    m_customerType = new QComboBox;
    m_customerType->setAccessibleName(text("posting.customer"));
    m_customerType->addItem(text("customers.type.business"), toRaw(CustomerType::business));
    m_customerType->addItem(text("customers.type.consumer"), toRaw(CustomerType::consumer));
    connect(m_customerType, &QComboBox::activated, this, [this](int index) {
        if (const auto type = fromRaw<CustomerType>(m_customerType->itemData(index).toString())) {
            m_viewModel->setCustomerType(*type);
            resetProfileChoice();
        }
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
    m_customerSubtitle = styledLabel(TextStyle::caption, true);
    customerText->addWidget(m_customerSubtitle);
    customerLayout->addLayout(customerText, 1);
    m_selectCustomer = new QPushButton(text("posting.customer.select"));
    m_selectCustomer->setAccessibleName(m_selectCustomer->text());
    m_selectCustomer->setAutoDefault(false);
    connect(m_selectCustomer, &QPushButton::clicked, this, &NewTransactionSheet::presentCustomerPicker);
    customerLayout->addWidget(m_selectCustomer);
    m_removeCustomer = new QPushButton(text("posting.customer.remove"));
    m_removeCustomer->setAccessibleName(m_removeCustomer->text());
    m_removeCustomer->setAutoDefault(false);
    connect(m_removeCustomer, &QPushButton::clicked, this, [this] { m_viewModel->selectCustomer(std::nullopt); });
    customerLayout->addWidget(m_removeCustomer);
    m_partyForm->addRow(m_customerRow);
    m_counterparty = new QLineEdit;
    m_counterparty->setAccessibleName(text("posting.counterparty"));
    connect(m_counterparty, &QLineEdit::textEdited, this,
            [this](const QString& value) { m_viewModel->setCounterpartyName(value); });
    m_partyForm->addRow(text("posting.counterparty"), m_counterparty);

    // 4. Construction-sector reverse charge.
    QFormLayout* constructionForm = nullptr;
    m_constructionSection = section("posting.construction", constructionForm);
    m_construction = new QCheckBox(text("posting.construction"));
    m_construction->setAccessibleName(m_construction->text());
    connect(m_construction, &QCheckBox::clicked, this, [this](bool on) {
        m_viewModel->setConstructionReverseCharge(on);
        resetProfileChoice();
    });
    constructionForm->addRow(m_construction);
    constructionForm->addRow(styledLabel(TextStyle::caption, true, text("posting.construction.hint")));

    // 5. The VAT choice.
    m_vatSection = section("posting.vat", m_vatForm);
    m_vat = new QComboBox;
    m_vat->setAccessibleName(text("posting.vat"));
    connect(m_vat, &QComboBox::activated, this,
            [this](int index) { m_viewModel->setSelectedProfileCode(m_vat->itemData(index).toString()); });
    m_vatForm->addRow(text("posting.vat"), m_vat);
    m_vatHint = styledLabel(TextStyle::caption, true);
    m_vatForm->addRow(QString(), m_vatHint);
    m_noMatch = new SymbolLabel(QString(), Style::orange(), TextStyle::caption);
    m_noMatch->setMessage(text("posting.error.noMatchingProfile"));
    m_vatForm->addRow(m_noMatch);
    m_vatForm->addRow(styledLabel(TextStyle::caption, true, text("posting.vat.derived")));

    // 6. The account the money moves through.
    QFormLayout* settlementForm = nullptr;
    section("posting.settlement", settlementForm);
    m_settlement = new QComboBox;
    m_settlement->setAccessibleName(text("posting.settlement"));
    connect(m_settlement, &QComboBox::activated, this, [this](int index) {
        m_viewModel->setSettlementAccountNumber(m_settlement->itemData(index).toString());
    });
    settlementForm->addRow(text("posting.settlement"), m_settlement);

    // 7. Why the last preparation failed.
    m_formFailure = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Style::red(), TextStyle::body);
    column->addWidget(m_formFailure);
    column->addStretch(1);

    // One label column through all sections, as in a single grouped form.
    QList<QWidget*> labels;
    int labelWidth = 0;
    for (QFormLayout* fields : form->findChildren<QFormLayout*>())
        for (int row = 0; row < fields->rowCount(); ++row)
            if (QLayoutItem* item = fields->itemAt(row, QFormLayout::LabelRole); item && item->widget()) {
                labels.append(item->widget());
                labelWidth = std::max(labelWidth, item->widget()->sizeHint().width());
            }
    for (QWidget* label : labels)
        label->setMinimumWidth(labelWidth);
    return form;
}

QWidget* NewTransactionSheet::buildPreview() {
    m_previewContent = new QWidget;
    auto* column = new QVBoxLayout(m_previewContent);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    // Balance badge.
    m_badge = new TintedBox(TintedBox::secondary(0.12));
    auto* badgeRow = new QHBoxLayout(m_badge);
    badgeRow->setContentsMargins(12, 12, 12, 12);
    badgeRow->setSpacing(8);
    m_badgeIcon = new QLabel;
    m_badgeIcon->setFixedSize(18, 18);
    badgeRow->addWidget(m_badgeIcon);
    m_badgeTitle = styledLabel(TextStyle::headline, false);
    m_badgeTitle->setWordWrap(false);
    badgeRow->addWidget(m_badgeTitle);
    badgeRow->addStretch(1);
    m_badgeTotals = styledLabel(TextStyle::caption, true);
    m_badgeTotals->setWordWrap(false);
    badgeRow->addWidget(m_badgeTotals);
    m_badgeProfile = styledLabel(TextStyle::caption, true);
    m_badgeProfile->setWordWrap(false);
    badgeRow->addWidget(m_badgeProfile);
    column->addWidget(m_badge);

    // The day the voucher gets, as typed in the form.
    m_voucherDateRow = new QWidget;
    auto* dateRow = new QHBoxLayout(m_voucherDateRow);
    dateRow->setContentsMargins(0, 0, 0, 0);
    auto* dateName = styledLabel(TextStyle::callout, true, text("posting.date"));
    dateName->setWordWrap(false);
    m_voucherDate = styledLabel(TextStyle::callout, false);
    m_voucherDate->setWordWrap(false);
    dateRow->addWidget(dateName);
    dateRow->addStretch(1);
    dateRow->addWidget(m_voucherDate);
    column->addWidget(m_voucherDateRow);
    m_dateNotice = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Style::orange(), TextStyle::callout);
    column->addWidget(m_dateNotice);

    // Voucher lines.
    m_lines = new QTableView;
    m_linesModel = new PreviewLinesModel(m_lines);
    m_lines->setModel(m_linesModel);
    m_lines->setItemDelegateForColumn(0, new AccountCellDelegate(m_lines));
    m_lines->verticalHeader()->hide();
    m_lines->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_lines->verticalHeader()->setDefaultSectionSize(36);
    m_lines->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_lines->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Interactive);
    m_lines->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Interactive);
    m_lines->horizontalHeader()->setMinimumSectionSize(100);
    m_lines->horizontalHeader()->setFixedHeight(40);
    m_lines->setColumnWidth(1, 120);
    m_lines->setColumnWidth(2, 120);
    m_lines->setSelectionMode(QAbstractItemView::NoSelection);
    m_lines->setFocusPolicy(Qt::NoFocus);
    m_lines->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lines->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_lines->setAccessibleName(text("posting.preview.title"));
    column->addWidget(m_lines);

    // Totals.
    m_totals = new QWidget;
    auto* totals = new QVBoxLayout(m_totals);
    totals->setContentsMargins(0, 0, 0, 0);
    totals->setSpacing(4);
    auto totalRow = [&](const char* key) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* name = styledLabel(TextStyle::callout, true, text(key));
        name->setWordWrap(false);
        auto* value = styledLabel(TextStyle::callout, false);
        value->setWordWrap(false);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(name);
        line->addStretch(1);
        line->addWidget(value);
        totals->addWidget(row);
        m_totalRows.append(qMakePair(name, value));
        return row;
    };
    totalRow("posting.totalDebit");
    totalRow("posting.totalCredit");
    totals->addSpacing(2);
    totals->addWidget(divider());
    totals->addSpacing(2);
    totalRow("posting.netAmount");
    totalRow("posting.vatAmount");
    m_nonDeductibleRow = totalRow("posting.nonDeductible");
    totalRow("posting.amount");
    column->addWidget(m_totals);

    // Explanation.
    m_explanation = new QWidget;
    auto* explanation = new QVBoxLayout(m_explanation);
    explanation->setContentsMargins(0, 0, 0, 0);
    explanation->setSpacing(4);
    m_explanationHeadline = styledLabel(TextStyle::subheadline, false);
    QFont semibold = m_explanationHeadline->font();
    semibold.setWeight(QFont::DemiBold);
    m_explanationHeadline->setFont(semibold);
    explanation->addWidget(m_explanationHeadline);
    m_explanationDetails = new QVBoxLayout;
    m_explanationDetails->setSpacing(4);
    explanation->addLayout(m_explanationDetails);
    column->addWidget(m_explanation);

    // VAT-return boxes.
    m_boxes = new QWidget;
    auto* boxes = new QVBoxLayout(m_boxes);
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->setSpacing(4);
    auto* boxesTitle = styledLabel(TextStyle::subheadline, false, text("posting.boxes"));
    boxesTitle->setFont(semibold);
    boxes->addWidget(boxesTitle);
    m_boxRows = new QVBoxLayout;
    m_boxRows->setSpacing(4);
    boxes->addLayout(m_boxRows);
    column->addWidget(m_boxes);

    // Line editing.
    m_lineControls = new QWidget;
    auto* lineControls = new QVBoxLayout(m_lineControls);
    lineControls->setContentsMargins(0, 0, 0, 0);
    lineControls->setSpacing(12);
    auto* editRow = new QHBoxLayout;
    editRow->setSpacing(12);
    m_editLines = new QPushButton;
    m_editLines->setAutoDefault(false);
    connect(m_editLines, &QPushButton::clicked, this, [this] {
        if (m_viewModel->isEditingLines())
            m_viewModel->discardLineEdits();
        else
            m_viewModel->beginEditingLines();
    });
    editRow->addWidget(m_editLines);
    editRow->addStretch(1);
    lineControls->addLayout(editRow);
    m_editorSlot = new QVBoxLayout;
    m_editorSlot->setSpacing(0);
    lineControls->addLayout(m_editorSlot);
    m_noticeSlot = new QVBoxLayout;
    m_noticeSlot->setSpacing(0);
    lineControls->addLayout(m_noticeSlot);
    m_linesError = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Style::red(), TextStyle::callout);
    lineControls->addWidget(m_linesError);
    column->addWidget(m_lineControls);

    // Alternatives, failure, staleness.
    m_alternatives = new QWidget;
    m_alternativeRows = new QVBoxLayout(m_alternatives);
    m_alternativeRows->setContentsMargins(0, 0, 0, 0);
    m_alternativeRows->setSpacing(4);
    column->addWidget(m_alternatives);
    m_previewFailure = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Style::red(), TextStyle::body);
    column->addWidget(m_previewFailure);
    m_stale = new SymbolLabel(QStringLiteral("arrow.triangle.2.circlepath"), Style::orange(), TextStyle::callout);
    column->addWidget(m_stale);
    column->addStretch(1);
    return m_previewContent;
}

QWidget* NewTransactionSheet::buildSuccess() {
    auto* success = new QWidget;
    success->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    success->setAccessibleName(text("posting.success"));
    auto* column = new QVBoxLayout(success);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(Symbols::label(QStringLiteral("checkmark.seal.fill"), 44, green()), 0, Qt::AlignHCenter);
    m_successTitle = styledLabel(TextStyle::title3, false, text("posting.success"));
    QFont semibold = m_successTitle->font();
    semibold.setWeight(QFont::DemiBold);
    m_successTitle->setFont(semibold);
    m_successTitle->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_successTitle);
    auto* message = styledLabel(TextStyle::body, true, text("posting.success.message"));
    message->setAlignment(Qt::AlignHCenter);
    column->addWidget(message);
    m_voucher = styledLabel(TextStyle::caption, true);
    QFont mono = m_voucher->font();
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    m_voucher->setFont(mono);
    m_voucher->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_voucher);
    m_successWarning = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Style::orange(), TextStyle::callout);
    m_successWarning->label()->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_successWarning, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return success;
}

QWidget* NewTransactionSheet::buildFooter() {
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 12, 16, 12);
    auto button = [&](const char* key) {
        auto* b = new QPushButton(text(key));
        b->setAutoDefault(false);
        b->setAccessibleName(b->text());
        return b;
    };
    m_cancelForm = button("common.cancel");
    m_back = button("posting.back");
    m_cancelPreview = button("common.cancel");
    m_preview = button("posting.preview");
    m_post = button("posting.post");
    m_posting = button("posting.posting");
    m_another = button("posting.another");
    m_done = button("common.done");
    m_posting->setEnabled(false);
    // Form: Cancel | Preview. Preview: Back | Cancel, Post. Posting: | Posting. Posted: | Another, Done.
    row->addWidget(m_cancelForm);
    row->addWidget(m_back);
    row->addStretch(1);
    for (QPushButton* b : {m_cancelPreview, m_preview, m_post, m_posting, m_another, m_done})
        row->addWidget(b);
    for (QPushButton* b : {m_preview, m_post, m_posting})
        makeProminent(b);

    connect(m_cancelForm, &QPushButton::clicked, this, &NewTransactionSheet::dismissRequested);
    connect(m_cancelPreview, &QPushButton::clicked, this, &NewTransactionSheet::dismissRequested);
    connect(m_preview, &QPushButton::clicked, this, &NewTransactionSheet::prepareAction);
    connect(m_back, &QPushButton::clicked, this, [this] { m_viewModel->backToEditing(); });
    connect(m_post, &QPushButton::clicked, this, &NewTransactionSheet::postAction);
    connect(m_another, &QPushButton::clicked, this, [this] { m_viewModel->reset(true); });
    connect(m_done, &QPushButton::clicked, this, [this] {
        m_viewModel->reset(true);
        emit dismissRequested();
    });
    return footer;
}

// MARK: - Redrawing

NewTransactionSheet::Step NewTransactionSheet::step() const {
    const VM::Phase& phase = m_viewModel->phase();
    if (isPostedPhase(phase))
        return Step::success;
    return isFormPhase(phase) ? Step::form : Step::preview;
}

void NewTransactionSheet::redraw() {
    if (m_redrawing)
        return;
    m_redrawing = true;
    redrawHeader();
    const Step current = step();
    switch (current) {
    case Step::form: m_steps->setCurrentWidget(m_formArea); break;
    case Step::preview: m_steps->setCurrentWidget(m_previewArea); break;
    case Step::success: m_steps->setCurrentWidget(m_successArea); break;
    }
    // A step that comes back starts at its top.
    if (m_shownStep != current) {
        m_shownStep = current;
        if (auto* area = qobject_cast<QScrollArea*>(m_steps->currentWidget()))
            area->verticalScrollBar()->setValue(0);
    }
    const auto shownMessage = [](const SymbolLabel* label) { return label->isHidden() ? QString() : label->text(); };
    const QString formFailureBefore = shownMessage(m_formFailure);
    const QString previewFailureBefore = shownMessage(m_previewFailure);
    redrawForm();
    redrawPreview();
    redrawSuccess();
    redrawFooter();
    // A new failure may land under the fold: it is brought into view once laid out.
    for (const auto& [label, area, before] : {std::tuple{m_formFailure, m_formArea, formFailureBefore},
                                              std::tuple{m_previewFailure, m_previewArea, previewFailureBefore}}) {
        const QString now = shownMessage(label);
        if (!now.isEmpty() && now != before)
            QTimer::singleShot(0, label, [label = label, area = area] { area->ensureWidgetVisible(label); });
    }
    m_redrawing = false;
}

void NewTransactionSheet::redrawHeader() {
    switch (step()) {
    case Step::form: m_stepLabel->setText(text("posting.step.details")); break;
    case Step::preview: m_stepLabel->setText(text("posting.step.preview")); break;
    case Step::success: m_stepLabel->setText(text("posting.success")); break;
    }
    m_busy->setVisible(m_viewModel->isBusy());

    const std::optional<RecurringPrefill>& prefill = m_viewModel->recurring();
    m_banner->setVisible(prefill.has_value());
    if (prefill) {
        m_bannerText->setText(L10n::format(QStringLiteral("recurring.banner"),
                                           {TelmoraDate::displayString(prefill->executionDate)}));
        m_banner->setAccessibleName(m_bannerText->text());
    }
    const std::optional<QString>& issue = m_viewModel->recurringIssue();
    m_bannerIssue->setText(issue.value_or(QString()));
    m_bannerIssue->setVisible(issue.has_value());
}

void NewTransactionSheet::redrawForm() {
    const VM& vm = *m_viewModel;
    const std::optional<BookkeepingCategory> category = vm.selectedCategory();

    m_moneyIn->setChecked(vm.direction() == MoneyDirection::moneyIn);
    m_moneyOut->setChecked(vm.direction() == MoneyDirection::moneyOut);

    QList<QPair<QString, QVariant>> categories{{text("posting.category"), QVariant()}};
    for (const BookkeepingCategory& option : vm.categoryOptions())
        categories.append({option.label, option.id});
    syncItems(m_category, categories);
    selectData(m_category, vm.categoryID() ? QVariant(*vm.categoryID()) : QVariant());

    if (category && category->unsupported) {
        m_categoryNote->setSymbol(QStringLiteral("exclamationmark.triangle"), Style::orange());
        m_categoryNote->setMessage(category->unsupported);
    } else if (category && category->hint) {
        m_categoryNote->setSymbol(QString(), Style::secondary(palette()));
        m_categoryNote->setMessage(category->hint);
    } else {
        m_categoryNote->setMessage(std::nullopt);
    }
    m_eventForm->setRowVisible(m_categoryNote, category && (category->unsupported || category->hint));

    // The date as typed: a day outside the fiscal year is refused when previewing, never moved.
    m_date->setText(vm.date());
    setTextIfDifferent(m_amount, vm.amountText());
    setTextIfDifferent(m_description, vm.descriptionText());

    m_regionSection->setVisible(vm.showsRegion());
    selectData(m_region, toRaw(vm.region()));
    selectData(m_customerType, toRaw(vm.customerType()));
    m_regionForm->setRowVisible(m_customerType, vm.effectiveRegion() != VatRegion::domestic);

    const bool picksCustomer = vm.showsCustomerPicker();
    m_partyForm->setRowVisible(m_customerRow, picksCustomer);
    m_partyForm->setRowVisible(m_counterparty, !picksCustomer);
    setTextIfDifferent(m_counterparty, vm.counterpartyName());
    const std::optional<Customer>& customer = vm.selectedCustomer();
    if (customer) {
        m_customerName->setText(customer->name);
        Style::setTextColour(m_customerName, palette().color(QPalette::WindowText));
        QStringList parts{Countries::localizedName(customer->countryCode, QLocale(QLocale::Swedish, QLocale::Sweden)),
                          title(customer->customerType)};
        if (customer->vatNumber && !customer->vatNumber->isEmpty())
            parts.append(*customer->vatNumber);
        m_customerSubtitle->setText(parts.join(QStringLiteral(" · ")));
    } else {
        m_customerName->setText(text("posting.customer.none"));
        Style::setTextColour(m_customerName, Style::secondary(palette()));
    }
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
    for (const VatOption& option : options)
        if (vm.selectedProfileCode() && option.profileCode == *vm.selectedProfileCode()) {
            hint = option.hint;
            break;
        }
    m_vatHint->setText(hint.value_or(QString()));
    m_vatForm->setRowVisible(m_vat, !options.isEmpty());
    m_vatForm->setRowVisible(m_vatHint, !options.isEmpty() && hint.has_value());
    m_vatForm->setRowVisible(m_noMatch, options.isEmpty());

    QList<QPair<QString, QVariant>> settlements;
    for (const VM::SettlementOption& option : vm.settlementOptions())
        settlements.append({option.accountNumber + u' ' + option.label, option.accountNumber});
    syncItems(m_settlement, settlements);
    selectData(m_settlement, vm.settlementAccountNumber());

    m_formFailure->setMessage(isFormPhase(vm.phase()) ? vm.failureMessage() : std::nullopt);

    const bool busy = vm.isBusy();
    m_moneyIn->setEnabled(!busy);
    m_moneyOut->setEnabled(!busy);
}

void NewTransactionSheet::rebuildPreviewBlocks() {
    const std::optional<PreparedPosting>& preview = m_viewModel->preview();
    if (m_previewBlocksBuilt && preview == m_shownPreview)
        return;
    m_previewBlocksBuilt = true;
    m_shownPreview = preview;

    m_linesModel->setLines(preview ? preview->lines : QList<PreviewLine>());
    m_lines->setFixedHeight(36 * int(preview ? preview->lines.size() : 0) + 40);

    clearLayout(m_explanationDetails);
    clearLayout(m_boxRows);
    clearLayout(m_alternativeRows);
    if (!preview)
        return;

    const Explanation explanation = preview->explanation();
    m_explanationHeadline->setText(explanation.headline);
    QStringList spoken{explanation.headline};
    for (const QString& detail : explanation.details) {
        m_explanationDetails->addWidget(styledLabel(TextStyle::caption, true, detail));
        spoken.append(detail);
    }
    m_explanation->setAccessibleName(spoken.join(u' '));

    for (const PreparedPosting::Box& box : preview->boxes) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* name = styledLabel(TextStyle::caption, true,
                                 L10n::format(QStringLiteral("posting.box"), {box.box}) + u' ' + box.label);
        auto* amount = styledLabel(TextStyle::caption, false, currency(box.amount));
        amount->setWordWrap(false);
        line->addWidget(name, 1);
        line->addWidget(amount);
        m_boxRows->addWidget(row);
    }
    for (const PreparedPosting::Alternative& alternative : preview->alternatives)
        m_alternativeRows->addWidget(styledLabel(
            TextStyle::caption, true, QStringLiteral("Alternativ: ") + alternative.code + QStringLiteral(" – ") + alternative.name));
}

void NewTransactionSheet::redrawPreview() {
    const VM& vm = *m_viewModel;
    rebuildPreviewBlocks();
    const std::optional<PreparedPosting>& preview = vm.preview();
    const bool has = preview.has_value();
    m_badge->setVisible(has);
    m_lines->setVisible(has);
    m_totals->setVisible(has);
    m_voucherDateRow->setVisible(has);
    m_dateNotice->setMessage(has ? vm.dateNotice() : std::nullopt);
    m_explanation->setVisible(has);
    m_boxes->setVisible(has && !preview->boxes.isEmpty());
    m_lineControls->setVisible(has);
    m_alternatives->setVisible(has && !preview->alternatives.isEmpty());
    m_previewFailure->setMessage(isFormPhase(vm.phase()) ? std::nullopt : vm.failureMessage());
    m_stale->setMessage(vm.isPreviewStale() ? std::optional<QString>(text("posting.stale")) : std::nullopt);

    if (has) {
        std::optional<AdvancedPostingPlan> plan;
        if (vm.isEditingLines()) {
            try {
                plan = vm.makeAdvancedPlan();
            } catch (...) {
            }
        }
        bool balanced = false;
        double debit = 0;
        double credit = 0;
        if (vm.isEditingLines()) {
            balanced = plan && plan->balanced;
            const BalanceState typed = vm.lineBalance();
            debit = typed.debit;
            credit = typed.credit;
        } else {
            debit = preview->totalDebit();
            credit = preview->totalCredit();
            balanced = debit == credit;
        }
        m_badgeIcon->setPixmap(balanced ? Symbols::pixmap(QStringLiteral("checkmark.seal.fill"), 18, green())
                                        : Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 18, Style::red()));
        m_badgeTitle->setText(text(balanced ? "posting.balanced" : "posting.notBalanced"));
        m_badge->setAccessibleName(m_badgeTitle->text());
        m_badgeTotals->setText(currency(debit) + QStringLiteral(" / ") + currency(credit));
        m_badgeProfile->setText(preview->profileName);
        const QString day = vm.preparedInput() ? vm.preparedInput()->date : vm.date();
        m_voucherDate->setText(TelmoraDate::displayString(day) + QStringLiteral(" (") + day + QStringLiteral(")"));
        m_voucherDateRow->setAccessibleName(text("posting.date") + QStringLiteral(": ") + m_voucherDate->text());

        double planCredit = 0;
        if (plan) {
            QList<double> credits;
            for (const DraftVoucherLine& line : plan->lines)
                credits.append(line.credit);
            planCredit = Money::sum(credits);
        }
        const double values[] = {
            plan ? plan->totalDebit() : preview->totalDebit(),
            plan ? planCredit : preview->totalCredit(),
            plan ? plan->netAmount : preview->netAmount,
            plan ? plan->vatAmount : preview->vatAmount,
            preview->nonDeductibleVat,
            plan ? plan->grossAmount : preview->grossAmount,
        };
        for (int i = 0; i < m_totalRows.size(); ++i) {
            m_totalRows[i].second->setText(currency(values[i]));
            m_totalRows[i].first->parentWidget()->setAccessibleName(m_totalRows[i].first->text() + QStringLiteral(": ") +
                                                                    m_totalRows[i].second->text());
        }
        m_nonDeductibleRow->setVisible(preview->nonDeductibleVat != 0);
    }

    m_editLines->setText(text(vm.isEditingLines() ? "posting.lines.reset" : "posting.lines.edit"));
    m_editLines->setAccessibleName(m_editLines->text());
    m_editLines->setEnabled(!vm.isBusy());
    syncLineEditor();
    m_linesError->setMessage(vm.linesErrorMessage());
}

void NewTransactionSheet::syncLineEditor() {
    const VM& vm = *m_viewModel;
    const bool editing = vm.isEditingLines() && vm.preview().has_value();
    if (editing && !m_lineEditor) {
        m_lineEditor = new VoucherEditorView;
        m_lineEditor->bind(*m_viewModel);
        m_editorSlot->addWidget(m_lineEditor);
        m_lineEditor->show();
    } else if (!editing && m_lineEditor) {
        m_lineEditor->hide();
        m_lineEditor->deleteLater();
        m_lineEditor = nullptr;
    }
    // Shown only for an impact that changes the VAT.
    const std::optional<VatImpactChange> impact = vm.vatImpact();
    const bool showsNotice = editing && impact && impact->changed;
    if (showsNotice && !m_vatImpactNotice) {
        m_vatImpactNotice = new VatImpactNotice;
        m_vatImpactNotice->bind(*m_viewModel);
        m_noticeSlot->addWidget(m_vatImpactNotice);
        m_vatImpactNotice->show();
    } else if (!showsNotice && m_vatImpactNotice) {
        m_vatImpactNotice->hide();
        m_vatImpactNotice->deleteLater();
        m_vatImpactNotice = nullptr;
    }
}

void NewTransactionSheet::redrawSuccess() {
    const VM& vm = *m_viewModel;
    const std::optional<PostingReceipt>& receipt = vm.receipt();
    // Named as the vouchers screen names it; the id would lead the owner nowhere.
    const std::optional<QString> number = receipt ? receipt->voucherNumberText : std::nullopt;
    m_voucher->setVisible(number.has_value());
    if (number)
        m_voucher->setText(L10n::fill(
            L10n::string(QStringLiteral("vouchers.detail.title"), QStringLiteral("Vouchers")), {*number}));
    m_successWarning->setMessage(vm.postWarning());
}

void NewTransactionSheet::redrawFooter() {
    const VM& vm = *m_viewModel;
    const VM::Phase& phase = vm.phase();
    const bool form = isFormPhase(phase);
    const bool posting = std::holds_alternative<VM::Posting>(phase);
    const bool posted = isPostedPhase(phase);
    const bool preview = !form && !posting && !posted;
    const bool busy = vm.isBusy();

    m_cancelForm->setVisible(form);
    m_preview->setVisible(form);
    m_back->setVisible(preview);
    m_cancelPreview->setVisible(preview);
    m_post->setVisible(preview);
    m_posting->setVisible(posting);
    m_another->setVisible(posted);
    m_done->setVisible(posted);

    m_preview->setText(text(busy ? "posting.preparing" : "posting.preview"));
    m_preview->setAccessibleName(text("posting.preview"));
    m_preview->setEnabled(!busy && vm.categoryID().has_value());
    m_back->setEnabled(!busy);
    m_post->setText(text(busy ? "posting.posting" : "posting.post"));
    m_post->setAccessibleName(text("posting.post"));
    m_post->setEnabled(vm.canPost());

    for (QPushButton* b : {m_preview, m_post, m_done})
        b->setDefault(b == defaultButton());
}

QPushButton* NewTransactionSheet::defaultButton() const {
    const VM::Phase& phase = m_viewModel->phase();
    if (isFormPhase(phase))
        return m_preview;
    if (isPostedPhase(phase))
        return m_done;
    if (std::holds_alternative<VM::Posting>(phase))
        return nullptr;
    return m_post;
}

bool NewTransactionSheet::isShown(const QWidget* widget) const {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == this)
            return true;
        if (w->isHidden())
            return false;
        if (const auto* stack = qobject_cast<const QStackedWidget*>(w->parentWidget()))
            if (stack->currentWidget() != w)
                return false;
    }
    return false;
}

QList<QPair<QString, QString>> NewTransactionSheet::totals() const {
    QList<QPair<QString, QString>> rows;
    for (const auto& [name, value] : m_totalRows)
        if (!name->parentWidget()->isHidden())
            rows.append({name->text(), value->text()});
    return rows;
}

QStringList NewTransactionSheet::explanationDetails() const {
    QStringList details;
    for (int i = 0; i < m_explanationDetails->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(m_explanationDetails->itemAt(i)->widget()))
            details.append(label->text());
    return details;
}

QStringList NewTransactionSheet::boxRows() const {
    QStringList rows;
    for (int i = 0; i < m_boxRows->count(); ++i) {
        QWidget* row = m_boxRows->itemAt(i)->widget();
        QStringList parts;
        for (QLabel* label : row->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            parts.append(label->text());
        rows.append(parts.join(QStringLiteral(" | ")));
    }
    return rows;
}

QStringList NewTransactionSheet::alternativeLines() const {
    QStringList lines;
    for (int i = 0; i < m_alternativeRows->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(m_alternativeRows->itemAt(i)->widget()))
            lines.append(label->text());
    return lines;
}

// MARK: - Edit rules and actions

void NewTransactionSheet::chooseDirection(MoneyDirection direction) {
    const std::optional<BookkeepingCategory> before = m_viewModel->selectedCategory();
    m_viewModel->setDirection(direction);
    if (before && before->direction != direction) {
        m_viewModel->setCategoryID(std::nullopt);
        m_viewModel->setSelectedProfileCode(std::nullopt);
    }
    // A customer chosen for a sale is not the other party of a purchase.
    if (direction == MoneyDirection::moneyOut)
        m_viewModel->dropCustomer();
    redraw();
}

void NewTransactionSheet::chooseCategory(const std::optional<QString>& categoryID) {
    m_viewModel->setCategoryID(categoryID);
    resetProfileChoice();
}

void NewTransactionSheet::resetProfileChoice() {
    m_viewModel->setSelectedProfileCode(std::nullopt);
    m_viewModel->refreshProfileChoice();
    redraw();
}

void NewTransactionSheet::searchCustomers(const QString& term) {
    const std::optional<Business> owner = business();
    if (!owner)
        return;
    const QString trimmed = term.trimmed();
    // Not tied to the sheet: the view model outlives it.
    m_viewModel->loadCustomers(*owner, trimmed, !trimmed.isEmpty());
}

void NewTransactionSheet::presentCustomerPicker() {
    if (m_customerPicker)
        return;
    auto* picker = new CustomerPickerSheet(this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->bind(*m_viewModel);
    connect(picker, &CustomerPickerSheet::searchRequested, this, &NewTransactionSheet::searchCustomers);
    connect(picker, &QDialog::finished, this, [this] {
        m_isPickingCustomer = false;
        m_customerPicker = nullptr;
        refreshShortcuts();
    });
    m_customerPicker = picker;
    m_isPickingCustomer = true;
    refreshShortcuts();
    picker->open();
}

void NewTransactionSheet::presentVatConfirmation() {
    m_isConfirmingVatImpact = true;
    const std::optional<VatImpactChange> impact = m_viewModel->vatImpact();
    QString message = text("posting.vatImpact.title");
    if (impact)
        message = impact->reasons.join(u' ') + u' ' + text("posting.vatImpact.total") + QStringLiteral(": ") +
                  currency(impact->vatAmount);
    // The title stands in the box itself too: a window title alone is not always drawn.
    auto* box = new QMessageBox(QMessageBox::Warning, text("posting.vatImpact.confirmTitle"),
                                text("posting.vatImpact.confirmTitle"), QMessageBox::NoButton, this);
    box->setInformativeText(message);
    box->setStyleSheet(QStringLiteral("QLabel { min-width: 320px; }"));
    box->setObjectName(QStringLiteral("vatImpactConfirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* confirm = box->addButton(text("posting.vatImpact.confirmAction"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(text("common.cancel"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* clicked) {
        m_isConfirmingVatImpact = false;
        if (clicked == confirm)
            startPosting();
    });
    connect(box, &QMessageBox::finished, this, [this] {
        m_isConfirmingVatImpact = false;
        m_vatConfirmation = nullptr;
        refreshShortcuts();
    });
    m_vatConfirmation = box;
    refreshShortcuts();
    box->open();
}

void NewTransactionSheet::prepareAction() {
    const std::optional<Business> owner = business();
    if (!owner)
        return;
    m_viewModel->prepare(*owner);
}

void NewTransactionSheet::postAction() {
    if (m_viewModel->isEditingLines()) {
        const std::optional<VatImpactChange> impact = m_viewModel->vatImpact();
        if (impact && impact->changed) {
            presentVatConfirmation();
            return;
        }
    }
    startPosting();
}

void NewTransactionSheet::startPosting() { m_viewModel->post(); }

bool NewTransactionSheet::isCoveredByDialog() const { return m_customerPicker || m_vatConfirmation; }

void NewTransactionSheet::refreshShortcuts() {
    // While a dialog is up over the sheet, Return and Escape must reach it untouched.
    for (QShortcut* shortcut : m_shortcuts)
        shortcut->setEnabled(!isCoveredByDialog());
}

void NewTransactionSheet::pressDefault() {
    if (isCoveredByDialog())
        return;
    QPushButton* button = defaultButton();
    if (button && button->isVisible() && button->isEnabled())
        button->click();
}

void NewTransactionSheet::pressEscape() {
    if (isCoveredByDialog())
        return;
    if (isFormPhase(m_viewModel->phase()) && !m_viewModel->isBusy())
        m_cancelForm->click();
}
