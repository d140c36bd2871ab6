/*
 * Holds the fixed table of Swedish VAT return boxes with several views on it, and turns box kinds,
 * definitions and sections into text or JSON and back. The hash index is filled from the table;
 * the output box list, the two single box numbers and the sections are written out by hand and
 * must be kept in step with it. Each of these lives in a function-local static, built on the first
 * call and handed out by const reference, so callers share one copy that does not change.
 */
#include "TelmoraCore/Vat/VatBoxes.h"

#include "TelmoraCore/Domain/RowReader.h"

#include <QJsonArray>

// These texts are the stored form of a kind: toJson writes them and fromRaw compares against them,
// so changing one makes JSON written earlier unreadable. The switch has no default, which lets the
// compiler warn about an enumerator without a case.
QString toRaw(VatBoxKind kind) {
    switch (kind) {
    case VatBoxKind::base:
        return QStringLiteral("base");
    case VatBoxKind::outputVat:
        return QStringLiteral("output_vat");
    case VatBoxKind::inputVat:
        return QStringLiteral("input_vat");
    case VatBoxKind::net:
        return QStringLiteral("net");
    }
    return {};
}

// fromRaw searches this list, so a kind left out here could still be written by toRaw but not read
// back.
template <> QList<VatBoxKind> allCases<VatBoxKind>() {
    return {VatBoxKind::base, VatBoxKind::outputVat, VatBoxKind::inputVat, VatBoxKind::net};
}

// Inverts toRaw by trying each kind in turn; the comparison is exact and case-sensitive.
// "output_vat" matches on the second try, "Output_VAT" matches nothing and gives nullopt.
template <> std::optional<VatBoxKind> fromRaw<VatBoxKind>(const QString& raw) {
    for (VatBoxKind kind : allCases<VatBoxKind>())
        if (toRaw(kind) == raw)
            return kind;
    return std::nullopt;
}

QJsonObject VatBoxDefinition::toJson() const {
    return QJsonObject{{QStringLiteral("box"), box},
                       {QStringLiteral("label"), label},
                       {QStringLiteral("kind"), toRaw(kind)},
                       {QStringLiteral("group"), group}};
}

VatBoxDefinition VatBoxDefinition::fromJson(const QJsonObject& object) {
    const RowReader row(object);
    // Aggregate initialisation follows the declaration order of the struct. Three of the members
    // are QStrings, so reordering them would compile and silently swap values, here and in the
    // table of boxes().
    return VatBoxDefinition{row.required<QString>("box"), row.required<QString>("label"),
                            row.required<VatBoxKind>("kind"), row.required<QString>("group")};
}

QJsonObject VatBoxSection::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("boxes"), QJsonArray::fromStringList(boxes)}};
}

// The box numbers are taken as they come; they are not looked up in the table.
VatBoxSection VatBoxSection::fromJson(const QJsonObject& object) {
    const RowReader row(object);
    return VatBoxSection{row.required<QString>("id"), row.required<QString>("title"),
                         row.required<QStringList>("boxes")};
}

// Hashes the same three members that the defaulted equality compares, so equal sections hash
// alike. The box order counts in both.
size_t qHash(const VatBoxSection& section, size_t seed) {
    return qHashMulti(seed, section.id, section.title, section.boxes);
}

namespace VatBoxes {

// Rows stand in rising box number. The numbers are texts because "05" must keep its zero. The last
// column is a different grouping from sections(): box 30 has a group of its own kind there but
// shares the section "output_vat" with box 10.
const QList<VatBoxDefinition>& boxes() {
    using K = VatBoxKind;
    static const QList<VatBoxDefinition> table{
        {"05", "Momspliktig försäljning som inte ingår i annan ruta", K::base, "Momspliktig försäljning"},
        {"06", "Momspliktiga uttag", K::base, "Momspliktig försäljning"},
        {"07", "Beskattningsunderlag vid vinstmarginalbeskattning", K::base, "Momspliktig försäljning"},
        {"08", "Hyresinkomster vid frivillig skattskyldighet", K::base, "Momspliktig försäljning"},
        {"10", "Utgående moms 25 %", K::outputVat, "Utgående moms"},
        {"11", "Utgående moms 12 %", K::outputVat, "Utgående moms"},
        {"12", "Utgående moms 6 %", K::outputVat, "Utgående moms"},
        {"20", "Inköp av varor från annat EU-land", K::base, "Inköp med omvänd skattskyldighet"},
        {"21", "Inköp av tjänster från annat EU-land", K::base, "Inköp med omvänd skattskyldighet"},
        {"22", "Inköp av tjänster från land utanför EU", K::base, "Inköp med omvänd skattskyldighet"},
        {"23", "Inköp av varor i Sverige med omvänd skattskyldighet", K::base,
         "Inköp med omvänd skattskyldighet"},
        {"24", "Övriga inköp av tjänster med omvänd skattskyldighet", K::base,
         "Inköp med omvänd skattskyldighet"},
        {"30", "Utgående moms 25 % på inköp i ruta 20\u201324", K::outputVat, "Utgående moms på inköp"},
        {"31", "Utgående moms 12 % på inköp i ruta 20\u201324", K::outputVat, "Utgående moms på inköp"},
        {"32", "Utgående moms 6 % på inköp i ruta 20\u201324", K::outputVat, "Utgående moms på inköp"},
        {"35", "Försäljning av varor till annat EU-land", K::base, "Momsfri försäljning"},
        {"36", "Försäljning av varor utanför EU (export)", K::base, "Momsfri försäljning"},
        {"37", "Mellanmans inköp av varor vid trepartshandel", K::base, "Momsfri försäljning"},
        {"38", "Mellanmans försäljning av varor vid trepartshandel", K::base, "Momsfri försäljning"},
        {"39", "Försäljning av tjänster till näringsidkare i annat EU-land", K::base, "Momsfri försäljning"},
        {"40", "Övrig försäljning av tjänster omsatta utanför Sverige", K::base, "Momsfri försäljning"},
        {"41", "Försäljning när köparen är skattskyldig i Sverige", K::base, "Momsfri försäljning"},
        {"42", "Övrig försäljning m.m. (momsfri)", K::base, "Momsfri försäljning"},
        {"48", "Ingående moms att dra av", K::inputVat, "Ingående moms"},
        {"49", "Moms att betala eller få tillbaka", K::net, "Summering"},
        {"50", "Beskattningsunderlag vid import", K::base, "Import"},
        {"60", "Utgående moms 25 % på import", K::outputVat, "Import"},
        {"61", "Utgående moms 12 % på import", K::outputVat, "Import"},
        {"62", "Utgående moms 6 % på import", K::outputVat, "Import"},
    };
    return table;
}

// Keyed by box number, which must be unique in the table because a later insert replaces an
// earlier one. A QHash has no fixed order, so anything that lists boxes in order should walk
// boxes() instead.
const QHash<QString, VatBoxDefinition>& byBox() {
    static const QHash<QString, VatBoxDefinition> index = [] {
        QHash<QString, VatBoxDefinition> map;
        for (const VatBoxDefinition& definition : boxes())
            map.insert(definition.box, definition);
        return map;
    }();
    return index;
}

// The same nine boxes that carry K::outputVat in the table; a new output box has to be added in
// both places.
const QStringList& outputVatBoxes() {
    static const QStringList list{"10", "11", "12", "30", "31", "32", "60", "61", "62"};
    return list;
}

const QString& inputVatBox() {
    static const QString box = QStringLiteral("48");
    return box;
}

const QString& netVatBox() {
    static const QString box = QStringLiteral("49");
    return box;
}

// Every box of the table is in exactly one section: 4 + 6 + 5 + 8 + 4 + 1 + 1 = 29. Boxes 60 to 62
// are output VAT by kind but are listed under "import".
const QList<VatBoxSection>& sections() {
    static const QList<VatBoxSection> list{
        {"sales", "Försäljning och andra utgående transaktioner", {"05", "06", "07", "08"}},
        {"output_vat", "Utgående moms", {"10", "11", "12", "30", "31", "32"}},
        {"purchases", "Inköp med omvänd skattskyldighet", {"20", "21", "22", "23", "24"}},
        {"eu_export",
         "EU, export och övrig momsfri försäljning",
         {"35", "36", "37", "38", "39", "40", "41", "42"}},
        {"import", "Import", {"50", "60", "61", "62"}},
        {"input_vat", "Ingående moms", {"48"}},
        {"net", "Moms att betala eller få tillbaka", {"49"}},
    };
    return list;
}

} // namespace VatBoxes
