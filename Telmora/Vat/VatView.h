#pragma once

#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Reports/ReportsViewModel.h"
#include "TelmoraCore/Vat/VatPeriods.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QScrollArea;
class QStackedLayout;
class VatPeriodPanel;

// The VAT return of the chosen VAT period, with the review-and-close panel of that period.
// Owns no data: the period choice and the return live in the shared reports view model.
class VatView : public QWidget {
    Q_OBJECT
public:
    // Builds the panel of a period each time the return is shown.
    using PanelFactory = std::function<VatPeriodPanel*(const VatPeriodDescriptor&)>;

    VatView(ReportsViewModel& viewModel, PanelFactory makePanel, QWidget* parent = nullptr);

    void setBusiness(const std::optional<Business>& business);

    QComboBox* periodTypePicker() const { return m_typePicker; }
    QComboBox* periodPicker() const { return m_periodPicker; }
    // "failure", "progress" or "return".
    QString content() const;
    QWidget* contentWidget() const;
    VatPeriodPanel* panel() const { return m_panel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void runTask();
    void reload();
    void syncPickers();
    void redraw();
    void dropNextPanel();
    QWidget* buildReturn(const VatReturnResult& result);

    ReportsViewModel& m_viewModel;
    PanelFactory m_makePanel;
    std::optional<Business> m_business;
    std::optional<QString> m_lastTask;
    bool m_syncing = false;
    QComboBox* m_typePicker;
    QComboBox* m_periodPicker;
    QLabel* m_direction;
    QLabel* m_amount;
    QStackedLayout* m_stack;
    QWidget* m_progress;
    QWidget* m_failure = nullptr;
    QScrollArea* m_scroll;
    VatPeriodPanel* m_panel = nullptr;
    // The panel of the return being loaded, loading alongside it; shown with the return.
    QPointer<VatPeriodPanel> m_nextPanel;
};
