/*
 * Turns ledger entries into the boxes of a VAT return. Each entry, a voucher line or a server sum,
 * passes through placeLine, which picks the box and the signed amount from the entry's profile.
 * Accumulators keeps the running totals by position in the box table, and calculateFrom then
 * derives the net VAT, fills one row per table entry and adds the EU sales. One template serves
 * both kinds of entry, with small overloads where they differ. changedBoxes applies the same
 * placing rule to a single profile, so its amounts agree with the full return. The JSON functions
 * convert lines and results to and from objects.
 */
#include "TelmoraCore/Vat/VatReturnMath.h"

#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/RowReader.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QHash>
#include <QJsonArray>
#include <QMap>
#include <QSet>

#include <array>
#include <cmath>

namespace {

// An array member of a result object; anything else fails the decoding.
QJsonArray arrayOf(const QJsonObject& object, const char* key) {
    // A missing key gives an undefined value, which is not an array either, so it fails in the
    // same way.
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isArray())
        throw TelmoraError::decoding();
    return value.toArray();
}

// Running amount of one box, with each contributing voucher and line recorded once.
struct BoxAccumulator {
    double amount = 0;
    QStringList voucherIDs;
    QStringList lineIDs;
    // The sets only answer whether an id was seen; the lists beside them keep the order of first
    // appearance, which a QSet would lose.
    QSet<QString> seenVouchers;
    QSet<QString> seenLines;

    void addVoucher(const QString& voucherID) {
        if (!seenVouchers.contains(voucherID)) {
            seenVouchers.insert(voucherID);
            voucherIDs.append(voucherID);
        }
    }

    void addLine(const QString& lineID) {
        if (!seenLines.contains(lineID)) {
            seenLines.insert(lineID);
            lineIDs.append(lineID);
        }
    }
};

// A line is listed under the boxes it reaches; the server's sums carry no lines to list.
void noteSource(BoxAccumulator& accumulator, const ReportableLine& line) {
    accumulator.addVoucher(line.voucherID);
    accumulator.addLine(line.lineID);
}
// Does nothing, so results calculated from sums have empty voucher and line lists.
void noteSource(BoxAccumulator&, const LedgerSum&) {}

// The lines are filtered by their dates here; the sums hold the period's lines only.
bool isWithin(const ReportableLine& line, const QString& periodStart, const QString& periodEnd) {
    // A line dated on either end of the period is kept. If the start lies after the end, no line
    // passes.
    return !(line.voucherDate < periodStart || line.voucherDate > periodEnd);
}
bool isWithin(const LedgerSum&, const QString&, const QString&) { return true; }

// Whether an EU sale is reported for the profile: a line with an amount, or a sum of posted
// lines (each of which has one), even when they cancel out.
bool reachesEUSales(const ReportableLine&, double amount) { return amount != 0; }
// A sale of 500 and a credit of 500 arrive as one sum of 0 with a lineCount of 2. It must still
// give an EU sale of 0, as the two separate lines would.
bool reachesEUSales(const LedgerSum& sum, double amount) { return amount != 0 || sum.lineCount > 0; }

// The one rule of where a line of a profile lands: its box (none: nowhere) and its amount there,
// and whether it is the event's base rather than its VAT. Calls `place` at most once.
template <class Place>
void placeLine(const VatProfile& profile, const QString& accountID, double debit, double credit, Place&& place) {
    // The order of the tests matters: an account set as both output and input counts as output,
    // and a line on neither account is taken as the base. A credit of 250 on the output account
    // gives 250, and a later debit of 250 there gives -250, so reversals cancel out.
    if (profile.outputVatAccountID && accountID == *profile.outputVatAccountID) {
        place(profile.vatBox, Money::round(credit - debit), false);
    } else if (profile.inputVatAccountID && accountID == *profile.inputVatAccountID) {
        // VAT that can't be deducted is placed nowhere, neither in the input box nor in the base.
        if (!profile.inputVatDeductible)
            return;
        // Built once, on first use, because this function runs for each line.
        static const std::optional<QString> defaultInputBox(VatBoxes::inputVatBox());
        place(profile.inputVatBox ? profile.inputVatBox : defaultInputBox, Money::round(debit - credit), false);
    } else {
        // Any direction other than "sales" is signed as a purchase. A sale credited 1000 gives a
        // base of 1000, and so does a purchase debited 1000.
        const bool sales = profile.direction == QLatin1String("sales");
        place(profile.baseBox, Money::round(sales ? credit - debit : debit - credit), true);
    }
}

// Running amounts by position in the box table. A box number outside the table is never
// reported and takes no part in the net VAT, so its amounts need not be kept.
struct Accumulators {
    // Both arrays are indexed by table position without a bounds check, so their size must be at
    // least the number of entries in VatBoxes::boxes(). The arrays in changedBoxes depend on the
    // same number.
    std::array<BoxAccumulator, 29> boxes;
    // Set once a box has received an amount other than 0. It stays set when later amounts cancel
    // the total, so the vouchers behind a total of 0 are still listed.
    std::array<bool, 29> met{};

    // Box numbers are two digits: a table by number is far cheaper than hashing the text,
    // and this runs for every line and box of every preview.
    static int indexOf(const QString& box) {
        // Filled once, on the first call. The index is the box number and the value its position
        // in the box table, with -1 for numbers the table lacks.
        static const std::array<int, 100> positions = [] {
            std::array<int, 100> table;
            table.fill(-1);
            for (int i = 0; i < VatBoxes::boxes().size(); ++i) {
                const QString& number = VatBoxes::boxes()[i].box;
                // Relies on each number in the box table being exactly two digits: "48" becomes 4
                // * 10 + 8 and fills slot 48.
                table[(number[0].unicode() - '0') * 10 + (number[1].unicode() - '0')] = i;
            }
            return table;
        }();
        // Checked before the characters are read, since a shorter text has no second one. Profiles
        // may carry any text as a box, and whatever is not two ASCII digits gives -1.
        if (box.size() != 2)
            return -1;
        const char16_t tens = box[0].unicode();
        const char16_t ones = box[1].unicode();
        if (tens < '0' || tens > '9' || ones < '0' || ones > '9')
            return -1;
        return positions[(tens - '0') * 10 + (ones - '0')];
    }

    template <class Entry>
    void add(const std::optional<QString>& box, double amount, const Entry& entry) {
        // An amount of 0 changes nothing, so its voucher is not listed under the box either. NaN
        // does not equal 0 and goes through, which makes it visible in the result.
        if (!box || amount == 0)
            return;
        const int index = indexOf(*box);
        if (index < 0)
            return;
        BoxAccumulator& accumulator = boxes[index];
        met[index] = true;
        // Rounded after each addition, so that the small binary errors of adding decimals don't
        // build up over many lines.
        accumulator.amount = Money::round(accumulator.amount + amount);
        noteSource(accumulator, entry);
    }

    double amount(const QString& box) const {
        const int index = indexOf(box);
        // A box outside the table counts as 0, in line with add(), which drops amounts for such
        // boxes.
        return index < 0 ? 0.0 : boxes[index].amount;
    }
};

} // namespace

QJsonObject ReportableLine::toJson() const {
    QJsonObject object{
        {QStringLiteral("voucher_id"), voucherID}, {QStringLiteral("voucher_date"), voucherDate},
        {QStringLiteral("line_id"), lineID},       {QStringLiteral("account_id"), accountID},
        {QStringLiteral("debit"), debit},          {QStringLiteral("credit"), credit},
        {QStringLiteral("vat_amount"), vatAmount}};
    // An absent optional leaves its key out of the object instead of writing a null.
    if (voucherNumber)
        object.insert(QStringLiteral("voucher_number"), *voucherNumber);
    if (vatProfileID)
        object.insert(QStringLiteral("vat_profile_id"), *vatProfileID);
    return object;
}

ReportableLine ReportableLine::fromJson(const QJsonObject& object) {
    const RowReader row(object);
    // The members are filled by position, so these reads must stay in the order in which the
    // struct declares its fields.
    return ReportableLine{row.required<QString>("voucher_id"),    row.required<QString>("voucher_date"),
                          row.optional<qint64>("voucher_number"), row.required<QString>("line_id"),
                          row.required<QString>("account_id"),    row.required<double>("debit"),
                          row.required<double>("credit"),         row.required<double>("vat_amount"),
                          row.optional<QString>("vat_profile_id")};
}

QJsonObject VatBoxResult::toJson() const {
    return QJsonObject{{QStringLiteral("box"), box},
                       {QStringLiteral("label"), label},
                       {QStringLiteral("kind"), toRaw(kind)},
                       {QStringLiteral("amount"), amount},
                       {QStringLiteral("voucher_ids"), QJsonArray::fromStringList(voucherIDs)},
                       {QStringLiteral("line_ids"), QJsonArray::fromStringList(lineIDs)}};
}

VatBoxResult VatBoxResult::fromJson(const QJsonObject& object) {
    const RowReader row(object);
    // Filled by position as well; label and box are both strings, so swapping them would still
    // compile.
    return VatBoxResult{row.required<QString>("box"),
                        row.required<QString>("label"),
                        row.required<VatBoxKind>("kind"),
                        row.required<double>("amount"),
                        row.required<QStringList>("voucher_ids"),
                        row.required<QStringList>("line_ids")};
}

// Covers the same fields as operator==. A field compared there must never be hashed here in a way
// that tells equal results apart.
size_t qHash(const VatBoxResult& result, size_t seed) {
    // 0.0 and -0.0 are equal, so they must hash alike.
    const double amount = result.amount == 0 ? 0.0 : result.amount;
    return qHashMulti(seed, result.box, result.label, static_cast<int>(result.kind), amount,
                      result.voucherIDs, result.lineIDs);
}

QJsonObject VatReturnResult::EUSale::toJson() const {
    return QJsonObject{{QStringLiteral("profile_code"), profileCode}, {QStringLiteral("amount"), amount}};
}

VatReturnResult::EUSale VatReturnResult::EUSale::fromJson(const QJsonObject& object) {
    const RowReader row(object);
    return EUSale{row.required<QString>("profile_code"), row.required<double>("amount")};
}

QJsonObject VatReturnResult::toJson() const {
    QJsonArray boxList;
    for (const VatBoxResult& box : boxes)
        boxList.append(box.toJson());
    QJsonArray saleList;
    for (const EUSale& sale : euSales)
        saleList.append(sale.toJson());
    return QJsonObject{
        {QStringLiteral("business_id"), businessID}, {QStringLiteral("period_start"), periodStart},
        {QStringLiteral("period_end"), periodEnd},   {QStringLiteral("boxes"), boxList},
        {QStringLiteral("net_vat"), netVat},         {QStringLiteral("eu_sales"), saleList}};
}

VatReturnResult VatReturnResult::fromJson(const QJsonObject& object) {
    const RowReader row(object);
    VatReturnResult result;
    result.businessID = row.required<QString>("business_id");
    result.periodStart = row.required<QString>("period_start");
    result.periodEnd = row.required<QString>("period_end");
    // Each entry is tested first, because toObject() turns anything that is not an object into an
    // empty one.
    for (const QJsonValue& entry : arrayOf(object, "boxes")) {
        if (!entry.isObject())
            throw TelmoraError::decoding();
        result.boxes.append(VatBoxResult::fromJson(entry.toObject()));
    }
    // The net VAT is taken as stored and not worked out again from the boxes.
    result.netVat = row.required<double>("net_vat");
    for (const QJsonValue& entry : arrayOf(object, "eu_sales")) {
        if (!entry.isObject())
            throw TelmoraError::decoding();
        result.euSales.append(EUSale::fromJson(entry.toObject()));
    }
    return result;
}

QList<VatBoxResult> VatReturnResult::visibleBoxes(const VatBoxSection& section, bool showAll) const {
    // Holds pointers into `boxes`, which stays unchanged while this const method runs; the rows
    // returned are copies.
    QHash<QString, const VatBoxResult*> index;
    for (const VatBoxResult& result : boxes)
        index.insert(result.box, &result);
    const bool alwaysShown = section.id == QLatin1String("net") || section.id == QLatin1String("input_vat");
    QList<VatBoxResult> rows;
    // Walking the section's list, not the result's, gives the section's order. A box the result
    // doesn't contain is skipped, even with showAll set.
    for (const QString& box : section.boxes) {
        const VatBoxResult* result = index.value(box);
        if (!result)
            continue;
        // NaN != 0, so a NaN amount keeps its row.
        if (showAll || result->amount != 0 || alwaysShown)
            rows.append(*result);
    }
    return rows;
}

namespace {

template <class Entry>
VatReturnResult calculateFrom(const QString& businessID, const QString& periodStart, const QString& periodEnd,
                              const QList<Entry>& lines, const QList<VatProfile>& profiles) {
    // A preview passes one profile; a period passes the chart's few dozen.
    QHash<QString, const VatProfile*> profileIndex;
    // For a handful of profiles a plain scan avoids building a hash on each call.
    const bool indexed = profiles.size() > 8;
    if (indexed) {
        profileIndex.reserve(profiles.size());
        for (const VatProfile& profile : profiles)
            profileIndex.insert(profile.id, &profile);
    }
    // Returns a pointer into `profiles`, or null for an unknown id; the caller's list outlives the
    // whole calculation.
    auto profileWithID = [&](const QString& id) -> const VatProfile* {
        if (indexed)
            return profileIndex.value(id);
        for (const VatProfile& profile : profiles)
            if (profile.id == id)
                return &profile;
        return nullptr;
    };

    Accumulators boxes;
    // An ordered map, so the EU sales come out sorted by profile code whatever the order of the
    // lines.
    QMap<QString, double> euSums;

    for (const Entry& line : lines) {
        if (!isWithin(line, periodStart, periodEnd))
            continue;
        // A line without a profile, or with one that isn't in the list, affects no box and raises
        // no error here; VatValidation reports the unknown ones.
        if (!line.vatProfileID)
            continue;
        const VatProfile* profile = profileWithID(*line.vatProfileID);
        if (!profile)
            continue;

        placeLine(*profile, line.accountID, line.debit, line.credit,
                  [&](const std::optional<QString>& box, double amount, bool base) {
                      // The two steps are independent: a base amount whose profile names no box is
                      // dropped by add() but still counts towards the EU sales.
                      boxes.add(box, amount, line);
                      if (base && profile->euReporting && reachesEUSales(line, amount))
                          euSums[profile->code] = Money::round(euSums.value(profile->code, 0.0) + amount);
                  });
    }

    double outputTotal = 0;
    for (const QString& box : VatBoxes::outputVatBoxes())
        outputTotal += boxes.amount(box);
    // Output boxes of 250 and 60 with 100 in the input box give 250 + 60 - 100 = 210. The result
    // is negative when the input VAT is larger than the output VAT.
    const double netVat = Money::round(outputTotal - boxes.amount(VatBoxes::inputVatBox()));

    VatReturnResult result;
    result.businessID = businessID;
    result.periodStart = periodStart;
    result.periodEnd = periodEnd;
    result.netVat = netVat;
    // Box 49 lists whatever the output boxes and box 48 list, gathered before those move out.
    BoxAccumulator united;
    // Adds one box's sources to the net box. The accumulator drops repeats, so a voucher with both
    // output and input VAT is listed once. Boxes that received nothing have nothing to add.
    auto unite = [&](const QString& source) {
        const int at = Accumulators::indexOf(source);
        if (at < 0 || !boxes.met[at])
            return;
        for (const QString& voucher : boxes.boxes[at].voucherIDs)
            united.addVoucher(voucher);
        for (const QString& lineID : boxes.boxes[at].lineIDs)
            united.addLine(lineID);
    };
    // The order of these calls sets the order of the listing: the sources of the output boxes
    // first, then those of the input box.
    for (const QString& source : VatBoxes::outputVatBoxes())
        unite(source);
    unite(VatBoxes::inputVatBox());

    const QList<VatBoxDefinition>& table = VatBoxes::boxes();
    result.boxes.reserve(table.size());
    // A position here is the same position indexOf() returned while adding, as both come from this
    // table. Untouched boxes get a row with 0, so the result has one row for each table entry.
    for (int index = 0; index < table.size(); ++index) {
        const VatBoxDefinition& definition = table[index];
        VatBoxResult box{definition.box, definition.label, definition.kind, 0, {}, {}};
        // The net box shows the calculated value only. An amount that a profile placed directly in
        // this box is ignored, which keeps the row equal to `netVat`.
        if (definition.box == VatBoxes::netVatBox()) {
            box.amount = netVat;
            box.voucherIDs = united.voucherIDs;
            box.lineIDs = united.lineIDs;
        } else if (boxes.met[index]) {
            box.amount = Money::round(boxes.boxes[index].amount);
            // Moving the lists out is fine at this point because `united` already holds its own
            // copies.
            box.voucherIDs = std::move(boxes.boxes[index].voucherIDs);
            box.lineIDs = std::move(boxes.boxes[index].lineIDs);
        }
        result.boxes.append(std::move(box));
    }

    for (auto it = euSums.cbegin(); it != euSums.cend(); ++it)
        result.euSales.append(VatReturnResult::EUSale{it.key(), it.value()});
    return result;
}

} // namespace

namespace VatReturnMath {

// With voucher lines as entries, each one is filtered by date and listed under the boxes it
// reaches.
VatReturnResult calculate(const QString& businessID, const QString& periodStart, const QString& periodEnd,
                          const QList<ReportableLine>& lines, const QList<VatProfile>& profiles) {
    return calculateFrom(businessID, periodStart, periodEnd, lines, profiles);
}

// Neither looks up profiles nor checks dates: the caller passes the one profile, and its lines
// count whatever their date.
QList<VatBoxResult> changedBoxes(const QList<ReportableLine>& lines, const VatProfile& profile) {
    // Plain totals instead of Accumulators, since no vouchers or lines are listed and the id lists
    // and sets would be wasted work.
    std::array<double, 29> amounts{};
    std::array<bool, 29> met{};
    for (const ReportableLine& line : lines) {
        if (!line.vatProfileID || *line.vatProfileID != profile.id)
            continue;
        placeLine(profile, line.accountID, line.debit, line.credit,
                  [&](const std::optional<QString>& box, double amount, bool) {
                      // The same conditions as in Accumulators::add. The two must stay in step, or
                      // a preview would show other boxes than the return.
                      if (!box || amount == 0)
                          return;
                      const int index = Accumulators::indexOf(*box);
                      if (index < 0)
                          return;
                      met[index] = true;
                      amounts[index] = Money::round(amounts[index] + amount);
                  });
    }
    auto amountOf = [&](const QString& box) {
        const int index = Accumulators::indexOf(box);
        return index < 0 ? 0.0 : amounts[index];
    };
    double outputTotal = 0;
    for (const QString& box : VatBoxes::outputVatBoxes())
        outputTotal += amountOf(box);
    const double netVat = Money::round(outputTotal - amountOf(VatBoxes::inputVatBox()));

    QList<VatBoxResult> changed;
    const QList<VatBoxDefinition>& table = VatBoxes::boxes();
    for (int index = 0; index < table.size(); ++index) {
        const VatBoxDefinition& definition = table[index];
        // A sale with 1000 credited as base and 250 as output VAT gives 1000 in the base box, 250
        // in the output box and 250 as net. With reverse charge, 250 of output and 250 of input
        // VAT give a net of 0, and the net box is left out.
        const double amount = definition.box == VatBoxes::netVatBox() ? netVat
                              : met[index]                            ? Money::round(amounts[index])
                                                                      : 0.0;
        if (amount != 0) // NaN counts as changed
            changed.append(VatBoxResult{definition.box, definition.label, definition.kind, amount, {}, {}});
    }
    return changed;
}

// Dates are not checked on this path, so the sums must already cover exactly the given period; the
// two dates are only copied into the result.
VatReturnResult calculateFromSums(const QString& businessID, const QString& periodStart,
                                  const QString& periodEnd, const QList<LedgerSum>& sums, const QList<VatProfile>& profiles) {
    return calculateFrom(businessID, periodStart, periodEnd, sums, profiles);
}

} // namespace VatReturnMath
