// Cancellation of asynchronous work. QCoro 0.8 tasks cannot be cancelled from outside, so a
// cancellable operation takes a token, looks at it after every wait and aborts what it waits for
// when the token trips.
#pragma once

#include <QMetaObject>

#include <functional>
#include <memory>

class QObject;

// Thrown by an operation whose token was cancelled: the task's cancellation error.
struct Cancelled {
    bool operator==(const Cancelled &) const = default;
};

class CancelToken {
public:
    // A token that is never cancelled.
    CancelToken() = default;
    // A new token that cancel() trips; copies share it.
    static CancelToken create();

    // Safe from any thread; a second call does nothing. A token made by the default constructor
    // cannot be cancelled.
    void cancel() const;
    bool isCancelled() const;
    void throwIfCancelled() const;

    // Calls `handler` on `context`'s thread when the token trips, once; at once, on the calling
    // thread, when it already has. The handler is dropped with `context`.
    void onCancel(const QObject *context, std::function<void()> handler) const;

private:
    class State;
    std::shared_ptr<State> d;
};
