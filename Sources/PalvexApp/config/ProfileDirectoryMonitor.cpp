#include "ProfileDirectoryMonitor.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Entry events and the directory's own changes only: IN_MODIFY and IN_CLOSE_WRITE would report
// every save of a profile's contents. Only directories are watched.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF
    | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

ProfileDirectoryMonitor::ProfileDirectoryMonitor(QString directory, std::chrono::milliseconds debounce,
                                                 QObject *parent)
    : QObject(parent)
    , m_directory(QDir::cleanPath(directory))
{
    m_debounce.setSingleShot(true);
    m_debounce.setTimerType(Qt::PreciseTimer);
    m_debounce.setInterval(debounce);
    connect(&m_debounce, &QTimer::timeout, this, &ProfileDirectoryMonitor::refresh);

    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        qWarning().noquote() << "ProfileDirectoryMonitor: inotify unavailable:" << QString::fromLocal8Bit(std::strerror(errno));
    } else {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &ProfileDirectoryMonitor::readEvents);
        // The parent is watched once: it reports the profiles directory being created or removed.
        const qsizetype slash = m_directory.lastIndexOf(u'/');
        // The folder holding the profiles may be a link to one kept elsewhere: follow it.
        m_parentWatch = watch(slash <= 0 ? u"/"_s : m_directory.left(slash), true);
        ensureDirectoryWatch();
    }
    // The first report comes from the event loop, after the owner has connected.
    QMetaObject::invokeMethod(this, &ProfileDirectoryMonitor::changed, Qt::QueuedConnection);
}

ProfileDirectoryMonitor::~ProfileDirectoryMonitor()
{
    m_debounce.stop();
    if (m_fd >= 0) {
        delete m_notifier;
        ::close(m_fd); // drops both watches
    }
}

int ProfileDirectoryMonitor::watch(const QString &path, bool followLink)
{
    const uint32_t mask = followLink ? watchMask : watchMask | IN_DONT_FOLLOW;
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), mask);
    return wd < 0 ? -1 : wd;
}

void ProfileDirectoryMonitor::ensureDirectoryWatch()
{
    if (m_fd < 0)
        return;
    struct stat st {};
    const bool isDirectory = ::lstat(QFile::encodeName(m_directory).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!isDirectory) {
        if (m_identity) {
            if (m_directoryWatch >= 0 && m_directoryWatch != m_parentWatch)
                ::inotify_rm_watch(m_fd, m_directoryWatch);
            m_directoryWatch = -1;
            m_identity.reset();
        }
        return;
    }
    const FileIdentity identity { st.st_dev, st.st_ino };
    if (m_identity == identity && m_directoryWatch >= 0)
        return;
    // The old node may be gone already (its watch then ended by itself) or moved elsewhere.
    if (m_directoryWatch >= 0 && m_directoryWatch != m_parentWatch)
        ::inotify_rm_watch(m_fd, m_directoryWatch);
    m_identity = identity;
    // A failed watch leaves the identity remembered without a watch, so the next refresh tries again.
    m_directoryWatch = watch(m_directory);
}

void ProfileDirectoryMonitor::readEvents()
{
    alignas(inotify_event) char buffer[16384];
    bool relevant = false;
    while (true) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t offset = 0; offset < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                relevant = true;
                continue;
            }
            if (event->mask & IN_IGNORED) {
                // The kernel ended a watch (its directory went away); never remove that number again.
                if (event->wd == m_directoryWatch)
                    m_directoryWatch = -1;
                if (event->wd == m_parentWatch)
                    m_parentWatch = -1;
                continue;
            }
            if (event->wd != m_directoryWatch && event->wd != m_parentWatch)
                continue; // a watch dropped since
            // A file's own attributes (touch, chmod) are no change of the directory's entries.
            if ((event->mask & IN_ATTRIB) && event->len > 0 && !(event->mask & ~(IN_ATTRIB | IN_ISDIR)))
                continue;
            relevant = true;
        }
    }
    if (relevant)
        m_debounce.start(); // restarts: the report follows the last event of the burst
}

void ProfileDirectoryMonitor::refresh()
{
    ensureDirectoryWatch();
    Q_EMIT changed();
}
