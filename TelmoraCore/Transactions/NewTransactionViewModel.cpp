// The new-transaction sheet's view model: the form's observable state, the business's reference
// data and customers, and the steps of one event from preparing its preview to posting it.
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/Countries.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Posting/PostingFailureMapper.h"
#include "TelmoraCore/Transactions/RecurringSchedule.h"

#include <QPointer>
#include <QUuid>

namespace {

using L10n::text;

} // namespace

NewTransactionViewModel::NewTransactionViewModel(std::shared_ptr<BookkeepingPosting> posting,
                                                 std::shared_ptr<BusinessProviding> businesses,
                                                 std::shared_ptr<CustomerListing> customers,
                                                 std::shared_ptr<RecurringProviding> recurring,
                                                 std::shared_ptr<const TelmoraClock> clock, const QTimeZone& timeZone,
                                                 QObject* parent)
    : QObject(parent), m_posting(std::move(posting), std::move(recurring)), m_businesses(std::move(businesses)),
      m_customersRepository(std::move(customers)), m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()), m_timeZone(timeZone) {
    m_form.date = today();
    // What the user changes belongs to a new attempt: the message of the last one goes.
    for (auto input : {&NewTransactionViewModel::directionChanged, &NewTransactionViewModel::categoryIDChanged,
                       &NewTransactionViewModel::dateChanged, &NewTransactionViewModel::amountTextChanged,
                       &NewTransactionViewModel::descriptionTextChanged,
                       &NewTransactionViewModel::settlementAccountNumberChanged, &NewTransactionViewModel::regionChanged,
                       &NewTransactionViewModel::customerTypeChanged,
                       &NewTransactionViewModel::selectedProfileCodeChanged,
                       &NewTransactionViewModel::counterpartyNameChanged,
                       &NewTransactionViewModel::counterpartyCountryChanged,
                       &NewTransactionViewModel::selectedCustomerChanged,
                       &NewTransactionViewModel::constructionReverseChargeChanged})
        connect(this, input, this, &NewTransactionViewModel::dropPreparingFailure);
}

QString NewTransactionViewModel::today() const {
    const QDate day = m_clock->now().toTimeZone(m_timeZone).date();
    return day.isValid() ? todayDayString(day.year(), day.month(), day.day())
                         : todayDayString(std::nullopt, std::nullopt, std::nullopt);
}

void NewTransactionViewModel::setToday() {
    assign(m_form.date, today(), &NewTransactionViewModel::dateChanged);
    m_form.dateOrigin = NewTransactionForm::DateOrigin::today;
}

void NewTransactionViewModel::dropPreparingFailure() {
    const auto* failed = std::get_if<Failed>(&m_phase);
    if (failed && std::holds_alternative<PreparingFailure>(failed->failure))
        assign(m_phase, Phase(Editing{}), &NewTransactionViewModel::phaseChanged);
}

bool NewTransactionViewModel::isBusy() const {
    return std::holds_alternative<Preparing>(m_phase) || std::holds_alternative<Posting>(m_phase);
}

std::optional<BookkeepingCategory> NewTransactionViewModel::selectedCategory() const {
    return m_form.selectedCategory();
}

QList<BookkeepingCategory> NewTransactionViewModel::categoryOptions() const { return m_form.categoryOptions(); }

bool NewTransactionViewModel::showsCustomerPicker() const { return m_form.showsCustomerPicker(); }

VatRegion NewTransactionViewModel::effectiveRegion() const { return m_form.effectiveRegion(); }

bool NewTransactionViewModel::showsRegion() const { return m_form.showsRegion(); }

bool NewTransactionViewModel::showsVatChoice() const { return m_form.showsVatChoice(); }

bool NewTransactionViewModel::showsConstructionReverseCharge() const {
    return m_form.showsConstructionReverseCharge();
}

QList<VatOption> NewTransactionViewModel::profileOptions() const { return m_form.profileOptions(m_profiles); }

QList<NewTransactionViewModel::SettlementOption> NewTransactionViewModel::settlementOptions() const {
    return m_form.settlementOptions(m_accounts);
}

std::optional<QString> NewTransactionViewModel::failureMessage() const {
    if (const auto* failed = std::get_if<Failed>(&m_phase))
        return std::visit([](const auto& failure) { return failure.message; }, failed->failure);
    return std::nullopt;
}

std::optional<double> NewTransactionViewModel::selectedVatRate() const { return m_form.selectedVatRate(m_profiles); }

NewTransactionViewModel::Signature NewTransactionViewModel::currentSignature() const {
    return NewTransactionPreparation::signature(m_form, m_recurring);
}

bool NewTransactionViewModel::isPreviewStale() const {
    return m_preview && (!m_previewSignature || *m_previewSignature != currentSignature());
}

bool NewTransactionViewModel::canPost() const {
    if (!m_preview || isBusy())
        return false;
    if (m_isEditingLines) {
        try {
            makeAdvancedPlan();
        } catch (...) {
            return false;
        }
    }
    if (const auto* failed = std::get_if<Failed>(&m_phase)) {
        const auto* posting = std::get_if<PostingFailure>(&failed->failure);
        return posting && posting->retryable;
    }
    if (std::holds_alternative<Ready>(m_phase))
        return !isPreviewStale();
    return false;
}

std::optional<VatProfile> NewTransactionViewModel::previewProfile() const {
    if (!m_preview)
        return std::nullopt;
    for (const VatProfile& profile : m_profiles) {
        if (profile.id == m_preview->vatProfileID)
            return profile;
    }
    return std::nullopt;
}

BalanceState NewTransactionViewModel::lineBalance() const { return ManualLines::balance(m_editableLines); }

std::optional<VatImpactChange> NewTransactionViewModel::vatImpact() const {
    if (!m_isEditingLines || !m_preview || !m_preparedInput || m_editableLines.isEmpty())
        return std::nullopt;
    try {
        const QList<ManualLine> validated = ManualLines::validate(ManualLines::manualLines(m_editableLines), m_accounts,
                                                                  m_preparedInput->businessID);
        const QList<DraftVoucherLine> lines =
            ManualLines::draftLines(validated, m_preview->draftLines, m_preparedInput->description);
        return ManualLines::vatImpact(m_preview->draftLines, lines);
    } catch (...) {
        return std::nullopt;
    }
}

AdvancedPostingPlan NewTransactionViewModel::makeAdvancedPlan() const {
    const std::optional<VatProfile> profile = previewProfile();
    if (!m_isEditingLines || !m_preview || !m_preparedInput || !profile)
        throw AccountingError(QStringLiteral("Ingen förhandsgranskning"), text("posting.error.noPreview"));
    const AdvancedPostingDraft draft{ManualLines::manualLines(m_editableLines), m_acknowledgesVatImpact};
    return AdvancedPosting::plan(draft, m_preview->draftLines, *profile, m_preparedInput->description, m_accounts,
                                 m_preparedInput->businessID);
}

std::optional<QString> NewTransactionViewModel::linesErrorMessage() const {
    if (!m_isEditingLines)
        return std::nullopt;
    try {
        if (!makeAdvancedPlan().balanced)
            return text("posting.error.unbalanced");
        return std::nullopt;
    } catch (const AccountingError& error) {
        return error.userMessage();
    } catch (...) {
        return text("posting.error.generic");
    }
}

void NewTransactionViewModel::refreshProfileChoice() {
    if (const std::optional<QString> code = m_form.profileChoice(m_profiles))
        setSelectedProfileCode(code);
}

QCoro::Task<void> NewTransactionViewModel::loadReference(Business business, bool force) {
    if (!force && m_referenceLoadedForBusiness == std::optional<QString>(business.id))
        co_return;
    if (m_isLoadingReference)
        co_return;
    assign(m_isLoadingReference, true, &NewTransactionViewModel::isLoadingReferenceChanged);
    assign(m_referenceError, std::optional<QString>(), &NewTransactionViewModel::referenceErrorChanged);
    QPointer<NewTransactionViewModel> self(this);
    const quint64 generation = m_sessionGeneration;

    // Both fetches start at once; a failed accounts fetch drops the profiles one.
    std::shared_ptr<BusinessProviding> businesses = m_businesses;
    QCoro::Task<QList<Account>> accountsTask = businesses->accounts();
    QCoro::Task<QList<VatProfile>> profilesTask = businesses->vatProfiles();
    std::exception_ptr failure;
    QList<Account> accounts;
    QList<VatProfile> profiles;
    try {
        accounts = co_await std::move(accountsTask);
        profiles = co_await std::move(profilesTask);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != m_sessionGeneration)
        co_return;
    if (failure) {
        const TelmoraError error = noteFailure(failure, text("posting.error.noAccounts"));
        assign(m_referenceError, std::optional<QString>(error.userMessage()),
               &NewTransactionViewModel::referenceErrorChanged);
    } else {
        assign(m_accounts, accounts, &NewTransactionViewModel::accountsChanged);
        assign(m_profiles, profiles, &NewTransactionViewModel::profilesChanged);
        assign(m_referenceLoadedForBusiness, std::optional<QString>(business.id),
               &NewTransactionViewModel::referenceLoadedForBusinessChanged);
        applyRecurringPrefill();
        refreshProfileChoice();
    }
    assign(m_isLoadingReference, false, &NewTransactionViewModel::isLoadingReferenceChanged);
}

QCoro::Task<void> NewTransactionViewModel::loadCustomers(Business business, std::optional<QString> search,
                                                        bool force) {
    if (!m_customersRepository)
        co_return;
    if (!force && !search && m_customersLoadedForBusiness == std::optional<QString>(business.id))
        co_return;
    if (m_isLoadingCustomers)
        co_return;
    assign(m_isLoadingCustomers, true, &NewTransactionViewModel::isLoadingCustomersChanged);
    assign(m_customerError, std::optional<QString>(), &NewTransactionViewModel::customerErrorChanged);
    QPointer<NewTransactionViewModel> self(this);
    const quint64 generation = m_sessionGeneration;
    std::shared_ptr<CustomerListing> repository = m_customersRepository;
    std::exception_ptr failure;
    QList<Customer> customers;
    try {
        customers = co_await repository->listCustomers(business.id, search);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != m_sessionGeneration)
        co_return;
    if (failure) {
        const TelmoraError error = noteFailure(failure, text("customers.loadFailed"));
        assign(m_customerError, std::optional<QString>(error.userMessage()),
               &NewTransactionViewModel::customerErrorChanged);
    } else {
        assign(m_customers, customers, &NewTransactionViewModel::customersChanged);
        if (!search)
            assign(m_customersLoadedForBusiness, std::optional<QString>(business.id),
                   &NewTransactionViewModel::customersLoadedForBusinessChanged);
    }
    assign(m_isLoadingCustomers, false, &NewTransactionViewModel::isLoadingCustomersChanged);
}

void NewTransactionViewModel::selectCustomer(const std::optional<Customer>& customer) {
    setSelectedCustomer(customer);
    if (!customer)
        return;
    setCounterpartyName(customer->name);
    setRegion(Countries::vatRegion(customer->countryCode));
    setCustomerType(customer->customerType == CustomerKind::consumer ? CustomerType::consumer
                                                                     : CustomerType::business);
    setSelectedProfileCode(std::nullopt);
    setCounterpartyCountry(customer->countryCode);
    refreshProfileChoice();
}

void NewTransactionViewModel::dropCustomer() {
    if (!m_form.selectedCustomer)
        return;
    setSelectedCustomer(std::nullopt);
    setCounterpartyName(QString());
    setRegion(VatRegion::domestic);
    setCustomerType(CustomerType::business);
    setCounterpartyCountry(std::nullopt);
}

void NewTransactionViewModel::start(const std::optional<RecurringTemplate>& recurringTemplate) {
    reset(false);
    assign(m_recurringTemplate, recurringTemplate, &NewTransactionViewModel::recurringTemplateChanged);
    applyRecurringPrefill();
}

void NewTransactionViewModel::beginEvent() {
    dropPreparingFailure();
    const bool formShown = std::holds_alternative<Editing>(m_phase) || std::holds_alternative<Failed>(m_phase);
    // A template's day stays with its event, and the user's own day with the user.
    if (formShown && m_form.dateOrigin == NewTransactionForm::DateOrigin::today)
        setToday();
}

void NewTransactionViewModel::reset(bool keepingDirection) {
    assign(m_preview, std::optional<PreparedPosting>(), &NewTransactionViewModel::previewChanged);
    assign(m_preparedRequest, std::optional<PostingRequest>(), &NewTransactionViewModel::preparedRequestChanged);
    setPreparedInput(std::nullopt);
    assign(m_previewSignature, std::optional<Signature>(), &NewTransactionViewModel::previewSignatureChanged);
    assign(m_receipt, std::optional<PostingReceipt>(), &NewTransactionViewModel::receiptChanged);
    assign(m_lastError, std::optional<TelmoraError>(), &NewTransactionViewModel::lastErrorChanged);
    setPostWarning(std::nullopt);
    setDateNotice(std::nullopt);
    setAmountText(QString());
    setDescriptionText(QString());
    setCounterpartyName(QString());
    setCounterpartyCountry(std::nullopt);
    setCategoryID(std::nullopt);
    setSelectedProfileCode(std::nullopt);
    setSelectedCustomer(std::nullopt);
    setCustomerType(CustomerType::business);
    setRegion(VatRegion::domestic);
    setConstructionReverseCharge(false);
    setEditableLines({});
    assign(m_isEditingLines, false, &NewTransactionViewModel::isEditingLinesChanged);
    setAcknowledgesVatImpact(false);
    assign(m_recurring, std::optional<RecurringPrefill>(), &NewTransactionViewModel::recurringChanged);
    assign(m_recurringTemplate, std::optional<RecurringTemplate>(), &NewTransactionViewModel::recurringTemplateChanged);
    assign(m_recurringIssue, std::optional<QString>(), &NewTransactionViewModel::recurringIssueChanged);
    if (!keepingDirection) {
        setDirection(MoneyDirection::moneyOut);
        setSettlementAccountNumber(QStringLiteral("1930"));
    }
    // The user's own day carries into the next event; today's and a template's are read anew.
    if (m_form.dateOrigin != NewTransactionForm::DateOrigin::user)
        setToday();
    assign(m_phase, Phase(Editing{}), &NewTransactionViewModel::phaseChanged);
}

void NewTransactionViewModel::forgetSession() {
    ++m_sessionGeneration;
    reset(false);
    assign(m_accounts, QList<Account>(), &NewTransactionViewModel::accountsChanged);
    assign(m_profiles, QList<VatProfile>(), &NewTransactionViewModel::profilesChanged);
    assign(m_referenceError, std::optional<QString>(), &NewTransactionViewModel::referenceErrorChanged);
    assign(m_referenceLoadedForBusiness, std::optional<QString>(),
           &NewTransactionViewModel::referenceLoadedForBusinessChanged);
    assign(m_isLoadingReference, false, &NewTransactionViewModel::isLoadingReferenceChanged);
    assign(m_customers, QList<Customer>(), &NewTransactionViewModel::customersChanged);
    assign(m_customerError, std::optional<QString>(), &NewTransactionViewModel::customerErrorChanged);
    assign(m_customersLoadedForBusiness, std::optional<QString>(),
           &NewTransactionViewModel::customersLoadedForBusinessChanged);
    assign(m_isLoadingCustomers, false, &NewTransactionViewModel::isLoadingCustomersChanged);
}

void NewTransactionViewModel::applyRecurringPrefill() {
    if (!m_recurringTemplate || m_accounts.isEmpty())
        return;
    const RecurringPrefill prefill = RecurringPrefillResolver::resolve(*m_recurringTemplate, m_accounts);
    assign(m_recurring, std::optional<RecurringPrefill>(prefill), &NewTransactionViewModel::recurringChanged);
    setDirection(prefill.direction);
    setAmountText(ManualLines::formatAmount(prefill.grossAmount));
    assign(m_form.date, prefill.executionDate, &NewTransactionViewModel::dateChanged);
    m_form.dateOrigin = NewTransactionForm::DateOrigin::recurringTemplate;
    setDescriptionText(prefill.description);
    setCounterpartyName(prefill.counterpartyName.value_or(QString()));
    setCategoryID(prefill.categoryID);
    setSettlementAccountNumber(prefill.settlementAccountNumber.value_or(QString()));
    setSelectedProfileCode(RecurringPrefillResolver::profileCode(prefill, m_profiles));
    refreshProfileChoice();
    assign(m_recurringIssue, prefill.issue(), &NewTransactionViewModel::recurringIssueChanged);
}

void NewTransactionViewModel::failPreparing(const QString& message) {
    assign(m_phase, failedPreparing(message), &NewTransactionViewModel::phaseChanged);
}

std::optional<NewTransactionPreparation::CheckedInputs> NewTransactionViewModel::checkInputs() {
    auto checked = NewTransactionPreparation::checkInputs(m_form, m_recurringIssue);
    if (const auto* message = std::get_if<QString>(&checked)) {
        failPreparing(*message);
        return std::nullopt;
    }
    return std::get<NewTransactionPreparation::CheckedInputs>(std::move(checked));
}

QCoro::Task<std::optional<PreparedPosting>> NewTransactionViewModel::prepare(Business business) {
    if (isBusy())
        co_return m_preview;
    std::optional<NewTransactionPreparation::CheckedInputs> checked = checkInputs();
    if (!checked)
        co_return std::nullopt;
    if (const std::optional<QString> failure = NewTransactionPreparation::dateFailure(m_form.date)) {
        failPreparing(*failure);
        co_return std::nullopt;
    }
    if (m_accounts.isEmpty() || m_profiles.isEmpty()) {
        co_await loadReference(business, false);
        if (m_accounts.isEmpty()) {
            failPreparing(m_referenceError.value_or(text("posting.error.noAccounts")));
            co_return std::nullopt;
        }
        // The form stays editable while the chart loads: prepare what it holds now.
        checked = checkInputs();
        if (!checked)
            co_return std::nullopt;
    }

    assign(m_phase, Phase(Preparing{}), &NewTransactionViewModel::phaseChanged);
    assign(m_preview, std::optional<PreparedPosting>(), &NewTransactionViewModel::previewChanged);
    assign(m_preparedRequest, std::optional<PostingRequest>(), &NewTransactionViewModel::preparedRequestChanged);
    setPreparedInput(std::nullopt);
    assign(m_receipt, std::optional<PostingReceipt>(), &NewTransactionViewModel::receiptChanged);
    setPostWarning(std::nullopt);
    setDateNotice(std::nullopt);
    assign(m_lastError, std::optional<TelmoraError>(), &NewTransactionViewModel::lastErrorChanged);

    const PrepareInput input = NewTransactionPreparation::input(m_form, business, *checked, m_profiles);
    auto preparing = NewTransactionPreparation::prepare(input, m_profiles, m_accounts);
    if (const auto* message = std::get_if<QString>(&preparing)) {
        failPreparing(*message);
        co_return std::nullopt;
    }
    const PreparedPosting prepared = std::get<PreparedPosting>(std::move(preparing));

    PostingRequest request = PostingRequest::make(prepared, input, std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt);
    // A new key per prepared event: every retry of this preview sends the same one.
    request.clientRequestID = m_posting.key(request, true);

    assign(m_preview, std::optional<PreparedPosting>(prepared), &NewTransactionViewModel::previewChanged);
    setPreparedInput(input);
    assign(m_preparedRequest, std::optional<PostingRequest>(request), &NewTransactionViewModel::preparedRequestChanged);
    assign(m_isEditingLines, false, &NewTransactionViewModel::isEditingLinesChanged);
    setEditableLines(ManualLines::editableLines(prepared.draftLines));
    setAcknowledgesVatImpact(false);
    setDateNotice(NewTransactionPreparation::fiscalYearNotice(business, input.date));
    assign(m_previewSignature, std::optional<Signature>(currentSignature()),
           &NewTransactionViewModel::previewSignatureChanged);
    assign(m_phase, Phase(Ready{}), &NewTransactionViewModel::phaseChanged);
    co_return prepared;
}

std::optional<PostingRequest> NewTransactionViewModel::requestToPost() const {
    if (!m_preview || !m_preparedInput || !m_preparedRequest)
        return std::nullopt;
    std::optional<AdvancedPostingPlan> plan;
    if (m_isEditingLines) {
        try {
            plan = makeAdvancedPlan();
        } catch (...) {
            return std::nullopt;
        }
    }
    return NewTransactionPosting::request(*m_preparedRequest, *m_preview, *m_preparedInput, plan,
                                          m_form.selectedCustomer, m_recurring);
}

void NewTransactionViewModel::joinWarning(const QString& warning) {
    setPostWarning(m_postWarning ? *m_postWarning + QLatin1Char(' ') + warning : warning);
}

TelmoraError NewTransactionViewModel::noteFailure(const std::exception_ptr& failure,
                                                  const std::optional<QString>& failedText) {
    const TelmoraError error =
        failedText ? PostingFailureMapper::map(failure, PostingFailureMapper::Wording::of(*failedText))
                   : PostingFailureMapper::map(failure);
    assign(m_lastError, std::optional<TelmoraError>(error), &NewTransactionViewModel::lastErrorChanged);
    return error;
}

QCoro::Task<std::optional<PostingReceipt>> NewTransactionViewModel::post() {
    if (!canPost())
        co_return std::nullopt;
    std::optional<PostingRequest> request = requestToPost();
    if (!request)
        co_return std::nullopt;
    // The server refuses a known key with another request: edited lines post under a new one.
    request->clientRequestID = m_posting.key(*request);
    assign(m_phase, Phase(Posting{}), &NewTransactionViewModel::phaseChanged);
    assign(m_lastError, std::optional<TelmoraError>(), &NewTransactionViewModel::lastErrorChanged);
    setPostWarning(std::nullopt);

    std::optional<PostingReceipt> receipt;
    std::exception_ptr failure;
    try {
        QCoro::Task<PostingReceipt> sending = m_posting.send(*request);
        receipt = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const TelmoraError error = noteFailure(failure, std::nullopt);
        assign(m_phase, failedPosting(error.userMessage(), !error.refusal()), &NewTransactionViewModel::phaseChanged);
        co_return std::nullopt;
    }
    assign(m_receipt, receipt, &NewTransactionViewModel::receiptChanged);
    if (receipt->linkWarning)
        joinWarning(*receipt->linkWarning);
    if (m_recurring) {
        QCoro::Task<bool> advancing = m_posting.advanceTemplate(*m_recurring);
        if (!co_await std::move(advancing))
            joinWarning(text("recurring.advanceFailed")); // the posting stands; the template did not move on
    }
    assign(m_phase, Phase(Posted{}), &NewTransactionViewModel::phaseChanged);
    BookkeepingNotifications::shared().postChanged();
    co_return receipt;
}

void NewTransactionViewModel::backToEditing() {
    if (isBusy())
        return;
    assign(m_preview, std::optional<PreparedPosting>(), &NewTransactionViewModel::previewChanged);
    assign(m_preparedRequest, std::optional<PostingRequest>(), &NewTransactionViewModel::preparedRequestChanged);
    setPreparedInput(std::nullopt);
    assign(m_previewSignature, std::optional<Signature>(), &NewTransactionViewModel::previewSignatureChanged);
    setEditableLines({});
    assign(m_isEditingLines, false, &NewTransactionViewModel::isEditingLinesChanged);
    setAcknowledgesVatImpact(false);
    setPostWarning(std::nullopt);
    setDateNotice(std::nullopt);
    assign(m_phase, Phase(Editing{}), &NewTransactionViewModel::phaseChanged);
}

void NewTransactionViewModel::beginEditingLines() {
    if (!m_preview || isBusy())
        return;
    if (!m_isEditingLines)
        setEditableLines(ManualLines::editableLines(m_preview->draftLines));
    setAcknowledgesVatImpact(false);
    assign(m_isEditingLines, true, &NewTransactionViewModel::isEditingLinesChanged);
}

void NewTransactionViewModel::discardLineEdits() {
    if (isBusy())
        return;
    assign(m_isEditingLines, false, &NewTransactionViewModel::isEditingLinesChanged);
    setAcknowledgesVatImpact(false);
    setEditableLines(m_preview ? ManualLines::editableLines(m_preview->draftLines) : QList<EditableManualLine>());
}

void NewTransactionViewModel::addLine() {
    m_editableLines.append(EditableManualLine{QUuid::createUuid().toString(QUuid::WithoutBraces), std::nullopt, {},
                                              {}, {}});
    emit editableLinesChanged();
    emit changed();
}

void NewTransactionViewModel::removeLine(const QString& id) {
    if (m_editableLines.size() < 3)
        return;
    m_editableLines.removeIf([&](const EditableManualLine& line) { return line.id == id; });
    emit editableLinesChanged();
    emit changed();
}
