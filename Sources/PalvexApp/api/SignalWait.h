// An awaitable that resumes the coroutine once a condition holds, looking at it again whenever
// one of the given signals fires. Ready at once when the condition already holds, so a signal
// that fired while the coroutine was busy elsewhere is never missed.
#pragma once

#include <QObject>

#include <coroutine>
#include <functional>
#include <vector>

class SignalWait {
public:
    explicit SignalWait(std::function<bool()> ready)
        : m_ready(std::move(ready))
    { }

    template <class Sender, class Signal> SignalWait &on(const Sender *sender, Signal signal)
    {
        m_subscriptions.push_back([sender, signal](std::function<void()> check) {
            return QObject::connect(sender, signal, sender, std::move(check));
        });
        return *this;
    }

    bool await_ready() const { return m_ready(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        auto check = [this, awaiting] {
            if (!m_ready())
                return;
            for (const QMetaObject::Connection &connection : m_connections)
                QObject::disconnect(connection);
            awaiting.resume();
        };
        for (const auto &subscribe : m_subscriptions)
            m_connections.push_back(subscribe(check));
    }
    void await_resume() const { }

private:
    std::function<bool()> m_ready;
    std::vector<std::function<QMetaObject::Connection(std::function<void()>)>> m_subscriptions;
    std::vector<QMetaObject::Connection> m_connections;
};
