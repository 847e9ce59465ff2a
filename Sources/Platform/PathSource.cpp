/*
 * Turns the kernel's network state into one text signature per interface kind and reports it after
 * changes. scan reads /sys/class/net for physical interfaces that are up and reads the /proc/net
 * route tables for default gateways, and make joins both into a signature. PathSource listens on a
 * netlink route socket. It drains each burst of announcements and restarts a single-shot settle
 * timer. The timer's timeout runs scan on the thread pool through a QFutureWatcher, and the
 * watcher's finished signal emits both keys. A rescan asked for while a scan runs only sets
 * m_scanAgain, so at most one more scan follows. PathChanges compares successive reports of a key.
 */
#include "Platform/PathSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace PathSignature {

QString make(bool satisfied, QStringList names, QStringList gateways)
{
    names.sort();
    gateways.sort();
    return (satisfied ? u"satisfied"_s : u"unsatisfied"_s) + u':' + names.join(u',') + u':' + gateways.join(u',');
}

namespace {

QByteArray readSmall(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Returns empty when the file cannot be opened, so comparisons against values such as "up"
    // just fail. Trimming removes the newline that sysfs appends.
    return file.read(64 * 1024).trimmed();
}

QList<QByteArray> fields(const QByteArray &line)
{
    // simplified() collapses runs of spaces and tabs, so the split gives one entry per column.
    return line.simplified().split(' ');
}

// Interface → default gateways through it.
QHash<QString, QStringList> defaultGateways(const QString &procNet)
{
    QHash<QString, QStringList> gateways;
    QFile v4(procNet + u"/route"_s);
    if (v4.open(QIODevice::ReadOnly)) {
        v4.readLine(); // the heading
        while (!v4.atEnd()) {
            const QList<QByteArray> f = fields(v4.readLine());
            // The columns are interface, destination, gateway and flags, with the mask at index 7.
            if (f.size() < 8)
                continue;
            bool ok = false;
            const uint flags = f[3].toUInt(&ok, 16);
            // Destination and mask 0, up and through a gateway.
            if (!ok || f[1] != "00000000" || f[7] != "00000000" || (flags & 0x3) != 0x3)
                continue;
            // The kernel prints the address's bytes as one little-endian number.
            const quint32 raw = f[2].toUInt(&ok, 16);
            // A zero gateway means the route has no next hop.
            if (!ok || raw == 0)
                continue;
            // Example: "0101A8C0" parses to 0x0101A8C0. Its low byte 0xC0 comes first, giving
            // 192.168.1.1.
            const QString address = u"%1.%2.%3.%4"_s.arg(raw & 0xff).arg((raw >> 8) & 0xff).arg((raw >> 16) & 0xff).arg(raw >> 24);
            gateways[QString::fromUtf8(f[0])].append(address);
        }
    }
    QFile v6(procNet + u"/ipv6_route"_s);
    if (v6.open(QIODevice::ReadOnly)) {
        // Unlike the IPv4 table, this one has no heading line. Its columns are destination, prefix
        // length, source, prefix length, next hop, metric, refcount, use, flags and interface.
        while (!v6.atEnd()) {
            const QList<QByteArray> f = fields(v6.readLine());
            // An all-zero destination with prefix length "00" is the default route. Index 4 must
            // be the 32-hex-digit next hop.
            if (f.size() < 10 || f[0] != QByteArray(32, '0') || f[1] != "00" || f[4].size() != 32)
                continue;
            const QByteArray hop = QByteArray::fromHex(f[4]);
            // An all-zero next hop marks a route without a gateway.
            if (hop.size() != 16 || hop == QByteArray(16, '\0'))
                continue;
            char text[INET6_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET6, hop.constData(), text, sizeof text))
                gateways[QString::fromUtf8(f[9])].append(QString::fromLatin1(text));
        }
    }
    return gateways;
}

} // namespace

QString interfaceKind(const QString &sysClassNet, const QString &name)
{
    const QString directory = sysClassNet + u'/' + name;
    // Only physical interfaces have a device link, so virtual ones give "" here.
    if (!QFileInfo::exists(directory + u"/device"_s))
        return {};
    // This test comes before the type test, because a Wi-Fi interface also reports type 1.
    if (QFileInfo::exists(directory + u"/wireless"_s) || QFileInfo::exists(directory + u"/phy80211"_s))
        return wifi;
    if (readSmall(directory + u"/type"_s) == "1") // ARPHRD_ETHER
        return ethernet;
    return {};
}

QHash<QString, QString> scan(const Roots &roots)
{
    const QHash<QString, QStringList> gateways = defaultGateways(roots.procNet);
    QHash<QString, QStringList> names;
    QHash<QString, QStringList> through;
    const QDir dir(roots.sysClassNet);
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        const QString kind = interfaceKind(roots.sysClassNet, name);
        // Any operstate other than exactly "up" leaves the interface out of both kinds.
        if (kind.isEmpty() || readSmall(dir.filePath(name) + u"/operstate"_s) != "up")
            continue;
        names[kind].append(name);
        // An interface with no default route adds an empty list, so it contributes no gateway.
        through[kind].append(gateways.value(name));
    }
    QHash<QString, QString> signatures;
    // Both keys are always inserted, even when no interface of a kind exists.
    for (const QString &kind : {wifi, ethernet})
        signatures.insert(kind, make(!names.value(kind).isEmpty(), names.value(kind), through.value(kind)));
    return signatures;
}

} // namespace PathSignature

bool PathChanges::record(const QString &key, const QString &signature)
{
    const auto earlier = m_last.constFind(key);
    // The first signature for a key gives false, and so does an unchanged one. The map always
    // keeps the latest. Example: "a", "a", "b" give false, false, true.
    const bool changed = earlier != m_last.constEnd() && *earlier != signature;
    m_last.insert(key, signature);
    return changed;
}

PathSource::PathSource(PathSignature::Roots roots, std::chrono::milliseconds settle, QObject *parent)
    : QObject(parent)
    , m_roots(std::move(roots))
    , m_settle(new QTimer(this))
{
    // Because the timer is single-shot, readAnnouncements restarting it pushes the timeout back.
    // With 200 ms, announcements at 0, 150 and 300 ms make one scan at 500 ms.
    m_settle->setSingleShot(true);
    m_settle->setInterval(settle);
    connect(m_settle, &QTimer::timeout, this, &PathSource::rescan);
    // finished is delivered on this object's thread, so pathReported is emitted there too.
    connect(&m_scan, &QFutureWatcherBase::finished, this, &PathSource::scanFinished);
}

PathSource::~PathSource()
{
    // Blocks until a scan in flight ends, so the watcher is not destroyed while it runs.
    m_scan.waitForFinished();
    if (m_socket >= 0)
        ::close(m_socket);
}

bool PathSource::start()
{
    // A second start() reuses the open socket and only scans again.
    if (m_socket < 0) {
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd >= 0) {
            sockaddr_nl address {};
            address.nl_family = AF_NETLINK;
            address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
            // If bind fails, the descriptor is closed and m_socket stays -1, so no announcements
            // are followed.
            if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
                m_socket = fd;
                m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
                connect(m_notifier, &QSocketNotifier::activated, this, &PathSource::readAnnouncements);
            } else {
                ::close(fd);
            }
        }
    }
    // Runs whether or not the socket opened, and gives each key its first report.
    rescan();
    return m_socket >= 0;
}

void PathSource::readAnnouncements()
{
    // Only that something changed matters: drain the socket and scan once things settle.
    char buffer[8192];
    // Reads without blocking until recv returns nothing more or fails, so queued messages do not
    // fire the notifier again.
    while (::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT) > 0) { }
    m_settle->start();
}

void PathSource::rescan()
{
    if (m_scan.isRunning()) {
        // Only a flag is set: any number of calls during one scan lead to a single further scan.
        m_scanAgain = true;
        return;
    }
    // The lambda copies m_roots, so the worker never reads this object's members.
    m_scan.setFuture(QtConcurrent::run([roots = m_roots] { return PathSignature::scan(roots); }));
}

void PathSource::scanFinished()
{
    const QHash<QString, QString> signatures = m_scan.result();
    for (const QString &key : {PathSignature::wifi, PathSignature::ethernet})
        Q_EMIT pathReported(key, signatures.value(key));
    if (m_scanAgain) {
        m_scanAgain = false;
        // The deferred scan starts only after both keys of the finished scan have been reported.
        rescan();
    }
}
