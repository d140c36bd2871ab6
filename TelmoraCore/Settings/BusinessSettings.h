#pragma once

#include "TelmoraCore/Backend/JSONValue.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/RawValue.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <optional>
#include <string>

// The company forms the settings accept.
enum class SettingsCompanyType { enskildFirma };
// The two accounting methods, by the texts the business row stores.
enum class SettingsAccountingMethod { kontantmetoden, faktureringsmetoden };
enum class SettingsVatPeriod { monthly, quarterly, yearly };

QString toRaw(SettingsCompanyType type);
QString toRaw(SettingsAccountingMethod method);
QString toRaw(SettingsVatPeriod period);
template <> std::optional<SettingsCompanyType> fromRaw<SettingsCompanyType>(const QString& raw);
template <> std::optional<SettingsAccountingMethod> fromRaw<SettingsAccountingMethod>(const QString& raw);
template <> std::optional<SettingsVatPeriod> fromRaw<SettingsVatPeriod>(const QString& raw);
template <> QList<SettingsCompanyType> allCases<SettingsCompanyType>();
template <> QList<SettingsAccountingMethod> allCases<SettingsAccountingMethod>();
template <> QList<SettingsVatPeriod> allCases<SettingsVatPeriod>();

// Swedish titles, shown as they are.
QString title(SettingsCompanyType type);
QString title(SettingsAccountingMethod method);
QString title(SettingsVatPeriod period);
// What the method means for when events are booked.
QString explanation(SettingsAccountingMethod method);

// The first settings rule a form breaks, as the Swedish sentence to show.
class SettingsValidationError : public std::exception {
public:
    explicit SettingsValidationError(QString message) : message(std::move(message)), m_what(this->message.toStdString()) {}
    const char* what() const noexcept override { return m_what.c_str(); }
    bool operator==(const SettingsValidationError& other) const { return message == other.message; }

    QString message;

private:
    std::string m_what;
};

// The editable company settings, as the form holds them: texts exactly as typed.
struct BusinessSettingsInput {
    QString companyName;
    QString companyType = QStringLiteral("enskild_firma");
    std::optional<QString> orgNumber;
    std::optional<QString> addressLine;
    std::optional<QString> postalCode;
    std::optional<QString> city;
    std::optional<QString> countryCode;
    QString accountingMethod = QStringLiteral("kontantmetoden");
    bool vatRegistered = true;
    QString vatPeriod = QStringLiteral("quarterly");
    std::optional<QString> fiscalYearStart;
    std::optional<QString> fiscalYearEnd;
    std::optional<QString> currency;
    std::optional<QString> defaultPaymentAccountID;

    BusinessSettingsInput() = default;
    // A form with only a name; everything else at the defaults of a new business.
    explicit BusinessSettingsInput(QString companyName);
    // The stored row as the form shows it: an unknown method reads as the cash method, an
    // unknown VAT period as quarterly.
    explicit BusinessSettingsInput(const Business& business);

    bool operator==(const BusinessSettingsInput&) const = default;
};

// The pure rules of the company settings.
namespace BusinessSettings {

// The body of the business update, or the first rule the form breaks. With the stored row's
// form, a value left as stored is not judged by the rules for new values (the name's length,
// the organisation number's and postal code's forms, the fiscal year's length) and goes as
// stored; the database held it when it was written.
JSONValue::Object validate(const BusinessSettingsInput& input,
                           const std::optional<BusinessSettingsInput>& stored = std::nullopt);

// "yyyy-MM-dd" of a real Gregorian date, as midnight UTC; none otherwise.
std::optional<QDateTime> parseISODate(const QString& text);
// Trimmed of white space at both ends; none when nothing is left.
std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text);
// "ÅÅMMDD-NNNN" from ten or twelve digits; other digit counts are refused; a text with other
// characters is passed on cleaned and upper-cased.
std::optional<QString> normalisedOrganisationNumber(const std::optional<QString>& text);
// Swedish postal codes as "123 45"; other countries' as typed (trimmed).
std::optional<QString> normalisedPostalCode(const std::optional<QString>& text, const QString& countryCode);
// What changes for new events when the method changes; none when it does not change.
std::optional<QString> accountingMethodChangeNotice(const std::optional<QString>& from, const QString& to);

// One Swedish sentence for any failure of a save.
QString errorMessage(std::exception_ptr error);
QString errorMessage(const std::exception& error);

} // namespace BusinessSettings
