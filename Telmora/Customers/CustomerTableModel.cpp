/*
 * Feeds the customer table from a copied list of customers. setCustomers() replaces the whole list
 * inside a model reset, after which the view asks rowCount(), columnCount(), data() and
 * headerData() again. Rows keep the order of the list, and rowOf() turns a customer id back into a
 * row so that a selection can be found again after a reset. Cell and header texts are looked up on
 * each call; none are cached.
 */
#include "Telmora/Customers/CustomerTableModel.h"

#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Domain/L10n.h"

#include <QApplication>

CustomerTableModel::CustomerTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void CustomerTableModel::setCustomers(const QList<Customer>& customers) {
    // An equal list returns early because a reset makes attached views drop their selection and
    // scroll state for nothing.
    if (customers == m_customers) return;
    beginResetModel();
    m_customers = customers;
    endResetModel();
}

int CustomerTableModel::rowOf(const QString& id) const {
    for (int row = 0; row < m_customers.size(); ++row)
        if (m_customers[row].id == id) return row;
    return -1;
}

int CustomerTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_customers.size());
}

int CustomerTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QString CustomerTableModel::cellText(const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("\u2014");
}

QVariant CustomerTableModel::data(const QModelIndex& index, int role) const {
    // An index may be older than the current list, so its row is checked before the list is read.
    if (!index.isValid() || index.row() >= m_customers.size()) return {};
    const Customer& customer = m_customers[index.row()];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case name: return customer.name;
        case orgNumber: return cellText(customer.organizationNumber);
        case email: return cellText(customer.email);
        case city: return cellText(customer.city);
        case status:
            return L10n::string(customer.active ? QStringLiteral("customers.active")
                                                : QStringLiteral("customers.inactive"));
        }
    }
    // Just the status cell of an inactive customer is dimmed. Other cells fall through to an empty
    // QVariant, which leaves the view's default colour.
    if (role == Qt::ForegroundRole && index.column() == status && !customer.active)
        return Style::secondary(QApplication::palette());
    return {};
}

QVariant CustomerTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The vertical header gets no text from here.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case name: return L10n::string(QStringLiteral("common.name"));
    case orgNumber: return L10n::string(QStringLiteral("customers.orgNumber"));
    case email: return L10n::string(QStringLiteral("common.email"));
    case city: return L10n::string(QStringLiteral("customers.city"));
    case status: return L10n::string(QStringLiteral("common.status"));
    }
    return {};
}
