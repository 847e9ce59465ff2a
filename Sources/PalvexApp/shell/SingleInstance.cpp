#include "shell/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 maxRequestBytes = 256;

} // namespace

QString SingleInstance::directoryIn(const QString &runtimeDirectory)
{
    return QDir::cleanPath(runtimeDirectory + u"/palvex"_s);
}

SingleInstance::SingleInstance(QString directory, Durations durations, QObject *parent)
    : QObject(parent)
    , m_directory(std::move(directory))
    , m_durations(durations)
{
}

SingleInstance::~SingleInstance()
{
    stopAnswering();
    if (m_lock)
        m_lock->unlock();
}

QString SingleInstance::lockPath() const
{
    return m_directory + u"/instance.lock"_s;
}

QString SingleInstance::socketPath() const
{
    return m_directory + u"/instance.sock"_s;
}

std::optional<QString> SingleInstance::preparePrivateDirectory(const QString &directory)
{
    const QByteArray path = QFile::encodeName(directory);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return u"Palvex: cannot create "_s + directory + u": "_s + QString::fromLocal8Bit(std::strerror(errno));
    // Only a directory of this user, not a link, holds the lock and the socket.
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return u"Palvex: "_s + directory + u" is not a private directory of this user"_s;
    if (info.st_uid != ::getuid())
        return u"Palvex: "_s + directory + u" belongs to another user (uid "_s + QString::number(info.st_uid)
            + u"); remove it, or start Palvex in a session that sets XDG_RUNTIME_DIR"_s;
    if ((info.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return u"Palvex: cannot make "_s + directory + u" private"_s;
    return std::nullopt;
}

bool SingleInstance::prepareDirectory()
{
    if (auto failure = preparePrivateDirectory(m_directory)) {
        m_failure = *failure;
        return false;
    }
    return true;
}

SingleInstance::Claim SingleInstance::claim()
{
    if (!prepareDirectory())
        return Claim::failed;
    m_lock.emplace(lockPath());
    // Stale only when its process is gone; a lock's age says nothing here.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        listen();
        return Claim::primary;
    }
    if (handOff())
        return Claim::handedOff;
    if (m_lock->tryLock(int(m_durations.lockWait.count()))) {
        listen();
        return Claim::primary;
    }
    m_failure = u"Palvex: another instance holds "_s + lockPath() + u" and does not answer"_s;
    return Claim::failed;
}

bool SingleInstance::handOff()
{
    QElapsedTimer elapsed;
    elapsed.start();
    const auto remaining = [&] { return int(std::max<qint64>(0, m_durations.answerWait.count() - elapsed.elapsed())); };
    // The holder may not listen yet (it started at the same moment): try until the wait is over.
    while (remaining() > 0) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(remaining())) {
            socket.write(showMainWindow + '\n');
            socket.waitForBytesWritten(remaining());
            while (!socket.canReadLine() && remaining() > 0 && socket.waitForReadyRead(remaining())) { }
            if (socket.canReadLine() && socket.readLine(maxRequestBytes).trimmed() == answer)
                return true;
        }
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(m_durations.connectRetry.count(), remaining())));
    }
    return false;
}

void SingleInstance::listen()
{
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(u"palvex-instance"_s);
    m_thread->start();
    m_server = new QLocalServer;
    m_server->moveToThread(m_thread.get());
    const QString path = socketPath();
    QMetaObject::invokeMethod(m_server, [this, server = m_server, path] {
        server->setSocketOptions(QLocalServer::UserAccessOption);
        // Holding the lock makes any socket file left here a stale one.
        QLocalServer::removeServer(path);
        if (!server->listen(path))
            qWarning("Palvex: cannot answer later launches at %s: %s", qPrintable(path), qPrintable(server->errorString()));
        QObject::connect(server, &QLocalServer::newConnection, server, [this, server] {
            while (QLocalSocket *socket = server->nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                    if (!socket->canReadLine()) {
                        if (socket->bytesAvailable() > maxRequestBytes)
                            socket->abort();
                        return;
                    }
                    const QByteArray request = socket->readLine(maxRequestBytes).trimmed();
                    if (request == showMainWindow) {
                        socket->write(answer + '\n');
                        socket->flush();
                        QMetaObject::invokeMethod(this, [this] {
                            if (m_accepting)
                                Q_EMIT showRequested();
                            else
                                m_requestWaiting = true;
                        }, Qt::QueuedConnection);
                    }
                    socket->disconnectFromServer();
                });
            }
        });
    }, Qt::BlockingQueuedConnection);
}

void SingleInstance::acceptRequests()
{
    m_accepting = true;
    if (std::exchange(m_requestWaiting, false))
        Q_EMIT showRequested();
}

void SingleInstance::stopAnswering()
{
    if (!m_thread)
        return;
    QMetaObject::invokeMethod(m_server, [server = m_server] {
        server->close();
        delete server;
    }, Qt::BlockingQueuedConnection);
    m_server = nullptr;
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
}
