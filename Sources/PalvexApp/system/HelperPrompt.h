// Turns a daemon failure the user can repair into a request to install, enable or repair it.
#pragma once

#include "Platform/ServiceResult.h"

#include <QObject>

#include <functional>

class HelperPrompt : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True when `error` means the daemon is missing, not enabled or failing: the request is then
    // announced on the next turn of the event loop, with `retry` kept for retryAfterRepair(). False,
    // and nothing happens, for any other error.
    virtual bool handle(const ServiceError &error, std::function<void()> retry);

    // Runs the retry of the last request, once, on the main thread.
    void retryAfterRepair();

Q_SIGNALS:
    void repairRequested(HelperIssue issue, const QString &message);

private:
    std::function<void()> m_retry;
};
