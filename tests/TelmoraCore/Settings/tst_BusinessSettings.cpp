/*
 * Checks how a company-settings form is filled from a stored business, validated, turned into a
 * request body and how its errors become Swedish messages. The accept and refuse tables share one
 * flow: each row carries an edit function, the test builds a fresh valid form, applies the edit
 * and calls validate, which either returns the body or throws a SettingsValidationError. Qt Test
 * runs a slot named with the suffix _data first and then calls the matching slot once per row, so
 * the column names and types in the two must agree. Forms and stored rows are built anew for each
 * row, so rows don't affect one another.
 */
#include "TelmoraCore/Settings/BusinessSettings.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

namespace {

using Edit = std::function<void(BusinessSettingsInput&)>;

// The baseline that every edit starts from. It must pass validation unedited, otherwise a refused
// row could fail for a reason other than its own edit. The address, postal code, organisation
// number and payment account stay unset, while company type, accounting method and VAT period come
// from the constructor's defaults.
BusinessSettingsInput validForm() {
    BusinessSettingsInput input(QStringLiteral("Ekorrens Snickeri"));
    input.countryCode = QStringLiteral("SE");
    input.currency = QStringLiteral("SEK");
    input.fiscalYearStart = QStringLiteral("2025-01-01");
    input.fiscalYearEnd = QStringLiteral("2025-12-31");
    return input;
}

// Turns the validated body into Qt's JSON type so tests can compare QJsonValue objects and read
// the key list. The integer kind is checked separately on JSONValue, before this conversion.
QJsonObject bodyOf(const JSONValue::Object& body) { return JSONValue::object(body).toJsonValue().toObject(); }

// The stored row keeps spaces around the name to show that loading does not trim. It sets VAT
// registration to false, the opposite of a new form's default, so a field that was not copied
// would be noticed. Company type, accounting method and VAT period are left unset here; the test
// fills in the last two.
Business storedBusiness() {
    Business business;
    business.id = QStringLiteral("b-1");
    business.ownerID = QStringLiteral("u-1");
    business.companyName = QStringLiteral("  Ekorrens Snickeri ");
    business.orgNumber = QStringLiteral("198001011234");
    business.postalCode = QStringLiteral("12345");
    business.countryCode = QStringLiteral("SE");
    business.currency = QStringLiteral("SEK");
    business.fiscalYearStart = QStringLiteral("2025-01-01");
    business.fiscalYearEnd = QStringLiteral("2025-12-31");
    business.vatRegistered = false;
    business.accountingYear = 2025;
    business.ocrEnabled = true;
    business.defaultPaymentAccountID = QStringLiteral("a-1930");
    return business;
}

} // namespace

// Lets test-data columns hold this type. The macro specialises a Qt template, so it has to stand
// at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(TelmoraError)

// The company-settings rules: which form is refused with which sentence, and the body a valid
// form becomes.
class BusinessSettingsTest : public QObject {
    Q_OBJECT

private slots:
    // The raw texts are what is stored and sent, the titles are what the user reads, and the list
    // order is part of the contract: the cash method comes before the invoice method.
    void enumerationsKeepTheirOrderAndTitles() {
        QCOMPARE(allCases<SettingsAccountingMethod>(),
                 (QList<SettingsAccountingMethod>{SettingsAccountingMethod::kontantmetoden,
                                                  SettingsAccountingMethod::faktureringsmetoden}));
        QCOMPARE(title(SettingsAccountingMethod::kontantmetoden), QStringLiteral("Kontantmetoden (bokslutsmetoden)"));
        QCOMPARE(explanation(SettingsAccountingMethod::faktureringsmetoden),
                 QStringLiteral("Du bokför fakturan när den skickas eller tas emot, och betalningen separat."));
        // Joins raw text and title for each period, so one comparison covers order, raw text and
        // title together, for example "monthly=Månad".
        QStringList periods;
        for (SettingsVatPeriod period : allCases<SettingsVatPeriod>())
            periods << toRaw(period) + QLatin1Char('=') + title(period);
        QCOMPARE(periods, (QStringList{"monthly=Månad", "quarterly=Kvartal", "yearly=År"}));
        QCOMPARE(title(SettingsCompanyType::enskildFirma), QStringLiteral("Enskild firma"));
        // Raw texts match case-sensitively: "Monthly" gives no value although "monthly" is a
        // period.
        QCOMPARE(fromRaw<SettingsVatPeriod>("Monthly"), std::optional<SettingsVatPeriod>());
        QCOMPARE(fromRaw<SettingsCompanyType>("enskild_firma"),
                 std::optional<SettingsCompanyType>(SettingsCompanyType::enskildFirma));
    }

    // A stored text that is absent or unknown falls back to the cash method and quarterly VAT. The
    // last row shows that a capital letter is enough to make a method unknown, so
    // "Faktureringsmetoden" loads as "kontantmetoden".
    void formReadsTheStoredRow_data() {
        QTest::addColumn<std::optional<QString>>("storedMethod");
        QTest::addColumn<std::optional<QString>>("storedPeriod");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("period");
        using T = std::optional<QString>;
        QTest::newRow("nothing stored") << T() << T() << "kontantmetoden" << "quarterly";
        QTest::newRow("invoice method, monthly") << T("faktureringsmetoden") << T("monthly") << "faktureringsmetoden"
                                                 << "monthly";
        QTest::newRow("cash method, yearly") << T("kontantmetoden") << T("yearly") << "kontantmetoden" << "yearly";
        QTest::newRow("unknown texts") << T("Faktureringsmetoden") << T("weekly") << "kontantmetoden" << "quarterly";
    }
    void formReadsTheStoredRow() {
        QFETCH(std::optional<QString>, storedMethod);
        QFETCH(std::optional<QString>, storedPeriod);
        QFETCH(QString, method);
        QFETCH(QString, period);
        Business business = storedBusiness();
        business.accountingMethod = storedMethod;
        business.vatPeriod = storedPeriod;
        const BusinessSettingsInput input(business);
        QCOMPARE(input.accountingMethod, method);
        QCOMPARE(input.vatPeriod, period);
        // Texts as stored, untrimmed; a missing company type is the sole trader's.
        QCOMPARE(input.companyName, QStringLiteral("  Ekorrens Snickeri "));
        QCOMPARE(input.companyType, QStringLiteral("enskild_firma"));
        QCOMPARE(input.orgNumber, std::optional<QString>("198001011234"));
        QCOMPARE(input.countryCode, std::optional<QString>("SE"));
        QCOMPARE(input.fiscalYearStart, std::optional<QString>("2025-01-01"));
        QCOMPARE(input.vatRegistered, false);
        QCOMPARE(input.defaultPaymentAccountID, std::optional<QString>("a-1930"));
    }

    // A form made from just a name is registered for VAT, unlike the stored row above. Country,
    // currency, fiscal year and organisation number stay unset instead of being given defaults
    // here; validate fills in SE and SEK when it builds the body.
    void nameOnlyFormHasTheDefaults() {
        const BusinessSettingsInput input(QStringLiteral("Ny firma"));
        QCOMPARE(input.companyType, QStringLiteral("enskild_firma"));
        QCOMPARE(input.accountingMethod, QStringLiteral("kontantmetoden"));
        QCOMPARE(input.vatPeriod, QStringLiteral("quarterly"));
        QVERIFY(input.vatRegistered);
        QVERIFY(!input.countryCode && !input.fiscalYearStart && !input.currency && !input.orgNumber);
    }

    // Each row breaks the valid form and names the sentence expected. Rows with two faults fix the
    // order of the checks, since the first failing check decides the message.
    void refusedForms_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("message");
        // The Edit parameter converts each lambda to the exact type of the column, which Qt Test
        // requires when data is streamed into a row. The messages hold Swedish letters and are
        // therefore decoded as UTF-8.
        const auto row = [](const char* name, Edit edit, const char* message) {
            QTest::newRow(name) << edit << QString::fromUtf8(message);
        };
        row("blank name", [](auto& f) { f.companyName = " \n\t "; }, "Företagsnamn måste fyllas i");
        // Both the name and the VAT period are wrong here. The name's sentence is expected, so the
        // name has to be checked before the period.
        row("blank name before a bad VAT period",
            [](auto& f) {
                f.companyName = "";
                f.vatPeriod = "weekly";
            },
            "Företagsnamn måste fyllas i");
        row("201 characters", [](auto& f) { f.companyName = QString(201, QLatin1Char('a')); },
            "Företagsnamnet är för långt");
        row("other company type", [](auto& f) { f.companyType = "aktiebolag"; }, "Företagsformen stöds inte ännu");
        row("company type in other case", [](auto& f) { f.companyType = "Enskild_Firma"; },
            "Företagsformen stöds inte ännu");
        row("three-letter country", [](auto& f) { f.countryCode = "SWE"; }, "Ogiltigt land");
        row("country with a digit", [](auto& f) { f.countryCode = "S1"; }, "Ogiltigt land");
        row("unknown method", [](auto& f) { f.accountingMethod = "kontant"; }, "Ogiltig bokföringsmetod");
        // Unlike the name, country, currency and dates, the accounting method is not trimmed: one
        // trailing space makes it invalid.
        row("method with a blank", [](auto& f) { f.accountingMethod = "kontantmetoden "; }, "Ogiltig bokföringsmetod");
        row("unknown VAT period", [](auto& f) { f.vatPeriod = "Quarterly"; }, "Ogiltig momsredovisningsperiod");
        // A blank date counts as a missing one. With the other date still set, the year is half
        // filled in and is refused.
        row("fiscal end blank", [](auto& f) { f.fiscalYearEnd = "  "; },
            "Räkenskapsåret måste ha både start- och slutdatum");
        row("fiscal start absent, end present", [](auto& f) { f.fiscalYearStart.reset(); },
            "Räkenskapsåret måste ha både start- och slutdatum");
        // A date that is not in the form yyyy-MM-dd gets the same sentence as a missing date. The
        // separate sentence for an invalid date is kept for text of the right shape that names no
        // real day, such as 2025-02-30.
        row("date without leading zeros", [](auto& f) { f.fiscalYearStart = "2025-1-1"; },
            "Räkenskapsåret måste ha både start- och slutdatum");
        row("date with slashes", [](auto& f) { f.fiscalYearEnd = "2025/12/31"; },
            "Räkenskapsåret måste ha både start- och slutdatum");
        row("30 February", [](auto& f) { f.fiscalYearEnd = "2025-02-30"; }, "Ogiltigt datum i räkenskapsåret");
        row("month 13", [](auto& f) { f.fiscalYearStart = "2025-13-01"; }, "Ogiltigt datum i räkenskapsåret");
        // The end must be strictly later than the start, so a year of a single day is refused.
        row("end equal to start", [](auto& f) { f.fiscalYearEnd = "2025-01-01"; },
            "Räkenskapsårets slut måste vara efter starten");
        row("end before start", [](auto& f) { f.fiscalYearEnd = "2024-12-31"; },
            "Räkenskapsårets slut måste vara efter starten");
        // The limit is counted in calendar months, not days. From 2025-01-01, eighteen months
        // reach 2026-07-01, so the last accepted end is 2026-06-30. This row's end is 551 days
        // after the start, and the next two rows close in on the boundary from 546 and 550 days.
        row("551 days", [](auto& f) { f.fiscalYearEnd = "2026-07-06"; },
            "Ett räkenskapsår får inte vara längre än 18 månader");
        row("18 months and a day", [](auto& f) { f.fiscalYearEnd = "2026-07-01"; },
            "Ett räkenskapsår får inte vara längre än 18 månader");
        row("550 days is more than 18 months", [](auto& f) { f.fiscalYearEnd = "2026-07-05"; },
            "Ett räkenskapsår får inte vara längre än 18 månader");
        // Shows that the limit follows the start day and not month ends: 2024-07-15 plus 18 months
        // is 2026-01-15, which is one day too late. The same start with 2026-01-14 is accepted in
        // the other table.
        row("18 months from a mid-month start", [](auto& f) {
                f.fiscalYearStart = "2024-07-15";
                f.fiscalYearEnd = "2026-01-15";
            },
            "Ett räkenskapsår får inte vara längre än 18 månader");
        row("four-letter currency", [](auto& f) { f.currency = "SEKR"; }, "Ogiltig valuta");
        row("nine digits", [](auto& f) { f.orgNumber = "800101-123"; },
            "Organisationsnummer ska ha 10 siffror (ÅÅMMDD-NNNN)");
        row("eleven digits", [](auto& f) { f.orgNumber = "80010112345"; },
            "Organisationsnummer ska ha 10 siffror (ÅÅMMDD-NNNN)");
        // The no-break space makes the text ten characters long, but spaces are dropped before the
        // digits are counted, so nine remain and the number is refused.
        row("nine digits and a no-break space", [](auto& f) { f.orgNumber = "800101\u00a0123"; },
            "Organisationsnummer ska ha 10 siffror (ÅÅMMDD-NNNN)");
        row("four-digit postal code", [](auto& f) { f.postalCode = "1234"; }, "Postnummer ska ha fem siffror, t.ex. 123 45");
        // A blank country is treated as Sweden, so the five-digit rule applies and a
        // British-looking postal code is refused. With the country set to "gb", such a code
        // passes.
        row("Swedish rule for a blank country", [](auto& f) {
            f.countryCode = " ";
            f.postalCode = "SW1A 1AA";
        }, "Postnummer ska ha fem siffror, t.ex. 123 45");
        // The currency is checked before the organisation number, so its sentence is the one
        // expected when both are wrong.
        row("bad currency before a bad org number",
            [](auto& f) {
                f.currency = "kr";
                f.orgNumber = "1";
            },
            "Ogiltig valuta");
    }
    // QFAIL records the failure and leaves the function if validate returns normally. Just
    // SettingsValidationError is caught, so another exception type also fails the test. The second
    // comparison shows that errorMessage passes a validation sentence through unchanged.
    void refusedForms() {
        QFETCH(Edit, edit);
        QFETCH(QString, message);
        BusinessSettingsInput input = validForm();
        edit(input);
        try {
            BusinessSettings::validate(input);
            QFAIL("the form was accepted");
        } catch (const SettingsValidationError& error) {
            QCOMPARE(error.message, message);
            QCOMPARE(BusinessSettings::errorMessage(error), message);
        }
    }

    // Each row names one key of the body and the value it must have after the edit. Null is a
    // distinct expectation from a missing key: a cleared field is sent as null.
    void acceptedFormsAndTheirBody_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("sent");
        const auto row = [](const char* name, Edit edit, const char* key, QJsonValue sent) {
            QTest::newRow(name) << edit << QString::fromLatin1(key) << sent;
        };
        row("name trimmed", [](auto& f) { f.companyName = "  Ekorren AB\n"; }, "company_name", "Ekorren AB");
        // The limit of 200 applies after trimming: the raw text here is 202 characters long.
        row("200 characters after trimming", [](auto& f) { f.companyName = " " + QString(200, QLatin1Char('x')) + " "; },
            "company_name", QString(200, QLatin1Char('x')));
        // Each letter is an e followed by a combining accent, so the name holds 400 UTF-16 units
        // but 200 visible characters. It is accepted, so the limit can't be a plain QString length
        // check. The accents are sent as typed, without being composed.
        row("200 combined letters", [](auto& f) { f.companyName = QString("e\u0301").repeated(200); }, "company_name",
            QString("e\u0301").repeated(200));
        row("absent country is Sweden", [](auto& f) { f.countryCode.reset(); }, "country_code", "SE");
        row("country trimmed and upper-cased", [](auto& f) { f.countryCode = " no "; }, "country_code", "NO");
        row("absent currency is SEK", [](auto& f) { f.currency.reset(); }, "currency", "SEK");
        row("blank currency is SEK", [](auto& f) { f.currency = "  "; }, "currency", "SEK");
        row("currency trimmed and upper-cased", [](auto& f) { f.currency = " eur "; }, "currency", "EUR");
        row("ten digits with a hyphen", [](auto& f) { f.orgNumber = "800101-1234"; }, "org_number", "800101-1234");
        row("ten digits with spaces anywhere", [](auto& f) { f.orgNumber = " 80 01 0112 34 "; }, "org_number",
            "800101-1234");
        // Of twelve digits the first two are dropped: 19800101-1234 becomes 800101-1234. Eleven
        // digits match neither accepted length and are refused.
        row("twelve digits lose the century", [](auto& f) { f.orgNumber = "19800101-1234"; }, "org_number",
            "800101-1234");
        // A letter switches off the digit count. Spaces and hyphens are removed and the rest is
        // upper-cased, so "ab-12 3" becomes AB123 with no hyphen put back.
        row("a letter: cleaned and upper-cased", [](auto& f) { f.orgNumber = "ab-12 3"; }, "org_number", "AB123");
        row("blank org number is null", [](auto& f) { f.orgNumber = "   "; }, "org_number", QJsonValue::Null);
        row("Swedish postal code", [](auto& f) { f.postalCode = "12345"; }, "postal_code", "123 45");
        row("spaced postal code", [](auto& f) { f.postalCode = "1 2 3 4 5"; }, "postal_code", "123 45");
        // What a copy from a document or the Swedish number format brings: no-break, narrow, thin,
        // ideographic and other Unicode spaces, and line separators.
        row("postal code with a no-break space", [](auto& f) { f.postalCode = "123\u00a045"; }, "postal_code",
            "123 45");
        row("postal code with other Unicode spaces", [](auto& f) { f.postalCode = "1\u202f2\u20093\u30004\u20285"; },
            "postal_code", "123 45");
        row("org number with Unicode spaces", [](auto& f) { f.orgNumber = "\u00a08001\u202f01\u2007-\u20091234\u2029"; },
            "org_number", "800101-1234");
        row("org number with a letter and a no-break space", [](auto& f) { f.orgNumber = "ab\u00a012"; },
            "org_number", "AB12");
        // Outside Sweden just the ends are trimmed. The double space inside and the lower-case
        // letters are kept, and no digit rule applies.
        row("postal code abroad as typed", [](auto& f) {
            f.countryCode = "gb";
            f.postalCode = " sw1a  1aa ";
        }, "postal_code", "sw1a  1aa");
        row("blank address is null", [](auto& f) { f.addressLine = " "; }, "address_line", QJsonValue::Null);
        row("address trimmed", [](auto& f) { f.addressLine = " Storgatan 1 "; }, "address_line", "Storgatan 1");
        row("city trimmed", [](auto& f) { f.city = "\tUmeå"; }, "city", "Umeå");
        row("no payment account is null", [](auto& f) { f.defaultPaymentAccountID = ""; }, "default_payment_account_id",
            QJsonValue::Null);
        row("payment account", [](auto& f) { f.defaultPaymentAccountID = "a-1"; }, "default_payment_account_id", "a-1");
        row("18 calendar months", [](auto& f) { f.fiscalYearEnd = "2026-06-30"; }, "fiscal_year_end", "2026-06-30");
        row("18 months from a mid-month start", [](auto& f) {
                f.fiscalYearStart = "2024-07-15";
                f.fiscalYearEnd = "2026-01-14";
            },
            "fiscal_year_end", "2026-01-14");
        // The end is still 2025-12-31 from the valid form. That is the last day allowed for this
        // start, since 18 months from 2024-07-01 reach 2026-01-01.
        row("dates trimmed", [](auto& f) { f.fiscalYearStart = " 2024-07-01 "; }, "fiscal_year_start", "2024-07-01");
        // For a year that spans two calendar years, the accounting year is that of the start date,
        // so 2024 and not 2025.
        row("accounting year from the start", [](auto& f) {
            f.fiscalYearStart = "2024-07-01";
            f.fiscalYearEnd = "2025-06-30";
        }, "accounting_year", 2024);
        row("VAT registration", [](auto& f) { f.vatRegistered = false; }, "vat_registered", false);
        row("method unchanged", [](auto& f) { f.accountingMethod = "faktureringsmetoden"; }, "accounting_method",
            "faktureringsmetoden");
        row("VAT period unchanged", [](auto& f) { f.vatPeriod = "yearly"; }, "vat_period", "yearly");
    }
    void acceptedFormsAndTheirBody() {
        QFETCH(Edit, edit);
        QFETCH(QString, key);
        QFETCH(QJsonValue, sent);
        BusinessSettingsInput input = validForm();
        edit(input);
        const QJsonObject body = bodyOf(BusinessSettings::validate(input));
        // Checked before the value so that a missing key is reported by name. QJsonObject::value
        // would give undefined for it, which differs from null.
        QVERIFY2(body.contains(key), qPrintable(key));
        QCOMPARE(body.value(key), sent);
        // accounting_year is an integer on the wire.
        if (key == QLatin1String("accounting_year"))
            QCOMPARE(JSONValue::object(BusinessSettings::validate(input)).toObject().value(key).kind(),
                     JSONValue::Kind::integer);
    }

    // Guards the whole key set, so an added or lost field fails even if no row names it. The valid
    // form leaves several fields unset, yet their keys are expected: an unset address is still
    // part of the body.
    void bodyHasExactlyTheFormsKeys() {
        BusinessSettingsInput input = validForm();
        QStringList keys = bodyOf(BusinessSettings::validate(input)).keys();
        const QStringList always{"address_line", "city", "company_name", "company_type", "country_code",
                                 "accounting_method", "currency", "default_payment_account_id", "org_number",
                                 "postal_code", "vat_period", "vat_registered"};
        QStringList expected = always + QStringList{"accounting_year", "fiscal_year_end", "fiscal_year_start"};
        // QJsonObject::keys returns the keys sorted, while the list above is not in that order, so
        // it is sorted before comparing.
        expected.sort();
        QCOMPARE(keys, expected);
        // Without both fiscal-year fields the body leaves the year alone.
        input.fiscalYearStart.reset();
        // Both dates have to be cleared, since a form with just one of them is refused. The
        // accounting year is derived from the start date and therefore disappears with them.
        input.fiscalYearEnd.reset();
        keys = bodyOf(BusinessSettings::validate(input)).keys();
        expected = always;
        expected.sort();
        QCOMPARE(keys, expected);
    }

    // An invalid QDateTime stands for "must not parse". A valid date is expected as midnight UTC,
    // which keeps the result independent of the machine's time zone.
    void parseISODate_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("date");
        QTest::newRow("plain") << "2024-02-29" << QDateTime(QDate(2024, 2, 29), QTime(0, 0), QTimeZone::utc());
        QTest::newRow("not a leap year") << "2023-02-29" << QDateTime();
        QTest::newRow("day zero") << "2024-01-00" << QDateTime();
        QTest::newRow("short") << "2024-1-01" << QDateTime();
        // The parser itself does not trim. A form's padded date is accepted because validate trims
        // it beforehand.
        QTest::newRow("trailing line break") << "2024-01-01\n" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
    }
    void parseISODate() {
        QFETCH(QString, text);
        QFETCH(QDateTime, date);
        const std::optional<QDateTime> parsed = BusinessSettings::parseISODate(text);
        // Compares success with the validity of the expected date first, so the value is read from
        // the optional just when there is one.
        QCOMPARE(parsed.has_value(), date.isValid());
        if (parsed)
            QCOMPARE(*parsed, date);
    }

    // Absent and blank text both give no value, and a no-break space counts as blank. Spaces
    // between words are kept.
    void trimmedNonEmpty() {
        QCOMPARE(BusinessSettings::trimmedNonEmpty(std::nullopt), std::optional<QString>());
        QCOMPARE(BusinessSettings::trimmedNonEmpty(QStringLiteral(" \n\u00a0")), std::optional<QString>());
        QCOMPARE(BusinessSettings::trimmedNonEmpty(QStringLiteral(" a b\n")), std::optional<QString>("a b"));
    }

    // A notice is due when the new method is a known one and differs from the old one. An absent
    // old method counts as the cash method, so going from absent to cash is silent while absent to
    // invoice gives a notice. An unrecognised target gives none, even though the text has changed.
    void changeNotice_data() {
        QTest::addColumn<std::optional<QString>>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<std::optional<QString>>("notice");
        using T = std::optional<QString>;
        const T toInvoice("Du byter till faktureringsmetoden. Nya händelser bokförs när fakturan skapas. Redan bokförda "
                          "händelser ändras inte.");
        const T toCash("Du byter till kontantmetoden (bokslutsmetoden). Nya händelser bokförs när betalningen sker. Redan "
                       "bokförda händelser ändras inte.");
        QTest::newRow("invoice to cash") << T("faktureringsmetoden") << "kontantmetoden" << toCash;
        QTest::newRow("cash stays") << T("kontantmetoden") << "kontantmetoden" << T();
        QTest::newRow("absent to cash") << T() << "kontantmetoden" << T();
        QTest::newRow("absent to invoice") << T() << "faktureringsmetoden" << toInvoice;
        QTest::newRow("cash to invoice") << T("kontantmetoden") << "faktureringsmetoden" << toInvoice;
        QTest::newRow("other text to invoice") << T("okänd") << "faktureringsmetoden" << toInvoice;
        QTest::newRow("invoice stays") << T("faktureringsmetoden") << "faktureringsmetoden" << T();
        QTest::newRow("to another text") << T("faktureringsmetoden") << "kontant" << T();
    }
    void changeNotice() {
        QFETCH(std::optional<QString>, from);
        QFETCH(QString, to);
        QFETCH(std::optional<QString>, notice);
        QCOMPARE(BusinessSettings::accountingMethodChangeNotice(from, to), notice);
    }

    // Status 409 means a duplicate whatever the message says. Otherwise the server's wording is
    // searched without regard to case for signs of a duplicate or a denied permission, and an
    // error without a recognised meaning ends in the request to try again.
    void errorMessage_data() {
        QTest::addColumn<TelmoraError>("error");
        QTest::addColumn<QString>("message");
        const QString retry = QStringLiteral("Det gick inte att spara inställningarna. Försök igen.");
        const QString duplicate = QStringLiteral("Uppgiften finns redan registrerad.");
        const QString denied = QStringLiteral("Du saknar behörighet att ändra de här inställningarna.");
        QTest::newRow("409 any message") << TelmoraError::server(409, QStringLiteral("conflict")) << duplicate;
        QTest::newRow("409 no message") << TelmoraError::server(409) << duplicate;
        QTest::newRow("400 Duplicate") << TelmoraError::server(400, QStringLiteral("DUPLICATE key value")) << duplicate;
        QTest::newRow("400 unique") << TelmoraError::server(400, QStringLiteral("violates Unique constraint"))
                                    << duplicate;
        QTest::newRow("400 row-level security")
            << TelmoraError::server(400, QStringLiteral("new row violates Row-Level Security policy")) << denied;
        QTest::newRow("400 permission") << TelmoraError::server(400, QStringLiteral("permission denied for table"))
                                        << denied;
        QTest::newRow("422 other") << TelmoraError::server(422, QStringLiteral("check constraint")) << retry;
        QTest::newRow("400 no message") << TelmoraError::server(400) << retry;
        // Here and in the session and network rows the expected text comes from the same L10n
        // lookup. The test thus fixes which key is chosen, not the wording behind it.
        QTest::newRow("503") << TelmoraError::server(503, QStringLiteral("down"))
                             << L10n::string(QStringLiteral("error.serverUnavailable"));
        // The denied wording decides the message even for a 500 status, so it must be looked at
        // before a server failure is reported in general terms.
        QTest::newRow("500 denied wording wins")
            << TelmoraError::server(500, QStringLiteral("permission denied")) << denied;
        QTest::newRow("session expired") << TelmoraError::sessionExpired()
                                         << L10n::string(QStringLiteral("error.sessionExpired"));
        QTest::newRow("not signed in") << TelmoraError::notAuthenticated()
                                       << L10n::string(QStringLiteral("error.notAuthenticated"));
        QTest::newRow("network") << TelmoraError::network() << L10n::string(QStringLiteral("error.network"));
        QTest::newRow("access denied") << TelmoraError::accessDenied() << denied;
        QTest::newRow("decoding") << TelmoraError::decoding() << retry;
        QTest::newRow("rejected payload") << TelmoraError::rejectedPayload(QStringLiteral("x")) << retry;
    }
    // The error is wrapped in an exception_ptr, the form a caller gets from
    // std::current_exception. errorMessage must therefore recover the concrete type itself.
    void errorMessage() {
        QFETCH(TelmoraError, error);
        QFETCH(QString, message);
        QCOMPARE(BusinessSettings::errorMessage(std::make_exception_ptr(error)), message);
    }

    // The int shows that even a thrown value not derived from std::exception gets the retry
    // sentence. The text of the runtime_error is not shown to the user.
    void anyOtherErrorAsksToRetry() {
        const QString retry = QStringLiteral("Det gick inte att spara inställningarna. Försök igen.");
        QCOMPARE(BusinessSettings::errorMessage(std::make_exception_ptr(std::runtime_error("boom"))), retry);
        QCOMPARE(BusinessSettings::errorMessage(std::make_exception_ptr(42)), retry);
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The .moc include that follows is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(BusinessSettingsTest)
#include "tst_BusinessSettings.moc"
