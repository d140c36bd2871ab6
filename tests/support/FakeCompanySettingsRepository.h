#pragma once
// A company-settings repository for view-model and screen tests: records every call, answers
// from what the test set up, and can hold calls until the test releases them.

#include "TelmoraCore/Settings/CompanySettingsRepository.h"

#include <QHash>
#include <QList>

#include <coroutine>
#include <exception>
#include <memory>

class FakeCompanySettingsRepository final : public CompanySettingsProviding {
public:
    struct Call {
        QString operation; // "accounts", "years", "update"
        QString businessID;
        JSONValue::Object values;

        bool operator==(const Call&) const = default;
    };

    QCoro::Task<QList<CompanyPaymentAccount>> paymentAccounts() override;
    QCoro::Task<QList<CompanyFiscalYear>> fiscalYears(QString businessID) override;
    // Answers `stored` with the values written over it, as the backend would store them.
    QCoro::Task<Business> updateBusiness(QString businessID, JSONValue::Object values) override;

    QList<CompanyPaymentAccount> accounts;
    QList<CompanyFiscalYear> years;
    Business stored;

    // The next call of the operation throws the error.
    void failNext(const QString& operation, std::exception_ptr error) { m_failures[operation].append(error); }
    void failNext(const QString& operation, const TelmoraError& error) {
        failNext(operation, std::make_exception_ptr(error));
    }

    // While set, each call waits after being recorded until the test releases it.
    bool holdCalls = false;
    int heldCount() const;
    void release(int index = 0);
    void releaseAll();

    const QList<Call>& calls() const { return m_calls; }
    QList<Call> calls(const QString& operation) const;

private:
    struct Hold {
        std::coroutine_handle<> handle;
        bool released = false;
    };
    struct HoldAwaiter {
        std::shared_ptr<Hold> hold;
        bool await_ready() const noexcept { return !hold || hold->released; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { hold->handle = handle; }
        void await_resume() const noexcept {}
    };

    HoldAwaiter enter(Call call);
    void throwIfFailing(const QString& operation);

    QList<Call> m_calls;
    QHash<QString, QList<std::exception_ptr>> m_failures;
    QList<std::shared_ptr<Hold>> m_holds;
};

// A stored business for the settings tests: "b-1" of "u-1", Swedish, cash method, quarterly.
Business makeSettingsBusiness(const QString& id = QStringLiteral("b-1"), const QString& name = QStringLiteral("Ekorrens Snickeri"));
