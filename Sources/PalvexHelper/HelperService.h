// Routes the requests of every session: a core request to its user's own worker (CorePool, a
// thread per user with work), a system proxy one to the "system-proxy" thread, which hands it to
// that user's own share thread. Neither waits for the other, and no user's request waits behind
// another user's. Lives on the main thread.
#pragma once

#include "HelperSettings.h"
#include "Session.h"

#include <QObject>
#include <QThread>
#include <QUuid>

#include <chrono>
#include <functional>

class CorePool;
class ProxyRunner;

class HelperService : public QObject {
    Q_OBJECT
public:
    explicit HelperService(const HelperSettings &settings, QObject *parent = nullptr);
    ~HelperService() override;

    // Posts the request to its worker; `reply` is called once when it is done.
    void handle(const Session &session, const HelperProtocol::Request &request, ReplyFn reply);

    // Daemon stop (SIGTERM): stops the core, makes one restore attempt of every user's share side by
    // side under one limit (ProxyRunner::exitLimit()), logs what it came to, then calls `done`.
    void shutdown(std::function<void()> done);

public Q_SLOTS:
    // A connection ended: the workers drop what it owned.
    void connectionEnded(QUuid id);

private:
    HelperSettings m_settings;
    QThread m_proxyThread;
    CorePool *m_core = nullptr;
    ProxyRunner *m_proxy = nullptr;
};
