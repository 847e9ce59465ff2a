// A blocking client of the daemon's socket: one request at a time, each within its caller's
// deadline, the connection included (a listener whose queue is full keeps a connect waiting).
// Used by the daemon's command line and the application's `--helper` checks; it needs no event loop.
#pragma once

#include "HelperProtocol.h"

#include <QString>

#include <chrono>
#include <optional>

class HelperSocketClient {
public:
    using Clock = std::chrono::steady_clock;

    HelperSocketClient() = default;
    ~HelperSocketClient();
    HelperSocketClient(const HelperSocketClient &) = delete;
    HelperSocketClient &operator=(const HelperSocketClient &) = delete;

    // Connects to the socket, waiting for the listener to take the connection until `deadline`
    // at most; false with a description in `error` when that fails, "timed out" when the
    // deadline passed first.
    bool connectTo(const QString &socketPath, Clock::time_point deadline, QString *error);
    bool isConnected() const { return m_fd >= 0; }
    void close();
    // The process that called listen() on the socket (the daemon bound by hand; pid 1 where
    // systemd holds the socket); none when not connected.
    std::optional<qint64> peerPid() const;

    // Sends the request (its id is assigned here) and waits for the reply with the same id.
    // On failure: none, and `error` is "timed out" or the connection's failure.
    std::optional<HelperProtocol::Reply> call(HelperProtocol::Request request, Clock::time_point deadline, QString *error);
    std::optional<HelperProtocol::Reply> call(HelperProtocol::Request request, std::chrono::milliseconds timeout, QString *error)
    {
        return call(std::move(request), Clock::now() + timeout, error);
    }

private:
    int m_fd = -1;
    std::uint64_t m_nextId = 1;
    HelperProtocol::FrameDecoder m_decoder;
};
