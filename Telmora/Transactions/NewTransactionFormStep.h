// The new-event sheet's first step: the entry form (direction, category, date, amount, region,
// other party, reverse charge, VAT choice, settlement account) and why the last preview failed.
#pragma once

#include "TelmoraCore/Transactions/NewTransactionViewModel.h"

#include <QList>
#include <QWidget>

class DateField;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SymbolLabel;

// Every input is one call on the view model, whose rules decide what else the choice brings
// about; redraw() shows the view model again. The sheet calls redraw() with its other steps, so
// that one change redraws the whole sheet in one order.
class NewTransactionFormStep : public QWidget {
    Q_OBJECT
public:
    explicit NewTransactionFormStep(NewTransactionViewModel& viewModel, QWidget* parent = nullptr);

    void redraw();

    // What a test looks at and presses.
    QList<QPushButton*> directionSegments() const { return {m_moneyIn, m_moneyOut}; }
    QComboBox* categoryPicker() const { return m_category; }
    SymbolLabel* categoryNote() const { return m_categoryNote; }
    DateField* dateField() const { return m_date; }
    QLineEdit* amountField() const { return m_amount; }
    QLineEdit* descriptionField() const { return m_description; }
    QGroupBox* regionSection() const { return m_regionSection; }
    QComboBox* regionPicker() const { return m_region; }
    QComboBox* customerTypePicker() const { return m_customerType; }
    QWidget* customerRow() const { return m_customerRow; }
    QLabel* customerNameLabel() const { return m_customerName; }
    QLabel* customerSubtitleLabel() const { return m_customerSubtitle; }
    QPushButton* selectCustomerButton() const { return m_selectCustomer; }
    QPushButton* removeCustomerButton() const { return m_removeCustomer; }
    QLineEdit* counterpartyField() const { return m_counterparty; }
    QGroupBox* constructionSection() const { return m_constructionSection; }
    QCheckBox* constructionToggle() const { return m_construction; }
    QGroupBox* vatSection() const { return m_vatSection; }
    QComboBox* vatPicker() const { return m_vat; }
    QLabel* vatHintLabel() const { return m_vatHint; }
    SymbolLabel* noMatchingProfileLabel() const { return m_noMatch; }
    QComboBox* settlementPicker() const { return m_settlement; }
    SymbolLabel* formFailure() const { return m_formFailure; }

signals:
    // "Select customer": the sheet shows the picker over itself.
    void customerPickerRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    NewTransactionViewModel& m_viewModel;

    QFormLayout* m_eventForm = nullptr;
    QPushButton* m_moneyIn = nullptr;
    QPushButton* m_moneyOut = nullptr;
    QComboBox* m_category = nullptr;
    SymbolLabel* m_categoryNote = nullptr;
    DateField* m_date = nullptr;
    QLineEdit* m_amount = nullptr;
    QLineEdit* m_description = nullptr;
    QGroupBox* m_regionSection = nullptr;
    QFormLayout* m_regionForm = nullptr;
    QComboBox* m_region = nullptr;
    QComboBox* m_customerType = nullptr;
    QFormLayout* m_partyForm = nullptr;
    QWidget* m_customerRow = nullptr;
    QLabel* m_customerName = nullptr;
    QLabel* m_customerSubtitle = nullptr;
    QPushButton* m_selectCustomer = nullptr;
    QPushButton* m_removeCustomer = nullptr;
    QLineEdit* m_counterparty = nullptr;
    QGroupBox* m_constructionSection = nullptr;
    QCheckBox* m_construction = nullptr;
    QGroupBox* m_vatSection = nullptr;
    QFormLayout* m_vatForm = nullptr;
    QComboBox* m_vat = nullptr;
    QLabel* m_vatHint = nullptr;
    SymbolLabel* m_noMatch = nullptr;
    QComboBox* m_settlement = nullptr;
    SymbolLabel* m_formFailure = nullptr;
};
