#pragma once

#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Ledger/BookkeepingViewModel.h"
#include "TelmoraCore/Posting/ReceiptLinkage.h"
#include "TelmoraCore/Transactions/RecurringTemplate.h"

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class BookkeepingTableModel;
class QAction;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QStackedLayout;
class QTableView;
class ReceiptLinkBadge;
class RecurringTemplatesSheet;

// A toolbar button with a count in a small bubble on its corner; no bubble at zero.
class BadgeToolButton : public QToolButton {
    Q_OBJECT
public:
    using QToolButton::QToolButton;

    int badgeCount() const { return m_badgeCount; }
    void setBadgeCount(int count);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_badgeCount = 0;
};

// The bookkeeping route: the business's events in a searchable table with their voucher status
// and linked receipt, "New event" and the recurring templates. All data and loading belong to
// the view model; the screen holds only the selection, the open sheet and the receipt popover.
class BookkeepingView : public QWidget {
    Q_OBJECT
public:
    enum class Content { progress, failure, list, empty };

    // The sheet on display: the new-transaction sheet (empty or from a template) or the
    // templates sheet. A sheet of another identity replaces the one shown.
    struct ActiveSheet {
        enum class Kind { posting, recurring };
        Kind kind = Kind::posting;
        std::optional<RecurringTemplate> recurringTemplate;

        static ActiveSheet posting(std::optional<RecurringTemplate> recurringTemplate = std::nullopt) {
            return {Kind::posting, std::move(recurringTemplate)};
        }
        static ActiveSheet recurring() { return {Kind::recurring, std::nullopt}; }
        // "posting-new", "posting-<template id>" or "recurring".
        QString id() const;
        bool operator==(const ActiveSheet& other) const { return id() == other.id(); }
    };

    // Opens the new-transaction sheet (prefilled from the template when one is given) and
    // hands it back; it reports its end through QDialog::finished.
    using PostingSheet = std::function<QDialog*(std::optional<RecurringTemplate>, QWidget* parent)>;

    BookkeepingView(BookkeepingViewModel& viewModel, PostingSheet postingSheet, QWidget* parent = nullptr);

    // The application model's current business; a change of its id loads that business's list.
    void setBusiness(const std::optional<Business>& business);
    const std::optional<Business>& business() const { return m_business; }

    Content content() const { return m_content; }
    QWidget* contentWidget() const;
    QLineEdit* searchField() const { return m_search; }
    QAction* newAction() const { return m_newAction; }
    QToolButton* newButton() const { return m_new; }
    BadgeToolButton* recurringButton() const { return m_recurringButton; }
    QTableView* table() const { return m_table; }
    QLabel* footerNote() const { return m_footerNote; }
    QLabel* footerCount() const { return m_footerCount; }
    // The paperclip button of a table row, or null when the row has no receipt.
    QToolButton* receiptButton(int row) const;

    const std::optional<QString>& selection() const { return m_selection; }
    const std::optional<ActiveSheet>& activeSheet() const { return m_activeSheet; }
    QDialog* sheet() const { return m_sheet; }
    RecurringTemplatesSheet* templatesSheet() const;
    const std::optional<ReceiptLink>& previewedReceipt() const { return m_previewedReceipt; }
    QFrame* receiptPopover() const { return m_popover; }
    ReceiptLinkBadge* receiptBadge() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadUnforced();
    void reloadForced();
    void redrawState();
    void redrawRows();
    void redrawButtons();
    void redrawTemplatesSheet();
    void showContent(Content content);
    void setActiveSheet(const std::optional<ActiveSheet>& sheet);
    void presentSheet();
    void openTemplates();
    void previewReceipt(const ReceiptLink& link, QWidget* anchor);
    void closeReceiptPopover();

    BookkeepingViewModel& m_viewModel;
    PostingSheet m_postingSheet;
    std::optional<Business> m_business;
    bool m_hasRunLoadingTask = false;
    std::optional<QString> m_selection;
    bool m_syncingSelection = false;
    std::optional<ActiveSheet> m_activeSheet;
    std::optional<ReceiptLink> m_previewedReceipt;

    QLineEdit* m_search;
    QAction* m_newAction;
    QToolButton* m_new;
    BadgeToolButton* m_recurringButton;
    QStackedLayout* m_stack;
    QWidget* m_progress;
    QWidget* m_failure = nullptr;
    QWidget* m_list;
    QTableView* m_table;
    BookkeepingTableModel* m_model;
    QLabel* m_footerNote;
    QLabel* m_footerCount;
    QWidget* m_empty;
    Content m_content = Content::progress;
    QPointer<QDialog> m_sheet;
    QPointer<QFrame> m_popover;
};
