#pragma once

#include "TelmoraCore/Vat/VatPeriodViewModel.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class AppEnvironment;
class AppModel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

// A period state's name on a capsule tinted in the state's colour.
class StateBadge : public QLabel {
    Q_OBJECT
public:
    explicit StateBadge(VatPeriodState state, QWidget* parent = nullptr);
    VatPeriodState state() const { return m_state; }
    static QColor colour(VatPeriodState state);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VatPeriodState m_state;
};

// The box in which one VAT period is followed through review and closing: its state, net
// VAT, server dates, checklist and the one transition its state allows. Builds its own view
// model when first shown and reloads on every bookkeeping change.
class VatPeriodPanel : public QWidget {
    Q_OBJECT
public:
    using RepositoryFactory = std::function<std::shared_ptr<VatPeriodProviding>()>;

    VatPeriodPanel(AppModel& model, RepositoryFactory repositories, VatPeriodDescriptor descriptor,
                   QWidget* parent = nullptr);
    // Over a live repository made from the shared REST client.
    static VatPeriodPanel* make(AppEnvironment& environment, VatPeriodDescriptor descriptor, QWidget* parent = nullptr);

    const VatPeriodDescriptor& descriptor() const { return m_descriptor; }
    VatPeriodViewModel* viewModel() const { return m_viewModel.get(); }
    bool isConfirmingClose() const { return m_confirmation != nullptr; }
    QMessageBox* confirmation() const { return m_confirmation; }
    // "box", "failure" or "progress": what the panel shows now.
    QString content() const;
    // Loads the period now, before the panel is shown (showing it then loads nothing more).
    void load() { runTask(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString taskIdentity() const;
    // The local day of the application's clock: a period closes from the day after it ends.
    QDate today() const;
    void runTask();
    void reload();
    void redraw();
    QWidget* buildBox(const VatPeriodOverview& overview);
    void askToClose();

    AppModel& m_model;
    RepositoryFactory m_repositories;
    const VatPeriodDescriptor m_descriptor;
    std::shared_ptr<VatPeriodViewModel> m_viewModel;
    std::optional<QString> m_lastTask;
    bool m_checksExpanded = false;
    QStackedLayout* m_stack;
    QWidget* m_boxPage;
    QVBoxLayout* m_boxLayout;
    QWidget* m_box = nullptr;
    QLabel* m_failure;
    QWidget* m_progress;
    QPointer<QMessageBox> m_confirmation;
};
