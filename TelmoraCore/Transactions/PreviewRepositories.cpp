/*
 * Answers the ordinary repository interfaces from the built-in sample data. Each read builds its
 * reply afresh through PostingPreviewMode, and the date-dependent ones first turn their clock into
 * a day with previewDay. No call leaves state behind: advancing a template only works out an
 * outcome, so the next listing on the same day shows the old date again.
 */
#include "TelmoraCore/Transactions/PreviewRepositories.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Transactions/PostingPreviewMode.h"

QDate previewDay(const std::shared_ptr<const TelmoraClock>& clock) {
    // The conversion comes before the date is taken: 23:30 UTC in a zone one hour ahead already
    // belongs to the next day.
    return (clock ? clock->now() : QDateTime::currentDateTime()).toLocalTime().date();
}

QCoro::Task<Business> PreviewBusinessRepository::currentBusiness() {
    co_return PostingPreviewMode::business(previewDay(m_clock));
}

QCoro::Task<QList<Account>> PreviewBusinessRepository::accounts() { co_return PostingPreviewMode::accounts(); }

QCoro::Task<QList<VatProfile>> PreviewBusinessRepository::vatProfiles() {
    co_return PostingPreviewMode::vatProfiles();
}

QCoro::Task<Business> PreviewBusinessRepository::updateBusiness(QString, JSONValue::Object) {
    throw TelmoraError::accessDenied();
    // Never reached, but a co_return makes this function a coroutine, so the refusal travels
    // through the task like other repository failures.
    co_return Business{};
}

QCoro::Task<QList<Customer>> PreviewCustomerRepository::listCustomers(QString, std::optional<QString> search) {
    const QList<Customer> customers = PostingPreviewMode::customers();
    std::optional<QString> text = search;
    if (text) {
        // One blank replaces one character, so "Muller,(AT)" enters the normalisation as "Muller
        // AT ".
        for (const QChar character : QStringLiteral("(),.*\\"))
            text->replace(character, QLatin1Char(' '));
    }
    const std::optional<QString> term = normalizedCustomerSearchTerm(text);
    // Without a usable term there is nothing to filter by, and the whole list is returned.
    if (!term)
        co_return customers;
    QList<Customer> found;
    for (const Customer& customer : customers) {
        if (customer.name.contains(*term, Qt::CaseInsensitive) ||
            customer.countryCode.contains(*term, Qt::CaseInsensitive) ||
            customer.vatNumber.value_or(QString()).contains(*term, Qt::CaseInsensitive))
            found.append(customer);
    }
    co_return found;
}

QCoro::Task<QList<RecurringTemplate>> PreviewRecurringRepository::listTemplates(QString) {
    co_return PostingPreviewMode::templates(previewDay(m_clock));
}

QCoro::Task<RecurringAdvance::Outcome> PreviewRecurringRepository::advanceTemplate(QString templateID,
                                                                                   QString executedOn) {
    const QList<RecurringTemplate> templates = PostingPreviewMode::templates(previewDay(m_clock));
    const auto found = std::find_if(templates.cbegin(), templates.cend(),
                                    [&](const RecurringTemplate& t) { return t.id == templateID; });
    if (found == templates.cend())
        throw TelmoraError::posting(L10n::string(QStringLiteral("recurring.missing")));
    const auto outcome = RecurringAdvance::advance(found->nextExecutionDate, executedOn, found->frequency,
                                                   found->endDate, found->isActive);
    // Reached only when executedOn is not earlier than the stored date and is no valid day; the
    // live repository throws in this case.
    if (!outcome)
        co_return RecurringAdvance::Outcome{found->nextExecutionDate, found->isActive};
    co_return *outcome;
}
