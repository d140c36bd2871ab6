/*
 * Turns a caught exception into user text or a yes/no answer by rethrowing it and catching by
 * type.
 */
#include "TelmoraCore/Domain/ViewModelSupport.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"

namespace ViewModelSupport {

QString failureMessage(const std::exception_ptr& error, const char* otherKey) {
    try {
        std::rethrow_exception(error);
    } catch (const TelmoraError& telmoraError) {
        return telmoraError.userMessage();
    } catch (...) {
        return L10n::string(QString::fromLatin1(otherKey));
    }
}

bool saysBackendAway(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined behaviour, so the absence of a failure is answered
    // first.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const TelmoraError& telmoraError) {
        return telmoraError.saysBackendAway();
    } catch (...) {
        return false;
    }
}

} // namespace ViewModelSupport
