// Turns the new-transaction form into a prepared posting: the checks that give an early
// message, the input the posting preparation reads, and what makes a preview stale.
#include "TelmoraCore/Transactions/NewTransactionPreparation.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

namespace NewTransactionPreparation {

// Amount and texts are copied as typed, untrimmed and unparsed, so changing "100" to "100,00"
// makes the signatures differ although both may mean the same sum. The customer and the template
// count by id alone.
Signature signature(const NewTransactionForm& form, const std::optional<RecurringPrefill>& recurring) {
    Signature signature;
    signature.direction = form.direction;
    signature.categoryID = form.categoryID;
    signature.date = form.date;
    signature.amount = form.amountText;
    signature.description = form.descriptionText;
    signature.settlement = form.settlementAccountNumber;
    signature.region = form.region;
    signature.customerType = form.customerType;
    signature.profileCode = form.selectedProfileCode;
    signature.counterparty = form.counterpartyName;
    signature.construction = form.constructionReverseCharge;
    if (form.selectedCustomer)
        signature.customerID = form.selectedCustomer->id;
    if (recurring)
        signature.recurringID = recurring->templateID;
    return signature;
}

std::variant<QString, CheckedInputs> checkInputs(const NewTransactionForm& form,
                                                 const std::optional<QString>& recurringIssue) {
    // The first check that fails gives the message. Without a category, a template's own issue
    // takes the place of the general prompt; with one, the issue still stops the preparation.
    const std::optional<BookkeepingCategory> category = form.selectedCategory();
    if (!category)
        return recurringIssue.value_or(L10n::string(QStringLiteral("posting.error.pickCategory")));
    if (recurringIssue)
        return *recurringIssue;
    // An amount that reads well but is zero or negative is refused too. If the reading has no
    // failure message of its own, the user gets the general prompt to enter an amount.
    const Money::Reading reading = Money::read(form.amountText);
    if (!reading.amount || *reading.amount <= 0)
        return Money::failureMessage(reading.failure)
            .value_or(L10n::string(QStringLiteral("posting.error.enterAmount")));
    return CheckedInputs{*category, *reading.amount};
}

// A typed day is posted as typed or refused, never moved into the fiscal year. Only a day that
// cannot be posted anywhere is refused here; the closed years and periods are the server's.
std::optional<QString> dateFailure(const QString& date) {
    const std::optional<QDate> day = TelmoraDate::calendarDate(date);
    if (!day)
        return L10n::string(QStringLiteral("posting.error.invalidDate"));
    // Both limits are allowed: 1900-01-01 and 2200-12-31 pass, while 1899-12-31 and 2201-01-01 are
    // refused.
    if (day->year() < 1900 || day->year() > 2200)
        return L10n::string(QStringLiteral("posting.error.dateOutOfRange"));
    return std::nullopt;
}

// The books go on past the stored fiscal year; a day outside it is only pointed out, so a
// mistyped year is still noticed before posting.
std::optional<QString> fiscalYearNotice(const Business& business, const QString& day) {
    const std::optional<QDate> date = TelmoraDate::calendarDate(day);
    const std::optional<QDate> first = TelmoraDate::calendarDate(business.fiscalYearStart);
    const std::optional<QDate> last = TelmoraDate::calendarDate(business.fiscalYearEnd);
    // Both ends belong to the year. With 2024-01-01 to 2024-12-31 stored, 2024-12-31 gives no
    // notice and 2025-01-01 does. If one of the three dates cannot be read there is nothing to
    // compare, so no notice is given.
    if (!date || !first || !last || (*date >= *first && *date <= *last))
        return std::nullopt;
    return L10n::format(
        QStringLiteral("posting.notice.dateOutsideFiscalYear"),
        {TelmoraDate::displayString(*date), TelmoraDate::string(*first), TelmoraDate::string(*last)});
}

PrepareInput input(const NewTransactionForm& form, const Business& business, const CheckedInputs& checked,
                   const QList<VatProfile>& profiles) {
    const BookkeepingCategory& category = checked.category;
    PrepareInput input;
    input.businessID = business.id;
    input.date = form.date;
    // The direction comes from the category that passed the check, not from the form.
    input.direction = category.direction;
    input.grossAmount = checked.amount;
    const QString description = form.descriptionText.trimmed();
    input.description = description.isEmpty() ? category.label : description;
    input.categoryID = category.id;
    input.settlementAccountNumber = form.settlementAccountNumber;
    // A domestic-only category overrides the region in the form. The customer type and country are
    // then not copied either, so leftovers from an earlier choice do not reach the posting.
    input.region = category.domesticOnly ? VatRegion::domestic : form.region;
    if (!category.domesticOnly)
        input.customerType = form.customerType;
    // A category without VAT gets rate 0 whatever the form holds; otherwise the chosen rate goes
    // first and the category's default fills in.
    input.vatRate =
        category.vatRelevant ? form.selectedVatRate(profiles).value_or(category.defaultVatRate) : 0.0;
    // A tick counts only while its choice is shown, so one left from a time when it was visible
    // has no effect.
    input.constructionReverseCharge = form.showsConstructionReverseCharge() && form.constructionReverseCharge;
    const QString counterparty = form.counterpartyName.trimmed();
    if (!counterparty.isEmpty())
        input.counterpartyName = counterparty;
    if (!category.domesticOnly)
        input.counterpartyCountry = form.selectedCustomer
                                        ? std::optional<QString>(form.selectedCustomer->countryCode)
                                        : form.counterpartyCountry;
    input.selectedProfileCode = form.selectedProfileCode ? form.selectedProfileCode : category.profileCode;
    return input;
}

std::variant<QString, PreparedPosting> prepare(const PrepareInput& input, const QList<VatProfile>& profiles,
                                               const QList<Account>& accounts) {
    // Callers get a message in place of an exception: an accounting error keeps its own text and
    // anything else gets the general one.
    try {
        return PostingPreparation::prepare(input, profiles, accounts);
    } catch (const AccountingError& error) {
        return error.userMessage();
    } catch (...) {
        return L10n::string(QStringLiteral("posting.error.generic"));
    }
}

} // namespace NewTransactionPreparation
