// The new-transaction sheet's view model: the form's observable state, the business's reference
// data and customers, and the steps of one event from preparing its preview to posting it.
#pragma once

#include "TelmoraCore/Auth/TelmoraClock.h"
#include "TelmoraCore/Customers/CustomerRepository.h"
#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/Customer.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Domain/VatProfile.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"
#include "TelmoraCore/Posting/AdvancedPosting.h"
#include "TelmoraCore/Posting/BookkeepingPosting.h"
#include "TelmoraCore/Posting/Categories.h"
#include "TelmoraCore/Posting/ManualLines.h"
#include "TelmoraCore/Posting/PostingPreparation.h"
#include "TelmoraCore/Posting/PostingRequest.h"
#include "TelmoraCore/Shell/BusinessRepository.h"
#include "TelmoraCore/Transactions/NewTransactionForm.h"
#include "TelmoraCore/Transactions/NewTransactionPosting.h"
#include "TelmoraCore/Transactions/NewTransactionPreparation.h"
#include "TelmoraCore/Transactions/RecurringPrefill.h"
#include "TelmoraCore/Transactions/RecurringRepository.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <exception>
#include <memory>
#include <optional>
#include <variant>

// Everything the new-transaction sheet shows and edits while one business event is entered:
// the inputs, the business's reference data, the customer list, the recurring template, the
// prepared preview and the outcome of posting. Lives on the GUI thread. Each setter and
// operation that changes anything emits changed() once, at its end; the few properties that a
// screen follows on their own also have their own signal. What the form decides, how it is
// prepared and how it is posted live in their own units, composed here.
class NewTransactionViewModel : public QObject {
    Q_OBJECT

public:
    struct PreparingFailure {
        QString message;
        bool operator==(const PreparingFailure&) const = default;
    };
    struct PostingFailure {
        QString message;
        bool retryable = true; // false: the server refused by its rules; the same post fails again
        bool operator==(const PostingFailure&) const = default;
    };
    using Failure = std::variant<PreparingFailure, PostingFailure>;

    struct Failed {
        Failure failure;
        bool operator==(const Failed&) const = default;
    };
    struct Editing {
        bool operator==(const Editing&) const = default;
    };
    struct Preparing {
        bool operator==(const Preparing&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct Posting {
        bool operator==(const Posting&) const = default;
    };
    struct Posted {
        bool operator==(const Posted&) const = default;
    };
    using Phase = std::variant<Failed, Editing, Preparing, Ready, Posting, Posted>;

    static Phase failedPreparing(const QString& message) { return Failed{PreparingFailure{message}}; }
    static Phase failedPosting(const QString& message, bool retryable = true) {
        return Failed{PostingFailure{message, retryable}};
    }

    // The steps of the sheet.
    enum class Step { form, preview, success };

    // What the preview shows as its balance and totals: the prepared voucher's or, while its
    // lines are edited, the typed lines' balance and their plan's totals.
    struct PreviewTotals {
        bool balanced = false;
        double balanceDebit = 0;
        double balanceCredit = 0;
        double debit = 0;
        double credit = 0;
        double net = 0;
        double vat = 0;
        double nonDeductibleVat = 0;
        double gross = 0;
    };

    // The inputs that decide a preview; a preview is stale once they differ.
    using Signature = NewTransactionPreparation::Signature;
    using SettlementOption = NewTransactionForm::SettlementOption;

    // `timeZone` is the calendar's: today is the calendar day of the clock's now there, read
    // afresh whenever an event begins.
    NewTransactionViewModel(std::shared_ptr<BookkeepingPosting> posting, std::shared_ptr<BusinessProviding> businesses,
                            std::shared_ptr<CustomerListing> customers, std::shared_ptr<RecurringProviding> recurring,
                            std::shared_ptr<const TelmoraClock> clock, const QTimeZone& timeZone,
                            QObject* parent = nullptr);

    // The categories that offer the construction-sector reverse charge.
    static bool offersConstructionReverseCharge(const QString& categoryID) {
        return NewTransactionForm::offersConstructionReverseCharge(categoryID);
    }

    // Inputs. A changed input drops the message of a failed preparation. The form's choices that
    // bring more about go through the choose operations below.
    MoneyDirection direction() const { return m_form.direction; }
    void setDirection(MoneyDirection value);
    const std::optional<QString>& categoryID() const { return m_form.categoryID; }
    void setCategoryID(const std::optional<QString>& value);
    const QString& date() const { return m_form.date; }
    // The user's own date: it stays for the next event, unlike today's or a template's.
    void setDate(const QString& value);
    const QString& amountText() const { return m_form.amountText; }
    void setAmountText(const QString& value);
    const QString& descriptionText() const { return m_form.descriptionText; }
    void setDescriptionText(const QString& value);
    const QString& settlementAccountNumber() const { return m_form.settlementAccountNumber; }
    void setSettlementAccountNumber(const QString& value);
    VatRegion region() const { return m_form.region; }
    void setRegion(VatRegion value);
    CustomerType customerType() const { return m_form.customerType; }
    void setCustomerType(CustomerType value);
    const std::optional<QString>& selectedProfileCode() const { return m_form.selectedProfileCode; }
    void setSelectedProfileCode(const std::optional<QString>& value);
    const QString& counterpartyName() const { return m_form.counterpartyName; }
    void setCounterpartyName(const QString& value);
    const std::optional<QString>& counterpartyCountry() const { return m_form.counterpartyCountry; }
    void setCounterpartyCountry(const std::optional<QString>& value);
    const std::optional<Customer>& selectedCustomer() const { return m_form.selectedCustomer; }
    void setSelectedCustomer(const std::optional<Customer>& value);
    bool constructionReverseCharge() const { return m_form.constructionReverseCharge; }
    void setConstructionReverseCharge(bool value);
    const QList<EditableManualLine>& editableLines() const { return m_editableLines; }
    void setEditableLines(const QList<EditableManualLine>& value);
    bool acknowledgesVatImpact() const { return m_acknowledgesVatImpact; }
    void setAcknowledgesVatImpact(bool value);

    // State (changed only by the operations).
    const Phase& phase() const { return m_phase; }
    const std::optional<PreparedPosting>& preview() const { return m_preview; }
    const std::optional<PostingReceipt>& receipt() const { return m_receipt; }
    const QList<Account>& accounts() const { return m_accounts; }
    const QList<VatProfile>& profiles() const { return m_profiles; }
    const std::optional<QString>& referenceError() const { return m_referenceError; }
    bool isLoadingReference() const { return m_isLoadingReference; }
    const QList<Customer>& customers() const { return m_customers; }
    bool isLoadingCustomers() const { return m_isLoadingCustomers; }
    const std::optional<QString>& customerError() const { return m_customerError; }
    bool isEditingLines() const { return m_isEditingLines; }
    const std::optional<RecurringPrefill>& recurring() const { return m_recurring; }
    const std::optional<RecurringTemplate>& recurringTemplate() const { return m_recurringTemplate; }
    const std::optional<QString>& postWarning() const { return m_postWarning; }
    // Set with a preview whose day lies outside the business's stored fiscal year: it posts,
    // and the owner sees which year it lands outside of before posting.
    const std::optional<QString>& dateNotice() const { return m_dateNotice; }
    const std::optional<QString>& recurringIssue() const { return m_recurringIssue; }
    const std::optional<QString>& referenceLoadedForBusiness() const { return m_referenceLoadedForBusiness; }
    const std::optional<QString>& customersLoadedForBusiness() const { return m_customersLoadedForBusiness; }
    const std::optional<PostingRequest>& preparedRequest() const { return m_preparedRequest; }
    const std::optional<PrepareInput>& preparedInput() const { return m_preparedInput; }

    // Derived values, computed on every read; the plan of the edited lines and the totals the
    // preview shows are built once per change of what they are made from.
    bool isBusy() const;
    std::optional<BookkeepingCategory> selectedCategory() const;
    QList<BookkeepingCategory> categoryOptions() const;
    bool showsCustomerPicker() const;
    VatRegion effectiveRegion() const;
    bool showsRegion() const;
    bool showsVatChoice() const;
    bool showsConstructionReverseCharge() const;
    QList<VatOption> profileOptions() const;
    QList<SettlementOption> settlementOptions() const;
    std::optional<QString> failureMessage() const;
    // The step the phase shows: the form while editing, preparing or after a failed
    // preparation, the success step once posted, the preview otherwise (posting included).
    Step step() const;
    // The failure shown in a step: a failed preparation in the form, a failed posting in the
    // preview, none elsewhere.
    std::optional<QString> failureShownIn(Step step) const;
    bool isPreviewStale() const;
    // An event typed and not posted (the amount, the text, the counterparty or edited lines):
    // what quitting or signing out would lose.
    bool hasUnpostedInput() const;
    bool canPost() const;
    BalanceState lineBalance() const;
    std::optional<VatImpactChange> vatImpact() const;
    std::optional<QString> linesErrorMessage() const;
    // The edited lines ready to post; throws AccountingError.
    AdvancedPostingPlan makeAdvancedPlan() const;
    // None without a preview.
    std::optional<PreviewTotals> previewTotals() const;

    // Operations.
    void refreshProfileChoice();
    // The form's choices, each with what it brings about. A direction the chosen category is
    // not for empties the category and the VAT choice, and money out drops a chosen customer.
    void chooseDirection(MoneyDirection direction);
    // Choosing a category, region, customer type or reverse charge chooses the VAT anew.
    void chooseCategory(const std::optional<QString>& categoryID);
    void chooseRegion(VatRegion region);
    void chooseCustomerType(CustomerType type);
    void chooseConstructionReverseCharge(bool on);
    QCoro::Task<void> loadReference(Business business, bool force);
    QCoro::Task<void> loadCustomers(Business business, std::optional<QString> search, bool force);
    void selectCustomer(const std::optional<Customer>& customer);
    // Money out has no customer: a chosen one goes, with the name, region, customer type and
    // country that choosing it filled in. Nothing changes without a chosen customer.
    void dropCustomer();
    void start(const std::optional<RecurringTemplate>& recurringTemplate);
    // The sheet opened again without a template: the inputs stay, but the message of an earlier
    // attempt goes, and a date that was only today's default becomes today.
    void beginEvent();
    void reset(bool keepingDirection);
    // The owner's session ended: the form is reset and the business's accounts, profiles and
    // customers are dropped; loads still in flight for that owner land nowhere.
    void forgetSession();
    QCoro::Task<std::optional<PreparedPosting>> prepare(Business business);
    QCoro::Task<std::optional<PostingReceipt>> post();
    void backToEditing();
    void beginEditingLines();
    void discardLineEdits();
    void addLine();
    void removeLine(const QString& id);

signals:
    void changed();
    void selectedCustomerChanged();
    void accountsChanged();
    void customersChanged();
    void isLoadingCustomersChanged();
    void customerErrorChanged();
    void editableLinesChanged();

private:
    // Holds changed() back while one operation runs: it is emitted once, at the outermost end.
    class OneNotification;
    void noteChange();
    using Signal = void (NewTransactionViewModel::*)();
    // Every field changes here, and only when it differs: its own signal if a screen follows
    // it on its own, and one note toward changed().
    template <class T> bool set(T& field, const T& value, Signal own = nullptr) {
        if (field == value)
            return false;
        ViewModelSupport::assign(this, field, value, own ? own : &NewTransactionViewModel::noteChange);
        if (own)
            noteChange();
        return true;
    }
    // An input the user changes: the message of a failed preparation goes with the old value.
    template <class T> void setInput(T& field, const T& value, Signal own = nullptr);
    // A part of the edited lines' plan: the plan is built again at its next read.
    template <class T> void setPlanInput(T& field, const T& value, Signal own = nullptr);
    // A prepared input has no equality of its own: every assignment notifies but none over none.
    void setPreparedInput(const std::optional<PrepareInput>& value);

    void setPostWarning(const std::optional<QString>& value) { set(m_postWarning, value); }
    void setDateNotice(const std::optional<QString>& value) { set(m_dateNotice, value); }
    Signature currentSignature() const;
    std::optional<VatProfile> previewProfile() const;
    void joinWarning(const QString& text);
    // A failed load or post: the error it maps to, in `failedText`'s words or the posting's.
    static TelmoraError failureOf(const std::exception_ptr& failure,
                                  const std::optional<QString>& failedText);
    void applyRecurringPrefill();
    // The VAT choice starts over: the first that fits the form, if the category asks for one.
    void chooseProfileAnew();
    std::optional<PostingRequest> requestToPost() const;
    void failPreparing(const QString& message);
    // The checks of preparing; the category and amount they let through, none after failing.
    std::optional<NewTransactionPreparation::CheckedInputs> checkInputs();
    // A new attempt or a changed input: the message of the attempt before goes.
    void dropPreparingFailure();
    QString today() const;
    void setToday();

    NewTransactionPosting m_posting;
    std::shared_ptr<BusinessProviding> m_businesses;
    std::shared_ptr<CustomerListing> m_customersRepository;
    std::shared_ptr<const TelmoraClock> m_clock;
    QTimeZone m_timeZone;

    NewTransactionForm m_form;
    Phase m_phase = Editing{};
    std::optional<PreparedPosting> m_preview;
    std::optional<PostingReceipt> m_receipt;
    QList<Account> m_accounts;
    QList<VatProfile> m_profiles;
    std::optional<QString> m_referenceError;
    bool m_isLoadingReference = false;
    QList<Customer> m_customers;
    bool m_isLoadingCustomers = false;
    std::optional<QString> m_customerError;
    bool m_isEditingLines = false;
    QList<EditableManualLine> m_editableLines;
    bool m_acknowledgesVatImpact = false;
    std::optional<RecurringPrefill> m_recurring;
    std::optional<RecurringTemplate> m_recurringTemplate;
    std::optional<QString> m_postWarning;
    std::optional<QString> m_dateNotice;
    std::optional<QString> m_recurringIssue;
    std::optional<QString> m_referenceLoadedForBusiness;
    std::optional<QString> m_customersLoadedForBusiness;
    quint64 m_sessionGeneration = 0;
    std::optional<PostingRequest> m_preparedRequest;
    std::optional<PrepareInput> m_preparedInput;
    std::optional<Signature> m_previewSignature;
    int m_operationDepth = 0;
    bool m_changePending = false;
    // The plan of the edited lines (or why there is none) and the totals the preview shows,
    // built at the first read after a change of what they are made from.
    struct LinesPlan {
        std::optional<AdvancedPostingPlan> plan;
        std::exception_ptr failure;
        std::optional<PreviewTotals> totals;
    };
    mutable std::optional<LinesPlan> m_linesPlan;
    const LinesPlan& linesPlan() const;
    std::optional<PreviewTotals> totalsWith(const std::optional<AdvancedPostingPlan>& plan) const;
};
