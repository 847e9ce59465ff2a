// Hands a piece of Core's work to the main thread's event queue and lets the calling coroutine
// await its value. The queued call also runs inside a nested event loop (an open menu's exec()),
// so test results reach Core while a menu stays open, and the awaiting coroutine never runs its
// body on the stack of whoever started it.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

template <class T> class MainThreadCall {
public:
    explicit MainThreadCall(std::function<T()> body) : m_body(std::move(body)) { }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, awaiting] {
                if constexpr (std::is_void_v<T>)
                    m_body();
                else
                    m_value.emplace(m_body());
                // The awaiter lives in the coroutine's frame: nothing of it is touched after this.
                awaiting.resume();
            },
            Qt::QueuedConnection);
    }
    T await_resume()
    {
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_value);
    }

private:
    std::function<T()> m_body;
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> m_value;
};

// Runs `body` once on the main thread's event queue and gives back its value.
template <class F> auto runOnMainThread(F body) -> MainThreadCall<std::invoke_result_t<F>>
{
    return MainThreadCall<std::invoke_result_t<F>>(std::move(body));
}
