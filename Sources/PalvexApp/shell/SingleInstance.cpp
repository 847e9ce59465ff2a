#include "shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>
#include <QThread>

#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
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
    // The file stays: removing it could let a launch that opened it lock a file no longer there.
    if (m_lockFile >= 0)
        ::close(m_lockFile);
    if (m_directoryFd >= 0)
        ::close(m_directoryFd);
}

QString SingleInstance::lockPath() const
{
    return m_directory + u"/instance.lock"_s;
}

QString SingleInstance::socketPath() const
{
    return m_directory + u"/instance.sock"_s;
}

QString SingleInstance::socketAddress() const
{
    const QString path = socketPath();
    // A home deep enough leaves no room in sun_path (108 bytes with its terminating zero). The
    // socket stays where it belongs, private and per host; only the name it is reached by is short.
    if (m_directoryFd < 0 || size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path))
        return path;
    return u"/proc/self/fd/%1/instance.sock"_s.arg(m_directoryFd);
}

std::optional<QString> SingleInstance::preparePrivateDirectory(const QString &directory)
{
    const QString clean = QDir::cleanPath(directory);
    // Missing folders above it are made as private as the directory itself.
    for (qsizetype slash = clean.indexOf(u'/', 1); slash > 0; slash = clean.indexOf(u'/', slash + 1)) {
        const QByteArray ancestor = QFile::encodeName(clean.left(slash));
        struct stat existing {};
        if (::stat(ancestor.constData(), &existing) == 0)
            continue;
        if (::mkdir(ancestor.constData(), 0700) != 0 && errno != EEXIST)
            return u"Palvex: cannot create "_s + clean.left(slash) + u": "_s
                + QString::fromLocal8Bit(std::strerror(errno));
    }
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
    // The directory just checked, not whatever may be swapped in under its name later.
    const int fd = ::open(QFile::encodeName(m_directory).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_uid != ::getuid()) {
        if (fd >= 0)
            ::close(fd);
        m_failure = u"Palvex: "_s + m_directory + u" is not a private directory of this user"_s;
        return false;
    }
    m_directoryFd = fd;
    return true;
}

SingleInstance::Claim SingleInstance::claim()
{
    if (!prepareDirectory())
        return Claim::failed;
    if (!openLockFile())
        return Claim::failed;
    if (tryLock()) {
        listen();
        return Claim::primary;
    }
    if (handOff())
        return Claim::handedOff;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < m_durations.lockWait.count()) {
        QThread::msleep(static_cast<unsigned long>(m_durations.connectRetry.count()));
        if (tryLock()) {
            listen();
            return Claim::primary;
        }
    }
    m_failure = u"Palvex: another instance holds "_s + lockPath() + u" and does not answer"_s;
    return Claim::failed;
}

bool SingleInstance::openLockFile()
{
    m_lockFile = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lockFile >= 0)
        return true;
    m_failure = u"Palvex: cannot open "_s + lockPath() + u": "_s + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool SingleInstance::tryLock()
{
    const QByteArray path = QFile::encodeName(lockPath());
    // An earlier version removes its lock file as it quits: a lock on a file no longer there holds
    // nothing, so the file that is there now is locked instead.
    for (int attempt = 0;; ++attempt) {
        if (m_lockFile < 0 && !openLockFile())
            return false;
        int result = 0;
        do
            result = ::flock(m_lockFile, LOCK_EX | LOCK_NB);
        while (result != 0 && errno == EINTR);
        if (result != 0)
            return false;
        struct stat held {}, named {};
        if (::fstat(m_lockFile, &held) == 0 && ::lstat(path.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino)
            break;
        ::close(m_lockFile);
        m_lockFile = -1;
        if (attempt == 2)
            return false;
    }
    // The holder's lines as QLockFile writes them, unsynced: an earlier version that locked with it
    // sees whether this holder still runs, and takes the file over once it is gone.
    const QByteArray holder = QByteArray::number(::getpid()) + '\n'
        + QFile::encodeName(QFileInfo(QCoreApplication::applicationFilePath()).fileName()) + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n';
    // Best effort: the kernel's lock is what counts.
    if (::ftruncate(m_lockFile, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(m_lockFile, holder.constData(), size_t(holder.size()), 0);
    }
    return true;
}

bool SingleInstance::handOff()
{
    QElapsedTimer elapsed;
    elapsed.start();
    const auto remaining = [&] { return int(std::max<qint64>(0, m_durations.answerWait.count() - elapsed.elapsed())); };
    // The holder may not listen yet (it started at the same moment): try until the wait is over.
    while (remaining() > 0) {
        QLocalSocket socket;
        socket.connectToServer(socketAddress());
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
    // Listening from here, so a launch that comes next finds the socket at once; the answers are
    // given on the thread the server then moves to, which this start does not wait for.
    auto *server = new QLocalServer;
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = socketAddress();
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
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(u"palvex-instance"_s);
    m_thread->start();
    server->moveToThread(m_thread.get());
    m_server = server;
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
