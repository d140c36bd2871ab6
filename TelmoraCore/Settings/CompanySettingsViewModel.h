#pragma once

#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Settings/BusinessSettings.h"
#include "TelmoraCore/Settings/CompanySettingsRepository.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// One company-settings form: what the user edits, the row as last stored, the payment accounts
// and fiscal years to choose from and show, and the state of loading and saving. Lives on the
// GUI thread with the screen that made it; every property signals only when it really changes.
class CompanySettingsViewModel : public QObject {
    Q_OBJECT
public:
    CompanySettingsViewModel(Business business, std::shared_ptr<CompanySettingsProviding> repository,
                             QObject* parent = nullptr);

    const BusinessSettingsInput& form() const { return m_form; }
    // The screen writes each edit back here (and then calls clearSaveStatus).
    void setForm(const BusinessSettingsInput& form);
    const Business& original() const { return m_original; }
    const QList<CompanyPaymentAccount>& paymentAccounts() const { return m_paymentAccounts; }
    const QList<CompanyFiscalYear>& fiscalYears() const { return m_fiscalYears; }
    const std::optional<QString>& referenceError() const { return m_referenceError; }
    bool isSaving() const { return m_isSaving; }
    const std::optional<QString>& saveError() const { return m_saveError; }
    bool didSave() const { return m_didSave; }
    const std::shared_ptr<CompanySettingsProviding>& repository() const { return m_repository; }

    // The form differs from the stored row as the form shows it.
    bool hasChanges() const;
    QList<CompanyFiscalYear> closedFiscalYears() const;
    std::optional<QString> methodChangeNotice() const;

    // Both lists at once; a failure keeps what was stored and sets referenceError.
    QCoro::Task<void> loadReferences();
    // Validates and stores the form; the stored row, or none when nothing was saved (refused,
    // failed, or another save still running).
    QCoro::Task<std::optional<Business>> save();
    void revert();
    void clearSaveStatus();
    // The row changed elsewhere: taken as the stored row; an unedited form follows it, edits stay.
    void syncBusiness(const Business& business);

signals:
    void formChanged();
    void originalChanged();
    void paymentAccountsChanged();
    void fiscalYearsChanged();
    void referenceErrorChanged();
    void isSavingChanged();
    void saveErrorChanged();
    void didSaveChanged();

private:
    void setOriginal(const Business& business);
    void setPaymentAccounts(const QList<CompanyPaymentAccount>& accounts);
    void setFiscalYears(const QList<CompanyFiscalYear>& years);
    void setReferenceError(const std::optional<QString>& message);
    void setSaving(bool saving);
    void setSaveError(const std::optional<QString>& message);
    void setDidSave(bool saved);

    BusinessSettingsInput m_form;
    Business m_original;
    QList<CompanyPaymentAccount> m_paymentAccounts;
    QList<CompanyFiscalYear> m_fiscalYears;
    std::optional<QString> m_referenceError;
    bool m_isSaving = false;
    std::optional<QString> m_saveError;
    bool m_didSave = false;
    const std::shared_ptr<CompanySettingsProviding> m_repository;
};
