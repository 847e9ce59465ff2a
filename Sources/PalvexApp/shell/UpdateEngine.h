// The software-update engine as the application sees it: observable state, the feed, checks, and
// the user driver it calls at every step of a session. Replies the engine waits for are
// `UpdateReply`s: answered at most once, and a reply dropped unanswered answers its default
// (dismiss, cancel, acknowledge), so no session waits for ever.
#pragma once

#include "shell/UpdateFeed.h"

#include "Platform/ServiceResult.h"

#include <QDateTime>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// A reply to the engine. Copies share one answer; the first call wins.
template <typename T>
class UpdateReply {
public:
    UpdateReply() = default;
    UpdateReply(std::function<void(T)> answer, T byDefault)
        : m_state(std::make_shared<State>(std::move(answer), std::move(byDefault)))
    {
    }
    explicit operator bool() const { return m_state && m_state->answer; }
    void operator()(T value) const
    {
        if (m_state && m_state->answer)
            std::exchange(m_state->answer, nullptr)(std::move(value));
    }

private:
    struct State {
        State(std::function<void(T)> a, T d)
            : answer(std::move(a))
            , byDefault(std::move(d))
        {
        }
        ~State()
        {
            if (answer)
                answer(std::move(byDefault));
        }
        std::function<void(T)> answer;
        T byDefault;
    };
    std::shared_ptr<State> m_state;
};

// An acknowledgement the engine waits for (dropped: acknowledged).
using UpdateSignal = UpdateReply<bool>;
// Stops a running check or download; the engine does not wait for it, so dropping it does nothing.
using UpdateCancel = std::function<void()>;

enum class UpdateChoice { skip, install, dismiss };

enum class UpdateStage { notDownloaded, downloaded, installing };

struct UpdateSessionState {
    bool userInitiated = false;
    UpdateStage stage = UpdateStage::notDownloaded;
};

// What the engine calls, on the main thread, in the order of a session.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;

    // May the engine check on its own schedule? Answered with true to grant it.
    virtual void permissionRequested(UpdateReply<bool> reply) = 0;
    virtual void userCheckStarted(UpdateCancel cancel) = 0;
    virtual void updateFound(const UpdateFeedItem &item, UpdateSessionState state, UpdateReply<UpdateChoice> reply) = 0;
    virtual void releaseNotesLoaded(const QByteArray &data) = 0;
    virtual void releaseNotesFailed(const QString &error) = 0;
    virtual void noUpdateFound(const QString &error, UpdateSignal acknowledge) = 0;
    virtual void updaterFailed(const QString &error, UpdateSignal acknowledge) = 0;
    virtual void downloadStarted(UpdateCancel cancel) = 0;
    virtual void downloadLengthKnown(quint64 expected) = 0;
    virtual void downloadReceived(quint64 length) = 0;
    virtual void extractionStarted() = 0;
    virtual void extractionProgressed(double fraction) = 0;
    virtual void readyToInstall(UpdateReply<UpdateChoice> reply) = 0;
    virtual void installing(bool terminated, std::function<void()> retryTerminating) = 0;
    virtual void installed(bool relaunched, UpdateSignal acknowledge) = 0;
    virtual void bringToFront() = 0;
    virtual void sessionFinished() = 0;
};

class UpdateEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool canCheck() const = 0;
    virtual std::optional<QDateTime> lastCheck() const = 0;
    virtual bool sessionInProgress() const = 0;
    virtual bool automaticallyDownloads() const = 0;
    virtual void setAutomaticallyDownloads(bool value) = 0;
    virtual std::optional<QString> feed() const = 0;

    // Starts the schedule; the driver receives every call of the sessions that follow.
    virtual ServiceResult<> start(UpdateUserDriver &driver) = 0;
    // A check the user asked for: the driver shows it from the start.
    virtual void checkForUpdates() = 0;
    // A check that shows nothing unless it finds an update.
    virtual void checkInBackground() = 0;
    // At quit, once the core has stopped: an automatically downloaded update that still waits is
    // installed, without a relaunch. Succeeds doing nothing when none waits.
    virtual QCoro::Task<ServiceResult<>> installAtQuit() = 0;

Q_SIGNALS:
    void canCheckChanged();
    void lastCheckChanged();
    void sessionInProgressChanged();
};
