#include "PolkitClient.h"

#include "HelperLog.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QFile>
#include <QUuid>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

constexpr std::chrono::milliseconds kBusGrace { 1000 };

// One question's answer, handed from the client's thread to the caller waiting for it.
struct Pending {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<QDBusMessage> reply;

    void finish(const QDBusMessage &message)
    {
        {
            const std::lock_guard lock(mutex);
            reply = message;
        }
        arrived.notify_all();
    }
};

} // namespace

// Lives on the client's thread: every use of the bus connection happens there.
class PolkitClient::Connection : public QObject {
public:
    explicit Connection(QString address)
        : m_address(std::move(address))
    {
    }

    ~Connection() override
    {
        if (!m_name.isEmpty())
            QDBusConnection::disconnectFromBus(m_name);
    }

    // Made before the first question needs it, so that the question's deadline is not spent on it.
    void prepare() { connected(); }

    void send(const QDBusMessage &message, QDeadlineTimer deadline, const std::shared_ptr<Pending> &pending)
    {
        // The caller has given up already: nothing to ask for it.
        if (deadline.hasExpired())
            return;
        QDBusConnection bus = connected();
        if (!bus.isConnected()) {
            pending->finish(QDBusMessage::createError(QDBusError::Disconnected, bus.lastError().message()));
            return;
        }
        // The bus drops the question a little after the caller gave up on it, so that the caller
        // always learns of a silent authority from its own deadline.
        const int timeoutMs = int(std::max<qint64>(1, deadline.remainingTime()) + kBusGrace.count());
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, pending] {
            pending->finish(watcher->reply());
            watcher->deleteLater();
        });
    }

private:
    // The kept connection, made again once the bus has dropped it (a bus restarted, a daemon
    // started before the bus).
    QDBusConnection connected()
    {
        if (!m_name.isEmpty()) {
            QDBusConnection bus(m_name);
            if (bus.isConnected())
                return bus;
            QDBusConnection::disconnectFromBus(m_name);
        }
        m_name = QStringLiteral("palvex-polkit-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        return m_address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_name)
                                   : QDBusConnection::connectToBus(m_address, m_name);
    }

    QString m_address;
    QString m_name;
};

PolkitClient::PolkitClient(const HelperSettings &settings)
    : m_holdFile(settings.authorizationHold)
    , m_connection(new Connection(settings.polkitBus))
{
    m_thread.setObjectName(QStringLiteral("polkit"));
    m_connection->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_connection, &QObject::deleteLater);
    m_thread.start();
    QMetaObject::invokeMethod(m_connection, [connection = m_connection] { connection->prepare(); }, Qt::QueuedConnection);
}

PolkitClient::~PolkitClient()
{
    m_thread.quit();
    m_thread.wait();
}

std::optional<QDBusMessage> PolkitClient::call(const QDBusMessage &message, std::chrono::milliseconds deadline) const
{
    auto pending = std::make_shared<Pending>();
    const QDeadlineTimer until(deadline);
    QMetaObject::invokeMethod(
        m_connection, [connection = m_connection, message, until, pending] { connection->send(message, until, pending); },
        Qt::QueuedConnection);
    std::unique_lock lock(pending->mutex);
    pending->arrived.wait_until(lock, until.deadline<std::chrono::steady_clock>(), [&pending] { return pending->reply.has_value(); });
    return pending->reply;
}

void PolkitClient::holdForTest(const QString &what) const
{
    if (m_holdFile.isEmpty())
        return;
    helperLog(QStringLiteral("test hook: holding the authorisation of %1 until %2 exists").arg(what, m_holdFile));
    const QDeadlineTimer limit(std::chrono::minutes(1));
    while (!QFile::exists(m_holdFile) && !limit.hasExpired())
        QThread::msleep(10);
}
