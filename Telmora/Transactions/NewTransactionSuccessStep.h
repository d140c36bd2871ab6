// The new-event sheet's last step: the voucher just posted, named as the vouchers screen names
// it, and a warning when something beside the posting did not go through.
#pragma once

#include "TelmoraCore/Transactions/NewTransactionViewModel.h"

#include <QWidget>

class QLabel;
class SymbolLabel;

// Drawn from the view model's receipt and post warning; the sheet calls redraw().
class NewTransactionSuccessStep : public QWidget {
    Q_OBJECT
public:
    explicit NewTransactionSuccessStep(NewTransactionViewModel& viewModel, QWidget* parent = nullptr);

    void redraw();

    // What a test looks at.
    QLabel* successTitle() const { return m_successTitle; }
    QLabel* voucherLabel() const { return m_voucher; }
    SymbolLabel* successWarning() const { return m_successWarning; }

private:
    NewTransactionViewModel& m_viewModel;
    QLabel* m_successTitle = nullptr;
    QLabel* m_voucher = nullptr;
    SymbolLabel* m_successWarning = nullptr;
};
