#pragma once

class QCoreApplication;

// The application speaks Swedish, also where Qt draws its own texts (file dialogs, the calendar
// pop-up, standard buttons, the context menus of text fields).
namespace Language {

// Call once after the application object exists: Swedish as the default locale and Qt's own
// Swedish translation (qt_sv.qm) installed. False when the translation could not be loaded.
bool install(QCoreApplication& application);

} // namespace Language
