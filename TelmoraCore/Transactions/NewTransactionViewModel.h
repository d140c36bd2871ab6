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
// prepared preview and the outcome of posting. Lives on the GUI thread. Every property
// notifies (its own signal and changed()) only when its value actually changes. What the form
// decides, how it is prepared and how it is posted live in their own units, composed here.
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

    // Inputs (the screens assign these).
    MoneyDirection direction() const { return m_form.direction; }
    void setDirection(MoneyDirection value) {
        assign(m_form.direction, value, &NewTransactionViewModel::directionChanged);
    }
    const std::optional<QString>& categoryID() const { return m_form.categoryID; }
    void setCategoryID(const std::optional<QString>& value) {
        assign(m_form.categoryID, value, &NewTransactionViewModel::categoryIDChanged);
    }
    const QString& date() const { return m_form.date; }
    // The user's own date: it stays for the next event, unlike today's or a template's.
    void setDate(const QString& value) {
        if (value == m_form.date)
            return;
        m_form.dateOrigin = NewTransactionForm::DateOrigin::user;
        assign(m_form.date, value, &NewTransactionViewModel::dateChanged);
    }
    const QString& amountText() const { return m_form.amountText; }
    void setAmountText(const QString& value) {
        assign(m_form.amountText, value, &NewTransactionViewModel::amountTextChanged);
    }
    const QString& descriptionText() const { return m_form.descriptionText; }
    void setDescriptionText(const QString& value) {
        assign(m_form.descriptionText, value, &NewTransactionViewModel::descriptionTextChanged);
    }
    const QString& settlementAccountNumber() const { return m_form.settlementAccountNumber; }
    void setSettlementAccountNumber(const QString& value) {
        assign(m_form.settlementAccountNumber, value,
               &NewTransactionViewModel::settlementAccountNumberChanged);
    }
    VatRegion region() const { return m_form.region; }
    void setRegion(VatRegion value) { assign(m_form.region, value, &NewTransactionViewModel::regionChanged); }
    CustomerType customerType() const { return m_form.customerType; }
    void setCustomerType(CustomerType value) {
        assign(m_form.customerType, value, &NewTransactionViewModel::customerTypeChanged);
    }
    const std::optional<QString>& selectedProfileCode() const { return m_form.selectedProfileCode; }
    void setSelectedProfileCode(const std::optional<QString>& value) {
        assign(m_form.selectedProfileCode, value, &NewTransactionViewModel::selectedProfileCodeChanged);
    }
    const QString& counterpartyName() const { return m_form.counterpartyName; }
    void setCounterpartyName(const QString& value) {
        assign(m_form.counterpartyName, value, &NewTransactionViewModel::counterpartyNameChanged);
    }
    const std::optional<QString>& counterpartyCountry() const { return m_form.counterpartyCountry; }
    void setCounterpartyCountry(const std::optional<QString>& value) {
        assign(m_form.counterpartyCountry, value, &NewTransactionViewModel::counterpartyCountryChanged);
    }
    const std::optional<Customer>& selectedCustomer() const { return m_form.selectedCustomer; }
    void setSelectedCustomer(const std::optional<Customer>& value) {
        assign(m_form.selectedCustomer, value, &NewTransactionViewModel::selectedCustomerChanged);
    }
    bool constructionReverseCharge() const { return m_form.constructionReverseCharge; }
    void setConstructionReverseCharge(bool value) {
        assign(m_form.constructionReverseCharge, value,
               &NewTransactionViewModel::constructionReverseChargeChanged);
    }
    const QList<EditableManualLine>& editableLines() const { return m_editableLines; }
    void setEditableLines(const QList<EditableManualLine>& value) {
        assign(m_editableLines, value, &NewTransactionViewModel::editableLinesChanged);
    }
    bool acknowledgesVatImpact() const { return m_acknowledgesVatImpact; }
    void setAcknowledgesVatImpact(bool value) {
        assign(m_acknowledgesVatImpact, value, &NewTransactionViewModel::acknowledgesVatImpactChanged);
    }

    // State (changed only by the operations).
    const Phase& phase() const { return m_phase; }
    const std::optional<PreparedPosting>& preview() const { return m_preview; }
    const std::optional<PostingReceipt>& receipt() const { return m_receipt; }
    const std::optional<TelmoraError>& lastError() const { return m_lastError; }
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
    const std::optional<Signature>& previewSignature() const { return m_previewSignature; }

    // Derived values, computed on every read.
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
    std::optional<double> selectedVatRate() const;
    Signature currentSignature() const;
    bool isPreviewStale() const;
    bool canPost() const;
    std::optional<VatProfile> previewProfile() const;
    BalanceState lineBalance() const;
    std::optional<VatImpactChange> vatImpact() const;
    std::optional<QString> linesErrorMessage() const;
    // The edited lines ready to post; throws AccountingError.
    AdvancedPostingPlan makeAdvancedPlan() const;

    // Operations.
    void refreshProfileChoice();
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
    void directionChanged();
    void categoryIDChanged();
    void dateChanged();
    void amountTextChanged();
    void descriptionTextChanged();
    void settlementAccountNumberChanged();
    void regionChanged();
    void customerTypeChanged();
    void selectedProfileCodeChanged();
    void counterpartyNameChanged();
    void counterpartyCountryChanged();
    void selectedCustomerChanged();
    void constructionReverseChargeChanged();
    void phaseChanged();
    void previewChanged();
    void receiptChanged();
    void lastErrorChanged();
    void accountsChanged();
    void profilesChanged();
    void referenceErrorChanged();
    void isLoadingReferenceChanged();
    void customersChanged();
    void isLoadingCustomersChanged();
    void customerErrorChanged();
    void isEditingLinesChanged();
    void editableLinesChanged();
    void acknowledgesVatImpactChanged();
    void recurringChanged();
    void recurringTemplateChanged();
    void postWarningChanged();
    void dateNoticeChanged();
    void recurringIssueChanged();
    void referenceLoadedForBusinessChanged();
    void customersLoadedForBusinessChanged();
    void preparedRequestChanged();
    void preparedInputChanged();
    void previewSignatureChanged();

private:
    template <class T> void assign(T& field, const T& value, void (NewTransactionViewModel::*signal)()) {
        if (field == value)
            return;
        field = value;
        emit(this->*signal)();
        emit changed();
    }
    // A prepared input has no equality of its own: every assignment notifies.
    void setPreparedInput(const std::optional<PrepareInput>& value) {
        m_preparedInput = value;
        emit preparedInputChanged();
        emit changed();
    }

    void setPostWarning(const std::optional<QString>& value) {
        assign(m_postWarning, value, &NewTransactionViewModel::postWarningChanged);
    }
    void setDateNotice(const std::optional<QString>& value) {
        assign(m_dateNotice, value, &NewTransactionViewModel::dateNoticeChanged);
    }
    void joinWarning(const QString& text);
    // A failed load or post: the error it maps to (in `failedText`'s words, or the posting's)
    // becomes the last error.
    TelmoraError noteFailure(const std::exception_ptr& failure, const std::optional<QString>& failedText);
    void applyRecurringPrefill();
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
    std::optional<TelmoraError> m_lastError;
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
};
