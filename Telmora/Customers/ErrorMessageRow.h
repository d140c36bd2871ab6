#pragma once

#include <QWidget>

#include <optional>

class QLabel;

// A failure message in red with the warning symbol, in the callout font; hidden while there
// is no message.
class ErrorMessageRow : public QWidget {
    Q_OBJECT
public:
    explicit ErrorMessageRow(QWidget* parent = nullptr);

    void setMessage(const std::optional<QString>& message);
    QLabel* label() const { return m_label; }

private:
    QLabel* m_label;
};
