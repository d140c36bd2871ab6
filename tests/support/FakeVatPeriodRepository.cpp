/*
 * Keeps one overview per VAT period and lets review and close change it, so a later overview call
 * shows the new state. Calls are recorded before the gate; failures and stored data are looked at
 * after it. Overview calls draw failures from their own queue, while review and close share
 * another, so a test can fail an action and still let the reload succeed. Entries are keyed by the
 * period's first day alone, which means that calls for different businesses meet the same entry.
 */
#include "FakeVatPeriodRepository.h"

#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraError.h"

QCoro::Task<VatPeriodOverview> FakeVatPeriodRepository::overview(QString businessID, VatPeriodDescriptor descriptor) {
    calls.append({QStringLiteral("overview"), businessID, descriptor});
    co_await gate.enter();
    failures.throwIfFailing();
    // A period the test did not set up gets the default sample, open and ready with net VAT 1250.
    // It is stored, so that a following review or close has a full entry to work on.
    if (!overviews.contains(descriptor.periodStart))
        overviews.insert(descriptor.periodStart, sampleOverview(descriptor));
    co_return VatPeriodOverview(overviews.value(descriptor.periodStart));
}

QCoro::Task<PersistedVatPeriod> FakeVatPeriodRepository::review(QString businessID, VatPeriodDescriptor descriptor) {
    calls.append({QStringLiteral("review"), businessID, descriptor});
    co_await gate.enter();
    actionFailures.throwIfFailing();
    // Needs an entry from the test or from an earlier overview call, since operator[] otherwise
    // creates a bare one without id or dates. The reference is taken after the gate because an
    // insert during the wait could move the entries.
    VatPeriodOverview& stored = overviews[descriptor.periodStart];
    stored.period.reviewedAt = QStringLiteral("2025-04-02T08:00:00+00:00");
    co_return PersistedVatPeriod(stored.period);
}

QCoro::Task<PersistedVatPeriod> FakeVatPeriodRepository::close(QString businessID, VatPeriodDescriptor descriptor,
                                                               double confirmedNetVat, QString requestKey) {
    calls.append({QStringLiteral("close"), businessID, descriptor, confirmedNetVat});
    closeKeys.append(requestKey);
    co_await gate.enter();
    actionFailures.throwIfFailing();
    VatPeriodOverview& stored = overviews[descriptor.periodStart];
    // Both figures are rounded before the comparison, so a difference that rounding removes does
    // not refuse the close. The check comes before the first write: a refused close leaves the
    // period as it was.
    if (Money::round(confirmedNetVat) != Money::round(stored.computation.result.netVat))
        throw TelmoraError::server(400, staleFigureRefusal(confirmedNetVat, stored.computation.result.netVat));
    stored.period.closedAt = QStringLiteral("2025-04-03T08:00:00+00:00");
    stored.period.netVatAtClose = FlexibleDouble{confirmedNetVat};
    co_return PersistedVatPeriod(stored.period);
}

QString staleFigureRefusal(double confirmed, double ledger) {
    const auto amount = [](double value) {
        // Always two decimals with a comma and no thousands separator: 99.5 becomes "99,50".
        return QString::number(value, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
    };
    return QStringLiteral("Momsperioden kan inte stängas med %1 kr: enligt bokföringen är momsen (ruta 49) %2 kr. "
                          "Kontrollera beloppet och bekräfta igen.")
        .arg(amount(confirmed), amount(ledger));
}

VatPeriodOverview sampleOverview(const VatPeriodDescriptor& descriptor, VatPeriodState state,
                                 ReadinessStatus readiness, double netVat) {
    VatPeriodOverview overview;
    overview.period.id = QStringLiteral("period-") + descriptor.periodStart;
    overview.period.businessID = QStringLiteral("b-1");
    overview.period.periodType = descriptor.periodType;
    overview.period.periodYear = descriptor.year;
    overview.period.periodIndex = descriptor.index;
    overview.period.periodStart = descriptor.periodStart;
    overview.period.periodEnd = descriptor.periodEnd;
    overview.period.deadline = QStringLiteral("2025-05-12");
    // A closed period has been reviewed too, so both closed and reviewed states get the review
    // time.
    if (state != VatPeriodState::open)
        overview.period.reviewedAt = QStringLiteral("2025-04-02T08:00:00+00:00");
    if (state == VatPeriodState::closed) {
        overview.period.closedAt = QStringLiteral("2025-04-03T08:00:00+00:00");
        overview.period.netVatAtClose = FlexibleDouble{netVat};
    }
    overview.label = descriptor.label;
    overview.rangeLabel = descriptor.rangeLabel;
    // Computing on empty input supplies the full set of result fields and checks; the lines below
    // then overwrite just the net VAT and the readiness. The other figures stay those of an empty
    // period and do not add up to `netVat`.
    overview.computation = VatPeriodComputer::compute(QStringLiteral("b-1"), descriptor.periodStart,
                                                      descriptor.periodEnd, {});
    overview.computation.result.netVat = netVat;
    overview.computation.readiness.status = readiness;
    if (readiness == ReadinessStatus::blocking) {
        // Relies on the computation returning at least one check. The message's count of 2 matches
        // the two issues below; the second leaves out the "A12" that the first carries.
        ReadinessCheck& first = overview.computation.readiness.checks.first();
        first.status = ReadinessStatus::blocking;
        first.message = QStringLiteral("2 problem måste åtgärdas.");
        first.issues = {VatCheck::Issue{QStringLiteral("Verifikationen är obalanserad: debet 100 mot kredit 0."),
                                        QStringLiteral("v-1"), QStringLiteral("A12"), std::nullopt, std::nullopt},
                        VatCheck::Issue{QStringLiteral("Verifikationen är obalanserad: debet 5 mot kredit 0."),
                                        QStringLiteral("v-2"), std::nullopt, std::nullopt, std::nullopt}};
    }
    return overview;
}
