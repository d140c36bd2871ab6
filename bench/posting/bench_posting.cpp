// Prepares 100 000 business events of mixed kinds (sales at every rate, EU and export sales,
// purchases with full, partial and no deduction, reverse charge, private money) against a
// sole trader's chart and VAT profiles, and prints how many events per second the posting
// preparation handles.

#include "TelmoraCore/Posting/PostingPreparation.h"
#include "tests/support/PostingFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

PrepareInput event(const char* category, MoneyDirection direction, double gross) {
    return PostingFixtures::prepareInput(QString::fromUtf8(category), direction, gross);
}

// The templates that main cycles through. The variable e is assigned a fresh event before each new
// set of overrides, so a rate or region from one entry does not carry over to the next; the list
// holds copies.
QList<PrepareInput> kinds() {
    const auto in = MoneyDirection::moneyIn;
    const auto out = MoneyDirection::moneyOut;
    QList<PrepareInput> list;
    list << event("sale_services", in, 1250);
    PrepareInput e = event("sale_goods", in, 112);
    // The amounts are gross, so 112 at 12 percent holds exactly 12 of VAT on a net 100, just as
    // 106 at 6 percent holds 6.
    e.vatRate = 0.12;
    list << e;
    e = event("sale_services", in, 106);
    e.vatRate = 0.06;
    list << e;
    e = event("sale_goods", in, 800);
    e.region = VatRegion::eu;
    e.customerType = CustomerType::business;
    list << e;
    e = event("sale_goods", in, 800);
    e.region = VatRegion::nonEu;
    list << e;
    list << event("sale_exempt", in, 300);
    list << event("software", out, 125);
    list << event("travel", out, 106);
    list << event("car_leasing", out, 4000);
    list << event("representation_nondeductible", out, 900);
    list << event("insurance", out, 1500);
    e = event("software", out, 1000);
    e.region = VatRegion::eu;
    list << e;
    e = event("goods", out, 1000);
    e.region = VatRegion::eu;
    list << e;
    e = event("consultants", out, 5000);
    e.constructionReverseCharge = true;
    e.settlementAccountNumber = "1930";
    list << e;
    list << event("own_withdrawal", out, 2000);
    list << event("own_contribution", in, 2000);
    return list;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QList<VatProfile> profiles = PostingFixtures::profiles();
    QList<Account> accounts = PostingFixtures::accounts();
    accounts.append(PostingFixtures::account("6550", "Konsultarvoden"));

    const QList<PrepareInput> templates = kinds();
    constexpr int count = 100000;
    // Built in full before the timer starts, so copying the templates and varying the amounts stay
    // out of the measured time.
    QList<PrepareInput> events;
    events.reserve(count);
    for (int i = 0; i < count; ++i) {
        // A copy, so the added amount does not build up in the template. With 16 templates and the
        // prime 997, a pairing of kind and addition returns only after 15952 events; the addition
        // runs from 0 to 368.52.
        PrepareInput e = templates[i % templates.size()];
        e.grossAmount += (i % 997) * 0.37; // vary the amounts, and with them the roundings
        events.append(e);
    }

    // Summing the results keeps the compiler from dropping the prepared postings as unused. The
    // input is the same in each run, so a different sum after a change means that the
    // preparation's results have changed.
    double checksum = 0;
    int boxes = 0;
    QElapsedTimer timer;
    timer.start();
    for (const PrepareInput& e : events) {
        const PreparedPosting prepared = PostingPreparation::prepare(e, profiles, accounts);
        checksum += prepared.vatAmount;
        boxes += static_cast<int>(prepared.boxes.size());
    }
    const qint64 nanoseconds = timer.nsecsElapsed();

    const double seconds = nanoseconds / 1e9;
    std::printf("prepared %d events of %lld kinds in %.3f s: %.0f events per second\n", count,
                static_cast<long long>(templates.size()), seconds, count / seconds);
    std::printf("(checksum: VAT %.2f kr, %d box entries)\n", checksum, boxes);
    return 0;
}
