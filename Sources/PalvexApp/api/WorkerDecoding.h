// Decoding a large reply on a worker thread: a cache of ten thousand entries is megabytes of JSON,
// whose parse would hold the interface up for several milliseconds. The caller's coroutine
// resumes on its own thread with the value, or with the decoding's error.
#pragma once

#include "api/WireDecoding.h"

#include <QByteArray>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>

namespace Wire {

template <class T> QCoro::Task<T> decodeOnWorker(QByteArray body)
{
    using Outcome = std::pair<std::optional<T>, std::exception_ptr>;
    // Errors cross the thread as values: QtConcurrent passes on only its own exception type.
    QFuture<Outcome> decoding = QtConcurrent::run([body = std::move(body)]() -> Outcome {
        try {
            return { decode<T>(body), nullptr };
        } catch (...) {
            return { std::nullopt, std::current_exception() };
        }
    });
    Outcome outcome = co_await decoding;
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    co_return std::move(*outcome.first);
}

} // namespace Wire
