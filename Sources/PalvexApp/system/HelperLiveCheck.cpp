/*
 * Checks the installed root daemon live through HelperClient and prints a PASS or SKIP line for
 * each stage it clears. run first requires the compatibility installation, a ready helper and no
 * running core. It then sends a proxy request with no endpoints, which must be refused, and writes
 * a throw-away profile for a free loopback port in a private temporary directory. cycle runs
 * twice: it starts the core with that profile and polls its API until the started pid reports as
 * privileged. It then stops the core, requires the helper status to be 0 and requires the port to
 * stop answering. Every exit after the directory is created removes it, and a failed cycle is
 * followed by a stop.
 */
#include "system/HelperLiveCheck.h"

#include "system/CompatibilityHelper.h"
#include "system/HelperClient.h"

#include "api/APIClient.h"

#include "PalvexHelperShared/DesktopProxyStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QUuid>

#include <qcoro/qcorotimer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// run looks for this text inside the daemon's refusal of the endpoint-less proxy request.
const QString noListener = u"没有可用的代理监听端口"_s;

} // namespace

HelperLiveCheck::HelperLiveCheck(HelperClient &client, CompatibilityHelper &compatibility, QString tokenDirectory,
    QTextStream &out, Durations durations)
    : m_client(client)
    , m_compatibility(compatibility)
    , m_tokenDirectory(std::move(tokenDirectory))
    , m_out(out)
    , m_durations(durations)
{
}

// Binding to port 0 lets the kernel choose an unused loopback port, which getsockname reads back.
// Every path closes the descriptor, and SOCK_CLOEXEC keeps it out of processes started meanwhile.
ServiceResult<quint16> HelperLiveCheck::freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ServiceError { u"cannot reserve diagnostic port"_s };
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return ServiceError { u"cannot bind diagnostic port"_s };
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return ServiceError { u"cannot read diagnostic port"_s };
    }
    ::close(fd);
    // sin_port is in network byte order, so ntohs turns it back; a kernel choice of 41234 is
    // returned as 41234.
    return quint16(ntohs(address.sin_port));
}

// True only when the API at `port` answers and reports the given pid, privileged and not in
// enhanced mode. A client that cannot be made, or any exception from status, counts as no answer,
// so the caller keeps polling.
QCoro::Task<bool> HelperLiveCheck::coreAnswers(quint16 port, qint32 pid)
{
    std::optional<APIClient> api = APIClient::make(port);
    if (!api)
        co_return false;
    api->tokenDirectory = m_tokenDirectory;
    api->timeouts.status = m_durations.statusTimeout;
    try {
        const CoreStatus status = co_await api->status();
        co_return status.pid == pid && status.privileged && !status.enhancedMode;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<ServiceResult<>> HelperLiveCheck::cycle(int number, QString profile, quint16 port)
{
    const ServiceResult<HelperStartReply> started = co_await m_client.start(profile);
    if (!started)
        co_return started.error();
    QElapsedTimer clock; // monotonic
    clock.start();
    bool ready = false;
    // With the default durations of 8000 ms and 100 ms, this makes roughly 80 attempts at most,
    // each bounded by the 2000 ms status timeout. The deadline is checked only between attempts,
    // so the last attempt may run past it.
    while (clock.elapsed() < m_durations.readyDeadline.count()) {
        if (co_await coreAnswers(port, started->pid)) {
            ready = true;
            break;
        }
        co_await QCoro::sleepFor(m_durations.pollPause);
    }
    if (!ready)
        co_return ServiceError { u"root core did not become ready"_s };
    const ServiceResult<> stopped = co_await m_client.stop();
    if (!stopped)
        co_return stopped.error();
    const ServiceResult<qint32> after = co_await m_client.status();
    if (!after)
        co_return after.error();
    // A status of 0 means no core is running, as run also treats it.
    if (*after != 0)
        co_return ServiceError { u"root core did not stop"_s };
    std::optional<APIClient> api = APIClient::make(port);
    api->tokenDirectory = m_tokenDirectory;
    api->timeouts.status = m_durations.statusTimeout;
    // Once the core has stopped, its API must be silent. Any exception from status counts as
    // silence, which is the passing case.
    bool answered = true;
    try {
        co_await api->status();
    } catch (...) {
        answered = false;
    }
    if (answered)
        co_return ServiceError { u"diagnostic port is still listening"_s };
    m_out << u"PASS real root core start/stop cycle "_s << number << u", port released; TUN disabled"_s << Qt::endl;
    co_return ServiceResult<> {};
}

QCoro::Task<ServiceResult<>> HelperLiveCheck::run()
{
    if (!m_compatibility.installed())
        co_return ServiceError { u"root-owned compatibility installation not recognized"_s };
    const ServiceResult<> ready = co_await m_client.checkReady();
    if (!ready)
        co_return ready;
    const ServiceResult<qint32> running = co_await m_client.status();
    if (!running)
        co_return running.error();
    // A nonzero pid aborts the check, so it never stops a core it did not start.
    if (*running != 0)
        co_return ServiceError { u"core is already running; diagnostic will not interrupt it"_s };
    m_out << u"PASS installed root-only files and authenticated helper"_s << Qt::endl;

    // The request names no endpoints, so the daemon must refuse it. An acceptance is itself
    // reported as the failure. A refusal containing noListener passes, the no-store message gives
    // a SKIP, and any other text fails the check.
    const ServiceResult<> proxy = co_await m_client.setSystemProxy(true, std::nullopt, std::nullopt);
    const QString refusal = proxy ? u"helper accepted invalid proxy settings"_s : proxy.error().message;
    // A desktop that keeps no proxy setting is refused before the endpoints are looked at: there
    // is no system proxy to test here, which is how such a desktop is meant to be.
    if (refusal == DesktopProxyStores::noStoreMessage)
        m_out << u"SKIP production proxy RPC: this desktop has no system proxy setting (the system proxy switch starts the core without the daemon)"_s
              << Qt::endl;
    else if (!refusal.contains(noListener))
        co_return ServiceError { refusal };
    else
        m_out << u"PASS production proxy RPC reached helper validation without registration or network changes"_s
              << Qt::endl;

    // A random UUID directory under the temporary path, restricted to its owner. If creation or
    // restriction fails, whatever was created is removed.
    const QString directory = QDir::tempPath() + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(directory) || !QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        QDir(directory).removeRecursively();
        co_return ServiceError { u"cannot create "_s + directory };
    }
    const ServiceResult<quint16> port = freePort();
    if (!port) {
        QDir(directory).removeRecursively();
        co_return port.error();
    }
    const QString profile = directory + u"/diagnostic.conf"_s;
    QSaveFile file(profile);
    const QByteArray text = "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(*port)
        + "\nenhanced-mode = false\n[Rule]\nFINAL,DIRECT\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        const QString why = file.errorString();
        QDir(directory).removeRecursively();
        co_return ServiceError { why };
    }

    // Two cycles on the same profile and port, so the second start also depends on the first stop
    // having released the port.
    for (int number = 1; number <= 2; ++number) {
        const ServiceResult<> passed = co_await cycle(number, profile, *port);
        if (!passed) {
            // Every start is followed by a stop, whatever failed.
            co_await m_client.stop();
            QDir(directory).removeRecursively();
            co_return passed;
        }
    }
    QDir(directory).removeRecursively();
    co_return ServiceResult<> {};
}
