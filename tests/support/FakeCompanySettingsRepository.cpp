/*
 * Each repository call is logged, passes enter(), where it may suspend, then throwIfFailing(), and
 * only then gives its answer. The test steers this from outside: holdCalls decides whether a call
 * stops, release() resumes it inside the test's own call, and a queued error strikes whichever
 * call of that operation reaches the check first. The two lists are copied before the wait, while
 * an update reads and changes stored only after it.
 */
#include "FakeCompanySettingsRepository.h"

#include <QJsonObject>

FakeCompanySettingsRepository::HoldAwaiter FakeCompanySettingsRepository::enter(Call call) {
    m_calls.append(std::move(call));
    if (!holdCalls)
        return {};
    auto hold = std::make_shared<Hold>();
    m_holds.append(hold);
    return {hold};
}

void FakeCompanySettingsRepository::throwIfFailing(const QString& operation) {
    auto found = m_failures.find(operation);
    if (found == m_failures.end() || found->isEmpty())
        return;
    // Taking the error out of the queue as it is thrown makes it strike once; the next call of the
    // operation gets the next error or goes through.
    std::rethrow_exception(found->takeFirst());
}

int FakeCompanySettingsRepository::heldCount() const {
    int count = 0;
    for (const auto& hold : m_holds)
        count += hold->released ? 0 : 1;
    return count;
}

void FakeCompanySettingsRepository::release(int index) {
    for (const auto& hold : m_holds) {
        // Released holds stay in the list, so index must count only the waiting ones: with three
        // holds, the first released, release(1) resumes the third.
        if (hold->released)
            continue;
        if (index-- > 0)
            continue;
        // Set before the resume, so code running inside it no longer counts this call as held.
        hold->released = true;
        if (hold->handle)
            hold->handle.resume();
        return;
    }
    qFatal("FakeCompanySettingsRepository: no held call to release");
}

void FakeCompanySettingsRepository::releaseAll() {
    while (heldCount() > 0)
        release();
}

QList<FakeCompanySettingsRepository::Call> FakeCompanySettingsRepository::calls(const QString& operation) const {
    QList<Call> matching;
    for (const Call& call : m_calls)
        if (call.operation == operation)
            matching.append(call);
    return matching;
}

QCoro::Task<QList<CompanyPaymentAccount>> FakeCompanySettingsRepository::paymentAccounts() {
    QList<CompanyPaymentAccount> answer = accounts;
    Call call{QStringLiteral("accounts"), {}, {}};
    co_await enter(std::move(call));
    throwIfFailing(QStringLiteral("accounts"));
    co_return answer;
}

QCoro::Task<QList<CompanyFiscalYear>> FakeCompanySettingsRepository::fiscalYears(QString businessID) {
    QList<CompanyFiscalYear> answer = years;
    Call call{QStringLiteral("years"), businessID, {}};
    co_await enter(std::move(call));
    throwIfFailing(QStringLiteral("years"));
    co_return answer;
}

QCoro::Task<Business> FakeCompanySettingsRepository::updateBusiness(QString businessID, JSONValue::Object values) {
    Call call{QStringLiteral("update"), businessID, values};
    co_await enter(std::move(call));
    throwIfFailing(QStringLiteral("update"));
    // A failed update never gets here and leaves stored as it was. Keys in values replace those of
    // the row and the others survive; businessID is logged but not compared.
    QJsonObject row = stored.toJson();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        row.insert(it.key(), it.value().toJsonValue());
    stored = Business::fromJson(row);
    co_return Business(stored);
}

Business makeSettingsBusiness(const QString& id, const QString& name) {
    Business business;
    business.id = id;
    business.ownerID = QStringLiteral("u-1");
    business.companyName = name;
    business.companyType = QStringLiteral("enskild_firma");
    business.countryCode = QStringLiteral("SE");
    business.currency = QStringLiteral("SEK");
    business.fiscalYearStart = QStringLiteral("2025-01-01");
    business.fiscalYearEnd = QStringLiteral("2025-12-31");
    business.vatRegistered = true;
    business.vatPeriod = QStringLiteral("quarterly");
    business.accountingMethod = QStringLiteral("kontantmetoden");
    business.accountingYear = 2025;
    business.ocrEnabled = false;
    return business;
}
