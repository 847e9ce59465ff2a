// Runs a coroutine to its end in a nested event loop and keeps its value or what it threw.
// (QCoro::waitFor never returns when the task throws.)
#pragma once

#include <QEventLoop>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <variant>

template <class T> struct Outcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr error;

    // The error as E, or nothing when the task ended otherwise.
    template <class E> std::optional<E> errorAs() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
};

namespace detail {
template <class T> QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T> *out, QEventLoop *loop, bool *done)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            out->value.emplace();
        } else {
            T value = co_await task;
            out->value = std::move(value);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    *done = true;
    loop->quit();
}
} // namespace detail

template <class T> Outcome<T> runTask(QCoro::Task<T> task)
{
    Outcome<T> out;
    QEventLoop loop;
    bool done = false;
    detail::capture(std::move(task), &out, &loop, &done);
    if (!done)
        loop.exec();
    return out;
}
