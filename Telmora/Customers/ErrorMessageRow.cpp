/*
 * Shows an optional message beside a warning symbol and hides itself when there is none.
 */
#include "Telmora/Customers/ErrorMessageRow.h"

#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>

ErrorMessageRow::ErrorMessageRow(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(Symbols::label(QStringLiteral("exclamationmark.triangle.fill"), 14, Style::red()), 0,
                      Qt::AlignTop);
    m_label = new QLabel;
    m_label->setWordWrap(true);
    m_label->setFont(Style::font(TextStyle::callout, m_label->font()));
    Style::setTextColour(m_label, Style::red());
    layout->addWidget(m_label, 1);
    // Hidden explicitly, so showing the parent doesn't reveal an empty row.
    setVisible(false);
}

// Absence decides visibility, not length: a present but empty text still shows the symbol.
void ErrorMessageRow::setMessage(const std::optional<QString>& message) {
    m_label->setText(message.value_or(QString()));
    setVisible(message.has_value());
}
