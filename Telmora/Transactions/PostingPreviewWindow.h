#pragma once

#include <QWidget>

class AppEnvironment;
class NewTransactionSheet;
class QComboBox;
class QLabel;

// The window of the posting-preview mode: a warning banner, a chooser of the sample recurring
// templates and the new-transaction sheet bound to the preview flow, which posts nothing.
class PostingPreviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit PostingPreviewWindow(AppEnvironment& environment, QWidget* parent = nullptr);

    QWidget* banner() const { return m_banner; }
    QLabel* bannerText() const { return m_bannerText; }
    // Absent without a preview flow.
    QComboBox* templatePicker() const { return m_templates; }
    NewTransactionSheet* sheet() const { return m_sheet; }
    // The "common.empty" text shown when there is no preview flow.
    QLabel* emptyLabel() const { return m_empty; }
    // The id of the chosen sample template; empty for none.
    QString previewTemplateID() const { return m_previewTemplateID; }

private:
    void chooseTemplate(const QString& id);

    AppEnvironment& m_environment;
    QString m_previewTemplateID;
    QWidget* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    QComboBox* m_templates = nullptr;
    NewTransactionSheet* m_sheet = nullptr;
    QLabel* m_empty = nullptr;
};
