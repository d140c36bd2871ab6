#pragma once

#include "TelmoraCore/Auth/NativeRoute.h"

#include <QString>

class AppEnvironment;
class QWidget;

// The screen of each route in the main window's detail column, created fresh each time the
// route is shown. Each subsystem adds its screen to RouteScreens::make when it lands; a route
// whose screen does not exist yet shows the shared empty state.
namespace RouteScreens {

QWidget* make(NativeRoute route, AppEnvironment& environment);

// The system symbol of a route's sidebar row (the routes without a row have one too).
QString symbol(NativeRoute route);

} // namespace RouteScreens

// The localised window title of a route.
QString routeTitle(NativeRoute route);
