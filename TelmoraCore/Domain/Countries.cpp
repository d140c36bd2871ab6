/*
 * Answers questions about country codes: EU membership, VAT region, display name, the order of a
 * choice list and the layout of Swedish postal codes. Codes given by callers pass through
 * normalize first, so case and surrounding spaces do not matter. The EU code list feeds a set used
 * for membership tests, and the table of Swedish names serves both localizedName and
 * choosableCodes. These tables are built once, on first use, and not changed afterwards.
 */
#include "TelmoraCore/Domain/Countries.h"

#include <QCollator>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace Countries {

namespace {

const QSet<QString>& euMemberSet() {
    static const QSet<QString> set = [] {
        QSet<QString> codes;
        codes.reserve(27);
        for (const QString& code : euMemberCodes())
            codes.insert(code);
        return codes;
    }();
    return set;
}

// Swedish names of the countries a Swedish sole trader meets as counterparties.
const QHash<QString, QString>& swedishNames() {
    static const QHash<QString, QString> names{
        {"AD", "Andorra"},
        {"AE", "Förenade arabemiraten"},
        {"AL", "Albanien"},
        {"AR", "Argentina"},
        {"AT", "Österrike"},
        {"AU", "Australien"},
        {"BA", "Bosnien och Hercegovina"},
        {"BE", "Belgien"},
        {"BG", "Bulgarien"},
        {"BR", "Brasilien"},
        {"CA", "Kanada"},
        {"CH", "Schweiz"},
        {"CN", "Kina"},
        {"CY", "Cypern"},
        {"CZ", "Tjeckien"},
        {"DE", "Tyskland"},
        {"DK", "Danmark"},
        {"EE", "Estland"},
        {"EG", "Egypten"},
        {"ES", "Spanien"},
        {"FI", "Finland"},
        {"FO", "Färöarna"},
        {"FR", "Frankrike"},
        {"GB", "Storbritannien"},
        {"GL", "Grönland"},
        {"GR", "Grekland"},
        {"HK", "Hongkong"},
        {"HR", "Kroatien"},
        {"HU", "Ungern"},
        {"IE", "Irland"},
        {"IL", "Israel"},
        {"IN", "Indien"},
        {"IS", "Island"},
        {"IT", "Italien"},
        {"JP", "Japan"},
        {"KR", "Sydkorea"},
        {"LI", "Liechtenstein"},
        {"LT", "Litauen"},
        {"LU", "Luxemburg"},
        {"LV", "Lettland"},
        {"MC", "Monaco"},
        {"ME", "Montenegro"},
        {"MK", "Nordmakedonien"},
        {"MT", "Malta"},
        {"MX", "Mexiko"},
        {"NL", "Nederländerna"},
        {"NO", "Norge"},
        {"NZ", "Nya Zeeland"},
        {"PL", "Polen"},
        {"PT", "Portugal"},
        {"RO", "Rumänien"},
        {"RS", "Serbien"},
        {"RU", "Ryssland"},
        {"SA", "Saudiarabien"},
        {"SE", "Sverige"},
        {"SG", "Singapore"},
        {"SI", "Slovenien"},
        {"SK", "Slovakien"},
        {"SM", "San Marino"},
        {"TH", "Thailand"},
        {"TR", "Turkiet"},
        {"TW", "Taiwan"},
        {"UA", "Ukraina"},
        {"US", "Förenta staterna"},
        {"VN", "Vietnam"},
        {"ZA", "Sydafrika"},
    };
    return names;
}

// First letter of every word upper case, the rest lower case ("nya zeeland" → "Nya Zeeland").
QString capitalizeWords(const QString& text) {
    // Lowering everything first means only word starts end up in upper case: "Förenta staterna"
    // becomes "Förenta Staterna". Anything but a letter or digit ends a word, so a hyphen or
    // apostrophe does too.
    QString out = text.toLower();
    bool startOfWord = true;
    for (QChar& c : out) {
        if (c.isLetterOrNumber()) {
            if (startOfWord)
                c = c.toUpper();
            startOfWord = false;
        } else {
            startOfWord = true;
        }
    }
    return out;
}

} // namespace

const QStringList& euMemberCodes() {
    static const QStringList codes{"AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "ES",
                                   "FI", "FR", "GR", "HR", "HU", "IE", "IT", "LT", "LU",
                                   "LV", "MT", "NL", "PL", "PT", "RO", "SE", "SI", "SK"};
    return codes;
}

QString normalize(const std::optional<QString>& code) {
    // No code becomes an empty text, and " se " becomes "SE". Whether the result is a real country
    // is not checked.
    return code.value_or(QString()).trimmed().toUpper();
}

QString postalCodeText(const QString& postalCode, const std::optional<QString>& countryCode) {
    const QString country = normalize(countryCode);
    // A missing country is treated as Swedish here, while vatRegion counts it as outside the EU.
    if (!country.isEmpty() && country != QLatin1String("SE"))
        return postalCode;
    QString digits;
    for (const QChar c : postalCode) {
        if (c.isSpace())
            continue;
        // Compared with ASCII digits only, so one letter or hyphen leaves the whole text
        // untouched: "SE-12345" is returned as given, not partly reformatted.
        if (c < u'0' || c > u'9')
            return postalCode;
        digits.append(c);
    }
    // Spaces were dropped above, so "12345" and "1 2345" both end as "123 45"; "1234" is returned
    // as it was typed.
    if (digits.size() != 5)
        return postalCode;
    return digits.left(3) + QLatin1Char(' ') + digits.mid(3);
}

bool isEU(const std::optional<QString>& code) {
    return euMemberSet().contains(normalize(code));
}

QString localizedName(const std::optional<QString>& code, const QLocale& locale) {
    const QString normalized = normalize(code);
    if (normalized.isEmpty())
        return QString();
    QString name;
    // Swedish names come only from the table above. Every other language gets Qt's English name,
    // so a German locale shows "Germany" for "DE".
    if (locale.language() == QLocale::Swedish) {
        name = swedishNames().value(normalized);
    } else {
        const QLocale::Territory territory = QLocale::codeToTerritory(normalized);
        if (territory != QLocale::AnyTerritory)
            name = QLocale::territoryToString(territory);
    }
    // A code without a name in the chosen source is shown as the normalized code itself, so a
    // non-empty code never gives an empty label.
    return name.isEmpty() ? normalized : capitalizeWords(name);
}

QStringList choosableCodes() {
    static const QStringList codes = [] {
        // Sorting is by Swedish name, not by code: "AT" would come early, but "Österrike" belongs
        // after "Vietnam", as Ö follows Z in Swedish. The sort is also what makes the order
        // stable, since the keys of a QHash come in no fixed order.
        const QCollator swedish(QLocale(QLocale::Swedish, QLocale::Sweden));
        QStringList others = swedishNames().keys();
        others.removeAll(QStringLiteral("SE"));
        std::sort(others.begin(), others.end(), [&](const QString& a, const QString& b) {
            return swedish.compare(swedishNames().value(a), swedishNames().value(b)) < 0;
        });
        // Sweden was taken out before sorting and is put first here, so it appears once.
        return QStringList{QStringLiteral("SE")} + others;
    }();
    return codes;
}

std::optional<QString> memberStateOfVatNumber(const QString& vatNumber) {
    QString prefix = vatNumber.trimmed().left(2).toUpper();
    // Greek VAT numbers carry "EL", not the country code.
    if (prefix == QStringLiteral("EL"))
        prefix = QStringLiteral("GR");
    // Sweden is an EU member, so it has to be excluded explicitly. Only the prefix is examined:
    // "EL123456789" gives "GR", whatever the digits after it are.
    if (prefix == QStringLiteral("SE") || !euMemberSet().contains(prefix))
        return std::nullopt;
    return prefix;
}

VatRegion vatRegion(const std::optional<QString>& code) {
    const QString normalized = normalize(code);
    // Must come before the EU test, because "SE" is in the member set and would otherwise count as
    // eu. A missing or unknown code falls through to nonEu.
    if (normalized == QStringLiteral("SE"))
        return VatRegion::domestic;
    return euMemberSet().contains(normalized) ? VatRegion::eu : VatRegion::nonEu;
}

} // namespace Countries
