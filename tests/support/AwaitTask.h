#pragma once
// Runs a QCoro task to completion in a test and hands back its value or what it threw.
// QCoro::waitFor() on a task that throws never returns, so the task is awaited inside a
// wrapper coroutine that catches.

#include "TelmoraCore/Domain/TelmoraError.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <exception>
#include <optional>
#include <type_traits>

// What an error says of itself (its case and payload), for readable comparisons in tests.
inline QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

struct AwaitedError {
    std::exception_ptr error;

    bool ok() const { return !error; }
    // The TelmoraError thrown, if that is what was thrown.
    std::optional<TelmoraError> telmoraError() const {
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const TelmoraError& e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
    // "" when nothing was thrown; else the thrown exception's what().
    QString errorText() const {
        if (!error) return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return ::errorText(e);
        } catch (...) {
            return QStringLiteral("unknown exception");
        }
    }
};

template <typename T>
struct Awaited : AwaitedError {
    std::optional<T> value;
};

template <>
struct Awaited<void> : AwaitedError {};

template <typename T>
Awaited<T> awaitTask(QCoro::Task<T> task) {
    auto wrapper = [](QCoro::Task<T> inner) -> QCoro::Task<Awaited<T>> {
        Awaited<T> result;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
            } else {
                result.value.emplace(co_await std::move(inner));
            }
        } catch (...) {
            result.error = std::current_exception();
        }
        co_return result;
    };
    return QCoro::waitFor(wrapper(std::move(task)));
}

// The value of a read a test builds on; its failure ends the run, naming the read.
template <typename T>
T valueOf(Awaited<T> result, const char* what) {
    if (!result.ok())
        qFatal("%s failed: %s", what, qPrintable(result.errorText()));
    return *result.value;
}
