#pragma once

#include "TelmoraCore/Domain/Customer.h"

#include <QAbstractTableModel>
#include <QList>

#include <optional>

// The customer table's rows: the view model's loaded list, shown as it is ordered.
class CustomerTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { name, orgNumber, email, city, status, columnCount_ };

    explicit CustomerTableModel(QObject* parent = nullptr);

    void setCustomers(const QList<Customer>& customers);
    const QList<Customer>& customers() const { return m_customers; }
    // The row of the customer with this id, or -1.
    int rowOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // An absent text is shown as an em dash; a present empty one stays empty.
    static QString cellText(const std::optional<QString>& value);

private:
    QList<Customer> m_customers;
};
