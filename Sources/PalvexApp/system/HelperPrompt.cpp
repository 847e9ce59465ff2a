#include "system/HelperPrompt.h"

#include "system/AlertPresenter.h"
#include "system/DaemonService.h"
#include "system/HelperClient.h"
#include "system/HelperReadiness.h"

#include "Platform/Localization.h"

#include <QTimer>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {

// A detached main-thread task; it checks its prompt is still alive after every await.
QCoro::Task<> runFollowUp(QPointer<HelperPrompt> prompt, QPointer<HelperReadiness> readiness, HelperStatus state,
    std::function<void()> retry, std::function<void(HelperPrompt &, ServiceResult<>, std::function<void()>)> finish)
{
    if (!readiness)
        co_return;
    ServiceResult<> outcome = state.kind == HelperStatus::Kind::failed ? co_await readiness->repairRegistration()
                                                                       : co_await readiness->ensureReady();
    if (outcome && readiness && !readiness->blockingState()) {
        ServiceResult<> ready = co_await readiness->client().checkReady();
        outcome = std::move(ready);
    }
    if (prompt)
        finish(*prompt, std::move(outcome), std::move(retry));
}

} // namespace

void HelperPrompt::attach(HelperReadiness *readiness, AlertPresenter *presenter)
{
    m_readiness = readiness;
    m_presenter = presenter;
}

std::optional<HelperStatus> HelperPrompt::blockingState() const
{
    return m_readiness ? m_readiness->blockingState() : std::nullopt;
}

bool HelperPrompt::handle(const ServiceError &error, std::function<void()> retry)
{
    // A daemon nothing starts on this system wants its start, not a repair (which would ask for an
    // administrator and leave it stopped): the failure is reported as it is, with the command.
    if (error.message.startsWith(ReadinessTexts::notRunning))
        return false;
    // The message decides, not the issue the error came with: the state is read again now.
    const ServiceError wrapped = HelperUnavailable::wrap(ServiceError { error.message }, blockingState());
    const std::optional<HelperStatus> state = HelperUnavailable::stateOf(wrapped);
    if (!state)
        return false;
    QTimer::singleShot(m_durations.promptDelay, this,
        [this, state = *state, detail = error.message, retry = std::move(retry)] { ask(state, detail, retry); });
    return true;
}

AlertPresenter::Alert HelperPrompt::alertFor(const HelperStatus &state, const std::optional<QString> &detail)
{
    using namespace PromptTexts;
    switch (state.kind) {
    case HelperStatus::Kind::needsApproval:
        return { Localization::translate(approveTitle), Localization::translate(approveText),
            { Localization::translate(approveButton), Localization::translate(cancelButton) } };
    case HelperStatus::Kind::failed:
        return { Localization::translate(repairTitle),
            // The detail is what failed, as it was said: only an exact sentence of ours is translated,
            // never parts of a system's or the daemon's words.
            Localization::translate(repairText) + u"\n\n"_s + Localization::translateKey(detail.value_or(state.message)),
            { Localization::translate(repairButton), Localization::translate(cancelButton) } };
    case HelperStatus::Kind::notInstalled:
    case HelperStatus::Kind::ready:
        break;
    }
    return { Localization::translate(installTitle), Localization::translate(installText),
        { Localization::translate(installButton), Localization::translate(cancelButton) } };
}

void HelperPrompt::ask(const HelperStatus &state, const std::optional<QString> &detail, std::function<void()> retry)
{
    if (m_presenting)
        return;
    Q_EMIT repairRequested(HelperUnavailable::issueOf(state), detail.value_or(state.message));
    if (!m_presenter) {
        m_retry = std::move(retry);
        return;
    }
    m_presenting = true;
    QPointer<HelperPrompt> self(this);
    m_presenter->present(alertFor(state, detail), [self, state, retry = std::move(retry)](int button) {
        if (!self)
            return;
        self->m_presenting = false;
        if (button != 0)
            return;
        if (state.kind == HelperStatus::Kind::needsApproval) {
            if (self->m_readiness)
                self->m_readiness->service().openSettings();
            return;
        }
        self->followUp(state, retry);
    });
}

void HelperPrompt::followUp(HelperStatus state, std::function<void()> retry)
{
    runFollowUp(this, m_readiness, std::move(state), std::move(retry),
        [](HelperPrompt &prompt, ServiceResult<> outcome, std::function<void()> retry) {
            const std::optional<HelperStatus> blocking = prompt.blockingState();
            const bool approvalPending = blocking && blocking->kind == HelperStatus::Kind::needsApproval;
            if (approvalPending) {
                prompt.ask(HelperStatus::needsApproval(), std::nullopt, std::move(retry));
                return;
            }
            if (outcome) {
                if (retry)
                    retry();
                return;
            }
            if (prompt.m_presenter) {
                prompt.m_presenter->present({ Localization::translate(PromptTexts::failedTitle), Localization::translate(outcome.error().message),
                                                { Localization::translate(PromptTexts::okButton) } },
                    [](int) { });
            }
        });
}

void HelperPrompt::retryAfterRepair()
{
    auto retry = std::exchange(m_retry, nullptr);
    if (retry)
        retry();
}
