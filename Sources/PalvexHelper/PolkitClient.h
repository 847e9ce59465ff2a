// The daemon's one connection to the bus where polkit's authority (and logind's user list) is
// asked, kept on a thread of its own and made again when the bus has gone away. Questions are sent
// asynchronously from that thread; each caller waits for its own answer on its own thread, never
// past its deadline, so an authority that stalls holds only the callers that asked it.
#pragma once

#include "HelperSettings.h"

#include <QDBusMessage>
#include <QString>
#include <QThread>

#include <chrono>
#include <optional>

class PolkitClient {
public:
    // Must outlive every caller of call(): its destruction ends the connection's thread.
    explicit PolkitClient(const HelperSettings &settings);
    ~PolkitClient();
    PolkitClient(const PolkitClient &) = delete;
    PolkitClient &operator=(const PolkitClient &) = delete;

    // Thread-safe; never from the client's own thread. The reply to `message`, or an error message
    // when there is no bus or the bus answered with an error; none when nothing came within
    // `deadline` (the question is then dropped when its own time on the bus runs out).
    std::optional<QDBusMessage> call(const QDBusMessage &message, std::chrono::milliseconds deadline) const;

    // Test hook (PALVEX_HELPER_TEST_HOLD_AUTHORIZATION): before a question about `what`, waits until
    // the named file exists (at most a minute), so that a test may act while the gate is held.
    void holdForTest(const QString &what) const;

private:
    class Connection;

    QString m_holdFile;
    QThread m_thread;
    Connection *m_connection;
};
