/*
 * Holds an editable form beside the business row as last stored and moves data between the two.
 * Loading fills the account and year lists without touching the form, while saving validates the
 * form against the stored row, sends the resulting values and folds the returned row back into
 * both copies. The coroutines copy what they need before they suspend and check a guarded pointer
 * afterwards, because the screen may destroy this object while a request runs.
 */
#include "TelmoraCore/Settings/CompanySettingsViewModel.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Settled.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QPointer>

namespace {

// The value is stored before the signal goes out, so a slot that reads the getter sees the new
// one. An equal value returns early, which also ends the loop when a view writes back what it was
// just told.
template <class T, class Signal>
void assign(CompanySettingsViewModel* model, T& stored, const T& value, Signal changed) {
    if (stored == value)
        return;
    stored = value;
    emit(model->*changed)();
}

// Rethrows the held exception to sort it by type. The pointer must not be null, since rethrowing a
// null one is undefined.
QString loadMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TelmoraError& telmoraError) {
        return telmoraError.userMessage();
    } catch (...) {
        return L10n::string(QStringLiteral("error.network"));
    }
}

// The stored row as the form shows it, except the fields typed over since `sent` went out.
BusinessSettingsInput keepingEditsSince(const BusinessSettingsInput& sent, const BusinessSettingsInput& current,
                                        BusinessSettingsInput stored) {
    // Takes a pointer to member, so one test serves fields of different types. If city went out as
    // "Lund" and now reads "Visby", "Visby" replaces the stored city; a field untouched since then
    // takes the stored value.
    const auto keep = [&](auto field) {
        if (current.*field != sent.*field)
            stored.*field = current.*field;
    };
    using F = BusinessSettingsInput;
    // A form field missing from this list would fall back to the stored value, losing an edit made
    // while the save ran.
    keep(&F::companyName);
    keep(&F::companyType);
    keep(&F::orgNumber);
    keep(&F::addressLine);
    keep(&F::postalCode);
    keep(&F::city);
    keep(&F::countryCode);
    keep(&F::accountingMethod);
    keep(&F::vatRegistered);
    keep(&F::vatPeriod);
    keep(&F::fiscalYearStart);
    keep(&F::fiscalYearEnd);
    keep(&F::currency);
    keep(&F::defaultPaymentAccountID);
    return stored;
}

} // namespace

// The form is built from business before the move into m_original. Members initialise in the order
// the class declares them, so m_form must stay declared ahead of m_original.
CompanySettingsViewModel::CompanySettingsViewModel(Business business,
                                                   std::shared_ptr<CompanySettingsProviding> repository,
                                                   QObject* parent)
    : QObject(parent), m_form(business), m_original(std::move(business)), m_repository(std::move(repository)) {}

void CompanySettingsViewModel::setForm(const BusinessSettingsInput& form) {
    assign(this, m_form, form, &CompanySettingsViewModel::formChanged);
}
void CompanySettingsViewModel::setOriginal(const Business& business) {
    assign(this, m_original, business, &CompanySettingsViewModel::originalChanged);
}
void CompanySettingsViewModel::setPaymentAccounts(const QList<CompanyPaymentAccount>& accounts) {
    assign(this, m_paymentAccounts, accounts, &CompanySettingsViewModel::paymentAccountsChanged);
}
void CompanySettingsViewModel::setFiscalYears(const QList<CompanyFiscalYear>& years) {
    assign(this, m_fiscalYears, years, &CompanySettingsViewModel::fiscalYearsChanged);
}
void CompanySettingsViewModel::setReferenceError(const std::optional<QString>& message) {
    assign(this, m_referenceError, message, &CompanySettingsViewModel::referenceErrorChanged);
}
void CompanySettingsViewModel::setSaving(bool saving) {
    assign(this, m_isSaving, saving, &CompanySettingsViewModel::isSavingChanged);
}
void CompanySettingsViewModel::setSaveError(const std::optional<QString>& message) {
    assign(this, m_saveError, message, &CompanySettingsViewModel::saveErrorChanged);
}
void CompanySettingsViewModel::setDidSave(bool saved) {
    assign(this, m_didSave, saved, &CompanySettingsViewModel::didSaveChanged);
}

// Typing the old value back makes this false again, since no separate edited flag is kept.
bool CompanySettingsViewModel::hasChanges() const { return m_form != BusinessSettingsInput(m_original); }

QList<CompanyFiscalYear> CompanySettingsViewModel::closedFiscalYears() const {
    QList<CompanyFiscalYear> closed;
    for (const CompanyFiscalYear& year : m_fiscalYears) {
        if (year.closedAt)
            closed.append(year);
    }
    return closed;
}

std::optional<QString> CompanySettingsViewModel::methodChangeNotice() const {
    return BusinessSettings::accountingMethodChangeNotice(m_original.accountingMethod, m_form.accountingMethod);
}

QCoro::Task<void> CompanySettingsViewModel::loadReferences() {
    setReferenceError(std::nullopt);
    QPointer<CompanySettingsViewModel> self(this);
    // Held by the coroutine itself, so the repository outlives the view model if that goes while a
    // request runs.
    const std::shared_ptr<CompanySettingsProviding> repository = m_repository;
    const QString businessID = m_original.id;
    // Both requests are under way before either is awaited.
    QCoro::Task<QList<CompanyPaymentAccount>> accountsTask = repository->paymentAccounts();
    QCoro::Task<QList<CompanyFiscalYear>> yearsTask = repository->fiscalYears(businessID);

    std::exception_ptr failure;
    try {
        QList<CompanyPaymentAccount> accounts = co_await std::move(accountsTask);
        if (!self)
            co_return;
        setPaymentAccounts(accounts);
    } catch (...) {
        // Kept rather than reported here, so the second request is still waited for and the first
        // failure is the one shown.
        failure = std::current_exception();
    }
    try {
        // After a failure the other answer is only waited for, never stored.
        QList<CompanyFiscalYear> years = co_await std::move(yearsTask);
        if (!self)
            co_return;
        if (!failure)
            setFiscalYears(years);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // A request that throws skips the checks inside the try blocks, so the object is checked again
    // before a setter is used.
    if (!self)
        co_return;
    if (failure)
        setReferenceError(loadMessage(failure));
}

QCoro::Task<std::optional<Business>> CompanySettingsViewModel::save() {
    if (m_isSaving)
        co_return std::nullopt;
    setSaveError(std::nullopt);
    setDidSave(false);

    JSONValue::Object values;
    try {
        // Runs before isSaving is raised, so a refused form sends no request and has no flag to
        // lower.
        values = BusinessSettings::validate(m_form, BusinessSettingsInput(m_original));
    } catch (...) {
        setSaveError(BusinessSettings::errorMessage(std::current_exception()));
        co_return std::nullopt;
    }

    setSaving(true);
    QPointer<CompanySettingsViewModel> self(this);
    const std::shared_ptr<CompanySettingsProviding> repository = m_repository;
    const QString businessID = m_original.id;
    const BusinessSettingsInput sent = m_form;
    auto [stored, failure] = co_await settled([&] { return repository->updateBusiness(businessID, values); });
    // The screen went away meanwhile: the stored row still goes to the caller.
    if (!self)
        co_return stored;
    if (failure) {
        setSaveError(BusinessSettings::errorMessage(failure));
        setSaving(false);
        co_return std::nullopt;
    }
    // With nothing typed meanwhile, the form now equals the new row and hasChanges turns false.
    // Saving is lowered last, so its listeners find the row, form and didSave already settled.
    setOriginal(*stored);
    setForm(keepingEditsSince(sent, m_form, BusinessSettingsInput(*stored)));
    setDidSave(true);
    setSaving(false);
    co_return stored;
}

void CompanySettingsViewModel::revert() {
    setForm(BusinessSettingsInput(m_original));
    setSaveError(std::nullopt);
    setDidSave(false);
}

void CompanySettingsViewModel::clearSaveStatus() {
    setDidSave(false);
    setSaveError(std::nullopt);
}

void CompanySettingsViewModel::syncBusiness(const Business& business) {
    if (business == m_original)
        return;
    // Must be read before setOriginal: compared with the new row, an untouched form would look
    // edited and keep the old values.
    const bool unedited = m_form == BusinessSettingsInput(m_original);
    setOriginal(business);
    if (unedited)
        setForm(BusinessSettingsInput(business));
}
