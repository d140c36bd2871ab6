// The new-transaction sheet's view model: the form's observable state, the business's reference
// data and customers, and the steps of one event from preparing its preview to posting it.
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/Countries.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/Settled.h"
#include "TelmoraCore/Posting/PostingFailureMapper.h"
#include "TelmoraCore/Transactions/RecurringSchedule.h"

#include <QPointer>
#include <QUuid>

#include <utility>

namespace {

using L10n::text;

} // namespace

// The posting and recurring services go into m_posting; the others are held here, and without a
// clock the system clock is used. The date is filled in the body because today() reads m_clock and
// m_timeZone, which must be set first. It is assigned directly, so no signal goes out.
NewTransactionViewModel::NewTransactionViewModel(std::shared_ptr<BookkeepingPosting> posting,
                                                 std::shared_ptr<BusinessProviding> businesses,
                                                 std::shared_ptr<CustomerListing> customers,
                                                 std::shared_ptr<RecurringProviding> recurring,
                                                 std::shared_ptr<const TelmoraClock> clock, const QTimeZone& timeZone,
                                                 QObject* parent)
    : QObject(parent), m_posting(std::move(posting), std::move(recurring)), m_businesses(std::move(businesses)),
      m_customersRepository(std::move(customers)), m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()), m_timeZone(timeZone) {
    m_form.date = today();
}

// MARK: - Notifying

class NewTransactionViewModel::OneNotification {
public:
    // Changes noted while a guard lives collapse into one changed() when the outermost guard ends.
    // Guards nest: a setter called by chooseProfileAnew() inside chooseCategory() runs at depth 3,
    // and the signal waits until the depth is back at 0.
    explicit OneNotification(NewTransactionViewModel& model) : m_model(model) { ++m_model.m_operationDepth; }
    ~OneNotification() {
        // The flag is cleared before the signal, so a listener that changes the model starts from
        // a clean state and causes a signal of its own. A scope that noted no change stays silent.
        if (--m_model.m_operationDepth == 0 && std::exchange(m_model.m_changePending, false))
            emit m_model.changed();
    }
    // A copy would lower the depth twice for one raise.
    OneNotification(const OneNotification&) = delete;
    OneNotification& operator=(const OneNotification&) = delete;

private:
    NewTransactionViewModel& m_model;
};

void NewTransactionViewModel::noteChange() {
    // Inside a guard the change is only remembered; outside one it is reported at once.
    if (m_operationDepth > 0)
        m_changePending = true;
    else
        emit changed();
}

// Meant for the form's fields. A change also clears a failed preparation, since its message was
// about the old input, and the guard joins both changes into one signal.
template <class T> void NewTransactionViewModel::setInput(T& field, const T& value, Signal own) {
    OneNotification once(*this);
    if (set(field, value, own))
        dropPreparingFailure();
}

// Meant for what linesPlan() is built from, such as the lines, the preview, the accounts and the
// editing flag. Setting one of these another way must also reset m_linesPlan, or the cached plan
// would outlive its inputs. The cache goes before the field is set, so a listener on the field's
// own signal cannot read the old plan.
template <class T> void NewTransactionViewModel::setPlanInput(T& field, const T& value, Signal own) {
    if (field == value)
        return;
    m_linesPlan.reset();
    set(field, value, own);
}

void NewTransactionViewModel::setPreparedInput(const std::optional<PrepareInput>& value) {
    // Only going from none to none is skipped. Values are not compared, so each prepared input
    // that is set counts as a change.
    if (!value && !m_preparedInput)
        return;
    m_linesPlan.reset();
    m_preparedInput = value;
    noteChange();
}

// MARK: - Inputs

void NewTransactionViewModel::setDirection(MoneyDirection value) {
    // Sets the field alone; chooseDirection() also clears a category and a customer that no longer
    // fit.
    setInput(m_form.direction, value);
}

void NewTransactionViewModel::setCategoryID(const std::optional<QString>& value) {
    setInput(m_form.categoryID, value);
}

void NewTransactionViewModel::setDate(const QString& value) {
    if (value == m_form.date)
        return;
    // Marks the day as the user's, which makes reset() keep it for the next event and beginEvent()
    // leave it alone. Setting the same day again returns before this and leaves the origin as it
    // was.
    m_form.dateOrigin = NewTransactionForm::DateOrigin::user;
    setInput(m_form.date, value);
}

void NewTransactionViewModel::setAmountText(const QString& value) {
    setInput(m_form.amountText, value);
}

void NewTransactionViewModel::setDescriptionText(const QString& value) {
    setInput(m_form.descriptionText, value);
}

void NewTransactionViewModel::setSettlementAccountNumber(const QString& value) {
    setInput(m_form.settlementAccountNumber, value);
}

void NewTransactionViewModel::setRegion(VatRegion value) {
    setInput(m_form.region, value);
}

void NewTransactionViewModel::setCustomerType(CustomerType value) {
    setInput(m_form.customerType, value);
}

void NewTransactionViewModel::setSelectedProfileCode(const std::optional<QString>& value) {
    setInput(m_form.selectedProfileCode, value);
}

void NewTransactionViewModel::setCounterpartyName(const QString& value) {
    setInput(m_form.counterpartyName, value);
}

void NewTransactionViewModel::setCounterpartyCountry(const std::optional<QString>& value) {
    setInput(m_form.counterpartyCountry, value);
}

void NewTransactionViewModel::setSelectedCustomer(const std::optional<Customer>& value) {
    setInput(m_form.selectedCustomer, value, &NewTransactionViewModel::selectedCustomerChanged);
}

void NewTransactionViewModel::setConstructionReverseCharge(bool value) {
    setInput(m_form.constructionReverseCharge, value);
}

void NewTransactionViewModel::setEditableLines(const QList<EditableManualLine>& value) {
    setPlanInput(m_editableLines, value, &NewTransactionViewModel::editableLinesChanged);
}

void NewTransactionViewModel::setAcknowledgesVatImpact(bool value) {
    setPlanInput(m_acknowledgesVatImpact, value);
}

QString NewTransactionViewModel::today() const {
    // The day depends on the time zone: 23:30 UTC on 31 December is already 1 January in a zone
    // one hour ahead, and so belongs to another year.
    const QDate day = m_clock->now().toTimeZone(m_timeZone).date();
    return day.isValid() ? todayDayString(day.year(), day.month(), day.day())
                         : todayDayString(std::nullopt, std::nullopt, std::nullopt);
}

void NewTransactionViewModel::setToday() {
    // Goes through setInput() because setDate() would mark the day as the user's, and later events
    // would no longer move it to the current day.
    setInput(m_form.date, today());
    m_form.dateOrigin = NewTransactionForm::DateOrigin::today;
}

void NewTransactionViewModel::dropPreparingFailure() {
    // Only a failed preparation falls back to Editing. A failed posting stays as it is, since its
    // preview and request are still there.
    const auto* failed = std::get_if<Failed>(&m_phase);
    if (failed && std::holds_alternative<PreparingFailure>(failed->failure))
        set(m_phase, Phase(Editing{}));
}

bool NewTransactionViewModel::isBusy() const {
    // Guards the actions that would replace the preview or the lines under work in progress, among
    // them prepare(), backToEditing() and beginEditingLines().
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
    // The visitor is generic, so each failure type that Failed can hold needs a message field.
    if (const auto* failed = std::get_if<Failed>(&m_phase))
        return std::visit([](const auto& failure) { return failure.message; }, failed->failure);
    return std::nullopt;
}

NewTransactionViewModel::Step NewTransactionViewModel::step() const {
    // The step is derived from the phase and not stored, so the two cannot disagree. A failure
    // belongs to the step where it arose: preparing to the form, posting to the preview. Ready and
    // Posting fall through to the preview at the end.
    if (std::holds_alternative<Posted>(m_phase))
        return Step::success;
    if (const auto* failed = std::get_if<Failed>(&m_phase))
        return std::holds_alternative<PreparingFailure>(failed->failure) ? Step::form : Step::preview;
    if (std::holds_alternative<Editing>(m_phase) || std::holds_alternative<Preparing>(m_phase))
        return Step::form;
    return Step::preview;
}

std::optional<QString> NewTransactionViewModel::failureShownIn(Step shown) const {
    // A failed preparation stays with the form, a failed posting with the preview.
    const bool inForm = step() == Step::form;
    // A message is given only for the step it belongs to: asking for the form after a failed
    // posting gives none, and the success step has none at all.
    if (shown == Step::success || inForm != (shown == Step::form))
        return std::nullopt;
    return failureMessage();
}

NewTransactionViewModel::Signature NewTransactionViewModel::currentSignature() const {
    return NewTransactionPreparation::signature(m_form, m_recurring);
}

bool NewTransactionViewModel::isPreviewStale() const {
    // A preview without a signature counts as stale, while a missing preview does not. The
    // comparison uses the form as it is now, so changing a value and changing it back makes the
    // preview current again.
    return m_preview && (!m_previewSignature || *m_previewSignature != currentSignature());
}

bool NewTransactionViewModel::canPost() const {
    if (!m_preview || isBusy())
        return false;
    // Edited lines must first give a plan. After that, a failed posting may go again only if it is
    // marked retryable, and otherwise the phase must be Ready with a preview that still matches
    // the form.
    if (m_isEditingLines && !linesPlan().plan)
        return false;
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
    // The preview carries only the profile's id, so the profile is looked up in the loaded list.
    // If it is not there, linesPlan() gets no plan and edited lines cannot be posted.
    for (const VatProfile& profile : m_profiles) {
        if (profile.id == m_preview->vatProfileID)
            return profile;
    }
    return std::nullopt;
}

BalanceState NewTransactionViewModel::lineBalance() const { return ManualLines::balance(m_editableLines); }

std::optional<VatImpactChange> NewTransactionViewModel::vatImpact() const {
    // Compares the edited lines with the preview's own lines. Lines that do not validate yet, as
    // happens halfway through typing, give no impact instead of an error; the text for the user
    // comes from linesErrorMessage().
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

const NewTransactionViewModel::LinesPlan& NewTransactionViewModel::linesPlan() const {
    // Plan, failure and totals are built once and kept until a plan input changes, so canPost(),
    // the totals and the error text agree. The returned reference points into the cache: do not
    // hold it across a setter, since resetting m_linesPlan destroys what it refers to.
    if (m_linesPlan)
        return *m_linesPlan;
    LinesPlan built;
    try {
        const std::optional<VatProfile> profile = previewProfile();
        // This also runs when no lines are being edited. The plan then stays empty and the failure
        // is stored, while the totals below are still filled from the preview.
        if (!m_isEditingLines || !m_preview || !m_preparedInput || !profile)
            throw AccountingError(QStringLiteral("Ingen förhandsgranskning"),
                                  text("posting.error.noPreview"));
        const AdvancedPostingDraft draft{ManualLines::manualLines(m_editableLines), m_acknowledgesVatImpact};
        built.plan =
            AdvancedPosting::plan(draft, m_preview->draftLines, *profile, m_preparedInput->description,
                                  m_accounts, m_preparedInput->businessID);
    } catch (...) {
        // The exception is stored, so makeAdvancedPlan() can throw the same one each time it is
        // asked, without building the plan again.
        built.failure = std::current_exception();
    }
    built.totals = totalsWith(built.plan);
    return m_linesPlan.emplace(std::move(built));
}

AdvancedPostingPlan NewTransactionViewModel::makeAdvancedPlan() const {
    const LinesPlan& built = linesPlan();
    // Relies on linesPlan() storing a failure whenever it stores no plan, since rethrowing a null
    // exception pointer is undefined behaviour.
    if (!built.plan)
        std::rethrow_exception(built.failure);
    return *built.plan;
}

std::optional<QString> NewTransactionViewModel::linesErrorMessage() const {
    if (!m_isEditingLines)
        return std::nullopt;
    try {
        // A plan can be built and still not balance, so that case has a message of its own; a plan
        // that cannot be built shows the reason from its exception.
        if (!makeAdvancedPlan().balanced)
            return text("posting.error.unbalanced");
        return std::nullopt;
    } catch (const AccountingError& error) {
        return error.userMessage();
    } catch (...) {
        return text("posting.error.generic");
    }
}

std::optional<NewTransactionViewModel::PreviewTotals> NewTransactionViewModel::previewTotals() const {
    return linesPlan().totals;
}

std::optional<NewTransactionViewModel::PreviewTotals>
NewTransactionViewModel::totalsWith(const std::optional<AdvancedPostingPlan>& plan) const {
    if (!m_preview)
        return std::nullopt;
    PreviewTotals totals;
    totals.nonDeductibleVat = m_preview->nonDeductibleVat;
    // While lines are edited, the balance figures come from the typed lines and so follow the
    // typing even when no plan can be built. The balanced flag is stricter: it needs a plan that
    // says so.
    if (m_isEditingLines) {
        totals.balanced = plan && plan->balanced;
        const BalanceState typed = lineBalance();
        totals.balanceDebit = typed.debit;
        totals.balanceCredit = typed.credit;
    } else {
        totals.balanceDebit = m_preview->totalDebit();
        totals.balanceCredit = m_preview->totalCredit();
        totals.balanced = totals.balanceDebit == totals.balanceCredit;
    }
    // Without a plan, as when no lines are edited or they do not validate, the amounts fall back
    // to the preview's.
    if (plan) {
        QList<double> credits;
        for (const DraftVoucherLine& line : plan->lines)
            credits.append(line.credit);
        totals.debit = plan->totalDebit();
        totals.credit = Money::sum(credits);
        totals.net = plan->netAmount;
        totals.vat = plan->vatAmount;
        totals.gross = plan->grossAmount;
    } else {
        totals.debit = m_preview->totalDebit();
        totals.credit = m_preview->totalCredit();
        totals.net = m_preview->netAmount;
        totals.vat = m_preview->vatAmount;
        totals.gross = m_preview->grossAmount;
    }
    return totals;
}

void NewTransactionViewModel::refreshProfileChoice() {
    // When the form has no choice to make, the present code is left alone.
    if (const std::optional<QString> code = m_form.profileChoice(m_profiles))
        setSelectedProfileCode(code);
}

void NewTransactionViewModel::chooseProfileAnew() {
    OneNotification once(*this);
    // Cleared first, so the old profile does not stay behind when the form has no new choice to
    // offer.
    setSelectedProfileCode(std::nullopt);
    refreshProfileChoice();
}

void NewTransactionViewModel::chooseDirection(MoneyDirection direction) {
    OneNotification once(*this);
    // Read before the direction changes, so the old category can be tested against the new
    // direction. A category that already fits is kept together with its profile.
    const std::optional<BookkeepingCategory> before = selectedCategory();
    setDirection(direction);
    if (before && before->direction != direction) {
        setCategoryID(std::nullopt);
        setSelectedProfileCode(std::nullopt);
    }
    // A customer chosen for a sale is not the other party of a purchase.
    if (direction == MoneyDirection::moneyOut)
        dropCustomer();
}

void NewTransactionViewModel::chooseCategory(const std::optional<QString>& categoryID) {
    OneNotification once(*this);
    setCategoryID(categoryID);
    // The profile is chosen from the form, so the new category must be in place first. The region,
    // customer type and construction choices below keep the same order.
    chooseProfileAnew();
}

void NewTransactionViewModel::chooseRegion(VatRegion region) {
    OneNotification once(*this);
    setRegion(region);
    chooseProfileAnew();
}

void NewTransactionViewModel::chooseCustomerType(CustomerType type) {
    OneNotification once(*this);
    setCustomerType(type);
    chooseProfileAnew();
}

void NewTransactionViewModel::chooseConstructionReverseCharge(bool on) {
    OneNotification once(*this);
    setConstructionReverseCharge(on);
    chooseProfileAnew();
}

QCoro::Task<void> NewTransactionViewModel::loadReference(Business business, bool force) {
    // Without force, a business already loaded is not fetched again. A load under way stops a
    // second one even with force, and that call returns without waiting for the first.
    if (!force && m_referenceLoadedForBusiness == std::optional<QString>(business.id))
        co_return;
    if (m_isLoadingReference)
        co_return;
    {
        // The guard closes before the first wait, so the loading state is reported at once. A
        // guard kept across a co_await would hold back other changes made meanwhile.
        OneNotification once(*this);
        set(m_isLoadingReference, true);
        set(m_referenceError, std::optional<QString>());
    }
    // After a wait the view model may be gone or its session forgotten. The pointer has to be
    // tested before the generation is read from the object. If the generation was 4 at the start
    // and forgetSession() has made it 5, the result is dropped.
    QPointer<NewTransactionViewModel> self(this);
    const quint64 generation = m_sessionGeneration;

    // Both fetches start at once; a failed accounts fetch drops the profiles one.
    std::shared_ptr<BusinessProviding> businesses = m_businesses;
    // Called through the local copy, which keeps the provider alive even if the view model is
    // deleted during the wait.
    QCoro::Task<QList<Account>> accountsTask = businesses->accounts();
    QCoro::Task<QList<VatProfile>> profilesTask = businesses->vatProfiles();
    Settled<QList<Account>> accounts = co_await settled(std::move(accountsTask));
    Settled<QList<VatProfile>> profiles;
    if (!accounts.failure)
        profiles = co_await settled(std::move(profilesTask));
    if (!self || generation != m_sessionGeneration)
        co_return;
    OneNotification once(*this);
    // The accounts failure goes first, as the profiles were then not awaited. On failure, lists
    // from an earlier load stay in place.
    if (const std::exception_ptr failure = accounts.failure ? accounts.failure : profiles.failure) {
        const TelmoraError error = failureOf(failure, text("posting.error.noAccounts"));
        set(m_referenceError, std::optional<QString>(error.userMessage()));
    } else {
        // Both lists go in before the prefill and the profile choice, which read them. If start()
        // was given a template before the accounts had come, this is where it fills the form.
        setPlanInput(m_accounts, *accounts.value, &NewTransactionViewModel::accountsChanged);
        setPlanInput(m_profiles, *profiles.value);
        set(m_referenceLoadedForBusiness, std::optional<QString>(business.id));
        applyRecurringPrefill();
        refreshProfileChoice();
    }
    set(m_isLoadingReference, false);
}

QCoro::Task<void> NewTransactionViewModel::loadCustomers(Business business, std::optional<QString> search,
                                                        bool force) {
    if (!m_customersRepository)
        co_return;
    // A search goes past this check and is fetched even when the business's customers are loaded.
    if (!force && !search && m_customersLoadedForBusiness == std::optional<QString>(business.id))
        co_return;
    if (m_isLoadingCustomers)
        co_return;
    {
        OneNotification once(*this);
        set(m_isLoadingCustomers, true, &NewTransactionViewModel::isLoadingCustomersChanged);
        set(m_customerError, std::optional<QString>(), &NewTransactionViewModel::customerErrorChanged);
    }
    QPointer<NewTransactionViewModel> self(this);
    const quint64 generation = m_sessionGeneration;
    // The lambda refers to business, search and this copy of the repository. They live in the
    // coroutine's frame and so outlast the wait.
    std::shared_ptr<CustomerListing> repository = m_customersRepository;
    auto [customers, failure] =
        co_await settled([&] { return repository->listCustomers(business.id, search); });
    if (!self || generation != m_sessionGeneration)
        co_return;
    OneNotification once(*this);
    if (failure) {
        const TelmoraError error = failureOf(failure, text("customers.loadFailed"));
        set(m_customerError, std::optional<QString>(error.userMessage()),
            &NewTransactionViewModel::customerErrorChanged);
    } else {
        set(m_customers, *customers, &NewTransactionViewModel::customersChanged);
        // Only a load without a search marks the business as loaded, since a search result may
        // hold just some of its customers.
        if (!search)
            set(m_customersLoadedForBusiness, std::optional<QString>(business.id));
    }
    set(m_isLoadingCustomers, false, &NewTransactionViewModel::isLoadingCustomersChanged);
}

void NewTransactionViewModel::selectCustomer(const std::optional<Customer>& customer) {
    OneNotification once(*this);
    setSelectedCustomer(customer);
    // Choosing none takes away the customer only; name, region and type stay as they are.
    // dropCustomer() resets those too.
    if (!customer)
        return;
    setCounterpartyName(customer->name);
    setRegion(Countries::vatRegion(customer->countryCode));
    setCustomerType(customer->customerType == CustomerKind::consumer ? CustomerType::consumer
                                                                     : CustomerType::business);
    setCounterpartyCountry(customer->countryCode);
    // Comes last, so the profile is chosen with the customer's region and type already in the
    // form.
    chooseProfileAnew();
}

void NewTransactionViewModel::dropCustomer() {
    // Without a chosen customer nothing is touched, so a counterparty typed by hand survives a
    // switch to money out.
    if (!m_form.selectedCustomer)
        return;
    OneNotification once(*this);
    setSelectedCustomer(std::nullopt);
    setCounterpartyName(QString());
    setRegion(VatRegion::domestic);
    setCustomerType(CustomerType::business);
    setCounterpartyCountry(std::nullopt);
}

void NewTransactionViewModel::start(const std::optional<RecurringTemplate>& recurringTemplate) {
    OneNotification once(*this);
    // The reset goes first because it also clears the template. If the accounts are not loaded
    // yet, the prefill below does nothing and loadReference() applies it later.
    reset(false);
    set(m_recurringTemplate, recurringTemplate);
    applyRecurringPrefill();
}

bool NewTransactionViewModel::hasUnpostedInput() const {
    if (std::holds_alternative<Posted>(m_phase))
        return false;
    // Only typed text and line editing count. A chosen category or day alone does not, and neither
    // do spaces.
    return !m_form.amountText.trimmed().isEmpty() || !m_form.descriptionText.trimmed().isEmpty() ||
           !m_form.counterpartyName.trimmed().isEmpty() || m_isEditingLines;
}

void NewTransactionViewModel::beginEvent() {
    OneNotification once(*this);
    dropPreparingFailure();
    // The failure is dropped above first, so a form with a failed preparation counts as Editing
    // here. In Ready the day is left alone, since a new one would make the preview stale.
    const bool formShown = std::holds_alternative<Editing>(m_phase) || std::holds_alternative<Failed>(m_phase);
    // A template's day stays with its event, and the user's own day with the user.
    if (formShown && m_form.dateOrigin == NewTransactionForm::DateOrigin::today)
        setToday();
}

void NewTransactionViewModel::reset(bool keepingDirection) {
    OneNotification once(*this);
    // Clears the event but not the loaded accounts, profiles and customers; forgetSession() does
    // that. Preview, lines and editing flag go through setPlanInput(), so the cached plan goes
    // with them.
    setPlanInput(m_preview, std::optional<PreparedPosting>());
    set(m_preparedRequest, std::optional<PostingRequest>());
    setPreparedInput(std::nullopt);
    set(m_previewSignature, std::optional<Signature>());
    set(m_receipt, std::optional<PostingReceipt>());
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
    setPlanInput(m_isEditingLines, false);
    setAcknowledgesVatImpact(false);
    set(m_recurring, std::optional<RecurringPrefill>());
    set(m_recurringTemplate, std::optional<RecurringTemplate>());
    set(m_recurringIssue, std::optional<QString>());
    // The settlement account follows the direction: both are kept or both go back to their
    // starting values.
    if (!keepingDirection) {
        setDirection(MoneyDirection::moneyOut);
        setSettlementAccountNumber(QStringLiteral("1930"));
    }
    // The user's own day carries into the next event; today's and a template's are read anew.
    if (m_form.dateOrigin != NewTransactionForm::DateOrigin::user)
        setToday();
    set(m_phase, Phase(Editing{}));
}

void NewTransactionViewModel::forgetSession() {
    // Raised first, so loads still waiting see another generation and drop their results. They
    // then return without clearing their loading flags, which is why both flags are cleared below;
    // otherwise no later load could start.
    ++m_sessionGeneration;
    OneNotification once(*this);
    reset(false);
    setPlanInput(m_accounts, QList<Account>(), &NewTransactionViewModel::accountsChanged);
    setPlanInput(m_profiles, QList<VatProfile>());
    set(m_referenceError, std::optional<QString>());
    set(m_referenceLoadedForBusiness, std::optional<QString>());
    set(m_isLoadingReference, false);
    set(m_customers, QList<Customer>(), &NewTransactionViewModel::customersChanged);
    set(m_customerError, std::optional<QString>(), &NewTransactionViewModel::customerErrorChanged);
    set(m_customersLoadedForBusiness, std::optional<QString>());
    set(m_isLoadingCustomers, false, &NewTransactionViewModel::isLoadingCustomersChanged);
}

void NewTransactionViewModel::applyRecurringPrefill() {
    OneNotification once(*this);
    // Needs both the template and the accounts, which may come in either order. Both start() and
    // loadReference() therefore call this, and it takes effect once both are there.
    if (!m_recurringTemplate || m_accounts.isEmpty())
        return;
    const RecurringPrefill prefill = RecurringPrefillResolver::resolve(*m_recurringTemplate, m_accounts);
    set(m_recurring, std::optional<RecurringPrefill>(prefill));
    setDirection(prefill.direction);
    setAmountText(ManualLines::formatAmount(prefill.grossAmount));
    // Set past setDate(), which would mark the day as the user's. With the template as its origin,
    // reset() replaces the day with the current one for the next event.
    setInput(m_form.date, prefill.executionDate);
    m_form.dateOrigin = NewTransactionForm::DateOrigin::recurringTemplate;
    setDescriptionText(prefill.description);
    setCounterpartyName(prefill.counterpartyName.value_or(QString()));
    setCategoryID(prefill.categoryID);
    setSettlementAccountNumber(prefill.settlementAccountNumber.value_or(QString()));
    // The template's own profile goes in first; the refresh then changes it only if the form makes
    // a choice.
    setSelectedProfileCode(RecurringPrefillResolver::profileCode(prefill, m_profiles));
    refreshProfileChoice();
    set(m_recurringIssue, prefill.issue());
}

void NewTransactionViewModel::failPreparing(const QString& message) {
    set(m_phase, failedPreparing(message));
}

std::optional<NewTransactionPreparation::CheckedInputs> NewTransactionViewModel::checkInputs() {
    // A refused check becomes the failed phase here, so prepare() only has to stop.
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
    // Category, amount and day are checked before anything is fetched, so a plain input error
    // shows without waiting for the reference data.
    std::optional<NewTransactionPreparation::CheckedInputs> checked = checkInputs();
    if (!checked)
        co_return std::nullopt;
    if (const std::optional<QString> failure = NewTransactionPreparation::dateFailure(m_form.date)) {
        failPreparing(*failure);
        co_return std::nullopt;
    }
    if (m_accounts.isEmpty() || m_profiles.isEmpty()) {
        co_await loadReference(business, false);
        // Only missing accounts stop the preparation here, with the load's own error if there is
        // one. An empty profile list goes on to the preparation itself.
        if (m_accounts.isEmpty()) {
            failPreparing(m_referenceError.value_or(text("posting.error.noAccounts")));
            co_return std::nullopt;
        }
        // The form stays editable while the chart loads: prepare what it holds now.
        checked = checkInputs();
        if (!checked)
            co_return std::nullopt;
    }

    // No co_await follows, so this guard may last to the end: one changed() reports the outcome,
    // whether Ready or failed. A wait added below would need the guard closed first.
    OneNotification once(*this);
    set(m_phase, Phase(Preparing{}));
    // The old preview, request and input go before the new preparation starts, so a failure leaves
    // nothing behind that could be posted.
    setPlanInput(m_preview, std::optional<PreparedPosting>());
    set(m_preparedRequest, std::optional<PostingRequest>());
    setPreparedInput(std::nullopt);
    set(m_receipt, std::optional<PostingReceipt>());
    setPostWarning(std::nullopt);
    setDateNotice(std::nullopt);

    const PrepareInput input = NewTransactionPreparation::input(m_form, business, *checked, m_profiles);
    auto preparing = NewTransactionPreparation::prepare(input, m_profiles, m_accounts);
    if (const auto* message = std::get_if<QString>(&preparing)) {
        failPreparing(*message);
        co_return std::nullopt;
    }
    const PreparedPosting prepared = std::get<PreparedPosting>(std::move(preparing));

    PostingRequest request = PostingRequest::make(prepared, input, std::nullopt);
    // A new key per prepared event: every retry of this preview sends the same one.
    request.clientRequestID = m_posting.key(request, true);

    setPlanInput(m_preview, std::optional<PreparedPosting>(prepared));
    setPreparedInput(input);
    set(m_preparedRequest, std::optional<PostingRequest>(request));
    // Each new preview starts with editing off, its own lines and no acknowledgement, so a consent
    // given for earlier lines does not carry over.
    setPlanInput(m_isEditingLines, false);
    setEditableLines(ManualLines::editableLines(prepared.draftLines));
    setAcknowledgesVatImpact(false);
    setDateNotice(NewTransactionPreparation::fiscalYearNotice(business, input.date));
    set(m_previewSignature, std::optional<Signature>(currentSignature()));
    set(m_phase, Phase(Ready{}));
    co_return prepared;
}

std::optional<PostingRequest> NewTransactionViewModel::requestToPost() const {
    // prepare() sets these three together and the resets clear them together, so without one of
    // them there is no event to post.
    if (!m_preview || !m_preparedInput || !m_preparedRequest)
        return std::nullopt;
    // The two branches differ in type, so the result is a temporary copy that the reference keeps
    // alive. It does not point into the plan cache.
    const std::optional<AdvancedPostingPlan>& plan = m_isEditingLines ? linesPlan().plan : std::nullopt;
    // Edited lines without a plan must not fall back to the prepared request, which would book the
    // lines as they were before editing.
    if (m_isEditingLines && !plan)
        return std::nullopt;
    return NewTransactionPosting::request(*m_preparedRequest, *m_preview, *m_preparedInput, plan,
                                          m_form.selectedCustomer, m_recurring);
}

void NewTransactionViewModel::joinWarning(const QString& warning) {
    // Warnings add up instead of replacing each other: "A" followed by "B" gives "A B".
    setPostWarning(m_postWarning ? *m_postWarning + QLatin1Char(' ') + warning : warning);
}

TelmoraError NewTransactionViewModel::failureOf(const std::exception_ptr& failure,
                                                const std::optional<QString>& failedText) {
    return failedText ? PostingFailureMapper::map(failure, PostingFailureMapper::Wording::of(*failedText))
                      : PostingFailureMapper::map(failure);
}

QCoro::Task<std::optional<PostingReceipt>> NewTransactionViewModel::post() {
    // Once the phase is Posting this is false, so a second call during the wait sends nothing.
    if (!canPost())
        co_return std::nullopt;
    std::optional<PostingRequest> request = requestToPost();
    if (!request)
        co_return std::nullopt;
    // The server refuses a known key with another request: edited lines post under a new one.
    request->clientRequestID = m_posting.key(*request);
    {
        // Closed before the wait, so the Posting phase is reported while the request is on its
        // way.
        OneNotification once(*this);
        set(m_phase, Phase(Posting{}));
        setPostWarning(std::nullopt);
    }

    auto [receipt, failure] = co_await settled([&] { return m_posting.send(*request); });
    if (failure) {
        // A refusal cannot be retried, other failures can. Preview and prepared request are left
        // in place, so a retry builds the same content and keeps its key.
        const TelmoraError error = failureOf(failure, std::nullopt);
        set(m_phase, failedPosting(error.userMessage(), !error.refusal()));
        co_return std::nullopt;
    }
    bool advanced = true;
    // The template moves only after the posting has succeeded, so a failed one leaves it where it
    // was. The phase stays Posting until this is done too.
    if (m_recurring) {
        QCoro::Task<bool> advancing = m_posting.advanceTemplate(*m_recurring);
        advanced = co_await std::move(advancing);
    }
    OneNotification once(*this);
    set(m_receipt, receipt);
    if (receipt->linkWarning)
        joinWarning(*receipt->linkWarning);
    if (!advanced)
        joinWarning(text("recurring.advanceFailed")); // the posting stands; the template did not move on
    set(m_phase, Phase(Posted{}));
    // Receipt, warnings and phase are set before this goes out, so a listener that reads the model
    // finds the event posted, although changed() follows only when the guard ends.
    BookkeepingNotifications::shared().postChanged();
    co_return receipt;
}

void NewTransactionViewModel::backToEditing() {
    if (isBusy())
        return;
    OneNotification once(*this);
    // What belongs to the preview goes, while the form keeps its input, so the user can correct it
    // and prepare again.
    setPlanInput(m_preview, std::optional<PreparedPosting>());
    set(m_preparedRequest, std::optional<PostingRequest>());
    setPreparedInput(std::nullopt);
    set(m_previewSignature, std::optional<Signature>());
    setEditableLines({});
    setPlanInput(m_isEditingLines, false);
    setAcknowledgesVatImpact(false);
    setPostWarning(std::nullopt);
    setDateNotice(std::nullopt);
    set(m_phase, Phase(Editing{}));
}

void NewTransactionViewModel::beginEditingLines() {
    if (!m_preview || isBusy())
        return;
    OneNotification once(*this);
    // Only the first call copies the preview's lines; calling again while editing keeps what was
    // typed. The acknowledgement is cleared either way.
    if (!m_isEditingLines)
        setEditableLines(ManualLines::editableLines(m_preview->draftLines));
    setAcknowledgesVatImpact(false);
    setPlanInput(m_isEditingLines, true);
}

void NewTransactionViewModel::discardLineEdits() {
    if (isBusy())
        return;
    OneNotification once(*this);
    setPlanInput(m_isEditingLines, false);
    setAcknowledgesVatImpact(false);
    // With editing off and the preview's lines back, requestToPost() again uses the prepared
    // request without a plan.
    setEditableLines(m_preview ? ManualLines::editableLines(m_preview->draftLines) : QList<EditableManualLine>());
}

void NewTransactionViewModel::addLine() {
    // The new line needs an id of its own, since removeLine() finds lines by id.
    m_editableLines.append(EditableManualLine{QUuid::createUuid().toString(QUuid::WithoutBraces), std::nullopt, {},
                                              {}, {}});
    // The list was changed in place, past setPlanInput(), so the cache reset and both signals are
    // done by hand. The reset goes first, or listeners would read the plan of the old lines.
    m_linesPlan.reset();
    emit editableLinesChanged();
    noteChange();
}

void NewTransactionViewModel::removeLine(const QString& id) {
    // At least two lines stay: with three, one may go, and with two the call does nothing.
    if (m_editableLines.size() < 3)
        return;
    m_editableLines.removeIf([&](const EditableManualLine& line) { return line.id == id; });
    m_linesPlan.reset();
    emit editableLinesChanged();
    noteChange();
}
