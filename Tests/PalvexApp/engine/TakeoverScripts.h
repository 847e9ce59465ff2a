// Scripted system services under the takeover, and a gate that holds a step until a test opens it.
#pragma once

#include "system/SystemProxy.h"
#include "system/Takeover.h"

#include "PlatformFakes.h"

#include <QList>
#include <QStringList>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <memory>

// Held steps wait here until open() (polled on the event loop; no timing is asserted).
struct Gate {
    bool closed = false;
    int waiting = 0;
    void open() { closed = false; }
};

inline QCoro::Task<> pass(std::shared_ptr<Gate> gate)
{
    ++gate->waiting;
    while (gate->closed)
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    --gate->waiting;
}

// What the daemon and the proxy read-back answer: statuses in order (the last one repeats), and
// every set recorded as "on http socks" / "off - -".
struct ScriptedSystem {
    QList<SystemProxy::Status> statuses { SystemProxy::Status { true } };
    std::optional<QString> prepareFailure;
    std::optional<ServiceError> setFailure;
    std::shared_ptr<Gate> statusGate = std::make_shared<Gate>();
    std::shared_ptr<Gate> prepareGate = std::make_shared<Gate>();
    std::function<void()> onPrepare;
    QStringList sets;
    int reads = 0;

    static SystemProxy::Status palvex() { return { true, true, true, {}, {} }; }
    static SystemProxy::Status off() { return { true, false, false, {}, {} }; }
    static SystemProxy::Status unreadable() { return {}; }

    static TakeoverSystemRef bundle(std::shared_ptr<ScriptedSystem> script)
    {
        TakeoverSystem system;
        system.prepare = [script] { return prepare(script); };
        system.set = [script](bool enabled, std::optional<TakeoverEndpoint> http, std::optional<TakeoverEndpoint> socks) {
            const auto text = [](const std::optional<TakeoverEndpoint> &e) {
                return e ? e->host + u':' + QString::number(e->port) : QStringLiteral("-");
            };
            script->sets.append((enabled ? QStringLiteral("on ") : QStringLiteral("off ")) + text(http) + u' ' + text(socks));
            return set(script);
        };
        system.status = [script](std::optional<QString>, std::optional<QString>, bool) { return status(script); };
        return std::make_shared<const TakeoverSystem>(std::move(system));
    }

private:
    static QCoro::Task<ServiceResult<>> prepare(std::shared_ptr<ScriptedSystem> script)
    {
        co_await pass(script->prepareGate);
        if (script->onPrepare)
            script->onPrepare();
        if (script->prepareFailure)
            co_return ServiceResult<>::failure(*script->prepareFailure);
        co_return ServiceResult<> {};
    }
    static QCoro::Task<ServiceResult<>> set(std::shared_ptr<ScriptedSystem> script)
    {
        if (script->setFailure)
            co_return *script->setFailure;
        co_return ServiceResult<> {};
    }
    static QCoro::Task<SystemProxy::Status> status(std::shared_ptr<ScriptedSystem> script)
    {
        co_await pass(script->statusGate);
        const int index = std::min<int>(script->reads, int(script->statuses.size()) - 1);
        ++script->reads;
        co_return script->statuses.at(index);
    }
};

// Runs a task to its end on the event loop, moving the manual clock on by `step` between looks.
template <typename T>
T finishTask(QCoro::Task<T> task, ManualClock &clock, std::chrono::milliseconds step = std::chrono::milliseconds(0))
{
    std::optional<T> result;
    auto wrapper = [](QCoro::Task<T> inner, std::optional<T> *out) -> QCoro::Task<> {
        T value = co_await std::move(inner);
        *out = std::move(value);
    };
    QCoro::Task<> running = wrapper(std::move(task), &result);
    for (int i = 0; !result && i < 20000; ++i) {
        if (step.count() > 0)
            clock.advance(step);
        QTest::qWait(1);
    }
    if (!result)
        qFatal("task did not end");
    return std::move(*result);
}
