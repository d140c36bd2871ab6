#pragma once

#include <QCoro/QCoroTask>

#include <concepts>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// What an awaited call gave: its value, or what it threw.
template <class T>
struct Settled {
    std::optional<T> value;
    std::exception_ptr failure;
};

// A call without a value: only what it threw, null when it ran through.
template <>
struct Settled<void> {
    std::exception_ptr failure;
};

// Awaits a task, or a call that returns one, and hands back what it threw instead of throwing
// it on. The caller first checks that it still exists and still wants the answer, and may then
// await again while it handles the failure, which a catch handler could not: QCoro (and GCC)
// allow no co_await inside one. A call is made inside, so even a throw before its task exists
// is kept.
template <class T>
QCoro::Task<Settled<T>> settled(QCoro::Task<T> task) {
    Settled<T> answer;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            answer.value = co_await std::move(task);
    } catch (...) {
        answer.failure = std::current_exception();
    }
    co_return answer;
}

template <class Call>
    requires std::invocable<Call&>
auto settled(Call call) -> decltype(settled(call())) {
    using T = typename std::invoke_result_t<Call&>::value_type;
    Settled<T> answer;
    try {
        co_return co_await settled(call());
    } catch (...) {
        answer.failure = std::current_exception();
    }
    co_return answer;
}
