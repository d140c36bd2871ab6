#include "TelmoraCore/Transactions/NewTransactionViewModel.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/Countries.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"
#include "TelmoraCore/Posting/PostingFailureMapper.h"
#include "TelmoraCore/Transactions/RecurringSchedule.h"

#include <QPointer>
#include <QSet>
#include <QUuid>

#include <exception>

namespace {

QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }

} // namespace

NewTransactionViewModel::NewTransactionViewModel(std::shared_ptr<BookkeepingPosting> posting,
                                                 std::shared_ptr<BusinessProviding> businesses,
                                                 std::shared_ptr<CustomerListing> customers,
                                                 std::shared_ptr<RecurringProviding> recurring,
                                                 std::shared_ptr<const TelmoraClock> clock, const QTimeZone& timeZone,
                                                 QObject* parent)
    : QObject(parent), m_posting(std::move(posting)), m_businesses(std::move(businesses)),
      m_customersRepository(std::move(customers)), m_recurringRepository(std::move(recurring)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()), m_timeZone(timeZone) {
    m_date = today();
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
    assign(m_date, today(), &NewTransactionViewModel::dateChanged);
    m_dateOrigin = DateOrigin::today;
}

void NewTransactionViewModel::dropPreparingFailure() {
    const auto* failed = std::get_if<Failed>(&m_phase);
    if (failed && std::holds_alternative<PreparingFailure>(failed->failure))
        assign(m_phase, Phase(Editing{}), &NewTransactionViewModel::phaseChanged);
}

bool NewTransactionViewModel::offersConstructionReverseCharge(const QString& categoryID) {
    static const QSet<QString> ids{QStringLiteral("consultants"), QStringLiteral("other_expense"),
                                   QStringLiteral("sale_services")};
    return ids.contains(categoryID);
}

bool NewTransactionViewModel::isBusy() const {
    return std::holds_alternative<Preparing>(m_phase) || std::holds_alternative<Posting>(m_phase);
}

std::optional<BookkeepingCategory> NewTransactionViewModel::selectedCategory() const {
    return m_categoryID ? Categories::category(*m_categoryID) : std::nullopt;
}

QList<BookkeepingCategory> NewTransactionViewModel::categoryOptions() const {
    return Categories::categories(m_direction);
}

bool NewTransactionViewModel::showsCustomerPicker() const {
    const auto category = selectedCategory();
    return category && category->direction == MoneyDirection::moneyIn && category->vatRelevant;
}

VatRegion NewTransactionViewModel::effectiveRegion() const {
    const auto category = selectedCategory();
    return category && category->domesticOnly ? VatRegion::domestic : m_region;
}

bool NewTransactionViewModel::showsRegion() const {
    const auto category = selectedCategory();
    return category && !category->domesticOnly;
}

bool NewTransactionViewModel::showsVatChoice() const {
    const auto category = selectedCategory();
    return category && category->vatRelevant && !category->profileCode;
}

bool NewTransactionViewModel::showsConstructionReverseCharge() const {
    const auto category = selectedCategory();
    return category && offersConstructionReverseCharge(category->id) && effectiveRegion() == VatRegion::domestic;
}

QList<VatOption> NewTransactionViewModel::profileOptions() const {
    const auto category = selectedCategory();
    if (!category)
        return {};
    TransactionCriteria criteria;
    criteria.direction = m_direction;
    criteria.region = effectiveRegion();
    criteria.supplyType = category->supplyType;
    if (criteria.region != VatRegion::domestic)
        criteria.customerType = m_customerType;
    if (showsConstructionReverseCharge() && m_constructionReverseCharge)
        criteria.vatTreatment = VatTreatment::reverseChargeDomestic;
    criteria.vatRelevant = category->vatRelevant;
    return PostingPreparation::vatOptions(criteria, m_profiles, category);
}

QList<NewTransactionViewModel::SettlementOption> NewTransactionViewModel::settlementOptions() const {
    QList<SettlementOption> options{
        {QStringLiteral("1930"), QStringLiteral("Företagskonto")},
        {QStringLiteral("1910"), QStringLiteral("Kontant")},
        m_direction == MoneyDirection::moneyIn
            ? SettlementOption{QStringLiteral("1510"), QStringLiteral("Fakturerat – inte betalt ännu")}
            : SettlementOption{QStringLiteral("2440"), QStringLiteral("Leverantörsfaktura – inte betald ännu")},
    };
    if (m_settlementAccountNumber.isEmpty())
        return options;
    for (const SettlementOption& option : options) {
        if (option.accountNumber == m_settlementAccountNumber)
            return options;
    }
    QString label = text("posting.settlement.fromTemplate");
    for (const Account& account : m_accounts) {
        if (account.accountNumber == m_settlementAccountNumber) {
            label = account.name;
            break;
        }
    }
    options.append({m_settlementAccountNumber, label});
    return options;
}

std::optional<QString> NewTransactionViewModel::failureMessage() const {
    if (const auto* failed = std::get_if<Failed>(&m_phase))
        return std::visit([](const auto& failure) { return failure.message; }, failed->failure);
    return std::nullopt;
}

std::optional<double> NewTransactionViewModel::selectedVatRate() const {
    if (!m_selectedProfileCode)
        return std::nullopt;
    for (const VatOption& option : profileOptions()) {
        if (option.profileCode == *m_selectedProfileCode)
            return option.vatRate;
    }
    return std::nullopt;
}

NewTransactionViewModel::Signature NewTransactionViewModel::currentSignature() const {
    Signature signature;
    signature.direction = m_direction;
    signature.categoryID = m_categoryID;
    signature.date = m_date;
    signature.amount = m_amountText;
    signature.description = m_descriptionText;
    signature.settlement = m_settlementAccountNumber;
    signature.region = m_region;
    signature.customerType = m_customerType;
    signature.profileCode = m_selectedProfileCode;
    signature.counterparty = m_counterpartyName;
    signature.construction = m_constructionReverseCharge;
    if (m_selectedCustomer)
        signature.customerID = m_selectedCustomer->id;
    if (m_recurring)
        signature.recurringID = m_recurring->templateID;
    return signature;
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
    const auto category = selectedCategory();
    if (!category || !category->vatRelevant || category->profileCode)
        return;
    const QList<VatOption> options = profileOptions();
    if (options.isEmpty())
        return;
    for (const VatOption& option : options) {
        if (m_selectedProfileCode && option.profileCode == *m_selectedProfileCode)
            return;
    }
    setSelectedProfileCode(options.constFirst().profileCode);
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
        const TelmoraError error =
            PostingFailureMapper::map(failure, PostingFailureMapper::Wording::of(text("posting.error.noAccounts")));
        assign(m_lastError, std::optional<TelmoraError>(error), &NewTransactionViewModel::lastErrorChanged);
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
        const TelmoraError error =
            PostingFailureMapper::map(failure, PostingFailureMapper::Wording::of(text("customers.loadFailed")));
        assign(m_lastError, std::optional<TelmoraError>(error), &NewTransactionViewModel::lastErrorChanged);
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
    if (!m_selectedCustomer)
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
    if (formShown && m_dateOrigin == DateOrigin::today)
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
    if (m_dateOrigin != DateOrigin::user)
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

std::optional<QString> NewTransactionViewModel::profileCodeFor(const RecurringPrefill& prefill) const {
    for (const VatProfile& profile : m_profiles) {
        if (profile.id == prefill.vatProfileID)
            return profile.code;
    }
    return std::nullopt;
}

void NewTransactionViewModel::applyRecurringPrefill() {
    if (!m_recurringTemplate || m_accounts.isEmpty())
        return;
    const RecurringPrefill prefill = RecurringPrefillResolver::resolve(*m_recurringTemplate, m_accounts);
    assign(m_recurring, std::optional<RecurringPrefill>(prefill), &NewTransactionViewModel::recurringChanged);
    setDirection(prefill.direction);
    setAmountText(ManualLines::formatAmount(prefill.grossAmount));
    assign(m_date, prefill.executionDate, &NewTransactionViewModel::dateChanged);
    m_dateOrigin = DateOrigin::recurringTemplate;
    setDescriptionText(prefill.description);
    setCounterpartyName(prefill.counterpartyName.value_or(QString()));
    setCategoryID(prefill.categoryID);
    setSettlementAccountNumber(prefill.settlementAccountNumber.value_or(QString()));
    setSelectedProfileCode(profileCodeFor(prefill));
    refreshProfileChoice();
    assign(m_recurringIssue, prefill.issue(), &NewTransactionViewModel::recurringIssueChanged);
}

void NewTransactionViewModel::failPreparing(const QString& message) {
    assign(m_phase, failedPreparing(message), &NewTransactionViewModel::phaseChanged);
}

bool NewTransactionViewModel::checkInputs(std::optional<BookkeepingCategory>& category,
                                          std::optional<double>& amount) {
    category = selectedCategory();
    if (!category) {
        failPreparing(m_recurringIssue.value_or(text("posting.error.pickCategory")));
        return false;
    }
    if (m_recurringIssue) {
        failPreparing(*m_recurringIssue);
        return false;
    }
    const Money::Reading reading = Money::read(m_amountText);
    amount = reading.amount;
    if (!amount || *amount <= 0) {
        failPreparing(Money::failureMessage(reading.failure).value_or(text("posting.error.enterAmount")));
        return false;
    }
    return true;
}

// A typed day is posted as typed or refused, never moved into the fiscal year. Only a day that
// cannot be posted anywhere is refused here; the closed years and periods are the server's.
bool NewTransactionViewModel::checkDate() {
    const std::optional<QDate> day = TelmoraDate::calendarDate(m_date);
    if (!day) {
        failPreparing(text("posting.error.invalidDate"));
        return false;
    }
    if (day->year() < 1900 || day->year() > 2200) {
        failPreparing(text("posting.error.dateOutOfRange"));
        return false;
    }
    return true;
}

// The books go on past the stored fiscal year; a day outside it is only pointed out, so a
// mistyped year is still noticed before posting.
std::optional<QString> NewTransactionViewModel::fiscalYearNotice(const Business& business, const QString& day) const {
    const std::optional<QDate> date = TelmoraDate::calendarDate(day);
    const std::optional<QDate> first = TelmoraDate::calendarDate(business.fiscalYearStart);
    const std::optional<QDate> last = TelmoraDate::calendarDate(business.fiscalYearEnd);
    if (!date || !first || !last || (*date >= *first && *date <= *last))
        return std::nullopt;
    return L10n::format(QStringLiteral("posting.notice.dateOutsideFiscalYear"),
                        {TelmoraDate::displayString(*date), TelmoraDate::string(*first), TelmoraDate::string(*last)});
}

QCoro::Task<std::optional<PreparedPosting>> NewTransactionViewModel::prepare(Business business) {
    if (isBusy())
        co_return m_preview;
    std::optional<BookkeepingCategory> category;
    std::optional<double> amount;
    if (!checkInputs(category, amount))
        co_return std::nullopt;
    if (!checkDate())
        co_return std::nullopt;
    if (m_accounts.isEmpty() || m_profiles.isEmpty()) {
        co_await loadReference(business, false);
        if (m_accounts.isEmpty()) {
            failPreparing(m_referenceError.value_or(text("posting.error.noAccounts")));
            co_return std::nullopt;
        }
        // The form stays editable while the chart loads: prepare what it holds now.
        if (!checkInputs(category, amount))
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

    PrepareInput input;
    input.businessID = business.id;
    input.date = m_date;
    input.direction = category->direction;
    input.grossAmount = *amount;
    const QString description = m_descriptionText.trimmed();
    input.description = description.isEmpty() ? category->label : description;
    input.categoryID = category->id;
    input.settlementAccountNumber = m_settlementAccountNumber;
    input.region = category->domesticOnly ? VatRegion::domestic : m_region;
    if (!category->domesticOnly)
        input.customerType = m_customerType;
    input.vatRate = category->vatRelevant ? selectedVatRate().value_or(category->defaultVatRate) : 0.0;
    input.constructionReverseCharge = showsConstructionReverseCharge() && m_constructionReverseCharge;
    const QString counterparty = m_counterpartyName.trimmed();
    if (!counterparty.isEmpty())
        input.counterpartyName = counterparty;
    if (!category->domesticOnly)
        input.counterpartyCountry = m_selectedCustomer ? std::optional<QString>(m_selectedCustomer->countryCode)
                                                       : m_counterpartyCountry;
    input.selectedProfileCode = m_selectedProfileCode ? m_selectedProfileCode : category->profileCode;

    PreparedPosting prepared;
    try {
        prepared = PostingPreparation::prepare(input, m_profiles, m_accounts);
    } catch (const AccountingError& error) {
        failPreparing(error.userMessage());
        co_return std::nullopt;
    } catch (...) {
        failPreparing(text("posting.error.generic"));
        co_return std::nullopt;
    }

    PostingRequest request = PostingRequest::make(prepared, input, std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt);
    // A new key per prepared event: every retry of this preview sends the same one.
    request.clientRequestID = postingKey(request, true);

    assign(m_preview, std::optional<PreparedPosting>(prepared), &NewTransactionViewModel::previewChanged);
    setPreparedInput(input);
    assign(m_preparedRequest, std::optional<PostingRequest>(request), &NewTransactionViewModel::preparedRequestChanged);
    assign(m_isEditingLines, false, &NewTransactionViewModel::isEditingLinesChanged);
    setEditableLines(ManualLines::editableLines(prepared.draftLines));
    setAcknowledgesVatImpact(false);
    setDateNotice(fiscalYearNotice(business, input.date));
    assign(m_previewSignature, std::optional<Signature>(currentSignature()),
           &NewTransactionViewModel::previewSignatureChanged);
    assign(m_phase, Phase(Ready{}), &NewTransactionViewModel::phaseChanged);
    co_return prepared;
}

std::optional<PostingRequest> NewTransactionViewModel::requestToPost() const {
    if (!m_preview || !m_preparedInput || !m_preparedRequest)
        return std::nullopt;
    PostingRequest request = *m_preparedRequest;
    if (m_isEditingLines) {
        std::optional<AdvancedPostingPlan> plan;
        try {
            plan = makeAdvancedPlan();
        } catch (...) {
            return std::nullopt;
        }
        request = PostingRequest::make(*m_preview, *m_preparedInput, plan, std::nullopt, std::nullopt, std::nullopt);
    }
    request.customerID = m_selectedCustomer ? std::optional<QString>(m_selectedCustomer->id) : std::nullopt;
    request.recurringTransactionID = m_recurring ? std::optional<QString>(m_recurring->templateID) : std::nullopt;
    request.recurringExecutionDate = m_recurring ? std::optional<QString>(m_recurring->executionDate) : std::nullopt;
    request.receiptID = std::nullopt;
    return request;
}

QString NewTransactionViewModel::postingKey(const PostingRequest& request, bool fresh) {
    PostingRequest unkeyed = request;
    unkeyed.clientRequestID.reset();
    QByteArray content;
    try {
        content = JSONValue::object(unkeyed.rpcParameters()).encoded();
    } catch (...) {
        fresh = true; // not sendable anyway; never reuse a key for it
    }
    if (fresh || !m_postingKey || m_postingKey->content != content)
        m_postingKey = PostingKey{content, QUuid::createUuid().toString(QUuid::WithoutBraces)};
    return m_postingKey->key;
}

void NewTransactionViewModel::joinWarning(const QString& warning) {
    setPostWarning(m_postWarning ? *m_postWarning + QLatin1Char(' ') + warning : warning);
}

QCoro::Task<void> NewTransactionViewModel::advanceRecurring(RecurringPrefill prefill) {
    if (!m_recurringRepository)
        co_return;
    std::shared_ptr<RecurringProviding> repository = m_recurringRepository;
    bool failed = false;
    try {
        co_await repository->advanceTemplate(prefill.templateID, prefill.executionDate);
    } catch (...) {
        failed = true; // the posting stands; the user is told the template did not move on
    }
    if (failed)
        joinWarning(text("recurring.advanceFailed"));
}

QCoro::Task<std::optional<PostingReceipt>> NewTransactionViewModel::post() {
    if (!canPost())
        co_return std::nullopt;
    std::optional<PostingRequest> request = requestToPost();
    if (!request)
        co_return std::nullopt;
    // The server refuses a known key with another request: edited lines post under a new one.
    request->clientRequestID = postingKey(*request);
    assign(m_phase, Phase(Posting{}), &NewTransactionViewModel::phaseChanged);
    assign(m_lastError, std::optional<TelmoraError>(), &NewTransactionViewModel::lastErrorChanged);
    setPostWarning(std::nullopt);

    std::shared_ptr<BookkeepingPosting> posting = m_posting;
    std::optional<PostingReceipt> receipt;
    std::exception_ptr failure;
    try {
        receipt = co_await posting->post(*request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const TelmoraError error = PostingFailureMapper::map(failure);
        assign(m_lastError, std::optional<TelmoraError>(error), &NewTransactionViewModel::lastErrorChanged);
        assign(m_phase, failedPosting(error.userMessage(), !error.refusal()), &NewTransactionViewModel::phaseChanged);
        co_return std::nullopt;
    }
    assign(m_receipt, receipt, &NewTransactionViewModel::receiptChanged);
    if (receipt->linkWarning)
        joinWarning(*receipt->linkWarning);
    if (m_recurring)
        co_await advanceRecurring(*m_recurring);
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
