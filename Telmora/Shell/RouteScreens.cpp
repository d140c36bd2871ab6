/*
 * Turns a route into what the shell shows for it: a symbol name, a translated title and a newly
 * built screen. make calls a view's constructor directly or goes through a helper that connects
 * the view to the environment's objects and the application model. Helpers whose view has a
 * setBusiness pass the current business once and again on each businessChanged. No screen is
 * cached, so a second call for the same route builds a second widget. The environment must outlive
 * the screens, whose callbacks refer to it.
 */
#include "Telmora/Shell/RouteScreens.h"

#include "Telmora/Bookkeeping/BookkeepingView.h"
#include "Telmora/Customers/CustomersView.h"
#include "Telmora/Dashboard/DashboardView.h"
#include "Telmora/Invoicing/InvoicingView.h"
#include "Telmora/Receipts/ReceiptsView.h"
#include "Telmora/Reports/ReportsView.h"
#include "Telmora/Settings/CompanySettingsViews.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/MainWindow.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Transactions/NewTransactionSheet.h"
#include "Telmora/Vat/VatPeriodViews.h"
#include "Telmora/Vat/VatView.h"
#include "Telmora/Vouchers/VouchersView.h"
#include "TelmoraCore/Domain/L10n.h"

namespace RouteScreens {

QString symbol(NativeRoute route) {
    switch (route) {
    case NativeRoute::dashboard: return QStringLiteral("chart.bar.doc.horizontal");
    case NativeRoute::invoicing: return QStringLiteral("doc.plaintext");
    case NativeRoute::receipts: return QStringLiteral("doc.text.viewfinder");
    case NativeRoute::bookkeeping: return QStringLiteral("books.vertical");
    case NativeRoute::vouchers: return QStringLiteral("list.number");
    case NativeRoute::customers: return QStringLiteral("person.2");
    case NativeRoute::vat: return QStringLiteral("percent");
    case NativeRoute::reports: return QStringLiteral("chart.xyaxis.line");
    case NativeRoute::settings: return QStringLiteral("building.2");
    case NativeRoute::bankReconciliation:
    case NativeRoute::documents: return QStringLiteral("hammer");
    }
    // Reached only by a value outside the cases above. With no default label, a compiler can warn
    // about a route left out.
    return QStringLiteral("hammer");
}

namespace {

// The customer register follows the application model's business.
QWidget* customersScreen(AppEnvironment& environment) {
    auto* view = new CustomersView(environment.customers());
    AppModel* model = &environment.model();
    // The signal only tells of later changes, so the business already chosen is passed by hand
    // first. Without this the view would not hear of it until the next change.
    view->setBusiness(model->business());
    // With the view as context object, Qt drops the connection when the view is deleted, so the
    // lambda cannot run on a view that is gone while the model lives on.
    QObject::connect(model, &AppModel::businessChanged, view, [view, model] { view->setBusiness(model->business()); });
    return view;
}

// The bookkeeping list follows the application model's business; its new-event and template
// postings open the new-transaction sheet over the long-lived entry flow.
QWidget* bookkeepingScreen(AppEnvironment& environment) {
    // The capture refers to the environment itself, not to a local of this helper, so the function
    // still works after the helper has returned, for as long as the environment lives.
    auto* view = new BookkeepingView(environment.bookkeeping(),
                                     [&environment](std::optional<RecurringTemplate> recurringTemplate, QWidget* parent) {
                                         return NewTransactionSheet::present(environment, std::move(recurringTemplate),
                                                                             parent);
                                     });
    AppModel* model = &environment.model();
    view->setBusiness(model->business());
    QObject::connect(model, &AppModel::businessChanged, view, [view, model] { view->setBusiness(model->business()); });
    return view;
}

// The receipts follow the application model's business; the file flows use the signed-in
// user's folder and download only from this backend.
QWidget* receiptsScreen(AppEnvironment& environment) {
    ReceiptsView::Services services;
    services.userID = environment.userIDProvider();
    // A copy goes into the lambda, so the download function needs nothing from this call once it
    // has returned, and it keeps to the address read when the screen was made.
    const QUrl backend = environment.backendURL();
    services.download = [backend](QUrl url) { return Downloads::downloadData(std::move(url), backend); };
    auto* view = new ReceiptsView(environment.receipts(), std::move(services));
    AppModel* model = &environment.model();
    view->setBusiness(model->business());
    QObject::connect(model, &AppModel::businessChanged, view, [view, model] { view->setBusiness(model->business()); });
    return view;
}

// The reports follow the application model's business.
QWidget* reportsScreen(AppEnvironment& environment) {
    auto* view = new ReportsView(environment.reports());
    AppModel* model = &environment.model();
    view->setBusiness(model->business());
    QObject::connect(model, &AppModel::businessChanged, view, [view, model] { view->setBusiness(model->business()); });
    return view;
}

// The company settings follow the application model's business; the repository is made over
// the shared REST client when the form is first shown.
QWidget* companySettingsScreen(AppEnvironment& environment) {
    // This view takes the model itself, so there is no setBusiness wiring here. Each call of the
    // lambda makes a new repository and reads environment.rest() only then.
    return new CompanySettingsView(environment.model(), [&environment] {
        return std::make_shared<LiveCompanySettingsRepository>(environment.rest());
    });
}

// The VAT return follows the application model's business; each return shown gets a new
// period panel over the shared REST client.
QWidget* vatScreen(AppEnvironment& environment) {
    AppEnvironment* shared = &environment;
    // The descriptor is only borrowed for the length of a call, while the environment is held
    // through a pointer copied into the lambda.
    auto* view = new VatView(environment.reports(), [shared](const VatPeriodDescriptor& descriptor) {
        return VatPeriodPanel::make(*shared, descriptor);
    });
    AppModel* model = &environment.model();
    view->setBusiness(model->business());
    QObject::connect(model, &AppModel::businessChanged, view, [view, model] { view->setBusiness(model->business()); });
    return view;
}

} // namespace

// The widget comes back without a parent, so the caller has to place it in a layout, give it a
// parent or delete it.
QWidget* make(NativeRoute route, AppEnvironment& environment) {
    switch (route) {
    case NativeRoute::bankReconciliation:
    case NativeRoute::documents:
        return new UpcomingView;
    case NativeRoute::customers:
        return customersScreen(environment);
    case NativeRoute::bookkeeping:
        return bookkeepingScreen(environment);
    case NativeRoute::receipts:
        return receiptsScreen(environment);
    case NativeRoute::settings:
        return companySettingsScreen(environment);
    case NativeRoute::vouchers:
        return new VouchersView(environment);
    case NativeRoute::reports:
        return reportsScreen(environment);
    case NativeRoute::dashboard:
        return new DashboardView(environment.model(), environment.dashboard());
    case NativeRoute::vat:
        return vatScreen(environment);
    case NativeRoute::invoicing:
        return new InvoicingView(environment);
    }
    // Only a value that matches no case gets here. For such a value symbol gives the hammer and
    // routeTitle falls back to the dashboard title, above the general message.
    return new EmptyState(symbol(route), routeTitle(route), L10n::string(QStringLiteral("upcoming.message")));
}

} // namespace RouteScreens

QString routeTitle(NativeRoute route) {
    // The starting key serves a value that no case matches. Keys do not always follow the route
    // names: settings looks up nav.company and bankReconciliation looks up nav.bank, so find the
    // key here before changing a translation.
    const char* key = "dashboard.title";
    switch (route) {
    case NativeRoute::dashboard: key = "dashboard.title"; break;
    case NativeRoute::receipts: key = "receipts.title"; break;
    case NativeRoute::invoicing: key = "nav.invoicing"; break;
    case NativeRoute::customers: key = "customers.title"; break;
    case NativeRoute::bookkeeping: key = "bookkeeping.title"; break;
    case NativeRoute::bankReconciliation: key = "nav.bank"; break;
    case NativeRoute::vat: key = "vat.title"; break;
    case NativeRoute::reports: key = "reports.title"; break;
    case NativeRoute::settings: key = "nav.company"; break;
    case NativeRoute::documents: key = "nav.documents"; break;
    case NativeRoute::vouchers: key = "nav.vouchers"; break;
    }
    return L10n::string(QString::fromLatin1(key));
}
