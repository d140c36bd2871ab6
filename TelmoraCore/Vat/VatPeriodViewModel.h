#pragma once

#include "TelmoraCore/Domain/ActionKeys.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"
#include "TelmoraCore/Vat/VatPeriodService.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

// What the VAT-period panel holds once loaded.
struct LoadedVatPeriod {
    VatPeriodOverview overview;
    bool operator==(const LoadedVatPeriod&) const = default;
};

// The state behind the VAT-period panel: the overview of one period, and its review and
// close. Lives on the GUI thread and never throws: failures become texts. Every property
// signals only on a real change.
class VatPeriodViewModel : public QObject, public ViewModelSupport::LoadStates<LoadedVatPeriod> {
    Q_OBJECT
public:
    // The state is Loading while a period that is not on screen is being loaded.

    explicit VatPeriodViewModel(std::shared_ptr<VatPeriodProviding> repository, QObject* parent = nullptr);

    const State& state() const { return m_state; }
    // The loaded overview, if any.
    const VatPeriodOverview* overview() const;
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString>& actionError() const { return m_actionError; }
    bool sessionExpired() const { return m_sessionExpired; }
    const std::optional<QString>& businessID() const { return m_businessID; }
    const std::optional<VatPeriodDescriptor>& descriptor() const { return m_descriptor; }

    // Loads the period. The overview of the same period stays on screen meanwhile; an answer
    // for a period no longer asked for is dropped.
    QCoro::Task<void> load(QString businessID, VatPeriodDescriptor descriptor);
    // Marks the stored period as reviewed, then reloads. Does nothing before a load or while
    // another action runs.
    QCoro::Task<void> review();
    // Closes the stored period with the net VAT the user confirmed, then reloads. When the
    // server refuses, the period is read again; a net VAT that is no longer the confirmed one
    // is shown and closeFigureChanged asks the user again.
    QCoro::Task<void> close(double confirmedNetVat);

signals:
    void stateChanged();
    void isWorkingChanged();
    void actionErrorChanged();
    void sessionExpiredChanged();
    void businessIDChanged();
    void descriptorChanged();
    void closeFigureChanged();

private:
    enum class Action { review, close };
    QCoro::Task<void> run(Action action, double confirmedNetVat = 0);
    // The period read again after a refused close; what is shown stays when that fails.
    QCoro::Task<void> reloadAfterRefusal(QString businessID, VatPeriodDescriptor descriptor, double confirmedNetVat);
    void flagSessionExpiry(const std::exception_ptr& error);
    void setState(const State& state);
    void setWorking(bool value);
    void setActionError(const std::optional<QString>& message);

    State m_state = Idle{};
    bool m_isWorking = false;
    ActionKeys m_closeKeys;
    std::optional<QString> m_actionError;
    bool m_sessionExpired = false;
    std::shared_ptr<VatPeriodProviding> m_repository;
    std::optional<QString> m_businessID;
    std::optional<VatPeriodDescriptor> m_descriptor;
};
