#pragma once

#include <QString>

#include <exception>
#include <string>

// The VAT-period rules' refusal to review or close a period. The message is a finished Swedish
// sentence and reaches the user word for word.
struct VatPeriodRefusal : std::exception {
    QString message;

    explicit VatPeriodRefusal(QString message)
        : message(std::move(message)), m_what(this->message.toStdString()) {}

    const char* what() const noexcept override { return m_what.c_str(); }
    bool operator==(const VatPeriodRefusal& other) const { return message == other.message; }

private:
    std::string m_what;
};
