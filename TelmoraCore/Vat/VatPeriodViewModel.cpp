/*
 * Keeps one VAT period's state for the panel and runs its load, review and close against the
 * repository. Setters go through assign, which signals only when a value differs. Review and close
 * share run, which blocks a second action, turns a failure into an action error and reloads after
 * success. The repository is awaited between steps, so load and reloadAfterRefusal compare what
 * was asked with the current members before they replace the state.
 */
#include "TelmoraCore/Vat/VatPeriodViewModel.h"

#include "TelmoraCore/Domain/BookkeepingDatabaseError.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/Settled.h"
#include "TelmoraCore/Domain/TelmoraError.h"

namespace {

// Stores before emitting, so a slot that reads the property back already gets the new value.
template <class T, class Signal>
void assign(VatPeriodViewModel* model, T& stored, const T& value, Signal changed) {
    if (stored == value)
        return;
    stored = value;
    emit(model->*changed)();
}

// True for a server answer in the 400s other than 401 and 403: a 409 counts, a 503 does not. The
// error must not be null, since it is rethrown to find its type.
bool isServerRefusal(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TelmoraError& failure) {
        const qint64 status = failure.status();
        return failure.kind() == TelmoraError::Kind::server && status >= 400 && status < 500 && status != 401 &&
               status != 403;
    } catch (...) {
        return false;
    }
}

} // namespace

VatPeriodViewModel::VatPeriodViewModel(std::shared_ptr<VatPeriodProviding> repository, QObject* parent)
    : QObject(parent), m_repository(std::move(repository)) {}

// The pointer looks into m_state, so it must not be kept across a state change or a co_await.
const VatPeriodOverview* VatPeriodViewModel::overview() const {
    if (const auto* loaded = std::get_if<Loaded>(&m_state))
        return &loaded->overview;
    return nullptr;
}

void VatPeriodViewModel::setState(const State& state) {
    assign(this, m_state, state, &VatPeriodViewModel::stateChanged);
}

void VatPeriodViewModel::setWorking(bool value) {
    assign(this, m_isWorking, value, &VatPeriodViewModel::isWorkingChanged);
}

void VatPeriodViewModel::setActionError(const std::optional<QString>& message) {
    assign(this, m_actionError, message, &VatPeriodViewModel::actionErrorChanged);
}

// One-way: once set, the flag stays set in this object and the signal is not sent again.
void VatPeriodViewModel::flagSessionExpiry(const std::exception_ptr& error) {
    if (m_sessionExpired || !BookkeepingDatabaseError::isUnauthorized(error))
        return;
    m_sessionExpired = true;
    emit sessionExpiredChanged();
}

QCoro::Task<void> VatPeriodViewModel::load(QString businessID, VatPeriodDescriptor descriptor) {
    const std::optional<QString> id(businessID);
    assign(this, m_businessID, id, &VatPeriodViewModel::businessIDChanged);
    const std::optional<VatPeriodDescriptor> asked(descriptor);
    assign(this, m_descriptor, asked, &VatPeriodViewModel::descriptorChanged);

    const VatPeriodOverview* shown = overview();
    // The start day alone is not enough, as January and the first quarter both begin on 1 January;
    // the type tells them apart.
    const bool samePeriod = shown && shown->period.periodStart == descriptor.periodStart &&
                            shown->period.periodType == descriptor.periodType;
    if (!samePeriod)
        setState(Loading{});

    const std::shared_ptr<VatPeriodProviding> repository = m_repository;
    auto [answer, failure] = co_await settled([&] { return repository->overview(businessID, descriptor); });
    if (failure) {
        // Comes before the period check, so an expired session is noticed even when the answer
        // itself is dropped.
        flagSessionExpiry(failure);
        if (m_descriptor == asked)
            setState(Failed{BookkeepingDatabaseError::userMessage(failure)});
        co_return;
    }
    // If the user moved from Q1 to Q2 during the wait, the late Q1 answer stops here.
    if (m_descriptor == asked)
        setState(Loaded{*answer});
}

QCoro::Task<void> VatPeriodViewModel::review() {
    return run(Action::review);
}

QCoro::Task<void> VatPeriodViewModel::close(double confirmedNetVat) {
    return run(Action::close, confirmedNetVat);
}

QCoro::Task<void> VatPeriodViewModel::reloadAfterRefusal(QString businessID, VatPeriodDescriptor descriptor,
                                                         double confirmedNetVat) {
    const std::shared_ptr<VatPeriodProviding> repository = m_repository;
    std::optional<VatPeriodOverview> fresh;
    try {
        fresh = co_await repository->overview(businessID, descriptor);
    } catch (...) {
        co_return;
    }
    if (m_businessID != businessID || m_descriptor != descriptor)
        co_return;
    setState(Loaded{*fresh});
    // Asks again only while the period can still be closed from review; both figures are rounded
    // alike so that floating-point noise is not taken for a change. The state is set first, so the
    // slot reads the fresh figure.
    if (fresh->state() == VatPeriodState::reviewed && Money::round(fresh->netVat()) != Money::round(confirmedNetVat))
        emit closeFigureChanged();
}

QCoro::Task<void> VatPeriodViewModel::run(Action action, double confirmedNetVat) {
    if (!m_businessID || !m_descriptor || m_isWorking)
        co_return;
    // Copies, because a load during the wait may replace the members.
    const QString businessID = *m_businessID;
    const VatPeriodDescriptor descriptor = *m_descriptor;
    setWorking(true);
    setActionError(std::nullopt);

    const std::shared_ptr<VatPeriodProviding> repository = m_repository;
    // The owner's retry of this close, after a failure, goes with the same key.
    const QString closing = businessID + QLatin1Char('/') + descriptor.periodStart + QLatin1Char('/')
                            + descriptor.periodEnd + QLatin1Char('/') + QString::number(confirmedNetVat, 'f', 2);
    // The amount is part of the text, with two decimals (1250.5 becomes 1250.50), so a close with
    // another figure is a different close.
    const QString closeKey = action == Action::close ? m_closeKeys.keyFor(closing) : QString();
    const Settled<PersistedVatPeriod> answer = co_await settled([&] {
        return action == Action::review
                   ? repository->review(businessID, descriptor)
                   : repository->close(businessID, descriptor, confirmedNetVat, closeKey);
    });
    const std::exception_ptr failure = answer.failure;
    if (failure) {
        flagSessionExpiry(failure);
        setActionError(BookkeepingDatabaseError::userMessage(failure));
        // The server refused the close (a stale figure, a period closed elsewhere): show what
        // it holds now.
        if (action == Action::close && isServerRefusal(failure))
            co_await reloadAfterRefusal(businessID, descriptor, confirmedNetVat);
    } else {
        if (action == Action::close)
            m_closeKeys.succeeded(closing);
        co_await load(businessID, descriptor);
    }
    // Comes after the reload, so no new action starts on the old overview.
    setWorking(false);
}
