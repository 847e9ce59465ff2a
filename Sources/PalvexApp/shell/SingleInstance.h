// One running application per user session. The first launch holds a lock on a file and answers
// hand-offs on a local socket, both in a private directory of the runtime directory. A later
// launch asks it to show its main window, waits for its "ok" and exits; with no answer it waits
// for the lock (a holder that is quitting slowly) and then runs in its place. The lock is the
// kernel's (flock), so it goes with the process that held it, however it ended.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QLocalServer;
class QThread;

struct SingleInstanceDurations {
    std::chrono::milliseconds answerWait { 2000 };
    std::chrono::milliseconds lockWait { 30000 };
    std::chrono::milliseconds connectRetry { 50 };
};

class SingleInstance : public QObject {
    Q_OBJECT
public:
    using Durations = SingleInstanceDurations;
    enum class Claim { primary, handedOff, failed };

    static inline const QByteArray showMainWindow = QByteArrayLiteral("dev.palvex.Palvex.showMainWindow");
    static inline const QByteArray answer = QByteArrayLiteral("ok");

    // <runtime directory>/palvex
    static QString directoryIn(const QString &runtimeDirectory);

    // Makes `directory` as a private directory of this user (missing folders above it too, each
    // 0700), or checks that it is one: none on success, else the one-line reason.
    static std::optional<QString> preparePrivateDirectory(const QString &directory);

    explicit SingleInstance(QString directory, Durations durations = Durations(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Blocks: becomes the primary instance, hands off to the one that runs, or fails (failure()
    // says why, in one line). Called once, before the event loop runs.
    Claim claim();
    const QString &failure() const { return m_failure; }
    QString lockPath() const;
    QString socketPath() const;
    // What the socket is bound and reached by: socketPath(), or, when that is longer than a socket
    // address holds, the same file through this process's descriptor of the directory.
    QString socketAddress() const;

    // At quit: later launches get no answer and wait for the lock instead.
    void stopAnswering();

    // From now on requests are announced; one that came before (while this process was still
    // starting) is announced at once.
    void acceptRequests();

Q_SIGNALS:
    // A later launch asked for the main window (main thread), once acceptRequests() was called.
    void showRequested();

private:
    bool prepareDirectory();
    // Opens the lock file, or says why it cannot be.
    bool openLockFile();
    bool tryLock();
    bool handOff();
    void listen();

    QString m_directory;
    Durations m_durations;
    int m_lockFile = -1;
    // The directory, held open (O_PATH) once checked: its /proc/self/fd name is short.
    int m_directoryFd = -1;
    QString m_failure;
    bool m_accepting = false;
    bool m_requestWaiting = false;
    // The server answers on a thread of its own, so that a launch is answered while this
    // process is still starting up.
    std::unique_ptr<QThread> m_thread;
    QLocalServer *m_server = nullptr;
};
