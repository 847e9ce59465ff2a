// A blocking client of the daemon's socket: one request at a time, each with its own deadline.
// Used by the daemon's command line; it needs no event loop.
#pragma once

#include "HelperProtocol.h"

#include <QString>

#include <chrono>
#include <optional>

class HelperSocketClient {
public:
    HelperSocketClient() = default;
    ~HelperSocketClient();
    HelperSocketClient(const HelperSocketClient &) = delete;
    HelperSocketClient &operator=(const HelperSocketClient &) = delete;

    // Connects to the socket; false with a description in `error` when that fails.
    bool connectTo(const QString &socketPath, QString *error);
    bool isConnected() const { return m_fd >= 0; }
    void close();

    // Sends the request (its id is assigned here) and waits for the reply with the same id.
    // On failure: none, and `error` is "timed out" or the connection's failure.
    std::optional<HelperProtocol::Reply> call(HelperProtocol::Request request, std::chrono::milliseconds timeout,
                                              QString *error);

private:
    int m_fd = -1;
    std::uint64_t m_nextId = 1;
    HelperProtocol::FrameDecoder m_decoder;
};
