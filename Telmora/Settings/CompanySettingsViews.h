#pragma once

#include "TelmoraCore/Settings/CompanySettingsRepository.h"
#include "TelmoraCore/Settings/CompanySettingsViewModel.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppModel;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;
class ActivityIndicator;
class EmptyState;

// The grouped form of one business's settings with its save bar. Owns its view model, made for
// the business it was first shown with; binds every control to the view model's form.
class CompanySettingsForm : public QWidget {
    Q_OBJECT
public:
    CompanySettingsForm(AppModel& appModel, CompanySettingsViewModel* model, QWidget* parent = nullptr);

    CompanySettingsViewModel* model() const { return m_model; }

    // A stored "yyyy-MM-dd" (also without leading zeros) as the day it names; today otherwise.
    static QDate pickerDate(const std::optional<QString>& text);
    // The day as "yyyy-MM-dd".
    static QString dayText(const QDate& date);

    // Starts the save flow: save, then reload the application's business when it was stored.
    // `whenStored` runs once the row is stored (not after a refusal or a failure).
    void startSave(std::function<void()> whenStored = {});

    QLineEdit* nameField() const { return m_name; }
    QComboBox* typePicker() const { return m_type; }
    QLineEdit* orgNumberField() const { return m_orgNumber; }
    QLineEdit* addressField() const { return m_address; }
    QLineEdit* postalCodeField() const { return m_postalCode; }
    QLineEdit* cityField() const { return m_city; }
    QComboBox* methodPicker() const { return m_method; }
    QLabel* methodDescription() const { return m_methodDescription; }
    QWidget* methodNotice() const { return m_notice; }
    QLabel* methodNoticeLabel() const { return m_noticeLabel; }
    QComboBox* paymentAccountPicker() const { return m_paymentAccount; }
    QCheckBox* vatToggle() const { return m_vatToggle; }
    QLabel* vatToggleDetail() const { return m_vatDetail; }
    QButtonGroup* vatPeriodSegments() const { return m_vatPeriod; }
    QDateEdit* startPicker() const { return m_start; }
    QDateEdit* endPicker() const { return m_end; }
    QGroupBox* closedYearsSection() const { return m_closedYears; }
    QWidget* referenceErrorRow() const { return m_referenceError; }
    QLabel* referenceErrorLabel() const { return m_referenceErrorLabel; }
    QWidget* saveStatus() const { return m_status; }
    QLabel* saveStatusLabel() const { return m_statusLabel; }
    QPushButton* revertButton() const { return m_revert; }
    QPushButton* saveButton() const { return m_save; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void edit(const std::function<void(BusinessSettingsInput&)>& change);
    void redrawForm();
    void redrawPaymentAccounts();
    void redrawClosedYears();
    void redrawReferenceError();
    void redrawSaveBar();

    AppModel& m_appModel;
    CompanySettingsViewModel* m_model;
    bool m_redrawing = false;

    QLineEdit* m_name;
    QComboBox* m_type;
    QLineEdit* m_orgNumber;
    QLineEdit* m_address;
    QLineEdit* m_postalCode;
    QLineEdit* m_city;
    QComboBox* m_method;
    QLabel* m_methodDescription;
    QWidget* m_notice;
    QLabel* m_noticeLabel;
    QComboBox* m_paymentAccount;
    QCheckBox* m_vatToggle;
    QLabel* m_vatDetail;
    QButtonGroup* m_vatPeriod;
    QDateEdit* m_start;
    QDateEdit* m_end;
    QGroupBox* m_closedYears;
    QVBoxLayout* m_closedYearRows;
    QWidget* m_referenceError;
    QLabel* m_referenceErrorLabel;
    QWidget* m_status;
    QLabel* m_statusSymbol;
    QLabel* m_statusLabel;
    QPushButton* m_revert;
    QPushButton* m_save;
    ActivityIndicator* m_saveProgress;
};

// The company-settings route: the form of the loaded business, or a wait or an empty state.
// A business with another id gets a new form and view model; later rows of the same business
// reach the form's view model through syncBusiness.
class CompanySettingsView : public QWidget {
    Q_OBJECT
public:
    using RepositoryFactory = std::function<std::shared_ptr<CompanySettingsProviding>()>;

    CompanySettingsView(AppModel& appModel, RepositoryFactory makeRepository, QWidget* parent = nullptr);

    enum class Shown { loading, noBusiness, form };
    Shown shown() const;
    CompanySettingsForm* form() const { return m_form; }
    EmptyState* emptyState() const { return m_empty; }

    // Leaving the screen: with unsaved edits the owner is asked first (save, discard, stay);
    // `leave` runs when the screen may go, at once when nothing is unsaved. The question opens
    // over `over` (the window where the owner asked to leave), else over this screen.
    bool hasUnsavedChanges() const;
    void askBeforeLeaving(std::function<void()> leave, QWidget* over = nullptr);

private:
    void follow();
    void dropForm();

    AppModel& m_appModel;
    RepositoryFactory m_makeRepository;
    QStackedLayout* m_stack;
    QWidget* m_loading;
    EmptyState* m_empty;
    QPointer<CompanySettingsForm> m_form;
};
