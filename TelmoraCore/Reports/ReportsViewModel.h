#pragma once

#include "TelmoraCore/Auth/TelmoraClock.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/RawValue.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"
#include "TelmoraCore/Reports/FinancialReport.h"
#include "TelmoraCore/Reports/ReportRepository.h"
#include "TelmoraCore/Vat/VatPeriods.h"
#include "TelmoraCore/Vat/VatRepository.h"
#include "TelmoraCore/Vat/VatReturnMath.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// What the reports screen holds once loaded.
struct LoadedReport {
    FinancialReport report;
    VatReturnResult vatReturn;
    bool operator==(const LoadedReport&) const = default;
};

// The model behind the reports screen and the VAT return screen: one load fetches the financial
// report of the report period and the VAT return of the VAT period together and keeps both in
// one state. Lives on the GUI thread; every property signals only when its value really changes.
class ReportsViewModel : public QObject, public ViewModelSupport::LoadStates<LoadedReport> {
    Q_OBJECT
public:
    // Which kind of report period the user chose.
    enum class PeriodChoice { fiscalYear, thisYear, lastYear };
    // The choice's menu text, looked up on every call.
    static QString title(PeriodChoice choice);

    // The report period starts as the calendar year of the clock's now; the VAT period as the
    // quarter that holds it, until a load names a business with a VAT period of its own.
    ReportsViewModel(std::shared_ptr<ReportsProviding> reports, std::shared_ptr<VatProviding> vat,
                     std::shared_ptr<const TelmoraClock> clock, QObject* parent = nullptr);

    const State& state() const { return m_state; }
    const FiscalPeriod& period() const { return m_period; }
    PeriodChoice choice() const { return m_choice; }
    const VatPeriodDescriptor& vatPeriod() const { return m_vatPeriod; }
    const QList<VatPeriodDescriptor>& vatPeriods() const { return m_vatPeriods; }
    VatPeriodType vatPeriodType() const { return m_vatPeriodType; }

    std::optional<FinancialReport> report() const;
    std::optional<VatReturnResult> vatResult() const;
    std::optional<QString> errorMessage() const;
    bool isLoading() const { return std::holds_alternative<Loading>(m_state); }
    // Every period of the selected type, newest first, from this year (or the selected period's,
    // if later) back to the year the business's books reach back to: its earliest fiscal year or
    // voucher, or its stored fiscal year when that is earlier (or the selected period's, if
    // earlier still). Before any load names the business, the years start at this one.
    QList<VatPeriodDescriptor> vatPeriodOptions() const;

    // Fetches both for the business; a failure of either leaves neither, with the report's
    // failure text when the report failed, else the VAT return's. Never throws. When loads
    // overlap, the one started last decides the state. The first load of a business, or of one
    // whose VAT period setting changed, selects the period of that type which holds today.
    QCoro::Task<void> load(Business business);
    // Loads unless the state already holds or awaits this business's figures and the
    // bookkeeping has not changed since that load began.
    QCoro::Task<void> loadIfStale(Business business);
    QCoro::Task<void> selectPeriod(PeriodChoice choice, Business business, QDateTime now);
    // The last period of the selected VAT period's year in the new type; the type already
    // selected changes nothing and loads nothing.
    QCoro::Task<void> selectVatPeriodType(VatPeriodType type, Business business);
    QCoro::Task<void> selectVatPeriod(VatPeriodDescriptor descriptor, Business business);

    // The owner's session ended: back to the state and selections of creation, and answers
    // still on their way are dropped.
    void forgetSession();

signals:
    void stateChanged();
    void periodChanged();
    void choiceChanged();
    void vatPeriodChanged();
    void vatPeriodsChanged();
    void vatPeriodTypeChanged();

private:
    void setState(const State& state);
    void setPeriod(const FiscalPeriod& period);
    void setChoice(PeriodChoice choice);
    void setVatPeriod(const VatPeriodDescriptor& descriptor);
    void setVatPeriods(const QList<VatPeriodDescriptor>& periods);
    void setVatPeriodType(VatPeriodType type);
    void resetSelections();
    // The period of the type that holds today, with its year's periods.
    void selectTodaysVatPeriod(VatPeriodType type);
    QDate today() const;
    void updateFirstVatYear();
    // Notes the business's VAT period setting as followed (a choice of the user's follows it
    // too); whether it already was.
    bool takeVatSetting(const Business& business);

    State m_state = Idle{};
    FiscalPeriod m_period;
    PeriodChoice m_choice = PeriodChoice::fiscalYear;
    VatPeriodDescriptor m_vatPeriod;
    QList<VatPeriodDescriptor> m_vatPeriods;
    VatPeriodType m_vatPeriodType = VatPeriodType::quarterly;

    const std::shared_ptr<ReportsProviding> m_reports;
    const std::shared_ptr<VatProviding> m_vat;
    const std::shared_ptr<const TelmoraClock> m_clock;

    // Counts loads started (and session ends); only the newest load writes its outcome.
    quint64 m_generation = 0;
    std::optional<QString> m_businessID; // whose figures the state holds or awaits
    std::optional<int> m_firstVatYear; // the year the loaded business's books reach back to
    std::optional<int> m_storedFiscalYear; // of its stored fiscal year's first day
    std::optional<int> m_firstBookedYear;  // of its earliest fiscal year or voucher, as the server says
    // The business and VAT period setting the period type was last taken from.
    std::optional<std::pair<QString, std::optional<QString>>> m_vatSettingTaken;
    bool m_changedSinceLoad = false;
};

QString toRaw(ReportsViewModel::PeriodChoice choice);
template <> std::optional<ReportsViewModel::PeriodChoice> fromRaw<ReportsViewModel::PeriodChoice>(const QString& raw);
template <> QList<ReportsViewModel::PeriodChoice> allCases<ReportsViewModel::PeriodChoice>();
