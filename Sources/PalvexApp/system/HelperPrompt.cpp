#include "system/HelperPrompt.h"

#include <QMetaObject>

bool HelperPrompt::handle(const ServiceError &error, std::function<void()> retry)
{
    if (error.helperIssue == HelperIssue::none)
        return false;
    m_retry = std::move(retry);
    QMetaObject::invokeMethod(
        this, [this, error] { Q_EMIT repairRequested(error.helperIssue, error.message); }, Qt::QueuedConnection);
    return true;
}

void HelperPrompt::retryAfterRepair()
{
    auto retry = std::exchange(m_retry, nullptr);
    if (retry)
        retry();
}
