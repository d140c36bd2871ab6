#pragma once
// A VAT-period repository for view-model and panel tests: records its calls, answers the
// overview set for each period (or a queued failure), and can hold calls until released.

#include "FakeLedgerRepositories.h"

#include "TelmoraCore/Vat/VatPeriodService.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class FakeVatPeriodRepository final : public VatPeriodProviding {
public:
    struct Call {
        QString operation; // "overview", "review", "close"
        QString businessID;
        VatPeriodDescriptor descriptor;
        std::optional<double> netVat{}; // close: the figure confirmed
        bool operator==(const Call&) const = default;
    };

    QCoro::Task<VatPeriodOverview> overview(QString businessID, VatPeriodDescriptor descriptor) override;
    QCoro::Task<PersistedVatPeriod> review(QString businessID, VatPeriodDescriptor descriptor) override;
    QCoro::Task<PersistedVatPeriod> close(QString businessID, VatPeriodDescriptor descriptor,
                                          double confirmedNetVat, QString requestKey) override;
    QStringList closeKeys; // each close's request key, in order

    // The overview answered for a period, by its first day; a review or close moves the
    // stored period on, as the server would, and a close whose figure is not the stored net
    // VAT is refused as the server refuses it.
    QHash<QString, VatPeriodOverview> overviews;
    FailureQueue failures;        // overview calls
    FailureQueue actionFailures;  // review and close calls
    CallGate gate;
    QList<Call> calls;
};

// An overview of the period with the given readiness and net VAT, in the given state.
VatPeriodOverview sampleOverview(const VatPeriodDescriptor& descriptor, VatPeriodState state = VatPeriodState::open,
                                 ReadinessStatus readiness = ReadinessStatus::ready, double netVat = 1250);
// The server's refusal of a close whose figure is not its ledger's (amounts below 1 000 kr).
QString staleFigureRefusal(double confirmed, double ledger);
