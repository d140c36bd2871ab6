#pragma once

#include "TelmoraCore/Transactions/RecurringTemplate.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>

#include <functional>
#include <optional>

class ActivityIndicator;
class QLabel;
class QPushButton;
class QStackedLayout;
class QTableView;

// The rows of the templates sheet: the templates in the order the sheet sorts them.
class RecurringTemplateTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { description, settlement, frequency, date, amount, status, post, columnCount_ };

    explicit RecurringTemplateTableModel(QObject* parent = nullptr);

    void setTemplates(const QList<RecurringTemplate>& templates, const QString& today);
    const QList<RecurringTemplate>& templates() const { return m_templates; }
    const QString& today() const { return m_today; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<RecurringTemplate> m_templates;
    QString m_today;
};

// The business's recurring templates, the due ones first, each with a button that starts the
// posting of that template. Shows what it is given; loads and changes nothing itself.
class RecurringTemplatesSheet : public QDialog {
    Q_OBJECT
public:
    using OnPost = std::function<void(const RecurringTemplate&)>;

    RecurringTemplatesSheet(QList<RecurringTemplate> templates, QString today, bool isLoading,
                            std::optional<QString> error, OnPost onPost, QWidget* parent = nullptr);

    // The caller's values changed while the sheet is open.
    void setTemplates(const QList<RecurringTemplate>& templates);
    void setToday(const QString& today);
    void setLoading(bool isLoading);
    void setError(const std::optional<QString>& error);

    // Due templates first; otherwise by next date; ties keep the given order.
    static QList<RecurringTemplate> sortedTemplates(const QList<RecurringTemplate>& templates, const QString& today);

    QTableView* table() const { return m_table; }
    RecurringTemplateTableModel* model() const { return m_model; }
    // The empty view shown when there is nothing to list and nothing loading.
    QWidget* emptyView() const { return m_empty; }
    ActivityIndicator* progressIndicator() const { return m_progress; }
    QLabel* errorLabel() const { return m_error; }
    QPushButton* closeButton() const { return m_close; }
    // The post button of a table row (in sorted order).
    QPushButton* postButton(int row) const;

private:
    void redraw();

    QList<RecurringTemplate> m_templates;
    QString m_today;
    bool m_isLoading;
    std::optional<QString> m_errorText;
    OnPost m_onPost;

    ActivityIndicator* m_progress;
    QLabel* m_error;
    QStackedLayout* m_stack;
    QTableView* m_table;
    RecurringTemplateTableModel* m_model;
    QWidget* m_empty;
    QPushButton* m_close;
};
