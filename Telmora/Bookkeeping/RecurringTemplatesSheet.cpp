/*
 * Shows recurring templates in a modal table with the due ones on top, and passes a template to
 * the caller's callback when its post button is clicked. The sheet keeps the caller's values in
 * their given order and sorts a copy for the table model on every redraw. Each setter stores a
 * changed value and calls redraw, which brings the progress indicator, error text, rows, buttons
 * and the choice between table and empty view up to date together. The post buttons are widgets
 * laid over the model's last column, so they must be made again whenever the model resets.
 */
#include "Telmora/Bookkeeping/RecurringTemplatesSheet.h"

#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/MoneyDirection.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using L10n::text;


} // namespace

RecurringTemplateTableModel::RecurringTemplateTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// Unchanged input returns early because a model reset makes the attached view drop its selection
// and its index widgets, the post buttons among them. The day counts as input too, since it
// decides which rows read as due.
void RecurringTemplateTableModel::setTemplates(const QList<RecurringTemplate>& templates, const QString& today) {
    if (templates == m_templates && today == m_today)
        return;
    beginResetModel();
    m_templates = templates;
    m_today = today;
    endResetModel();
}

// A valid parent means a cell is being asked for children; a flat table has none, so the answer
// must be zero.
int RecurringTemplateTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_templates.size());
}

int RecurringTemplateTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant RecurringTemplateTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_templates.size())
        return {};
    const RecurringTemplate& row = m_templates[index.row()];
    // Due is worked out from the stored day on each call rather than cached, so the status text,
    // icon and colour of a row agree with each other.
    const bool due = row.isDue(m_today);
    const QPalette palette = QApplication::palette();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case description: return row.description;
        case settlement: return title(row.direction);
        case frequency: return label(row.frequency);
        case date: return TelmoraDate::displayString(row.nextExecutionDate);
        case amount: return Money::formatCurrency(row.grossAmount, QStringLiteral("SEK"));
        // A due row shows a fixed text, any other row its next date inside a translated phrase.
        // The icon and the orange colour below follow the same condition.
        case status:
            return due ? text("recurring.due")
                       : L10n::format(QStringLiteral("recurring.next"),
                                      {TelmoraDate::displayString(row.nextExecutionDate)});
        }
        break;
    case Qt::DecorationRole:
        if (index.column() == status && due)
            return Symbols::icon(QStringLiteral("clock.badge.checkmark"), Style::orange());
        break;
    case Qt::ForegroundRole:
        if (index.column() == status)
            return due ? Style::orange() : Style::secondary(palette);
        if (index.column() == settlement)
            return Style::secondary(palette);
        break;
    case Qt::FontRole:
        if (index.column() == settlement)
            return Style::font(TextStyle::caption, QApplication::font());
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == amount)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    return {};
}

QVariant RecurringTemplateTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case description: return text("common.description");
    case settlement: return text("posting.settlement");
    case frequency: return text("recurring.frequency");
    case date: return text("common.date");
    case amount: return text("common.amount");
    case status: return text("recurring.status");
    // The button column has no heading, and data() returns nothing for it either; its content
    // comes from the cell widgets set in redraw().
    case post: return QString();
    }
    return {};
}

RecurringTemplatesSheet::RecurringTemplatesSheet(QList<RecurringTemplate> templates, QString today, bool isLoading,
                                                 std::optional<QString> error, OnPost onPost, QWidget* parent)
    : QDialog(parent), m_templates(std::move(templates)), m_today(std::move(today)), m_isLoading(isLoading),
      m_errorText(std::move(error)), m_onPost(std::move(onPost)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(text("recurring.title"));
    setMinimumSize(720, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(8);
    header->addWidget(Symbols::label(QStringLiteral("arrow.triangle.2.circlepath"), 16));
    auto* title = new QLabel(text("recurring.title"));
    Style::apply(title, TextStyle::headline);
    header->addWidget(title);
    header->addStretch(1);
    m_progress = new ActivityIndicator(16);
    header->addWidget(m_progress);
    layout->addLayout(header);
    layout->addWidget(makeDivider());

    m_error = new QLabel;
    m_error->setWordWrap(true);
    m_error->setContentsMargins(12, 12, 12, 12);
    Style::apply(m_error, TextStyle::callout);
    Style::setTextColour(m_error, Style::red());
    layout->addWidget(m_error);

    auto* content = new QWidget;
    m_stack = new QStackedLayout(content);
    layout->addWidget(content, 1);

    // The model starts out empty, so the redraw() at the end of the constructor sees a difference
    // for any non-empty list and creates the first set of buttons.
    m_model = new RecurringTemplateTableModel(this);
    m_table = new QTableView;
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setFocusPolicy(Qt::ClickFocus);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(30);
    m_table->setFrameShape(QFrame::NoFrame);
    QHeaderView* columns = m_table->horizontalHeader();
    columns->setHighlightSections(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setMinimumSectionSize(90);
    columns->setStretchLastSection(false);
    // The description and status columns share the spare width, while the five columns below start
    // at a set width that the user can drag.
    columns->setSectionResizeMode(RecurringTemplateTableModel::description, QHeaderView::Stretch);
    columns->setSectionResizeMode(RecurringTemplateTableModel::status, QHeaderView::Stretch);
    const std::pair<int, int> ideal[] = {{RecurringTemplateTableModel::settlement, 110},
                                         {RecurringTemplateTableModel::frequency, 110},
                                         {RecurringTemplateTableModel::date, 120},
                                         {RecurringTemplateTableModel::amount, 120},
                                         {RecurringTemplateTableModel::post, 100}};
    for (const auto& [column, width] : ideal) {
        columns->setSectionResizeMode(column, QHeaderView::Interactive);
        columns->resizeSection(column, width);
    }
    m_stack->addWidget(m_table);

    m_empty = new EmptyState(QStringLiteral("arrow.triangle.2.circlepath"), text("recurring.empty"));
    m_stack->addWidget(m_empty);

    layout->addWidget(makeDivider());
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->addStretch(1);
    m_close = new QPushButton(text("common.close"));
    m_close->setAccessibleName(text("common.close"));
    // Push buttons in a dialog are auto-default unless told otherwise, which would let Enter
    // trigger one. The post buttons switch it off for the same reason.
    m_close->setAutoDefault(false);
    // Closing goes through reject(), so the dialog ends with the Rejected result and emits
    // finished.
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(m_close);
    layout->addLayout(footer);

    // Must come last, since redraw() touches the progress indicator, error label, model, table and
    // stack created above.
    redraw();
}

QList<RecurringTemplate> RecurringTemplatesSheet::sortedTemplates(const QList<RecurringTemplate>& templates,
                                                                  const QString& today) {
    QList<RecurringTemplate> sorted = templates;
    // Due status is compared first and the date only breaks ties within a group. For example, A
    // (not due, 1 June), B (due, 10 May) and C (due, 3 May) come out as C, B, A. The sort has to
    // be stable so that templates with the same status and date don't swap places between redraws.
    std::stable_sort(sorted.begin(), sorted.end(), [&today](const RecurringTemplate& a, const RecurringTemplate& b) {
        const bool aDue = a.isDue(today);
        const bool bDue = b.isDue(today);
        if (aDue != bDue)
            return aDue;
        return a.nextExecutionDate < b.nextExecutionDate;
    });
    return sorted;
}

void RecurringTemplatesSheet::setTemplates(const QList<RecurringTemplate>& templates) {
    // Compares with the caller's unsorted list, so a mere change of order also passes this check;
    // redraw() then rebuilds the rows only if the sorted result differs.
    if (templates == m_templates)
        return;
    m_templates = templates;
    redraw();
}

void RecurringTemplatesSheet::setToday(const QString& today) {
    if (today == m_today)
        return;
    // A new day can turn templates due, which changes both the order and the status column, so the
    // rows are rebuilt even when the list is the same.
    m_today = today;
    redraw();
}

void RecurringTemplatesSheet::setLoading(bool isLoading) {
    if (isLoading == m_isLoading)
        return;
    m_isLoading = isLoading;
    redraw();
}

void RecurringTemplatesSheet::setError(const std::optional<QString>& error) {
    if (error == m_errorText)
        return;
    m_errorText = error;
    redraw();
}

QPushButton* RecurringTemplatesSheet::postButton(int row) const {
    // The index widget is the wrapper made in redraw(), so the button is looked up inside it. A
    // row out of range gives an invalid index, no widget and therefore null.
    QWidget* cell = m_table->indexWidget(m_model->index(row, RecurringTemplateTableModel::post));
    return cell ? cell->findChild<QPushButton*>() : nullptr;
}

void RecurringTemplatesSheet::redraw() {
    m_progress->setVisible(m_isLoading);
    m_error->setText(m_errorText.value_or(QString()));
    m_error->setVisible(m_errorText.has_value());

    const QList<RecurringTemplate> sorted = sortedTemplates(m_templates, m_today);
    // Has to be evaluated before setTemplates() overwrites the old values, and must match the
    // condition for an early return there: a reset without new buttons would leave the column
    // blank, and new buttons without a reset would be needless work. When only loading or the
    // error changed, the existing buttons stay.
    const bool rebuilt = sorted != m_model->templates() || m_today != m_model->today();
    m_model->setTemplates(sorted, m_today);
    if (rebuilt) {
        for (int row = 0; row < sorted.size(); ++row) {
            const RecurringTemplate& recurringTemplate = sorted[row];
            auto* button = new QPushButton(text("recurring.post"));
            button->setAutoDefault(false);
            // An inactive template stays listed but can't be posted from here.
            button->setEnabled(recurringTemplate.isActive);
            button->setAccessibleName(L10n::format(QStringLiteral("%@ %@"),
                                                   {text("recurring.post"), recurringTemplate.description}));
            // The template is captured by value because the sorted list is local to this function
            // and is gone by the time of the click.
            connect(button, &QPushButton::clicked, this, [this, recurringTemplate] {
                if (m_onPost)
                    m_onPost(recurringTemplate);
            });
            // Centred in its cell, at the row's height.
            auto* cell = new QWidget;
            auto* cellLayout = new QHBoxLayout(cell);
            cellLayout->setContentsMargins(4, 1, 4, 1);
            cellLayout->addWidget(button);
            // The table takes ownership of the cell and removes it at the next model reset. The
            // index is valid only because the model already holds the new rows.
            m_table->setIndexWidget(m_model->index(row, RecurringTemplateTableModel::post), cell);
        }
    }
    // An empty list that is still loading keeps the table on display, so the empty message doesn't
    // flash up before the first result arrives.
    m_stack->setCurrentWidget(sorted.isEmpty() && !m_isLoading ? m_empty : static_cast<QWidget*>(m_table));
}
