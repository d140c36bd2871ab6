#pragma once

#include <QString>

#include <exception>
#include <variant>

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

// The user text of whatever a call threw: a TelmoraError's own message (which says a backend
// that does not answer as where it runs), the text of `otherKey` for anything else.
QString failureMessage(const std::exception_ptr& error, const char* otherKey);
// Whether what a call threw says the backend is away (TelmoraError::saysBackendAway): its words
// go once the backend answers again.
bool saysBackendAway(const std::exception_ptr& error);

// The states of what a view model loads: nothing asked yet, under way, there, or failed with
// the text the user reads. What it holds once there (`Loaded`) is the view model's own.
template <class LoadedState>
struct LoadStates {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Loading {
        bool operator==(const Loading&) const = default;
    };
    using Loaded = LoadedState;
    struct Failed {
        QString message;
        bool operator==(const Failed&) const = default;
    };
    using State = std::variant<Loaded, Failed, Idle, Loading>;
};

} // namespace ViewModelSupport
