#pragma once

#include <QString>

#include <exception>

// What every view model does the same way: a property changes, and tells its observers, only
// when the new value differs; a failure becomes the text the user reads.
namespace ViewModelSupport {

template <class Model, class T, class Signal>
void assign(Model* model, T& stored, const T& value, Signal changed) {
    if (stored == value)
        return;
    stored = value;
    emit(model->*changed)();
}

// The user text of whatever a call threw: a TelmoraError's own message, the text of
// `otherKey` for anything else.
QString failureMessage(const std::exception_ptr& error, const char* otherKey);

} // namespace ViewModelSupport
