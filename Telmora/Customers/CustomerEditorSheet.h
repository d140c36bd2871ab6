/*
 * Binds the input widgets of a dialog to the CustomerDraft that the view model holds, and gives
 * its owner access to those widgets. Text inputs are paired with draft members through pointers to
 * members, and other changes can pass through edit() as functions on the draft. The view model is
 * held by reference, so it must outlive the sheet.
 */
#pragma once

#include "TelmoraCore/Customers/CustomersViewModel.h"
#include "TelmoraCore/Domain/Business.h"

#include <QDialog>

#include <functional>
#include <optional>

class ErrorMessageRow;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// The form over one customer's draft, with Cancel and Save. It writes every change straight
// back to the view model's editor and closes only when the view model clears the editor.
class CustomerEditorSheet : public QDialog {
    Q_OBJECT
public:
    using CurrentBusiness = std::function<std::optional<Business>()>;

    // The business comes as a callable, so it can be asked for at the moment it is needed and
    // follows a switch made while the sheet is open. An empty result means there is no current
    // business.
    CustomerEditorSheet(CustomersViewModel& viewModel, CurrentBusiness business, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QWidget* form() const { return m_form; }
    QLineEdit* nameField() const { return m_name; }
    QComboBox* typePicker() const { return m_type; }
    QLineEdit* orgNumberField() const { return m_orgNumber; }
    QLineEdit* vatNumberField() const { return m_vatNumber; }
    QLineEdit* emailField() const { return m_email; }
    QLineEdit* phoneField() const { return m_phone; }
    QLineEdit* contactField() const { return m_contact; }
    QLineEdit* addressField() const { return m_address; }
    QLineEdit* postalCodeField() const { return m_postalCode; }
    QLineEdit* cityField() const { return m_city; }
    QComboBox* countryPicker() const { return m_country; }
    QCheckBox* activeToggle() const { return m_active; }
    ErrorMessageRow* messageRow() const { return m_messageRow; }
    // Not inline like its neighbours: ErrorMessageRow is only forward-declared here, so its label
    // can't be reached from this header.
    QLabel* messageLabel() const;
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveButton() const { return m_save; }

    // Escape and the window's close: the same as Cancel.
    void reject() override;

protected:
    // Closing the window arrives here, while Escape goes to reject().
    void closeEvent(QCloseEvent* event) override;

private:
    QLineEdit* addTextRow(QFormLayout* form, const char* key, QString CustomerDraft::*field);
    void edit(const std::function<void(CustomerDraft&)>& change);
    void save();
    void redraw();
    void fitHeight();

    CustomersViewModel& m_viewModel;
    CurrentBusiness m_business;
    QList<std::pair<QLineEdit*, QString CustomerDraft::*>> m_textFields;

    // These pointers have no default value, so the constructor must set them before a getter is
    // used.
    QLabel* m_title;
    QWidget* m_form;
    QLineEdit* m_name;
    QComboBox* m_type;
    QLineEdit* m_orgNumber;
    QLineEdit* m_vatNumber;
    QLineEdit* m_email;
    QLineEdit* m_phone;
    QLineEdit* m_contact;
    QLineEdit* m_address;
    QLineEdit* m_postalCode;
    QLineEdit* m_city;
    QComboBox* m_country;
    QCheckBox* m_active;
    ErrorMessageRow* m_messageRow;
    QPushButton* m_cancel;
    QPushButton* m_save;
};
