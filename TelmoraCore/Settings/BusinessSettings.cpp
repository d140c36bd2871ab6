/*
 * Builds the company settings form from a stored business, checks the edited form, and words
 * failures in Swedish. A Business becomes a BusinessSettingsInput; validate judges that form,
 * beside the stored one when given, and either returns the JSON body for the update or throws
 * SettingsValidationError at the first broken rule. errorMessage turns that exception, or a
 * TelmoraError, into one sentence to show. The functions share no mutable state, so no order of
 * calls is needed beyond that path. The enum functions at the top give stored texts and titles.
 */
#include "TelmoraCore/Settings/BusinessSettings.h"

#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Domain/TextMetrics.h"

#include <QDate>
#include <QRegularExpression>
#include <QTimeZone>

QString toRaw(SettingsCompanyType) { return QStringLiteral("enskild_firma"); }

// The same two texts are written out again in the form's constructor and in
// accountingMethodChangeNotice, so a changed spelling has to change in all of them together.
QString toRaw(SettingsAccountingMethod method) {
    return method == SettingsAccountingMethod::kontantmetoden ? QStringLiteral("kontantmetoden")
                                                              : QStringLiteral("faktureringsmetoden");
}

QString toRaw(SettingsVatPeriod period) {
    switch (period) {
    case SettingsVatPeriod::monthly: return QStringLiteral("monthly");
    case SettingsVatPeriod::quarterly: return QStringLiteral("quarterly");
    case SettingsVatPeriod::yearly: return QStringLiteral("yearly");
    }
    return QStringLiteral("quarterly");
}

template <> QList<SettingsCompanyType> allCases<SettingsCompanyType>() { return {SettingsCompanyType::enskildFirma}; }
template <> QList<SettingsAccountingMethod> allCases<SettingsAccountingMethod>() {
    return {SettingsAccountingMethod::kontantmetoden, SettingsAccountingMethod::faktureringsmetoden};
}
template <> QList<SettingsVatPeriod> allCases<SettingsVatPeriod>() {
    return {SettingsVatPeriod::monthly, SettingsVatPeriod::quarterly, SettingsVatPeriod::yearly};
}

template <> std::optional<SettingsCompanyType> fromRaw<SettingsCompanyType>(const QString& raw) {
    return matchingRaw(raw, {SettingsCompanyType::enskildFirma});
}
template <> std::optional<SettingsAccountingMethod> fromRaw<SettingsAccountingMethod>(const QString& raw) {
    return matchingRaw(raw, {SettingsAccountingMethod::kontantmetoden, SettingsAccountingMethod::faktureringsmetoden});
}
template <> std::optional<SettingsVatPeriod> fromRaw<SettingsVatPeriod>(const QString& raw) {
    return matchingRaw(raw, {SettingsVatPeriod::monthly, SettingsVatPeriod::quarterly, SettingsVatPeriod::yearly});
}

QString title(SettingsCompanyType) { return QStringLiteral("Enskild firma"); }

QString title(SettingsAccountingMethod method) {
    return method == SettingsAccountingMethod::kontantmetoden ? QStringLiteral("Kontantmetoden (bokslutsmetoden)")
                                                              : QStringLiteral("Faktureringsmetoden");
}

QString title(SettingsVatPeriod period) {
    switch (period) {
    case SettingsVatPeriod::monthly: return QStringLiteral("Månad");
    case SettingsVatPeriod::quarterly: return QStringLiteral("Kvartal");
    case SettingsVatPeriod::yearly: return QStringLiteral("År");
    }
    return {};
}

QString explanation(SettingsAccountingMethod method) {
    return method == SettingsAccountingMethod::kontantmetoden
               ? QStringLiteral("Du bokför när pengarna faktiskt betalas eller kommer in.")
               : QStringLiteral("Du bokför fakturan när den skickas eller tas emot, och betalningen separat.");
}

BusinessSettingsInput::BusinessSettingsInput(QString companyName) : companyName(std::move(companyName)) {}

// A missing company type becomes enskild_firma, but another stored type is copied as it is, and
// validate then refuses it. The accounting method is narrowed instead: null or an unknown text
// differs from faktureringsmetoden and so becomes kontantmetoden.
BusinessSettingsInput::BusinessSettingsInput(const Business& business)
    : companyName(business.companyName),
      companyType(business.companyType.value_or(QStringLiteral("enskild_firma"))),
      orgNumber(business.orgNumber),
      addressLine(business.addressLine),
      postalCode(business.postalCode),
      city(business.city),
      countryCode(business.countryCode),
      accountingMethod(business.accountingMethod == std::optional<QString>(QStringLiteral("faktureringsmetoden"))
                           ? QStringLiteral("faktureringsmetoden")
                           : QStringLiteral("kontantmetoden")),
      vatRegistered(business.vatRegistered),
      vatPeriod(QStringLiteral("quarterly")),
      fiscalYearStart(business.fiscalYearStart),
      fiscalYearEnd(business.fiscalYearEnd),
      currency(business.currency),
      defaultPaymentAccountID(business.defaultPaymentAccountID) {
    // vatPeriod already holds quarterly from the initialiser list; null and unknown texts leave it
    // so. A null optional equals neither text, so the dereference below has a value.
    if (business.vatPeriod == std::optional<QString>(QStringLiteral("monthly")) ||
        business.vatPeriod == std::optional<QString>(QStringLiteral("yearly")))
        vatPeriod = *business.vatPeriod;
}

namespace BusinessSettings {

namespace {

// Whole-text matches: nothing before or after, not even a line break.
bool matchesWhole(const QString& text, const char* pattern) {
    // Unicode properties are not switched on, so \d means the digits 0 to 9 only, and text that
    // passes a digit pattern can go on to toInt.
    const QRegularExpression expression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
    return expression.match(text).hasMatch();
}

// Without any Unicode space (no-break, narrow, thin, ideographic, line separators...): a
// pattern's \s matches only the ASCII ones. `also` goes too when given.
QString withoutSpaces(QString text, QChar also = QChar()) {
    text.removeIf([also](QChar c) { return c.isSpace() || (!also.isNull() && c == also); });
    return text;
}

// Being noreturn lets callers go on without an else: validate dereferences both fiscal dates right
// after refusing missing ones. The message is read as UTF-8 because the sentences contain å, ä and
// ö.
[[noreturn]] void refuse(const char* message) { throw SettingsValidationError(QString::fromUtf8(message)); }

// None becomes an explicit JSON null rather than a left-out key, so a field the user emptied is
// still part of the update.
JSONValue optionalText(const std::optional<QString>& text) {
    return text ? JSONValue::string(*text) : JSONValue::null();
}

const QString retryText = QStringLiteral("Det gick inte att spara inställningarna. Försök igen.");
const QString duplicateText = QStringLiteral("Uppgiften finns redan registrerad.");
const QString deniedText = QStringLiteral("Du saknar behörighet att ändra de här inställningarna.");

// The order matters: the server's own refusal text wins, then a duplicate, then a denied
// permission, and only then does the status alone decide. A status 500 whose message says
// "permission denied" therefore gives deniedText, not the error's general text.
QString serverMessage(const TelmoraError& error) {
    if (const std::optional<QString> refused = error.refusal())
        return *refused;
    const QString message = error.message().value_or(QString());
    const auto contains = [&message](const char* pattern) {
        return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption)
            .match(message)
            .hasMatch();
    };
    if (error.status() == 409 || contains("duplicate|unique"))
        return duplicateText;
    if (contains("row-level security|permission|denied"))
        return deniedText;
    if (error.status() < 500)
        return retryText;
    return error.userMessage();
}

QString telmoraMessage(const TelmoraError& error) {
    switch (error.kind()) {
    case TelmoraError::Kind::server: return serverMessage(error);
    case TelmoraError::Kind::notAuthenticated:
    case TelmoraError::Kind::sessionExpired:
    case TelmoraError::Kind::network: return error.userMessage();
    case TelmoraError::Kind::accessDenied: return deniedText;
    default: return retryText;
    }
}

} // namespace

std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QDateTime> parseISODate(const QString& text) {
    // The pattern settles the shape only: 2023-02-29 passes it, splits into 2023, 2 and 29, and is
    // turned away by isValid below.
    if (!matchesWhole(text, "\\d{4}-\\d{2}-\\d{2}"))
        return std::nullopt;
    QList<int> numbers;
    for (const QString& piece : text.split(QLatin1Char('-'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = piece.toInt(&ok, 10);
        if (ok)
            numbers.append(value);
    }
    if (numbers.size() != 3)
        return std::nullopt;
    const QDate date(numbers[0], numbers[1], numbers[2]);
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(0, 0), QTimeZone::utc());
}

std::optional<QString> normalisedOrganisationNumber(const std::optional<QString>& text) {
    const std::optional<QString> trimmed = trimmedNonEmpty(text);
    if (!trimmed)
        return std::nullopt;
    // Spaces and hyphens go before the digits are counted, so 556677-8899 and 55 66 77 88 99 both
    // become 5566778899 and come back as 556677-8899.
    const QString cleaned = withoutSpaces(*trimmed, QLatin1Char('-')).toUpper();
    // Twelve digits carry two extra ones in front, which are dropped: 165566778899 gives 556677
    // from position 2 and 8899 from position 8.
    if (matchesWhole(cleaned, "\\d{12}"))
        return cleaned.mid(2, 6) + QLatin1Char('-') + cleaned.mid(8, 4);
    if (matchesWhole(cleaned, "\\d{10}"))
        return cleaned.left(6) + QLatin1Char('-') + cleaned.mid(6, 4);
    // Ten and twelve digits have returned by now, so an all-digit text here has the wrong count.
    // This test must stay after those two.
    if (matchesWhole(cleaned, "\\d+"))
        refuse("Organisationsnummer ska ha 10 siffror (ÅÅMMDD-NNNN)");
    return cleaned;
}

std::optional<QString> normalisedPostalCode(const std::optional<QString>& text, const QString& countryCode) {
    const std::optional<QString> trimmed = trimmedNonEmpty(text);
    if (!trimmed)
        return std::nullopt;
    if (countryCode != QLatin1String("SE"))
        return trimmed;
    // 12345, 123 45 and a copy with a no-break space all end as 123 45. A hyphen is not removed
    // here, so 123-45 is refused.
    const QString digits = withoutSpaces(*trimmed);
    if (!matchesWhole(digits, "\\d{5}"))
        refuse("Postnummer ska ha fem siffror, t.ex. 123 45");
    return digits.left(3) + QLatin1Char(' ') + digits.mid(3, 2);
}

// Rules run from top to bottom and the first refusal throws, so their order decides which sentence
// the user sees, and a half-filled body never reaches the caller.
JSONValue::Object validate(const BusinessSettingsInput& input, const std::optional<BusinessSettingsInput>& stored) {
    // Whether the owner left these fields as stored.
    const auto kept = [&stored, &input](auto field) { return stored && field(input) == field(*stored); };
    // Both sides are trimmed first, so added outer spaces are no change, and null equals blank.
    // Without a stored form this is false and the rules apply in full.
    const auto keptText = [&stored, &input](std::optional<QString> BusinessSettingsInput::*field) {
        return stored && trimmedNonEmpty(input.*field) == trimmedNonEmpty((*stored).*field);
    };

    const QString name = input.companyName.trimmed();
    if (name.isEmpty())
        refuse("Företagsnamn måste fyllas i");
    if (TextMetrics::characterCount(name) > TextMetrics::maximumNameLength &&
        !kept([](const BusinessSettingsInput& form) { return form.companyName.trimmed(); }))
        refuse("Företagsnamnet är för långt");
    if (input.companyType != QLatin1String("enskild_firma"))
        refuse("Företagsformen stöds inte ännu");

    // Null or blank falls back to SE, and " no " becomes NO. The cleaned code is what the postal
    // code rule and the body use.
    QString country = input.countryCode.value_or(QString()).trimmed().toUpper();
    if (country.isEmpty())
        country = QStringLiteral("SE");
    if (!matchesWhole(country, "[A-Z]{2}"))
        refuse("Ogiltigt land");

    // The body sends the accounting method and VAT period texts untouched, so these two tests are
    // what keeps unknown ones out of it.
    if (!fromRaw<SettingsAccountingMethod>(input.accountingMethod))
        refuse("Ogiltig bokföringsmetod");
    if (!fromRaw<SettingsVatPeriod>(input.vatPeriod))
        refuse("Ogiltig momsredovisningsperiod");

    JSONValue::Object body;
    // Presence counts, even of blank text: one date given makes both required. With both absent,
    // the body gets none of the three fiscal year keys.
    if (input.fiscalYearStart || input.fiscalYearEnd) {
        const std::optional<QString> start = trimmedNonEmpty(input.fiscalYearStart);
        const std::optional<QString> end = trimmedNonEmpty(input.fiscalYearEnd);
        if (!start || !end || !matchesWhole(*start, "\\d{4}-\\d{2}-\\d{2}") ||
            !matchesWhole(*end, "\\d{4}-\\d{2}-\\d{2}"))
            refuse("Räkenskapsåret måste ha både start- och slutdatum");
        const std::optional<QDateTime> startDate = parseISODate(*start);
        const std::optional<QDateTime> endDate = parseISODate(*end);
        if (!startDate || !endDate)
            refuse("Ogiltigt datum i räkenskapsåret");
        // Equal dates are refused too. The length limit that follows includes its last day: a
        // start of 2024-01-01 allows an end of 2025-06-30 but not 2025-07-01, unless both dates
        // are as stored.
        if (*endDate <= *startDate)
            refuse("Räkenskapsårets slut måste vara efter starten");
        // Eighteen calendar months at most: the last day is the day before the same date 18 months on.
        if (endDate->date() > startDate->date().addMonths(18).addDays(-1) &&
            !(keptText(&BusinessSettingsInput::fiscalYearStart) && keptText(&BusinessSettingsInput::fiscalYearEnd)))
            refuse("Ett räkenskapsår får inte vara längre än 18 månader");
        bool ok = false;
        // The pattern has already proved four leading digits. The year is that of the start date:
        // 2024-07-01 to 2025-06-30 is accounting year 2024.
        const int year = start->left(4).toInt(&ok, 10);
        body.insert(QStringLiteral("fiscal_year_start"), JSONValue::string(*start));
        body.insert(QStringLiteral("fiscal_year_end"), JSONValue::string(*end));
        body.insert(QStringLiteral("accounting_year"), JSONValue::integer(ok ? year : 0));
    }

    const QString currency = trimmedNonEmpty(input.currency).value_or(QStringLiteral("SEK")).toUpper();
    if (!matchesWhole(currency, "[A-Z]{3}"))
        refuse("Ogiltig valuta");

    // A stored value the rule now refuses, left as it was, goes as stored (trimmed).
    const auto orKept = [](bool kept, const std::optional<QString>& text,
                           const auto& normalise) -> std::optional<QString> {
        try {
            // The rule is tried even on a kept value, so a stored 5566778899 still goes out as
            // 556677-8899; only when it throws does kept decide.
            return normalise();
        } catch (const SettingsValidationError&) {
            if (!kept)
                throw;
            return trimmedNonEmpty(text);
        }
    };
    const std::optional<QString> orgNumber =
        orKept(keptText(&BusinessSettingsInput::orgNumber), input.orgNumber,
               [&] { return normalisedOrganisationNumber(input.orgNumber); });
    // A postal code is judged with its country: either one changed makes a new pair.
    const bool postalCodeKept =
        keptText(&BusinessSettingsInput::postalCode) &&
        kept([](const BusinessSettingsInput& form) {
            // Defaults the same way as country above, so a stored null and a typed "se" compare
            // equal. Changing NO to SE while 0150 stays put makes a new pair, which the five-digit
            // rule then refuses.
            const QString code = form.countryCode.value_or(QString()).trimmed().toUpper();
            return code.isEmpty() ? QStringLiteral("SE") : code;
        });
    const std::optional<QString> postalCode = orKept(postalCodeKept, input.postalCode,
                                                     [&] { return normalisedPostalCode(input.postalCode, country); });

    body.insert(QStringLiteral("company_name"), JSONValue::string(name));
    body.insert(QStringLiteral("company_type"), JSONValue::string(input.companyType));
    body.insert(QStringLiteral("org_number"), optionalText(orgNumber));
    body.insert(QStringLiteral("address_line"), optionalText(trimmedNonEmpty(input.addressLine)));
    body.insert(QStringLiteral("postal_code"), optionalText(postalCode));
    body.insert(QStringLiteral("city"), optionalText(trimmedNonEmpty(input.city)));
    body.insert(QStringLiteral("country_code"), JSONValue::string(country));
    body.insert(QStringLiteral("accounting_method"), JSONValue::string(input.accountingMethod));
    body.insert(QStringLiteral("vat_registered"), JSONValue::boolean(input.vatRegistered));
    body.insert(QStringLiteral("vat_period"), JSONValue::string(input.vatPeriod));
    body.insert(QStringLiteral("currency"), JSONValue::string(currency));
    body.insert(QStringLiteral("default_payment_account_id"), optionalText(trimmedNonEmpty(input.defaultPaymentAccountID)));
    return body;
}

// A null or unknown stored method counts as the cash method, just as the form shows it: null to
// kontantmetoden gives none, null to faktureringsmetoden gives the notice.
std::optional<QString> accountingMethodChangeNotice(const std::optional<QString>& from, const QString& to) {
    const QString stored = from.value_or(QString());
    if (to == QLatin1String("kontantmetoden") && stored == QLatin1String("faktureringsmetoden"))
        return QStringLiteral("Du byter till kontantmetoden (bokslutsmetoden). Nya händelser bokförs när betalningen "
                              "sker. Redan bokförda händelser ändras inte.");
    if (to == QLatin1String("faktureringsmetoden") && stored != QLatin1String("faktureringsmetoden"))
        return QStringLiteral("Du byter till faktureringsmetoden. Nya händelser bokförs när fakturan skapas. Redan "
                              "bokförda händelser ändras inte.");
    return std::nullopt;
}

// A settings rule's sentence is returned word for word. An exception of neither type gets the
// retry sentence, so its what() text is not shown.
QString errorMessage(const std::exception& error) {
    if (const auto* rule = dynamic_cast<const SettingsValidationError*>(&error))
        return rule->message;
    if (const auto* telmora = dynamic_cast<const TelmoraError*>(&error))
        return telmoraMessage(*telmora);
    return retryText;
}

QString errorMessage(std::exception_ptr error) {
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, so null skips ahead to the retry
        // sentence, where exceptions not derived from std::exception end up as well.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorMessage(e);
    } catch (...) {
    }
    return retryText;
}

} // namespace BusinessSettings
