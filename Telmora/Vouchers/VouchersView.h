#pragma once

#include "Telmora/Vouchers/VoucherTableModel.h"
#include "TelmoraCore/Ledger/VoucherRepository.h"
#include "TelmoraCore/Ledger/VouchersViewModel.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AppEnvironment;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QStackedLayout;
class QTableView;
class VoucherDetailPane;
class VouchersContent;

// The confirmation of a reversal: what will happen, an optional reason, cancel and confirm.
// The screen owns what it shows; the sheet only reports the user's choices.
class VoucherReversalSheet : public QDialog {
    Q_OBJECT
public:
    VoucherReversalSheet(const QString& numberText, QWidget* parent = nullptr);

    QLineEdit* reasonField() const { return m_reason; }
    QLabel* errorLabel() const { return m_error; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }
    QLabel* titleLabel() const { return m_title; }

    void setError(const std::optional<QString>& message);
    void setReversing(bool reversing);

signals:
    void cancelRequested();
    void confirmRequested();

protected:
    void reject() override;

private:
    QLabel* m_title;
    QLineEdit* m_reason;
    class ErrorMessageRow* m_errorRow;
    QLabel* m_error;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};

// The vouchers route. Creates its view model over a voucher repository on the shared REST
// client the first time it is shown, then loads the application model's business and
// reloads whenever that business changes.
class VouchersView : public QWidget {
    Q_OBJECT
public:
    // Tests hand in a repository; otherwise one is built from the composition root's client.
    explicit VouchersView(AppEnvironment& environment, std::shared_ptr<VoucherProviding> repository = nullptr,
                          QWidget* parent = nullptr);
    ~VouchersView() override;

    VouchersViewModel* viewModel() const { return m_viewModel.get(); }
    VouchersContent* content() const { return m_content; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void startUp();

    AppEnvironment& m_environment;
    std::shared_ptr<VoucherProviding> m_repository;
    std::unique_ptr<VouchersViewModel> m_viewModel;
    QStackedLayout* m_stack;
    VouchersContent* m_content = nullptr;
    std::optional<QString> m_startedFor;
    bool m_started = false;
};

// The split view: the searchable, sortable voucher table with its footer on the left, the
// selected voucher's detail on the right, and the reversal sheet.
class VouchersContent : public QWidget {
    Q_OBJECT
public:
    enum class ListContent { progress, failure, empty, list };
    enum class DetailContent { none, progress, failure, detail };

    VouchersContent(AppEnvironment& environment, VouchersViewModel& viewModel, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    QSplitter* splitter() const { return m_splitter; }
    QTableView* table() const { return m_table; }
    VoucherTableModel* tableModel() const { return m_model; }
    QLabel* noMatchLabel() const { return m_noMatch; }
    QLabel* countLabel() const { return m_count; }
    QPushButton* loadMoreButton() const { return m_loadMore; }
    ListContent listContent() const { return m_listContent; }
    QWidget* listWidget() const;
    DetailContent detailContent() const { return m_detailContent; }
    QWidget* detailWidget() const;
    VoucherDetailPane* detailPane() const;
    VoucherReversalSheet* reversalSheet() const { return m_sheet; }
    const QList<VoucherTableModel::SortKey>& sortOrder() const { return m_sortOrder; }
    bool isConfirmingReverse() const { return m_isConfirmingReverse; }
    const QString& reason() const { return m_reason; }

    // What a click on a column header does: that column's key goes first, or flips when it
    // is first already. The status column does not sort.
    void headerClicked(int column);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redrawList();
    void redrawRows();
    void syncSelection();
    void redrawDetail();
    void redrawSheet();
    void showList(ListContent content);
    void showDetail(DetailContent content);
    void openReversal();
    void setConfirmingReverse(bool confirming);
    void confirmReversal();
    void reloadBusiness();

    AppEnvironment& m_environment;
    VouchersViewModel& m_viewModel;
    QList<VoucherTableModel::SortKey> m_sortOrder{{VoucherTableModel::date, Qt::DescendingOrder}};
    bool m_isConfirmingReverse = false;
    QString m_reason;
    bool m_syncingSelection = false;

    QLineEdit* m_search;
    QSplitter* m_splitter;
    QStackedLayout* m_listStack;
    QWidget* m_listProgress;
    QWidget* m_listFailure = nullptr;
    QWidget* m_empty;
    QWidget* m_list;
    QTableView* m_table;
    VoucherTableModel* m_model;
    QLabel* m_noMatch;
    QLabel* m_count;
    QPushButton* m_loadMore;
    QStackedLayout* m_detailStack;
    QWidget* m_detailNone;
    QWidget* m_detailProgress;
    QWidget* m_detailFailure = nullptr;
    QWidget* m_detailPane = nullptr;
    ListContent m_listContent = ListContent::progress;
    DetailContent m_detailContent = DetailContent::none;
    QPointer<VoucherReversalSheet> m_sheet;
};
