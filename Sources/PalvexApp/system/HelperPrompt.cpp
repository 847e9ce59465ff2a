#include "system/HelperPrompt.h"

#include "system/AlertPresenter.h"
#include "system/DaemonService.h"
#include "system/HelperClient.h"
#include "system/HelperReadiness.h"

#include "Platform/Localization.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {

// A detached main-thread task; it checks its prompt is still alive after every await.
QCoro::Task<> runFollowUp(QPointer<HelperPrompt> prompt, QPointer<HelperReadiness> readiness, HelperStatus state,
    std::function<void()> retry, std::function<void(HelperPrompt &, ServiceResult<>, std::function<void()>)> finish)
{
    if (!readiness)
        co_return;
    // A daemon not running that is another bundle's is reinstalled, as a broken one is.
    const bool repair = state.kind == HelperStatus::Kind::failed || state.kind == HelperStatus::Kind::notRunning;
    ServiceResult<> outcome;
    if (repair) {
        ServiceResult<> repaired = co_await readiness->repairRegistration();
        outcome = std::move(repaired);
    } else {
        ServiceResult<> ready = co_await readiness->ensureReady();
        outcome = std::move(ready);
    }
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

// The prompt's tasks hold only guarded pointers: a prompt or readiness gone meanwhile ends them.
struct HelperPromptTasks {
    // A daemon that did not answer may be one nothing starts here: then its prompt says so.
    static QCoro::Task<> askAfterLooking(QPointer<HelperPrompt> prompt, HelperStatus state, QString detail,
        std::function<void()> retry)
    {
        const QPointer<HelperReadiness> readiness = prompt ? prompt->m_readiness : nullptr;
        if (readiness) {
            HelperReadiness *reader = readiness;
            const auto look = [reader] { return reader->notRunningState(); };
            QFuture<std::optional<HelperStatus>> looking = QtConcurrent::run(look);
            const std::optional<HelperStatus> notRunning = co_await looking;
            if (notRunning)
                state = *notRunning;
        }
        if (prompt)
            prompt->ask(state, detail, std::move(retry));
    }
};

bool HelperPrompt::handle(const ServiceError &error, std::function<void()> retry)
{
    std::optional<HelperStatus> state;
    if (error.helperIssue == HelperIssue::notRunning || error.message.startsWith(ReadinessTexts::notRunning)) {
        state = HelperStatus::notRunning(HelperUnavailable::startCommandOf(error.message));
    } else {
        // The message decides, not the issue the error came with: the state is read again now.
        const ServiceError wrapped = HelperUnavailable::wrap(ServiceError { error.message }, blockingState());
        state = HelperUnavailable::stateOf(wrapped);
    }
    if (!state)
        return false;
    // Only a daemon that is installed yet silent may be one nothing starts.
    const bool look = state->kind == HelperStatus::Kind::failed || state->kind == HelperStatus::Kind::notRunning;
    QPointer<HelperPrompt> self(this);
    QTimer::singleShot(m_durations.promptDelay, this,
        [self, look, state = *state, detail = error.message, retry = std::move(retry)] {
            if (!self)
                return;
            if (look)
                HelperPromptTasks::askAfterLooking(self, state, detail, retry);
            else
                self->ask(state, detail, retry);
        });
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
    case HelperStatus::Kind::notRunning:
        // Without systemd a reinstall of the same files would start nothing: this bundle's files
        // are only to be started, by the command; another bundle's are reinstalled first.
        return { Localization::translate(notRunningTitle),
            Localization::translate(state.otherBundle ? notRunningOtherText : notRunningText) + u"\n\n"_s + state.message,
            { Localization::translate(state.otherBundle ? repairButton : retryButton), Localization::translate(cancelButton) } };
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
        // Started by hand meanwhile, the daemon answers the action itself.
        if (state.kind == HelperStatus::Kind::notRunning && !state.otherBundle) {
            if (retry)
                retry();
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
