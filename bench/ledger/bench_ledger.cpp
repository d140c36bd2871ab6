// Load times of the screens at ledger sizes: seeds a throwaway local backend with one owner and
// N posted vouchers of mixed kinds (booked by the posting server function, in batches), then
// loads each screen through the real repositories and view models and prints one line per
// screen and size:
//
//   screen=<name> vouchers=<N> ms=<wall> bytes=<reply bytes> rss_mib=<client peak>
//
//   bench_ledger [--vouchers 1000,10000,100000] [--runs 3] [--keep DIR]
//
// --keep leaves the seeded backend running in DIR (stop it with scripts/backend stop --data DIR/data,
// remove it with scripts/backend reset --yes --data DIR/data).
//
// ms is the median of the runs; bytes are the reply bodies of one load; rss_mib is the peak
// resident size of this process during the screen's loads (reset before each screen). The vat
// screen is the year's return with its period panel, loaded together as the screen does;
// vat_period is the panel's load alone.
#include "TelmoraCore/Backend/SupabaseStorageClient.h"
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Dashboard/DashboardViewModel.h"
#include "TelmoraCore/Invoicing/InvoiceRepository.h"
#include "TelmoraCore/Ledger/BookkeepingViewModel.h"
#include "TelmoraCore/Ledger/LedgerRepository.h"
#include "TelmoraCore/Ledger/VoucherRepository.h"
#include "TelmoraCore/Ledger/VouchersViewModel.h"
#include "TelmoraCore/Posting/PostingPreparation.h"
#include "TelmoraCore/Posting/PostingRequest.h"
#include "TelmoraCore/Posting/Categories.h"
#include "TelmoraCore/Receipts/ReceiptRepository.h"
#include "TelmoraCore/Reports/ReportRepository.h"
#include "TelmoraCore/Reports/ReportsViewModel.h"
#include "TelmoraCore/Transactions/RecurringRepository.h"
#include "TelmoraCore/Vat/VatPeriodViewModel.h"
#include "TelmoraCore/Vat/VatRepository.h"
#include "TelmoraCore/Auth/TelmoraClock.h"

#include "tests/support/BackendSql.h"
#include "tests/support/RecordingHTTPClient.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

#ifndef TELMORA_SOURCE_DIR
// Fallback when the build sets no path: the backend script is then looked up relative to the
// working directory, so the program has to be run from the source root.
#define TELMORA_SOURCE_DIR "."
#endif

namespace {

// The reply bytes of every exchange, summed.
class CountingHTTPClient final : public HTTPClient {
public:
    explicit CountingHTTPClient(std::shared_ptr<HTTPClient> inner) : m_inner(std::move(inner)) {}
    // The local pointer keeps the wrapped client alive across the suspension. The sum is a member,
    // so this object has to outlive the request as well. An exchange that throws adds nothing to
    // it.
    QCoro::Task<HTTPResponse> send(HTTPRequest request) override {
        const std::shared_ptr<HTTPClient> inner = m_inner;
        HTTPResponse response = co_await inner->send(std::move(request));
        bytes += response.body.size();
        co_return response;
    }
    // A running total over the life of the client; measure() takes the difference around a load
    // instead of resetting it.
    qint64 bytes = 0;

private:
    std::shared_ptr<HTTPClient> m_inner;
};

// Resets the peak resident size (Linux: "5" to clear_refs) and reads it back.
void resetPeak() {
    // The kernel sets the peak back to the current resident size, not to zero, so memory still
    // held from earlier screens is part of the next figure. If the file cannot be opened, the peak
    // simply runs on.
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}
double peakMiB() {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The line reads like "VmHWM:  204800 kB": cutting six characters and trimming leaves "204800
    // kB", whose first word divided by 1024 gives 200 MiB.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    // Without such a line the result is 0, the same as for an unreadable file, so a printed 0
    // means "not measured".
    return 0;
}

// The kinds of events a shop books, prepared by the posting rules as the entry form does.
QStringList eventCalls(const TestBackend& backend, const BackendSql::Owner& owner) {
    // Each kind goes through the posting preparation once, and the resulting server call is kept
    // as SQL text. seed() repeats that text for thousands of vouchers, so the preparation in C++
    // adds nothing per voucher.
    const QList<VatProfile> profiles = BackendSql::vatProfiles(backend, owner);
    const QList<Account> accounts = BackendSql::accounts(backend, owner);
    struct Kind {
        const char* category;
        double gross;
        std::optional<VatRegion> region;
        std::optional<CustomerType> customer;
        std::optional<double> rate;
    };
    // An empty field leaves the region, customer type or rate unset in the input. The position in
    // this list becomes the number of the branch in seed(), so with ten kinds voucher 23 is of
    // kind 3, the sale of 106 at 6 percent.
    const std::vector<Kind> kinds{{"sale_goods", 249, {}, {}, {}},
                                  {"sale_goods", 112, {}, {}, 0.12},
                                  {"sale_services", 1250, {}, {}, {}},
                                  {"sale_goods", 106, {}, {}, 0.06},
                                  {"sale_goods", 800, VatRegion::eu, CustomerType::business, {}},
                                  {"goods", 4000, {}, {}, {}},
                                  {"software", 125, {}, {}, {}},
                                  {"travel", 106, {}, {}, {}},
                                  {"rent", 8000, {}, {}, {}},
                                  {"bank_fees", 35, {}, {}, {}}};
    QStringList calls;
    for (const Kind& kind : kinds) {
        PrepareInput input;
        input.businessID = owner.businessID;
        // A placeholder that is swapped for a variable below; its text has to stay the same as in
        // that replacement.
        input.date = QStringLiteral("2000-01-01");
        input.categoryID = QString::fromLatin1(kind.category);
        // The lookup is dereferenced unchecked, so each category named in the list above has to
        // exist in Categories.
        input.direction = Categories::category(input.categoryID)->direction;
        input.grossAmount = kind.gross;
        input.description = QStringLiteral("Händelse");
        input.settlementAccountNumber = QStringLiteral("1930");
        input.region = kind.region;
        input.customerType = kind.customer;
        input.vatRate = kind.rate;
        const PreparedPosting prepared = PostingPreparation::prepare(input, profiles, accounts);
        const PostingRequest request = PostingRequest::make(prepared, input, std::nullopt);
        QString call = BackendSql::functionCall(QStringLiteral("post_bookkeeping_transaction"), request.rpcParameters());
        // Inside a PL/pgSQL block a select whose result goes nowhere is an error; perform runs the
        // function and discards the result.
        call.replace(QStringLiteral("select public."), QStringLiteral("perform public."));
        // Puts the loop's variable d in place of the fixed date, which lets one prepared call
        // serve all days of the year. A replacement that finds no match changes nothing and
        // reports nothing, so the spelling has to follow what functionCall writes.
        call.replace(QStringLiteral("_date => '2000-01-01'"), QStringLiteral("_date => d"));
        calls << call;
    }
    return calls;
}

// Books `count` more vouchers spread over the days of `year`, in batches of one transaction.
void seed(const TestBackend& backend, const BackendSql::Owner& owner, const QStringList& calls, int already,
          int count, int year) {
    constexpr int batch = 5000;
    const int days = QDate(year, 1, 1).daysInYear();
    // The index runs on from the vouchers already booked, so kinds and dates continue their
    // sequence across calls. With 1000 booked and 9000 to add, the batches are 1000 to 5999 and
    // 6000 to 9999. A count of zero, as from a size given twice, books nothing.
    for (int start = already; start < already + count; start += batch) {
        const int end = std::min(already + count, start + batch);
        QString cases;
        // The call text is inserted last, after the branch number, so percent signs in it cannot
        // be taken for a marker of this template.
        for (int k = 0; k < calls.size(); ++k)
            cases += QStringLiteral("      when %1 then %2;\n").arg(k).arg(calls[k]);
        // 7919 is prime and shares no factor with 365 or 366, so a full year's worth of
        // consecutive indexes meets each day once. In a 365-day year index 1 gives 7919 mod 365 =
        // 254, which is 12 September. The case needs no else branch, since mod(i, %5) lies between
        // 0 and the number of calls less one. The branches fill the last marker for the same
        // reason as above.
        const QString sql = QStringLiteral("do $$\ndeclare d date;\nbegin\n"
                                           "  for i in %1..%2 loop\n"
                                           "    d := date '%3-01-01' + mod(i * 7919, %4);\n"
                                           "    case mod(i, %5)\n%6    end case;\n"
                                           "  end loop;\nend $$;")
                                .arg(start)
                                .arg(end - 1)
                                .arg(year)
                                .arg(days)
                                .arg(calls.size())
                                .arg(cases);
        // Runs under the owner's user id, as the posting function books on behalf of a signed-in
        // user.
        BackendSql::execAs(backend, owner.userID, sql);
        std::fprintf(stderr, "bench_ledger: %d vouchers booked\n", end);
    }
}

// Lives through all sizes, so these view models and repositories are reused from run to run. For
// the voucher list only the repository is kept, because its view model is made anew for each load.
struct Screens {
    std::shared_ptr<CountingHTTPClient> http;
    std::unique_ptr<BookkeepingViewModel> bookkeeping;
    std::shared_ptr<LiveVoucherRepository> voucherRepository;
    std::unique_ptr<ReportsViewModel> reports;
    std::unique_ptr<VatPeriodViewModel> vatPeriod;
    std::unique_ptr<DashboardViewModel> dashboard;
};

// The screens' view models over the repositories, as the composition root wires them.
Screens makeScreens(const TestBackend& backend, const QString& token, const QString& userID) {
    Screens screens;
    // The arguments are the largest accepted reply, 32 x 1024 x 1024 bytes, and the request
    // timeout.
    auto transport = std::make_shared<URLSessionHTTPClient>(33554432, 60.0);
    screens.http = std::make_shared<CountingHTTPClient>(transport);
    auto tokens = std::make_shared<StaticTokenProvider>(token);
    // REST and storage share the counting client, so replies of both kinds end up in the same sum.
    const SupabaseRESTClient rest(backend.configuration(), tokens, screens.http);
    const SupabaseStorageClient storage(backend.configuration(), tokens, screens.http);
    // Captures the id by value, because the repositories keep using this function after
    // makeScreens has returned.
    const std::function<std::optional<QString>()> user = [userID] { return std::optional<QString>(userID); };
    auto ledger = std::make_shared<LiveLedgerRepository>(rest);
    auto vat = std::make_shared<LiveVatRepository>(rest, ledger);
    // The PDF renderer and the download are stubs that yield empty bytes; here the repository
    // serves the dashboard's load alone.
    auto invoices = std::make_shared<LiveInvoiceRepository>(
        rest, storage, [](const InvoicePdfInput&) { return QByteArray(); },
        [](QUrl) -> QCoro::Task<QByteArray> { co_return QByteArray(); });
    screens.bookkeeping = std::make_unique<BookkeepingViewModel>(
        ledger, std::make_shared<LiveReceiptRepository>(rest, storage, user),
        std::make_shared<LiveRecurringRepository>(rest, user, [] { return QDateTime::currentDateTime(); }),
        [] { return QDate::currentDate().toString(Qt::ISODate); });
    screens.voucherRepository = std::make_shared<LiveVoucherRepository>(rest);
    screens.reports = std::make_unique<ReportsViewModel>(std::make_shared<LiveReportRepository>(ledger), vat,
                                                         std::make_shared<SystemClock>());
    screens.vatPeriod = std::make_unique<VatPeriodViewModel>(std::make_shared<LiveVatPeriodRepository>(rest, ledger));
    screens.dashboard = std::make_unique<DashboardViewModel>(ledger, vat, std::make_shared<LiveReportRepository>(ledger),
                                                             invoices, std::make_shared<SystemClock>());
    return screens;
}

// Runs one screen's load `runs` times; prints its line. Returns false when a load failed.
bool measure(const char* name, int vouchers, int runs, Screens& screens, const std::function<QString()>& load) {
    std::vector<double> times;
    qint64 bytes = 0;
    QString failure;
    // Reset once before the loop, so the printed peak covers all runs of this screen together.
    resetPeak();
    for (int run = 0; run < runs; ++run) {
        // Overwritten in each run, so the printed figure is that of the last load and not a sum
        // over the runs.
        const qint64 before = screens.http->bytes;
        QElapsedTimer timer;
        timer.start();
        failure = load();
        times.push_back(timer.nsecsElapsed() / 1e6);
        bytes = screens.http->bytes - before;
    }
    std::sort(times.begin(), times.end());
    // The middle of the sorted times: index 1 of 3 runs, and with an even number the upper of the
    // two middle values, index 2 of 4. There has to be at least one run, which main ensures.
    std::printf("screen=%s vouchers=%d ms=%.0f bytes=%lld rss_mib=%.0f\n", name, vouchers, times[times.size() / 2],
                static_cast<long long>(bytes), peakMiB());
    // Shows each line as soon as its screen is done, even when the output goes to a pipe or a
    // file, where it would otherwise be buffered.
    std::fflush(stdout);
    if (!failure.isEmpty())
        std::fprintf(stderr, "bench_ledger: %s failed at %d vouchers: %s\n", name, vouchers, qPrintable(failure));
    return failure.isEmpty();
}

// Works on any state held in a std::variant that has a failure alternative with a message.
template <class State, class Failed>
QString failureOf(const State& state) {
    // An empty string means success to measure(), so a failure without a message needs a text of
    // its own.
    if (const auto* failed = std::get_if<Failed>(&state))
        return failed->message.isEmpty() ? QStringLiteral("failed") : failed->message;
    return {};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<int> sizes{1000, 10000, 100000};
    int runs = 3;
    QString keep;
    const QStringList args = QCoreApplication::arguments();
    // Stops one short of the end so that args[i + 1] exists; an option given last without a value
    // is ignored.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--vouchers")) {
            sizes.clear();
            // Text that is no number converts to 0 and is raised to 1.
            for (const QString& part : args[i + 1].split(QLatin1Char(','), Qt::SkipEmptyParts))
                sizes << std::max(1, part.toInt());
            // Ascending order is required: the ledger only grows, and each size is reached by
            // adding to the one before.
            std::sort(sizes.begin(), sizes.end());
        } else if (args[i] == QLatin1String("--runs")) {
            runs = std::max(1, args[i + 1].toInt());
        } else if (args[i] == QLatin1String("--keep")) {
            keep = args[i + 1];
        }
    }

    // A throwaway backend, found by the test support through its env file.
    QTemporaryDir tmp(QStringLiteral("/tmp/telmora-ledger-XXXXXX"));
    tmp.setAutoRemove(keep.isEmpty());
    const QString folder = keep.isEmpty() ? tmp.path() : keep;
    const QString script = QStringLiteral(TELMORA_SOURCE_DIR "/scripts/backend");
    const QString data = folder + QStringLiteral("/data");
    QProcess start;
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start.start(script, {"start", "--data", data, "--port", "auto", "--ephemeral", "--env-file",
                         folder + QStringLiteral("/env.json")});
    // Covers a script that cannot be run, one that takes longer than two minutes, and one that
    // reports an error.
    if (!start.waitForFinished(120000) || start.exitCode() != 0) {
        std::fprintf(stderr, "bench_ledger: could not start a backend (%s)\n", qPrintable(script));
        return 1;
    }
    // Has to be set before the TestBackend below is constructed, since that is how it finds this
    // backend.
    qputenv("TELMORA_TEST_BACKEND_DIR", folder.toLocal8Bit());
    // Reset, not only stopped: as root its cluster lies in /var/lib/telmora, which the
    // temporary folder's removal would leave behind.
    auto stop = [&] {
        QProcess process;
        process.start(script, {"reset", "--yes", "--data", data});
        process.waitForFinished(60000);
    };

    int status = 0;
    // Exceptions end up in the status instead of leaving main, so the backend is still removed at
    // the end.
    try {
        const TestBackend backend;
        const BackendSql::Owner owner = BackendSql::createOwner(backend, QStringLiteral("bench-ledger"));
        const QString token = BackendSql::accessToken(backend, owner);
        const QStringList calls = eventCalls(backend, owner);
        const int year = QDate::currentDate().year();
        Screens screens = makeScreens(backend, token, owner.userID);

        // A client of its own, apart from the counted one, as this read belongs to the preparation
        // and not to a screen.
        auto rest = SupabaseRESTClient(backend.configuration(), std::make_shared<StaticTokenProvider>(token),
                                       std::make_shared<URLSessionHTTPClient>(33554432, 60.0));
        const auto business = QCoro::waitFor(rest.select<Business>(
            QStringLiteral("businesses"), QStringLiteral("*"),
            QList<PostgRESTFilter>{PostgRESTFilter::eq(QStringLiteral("id"), owner.businessID)}));
        if (business.rows.isEmpty())
            throw std::runtime_error("the business cannot be read");
        const Business firm = business.rows.first();

        int booked = 0;
        for (const int size : sizes) {
            // Books just the difference: with the default sizes 1000, then 9000, then 90000
            // vouchers.
            seed(backend, owner, calls, booked, size - booked, year);
            booked = size;
            // Refreshes the planner's statistics after the bulk insert, so the timings do not
            // depend on whether autovacuum has already come by.
            backend.exec(QStringLiteral("analyze"));

            bool ok = true;
            // &= evaluates its right side even after a failure, unlike &&, so the remaining
            // screens are still measured.
            ok &= measure("bookkeeping", size, runs, screens, [&] {
                QCoro::waitFor(screens.bookkeeping->load(firm, true));
                return failureOf<BookkeepingViewModel::State, BookkeepingViewModel::Failed>(
                    screens.bookkeeping->state());
            });
            ok &= measure("vouchers", size, runs, screens, [&] {
                VouchersViewModel vouchers(screens.voucherRepository);
                QCoro::waitFor(vouchers.load(firm.id));
                return failureOf<VouchersViewModel::ListState, VouchersViewModel::ListFailed>(vouchers.listState());
            });
            ok &= measure("reports", size, runs, screens, [&] {
                QCoro::waitFor(screens.reports->load(firm));
                return failureOf<ReportsViewModel::State, ReportsViewModel::Failed>(screens.reports->state());
            });
            // The panel comes with the return shown, for the period the screen has chosen.
            const auto panel = [&] {
                // The period is asked for at each call, so the panel follows whatever the reports
                // view model has selected by then.
                QCoro::waitFor(screens.vatPeriod->load(firm.id, screens.reports->vatPeriod()));
                return failureOf<VatPeriodViewModel::State, VatPeriodViewModel::Failed>(screens.vatPeriod->state());
            };
            // As the screen loads them: the panel's reads go out while the return's are under way.
            ok &= measure("vat", size, runs, screens, [&] {
                // A QCoro task starts at once and runs to its first suspension, so the return's
                // requests are already out here. Waiting for the panel turns the event loop, which
                // moves both forward; the task is awaited afterwards so that the time covers the
                // slower of the two.
                QCoro::Task<void> vatReturn = screens.reports->selectVatPeriodType(VatPeriodType::yearly, firm);
                const QString failure = panel();
                QCoro::waitFor(std::move(vatReturn));
                const QString returnFailure =
                    failureOf<ReportsViewModel::State, ReportsViewModel::Failed>(screens.reports->state());
                return returnFailure.isEmpty() ? failure : returnFailure;
            });
            // Relies on the vat measurement before it, which left the yearly period selected.
            ok &= measure("vat_period", size, runs, screens, panel);
            ok &= measure("dashboard", size, runs, screens, [&] {
                QCoro::waitFor(screens.dashboard->load(firm, true));
                return failureOf<DashboardViewModel::State, DashboardViewModel::Failed>(screens.dashboard->state());
            });
            if (!ok)
                status = 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_ledger: %s\n", error.what());
        status = 1;
    }
    if (keep.isEmpty())
        stop();
    else
        std::fprintf(stderr, "bench_ledger: the backend keeps running in %s\n", qPrintable(data));
    return status;
}
