// The user driver of the update engine: turns the engine's calls into one published phase, keeps
// the engine's pending replies until the user answers, publishes a found update for the menu bar
// and the window banner, and shows the "软件更新" window through its host.
#pragma once

#include "shell/UpdateEngine.h"

#include <QObject>
#include <QString>

#include <optional>

struct UpdatePhase {
    enum Kind { checking, found, downloading, extracting, ready, installing, upToDate, installed, failed };
    Kind kind = checking;
    QString version {}; // found
    QString notes {}; // found: plain text, may be empty
    std::optional<QString> size {}; // found: none when the length is 0
    std::optional<double> fraction {}; // downloading (none: not known), extracting
    QString failure {}; // failed

    static UpdatePhase make(Kind kind) { return UpdatePhase { kind }; }
    bool operator==(const UpdatePhase &) const = default;
};

// Where a found update is published (the wrapper's mirrored state).
class UpdateAvailability {
public:
    virtual ~UpdateAvailability() = default;
    virtual void setAvailableVersion(std::optional<QString> version) = 0;
    virtual void setAvailableReady(bool ready) = 0;
};

// The window, as the views provide it.
class UpdateWindowHost {
public:
    virtual ~UpdateWindowHost() = default;
    virtual bool exists() const = 0;
    // Creates the window when there is none, makes it key and brings it to the front.
    virtual void present() = 0;
    // Brings an existing window to the front and activates the application.
    virtual void raise() = 0;
    // Closes it without reporting a close by the user.
    virtual void close() = 0;
};

class UpdateDriver final : public QObject, public UpdateUserDriver {
    Q_OBJECT
public:
    explicit UpdateDriver(UpdateAvailability &availability, QObject *parent = nullptr);

    UpdatePhase phase() const { return m_phase; }
    void setWindowHost(UpdateWindowHost *host) { m_window = host; }

    // Shows a pending found update again; false when there is none.
    bool presentPending();

    // The window's actions.
    void later(); // "稍后"
    void install(); // "下载并安装", "安装并重新打开"
    void skip(); // "跳过此版本"
    void cancel(); // "取消"
    void done(); // "完成", "关闭"
    // The user closed the window with its close button.
    void windowClosedByUser();

    bool hasPendingChoice() const { return bool(m_choice); }
    bool hasPendingCancel() const { return bool(m_cancel); }
    bool hasPendingAcknowledge() const { return bool(m_acknowledge); }

    // An HTML description as plain text: tags gone, ends trimmed; empty for none.
    static QString plainText(const std::optional<QString> &html);
    // A download size as the pages write sizes ("3.8 MB").
    static QString byteCount(quint64 bytes);

    // UpdateUserDriver
    void permissionRequested(UpdateReply<bool> reply) override;
    void userCheckStarted(UpdateCancel cancel) override;
    void updateFound(const UpdateFeedItem &item, UpdateSessionState state, UpdateReply<UpdateChoice> reply) override;
    void releaseNotesLoaded(const QByteArray &data) override;
    void releaseNotesFailed(const QString &error) override;
    void noUpdateFound(const QString &error, UpdateSignal acknowledge) override;
    void updaterFailed(const QString &error, UpdateSignal acknowledge) override;
    void downloadStarted(UpdateCancel cancel) override;
    void downloadLengthKnown(quint64 expected) override;
    void downloadReceived(quint64 length) override;
    void extractionStarted() override;
    void extractionProgressed(double fraction) override;
    void readyToInstall(UpdateReply<UpdateChoice> reply) override;
    void installing(bool terminated, std::function<void()> retryTerminating) override;
    void installed(bool relaunched, UpdateSignal acknowledge) override;
    void bringToFront() override;
    void sessionFinished() override;

Q_SIGNALS:
    void phaseChanged();

private:
    void setPhase(UpdatePhase phase);
    void present(UpdatePhase phase);
    void closeWindow();
    void answerChoice(UpdateChoice choice);
    void acknowledge();

    UpdateAvailability &m_availability;
    UpdateWindowHost *m_window = nullptr;
    UpdatePhase m_phase;
    UpdateReply<UpdateChoice> m_choice;
    UpdateCancel m_cancel;
    UpdateSignal m_acknowledge;
    quint64 m_expected = 0;
    quint64 m_received = 0;
    // The user answered an offer with "稍后" or by closing its window during this session.
    bool m_offerDismissed = false;
};
