/*
 * Keeps the network services in a JSON document on disk, behind the same sequence of calls a live
 * backend answers. open opens or creates the lock file, and tryLock takes an exclusive
 * non-blocking flock on it. copyServices reads and validates the document and keeps the parsed
 * tree; setConfiguration edits that tree in memory, and commit writes it back with an atomic
 * rename. unlock drops the lock and closes its descriptor. Both open and copyServices clear the
 * tree first, so setConfiguration and commit work only after a successful copyServices.
 */
#include "FileProxyBackend.h"

#include <QFile>
#include <QSet>
#include <QUuid>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

QString systemText(int code)
{
    char buffer[256] = {};
    // The returned pointer is used, not buffer: this form of strerror_r may return a static
    // message instead of filling buffer.
    return QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer));
}

// Returns 0 or the errno of the failed write, continuing after short writes and interruptions, so
// commit can carry a single error code through its later steps.
int writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= size_t(n);
    }
    return 0;
}

QString directoryOf(const QString &path)
{
    // "a/b.json" gives "a", "/b.json" gives "/", and a bare name gives ".".
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return u"."_s;
    return slash == 0 ? u"/"_s : path.left(slash);
}

QString fromJson(boost::json::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The service list of a parsed document, or the reason it is not a network services document.
std::optional<QString> readServices(const boost::json::value &document, QList<NetworkService> &services)
{
    const auto *root = document.if_object();
    const auto *list = root ? root->if_contains("services") : nullptr;
    if (!list || !list->is_array())
        return u"no \"services\" list"_s;
    QSet<QString> ids;
    for (const auto &element : list->get_array()) {
        const auto *object = element.if_object();
        if (!object)
            return u"a service is not an object"_s;
        const auto *id = object->if_contains("id");
        if (!id || !id->is_string())
            return u"a service has no text \"id\""_s;
        NetworkService service;
        service.id = fromJson(id->get_string());
        // Duplicates are refused because setConfiguration addresses services by id and changes
        // only the first match.
        if (ids.contains(service.id))
            return u"service \"%1\" appears twice"_s.arg(service.id);
        ids.insert(service.id);
        if (const auto *name = object->if_contains("name")) {
            if (!name->is_string())
                return u"service \"%1\" has a \"name\" that is not text"_s.arg(service.id);
            service.name = fromJson(name->get_string());
        }
        const auto *enabled = object->if_contains("enabled");
        if (!enabled || !enabled->is_bool())
            return u"service \"%1\" has no true/false \"enabled\""_s.arg(service.id);
        service.enabled = enabled->get_bool();
        // A configuration that is missing or no object counts as empty.
        if (const auto *proxies = object->if_contains("proxies"); proxies && proxies->is_object())
            service.proxies = ProxyValues::configurationFromJson(proxies->get_object());
        services.append(std::move(service));
    }
    return std::nullopt;
}

} // namespace

FileProxyBackend::FileProxyBackend(QString path) : m_path(std::move(path)) { }

FileProxyBackend::~FileProxyBackend() { closeLock(); }

void FileProxyBackend::fail(const QString &path, int code) const
{
    throw ProxyBackendError { path + u": "_s + systemText(code) };
}

void FileProxyBackend::closeLock() noexcept
{
    if (m_lockFd >= 0)
        ::close(m_lockFd); // closing the last descriptor also drops the flock
    // Reset even when there was no descriptor, so a later unlock does nothing.
    m_lockFd = -1;
    m_locked = false;
}

void FileProxyBackend::open(std::optional<uid_t>)
{
    // An earlier session's descriptor is closed first, which also drops any lock it held. The peer
    // uid is unused here.
    closeLock();
    m_document = nullptr;
    // O_NOFOLLOW refuses a symbolic link at the lock path. The mode 0644 applies only when the
    // file is created, and the umask may reduce it.
    const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(lockPath(), errno);
    m_lockFd = fd;
}

void FileProxyBackend::tryLock()
{
    if (m_lockFd < 0)
        fail(lockPath(), EBADF);
    int result;
    // Retried only on EINTR; a lock held elsewhere makes the call fail at once instead of waiting.
    do
        result = ::flock(m_lockFd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        fail(lockPath(), errno);
    m_locked = true;
}

QList<NetworkService> FileProxyBackend::copyServices()
{
    // Cleared first so that a failed read leaves no earlier tree for commit to write.
    m_document = nullptr;
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(m_path, errno);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            fail(m_path, error);
        }
        if (n == 0)
            break;
        bytes.append(buffer, size_t(n));
    }
    ::close(fd);

    boost::system::error_code error;
    boost::json::value document = boost::json::parse(bytes, error);
    if (error)
        throw ProxyBackendError { m_path + u": "_s + QString::fromStdString(error.message()) };
    QList<NetworkService> services;
    if (const auto reason = readServices(document, services))
        throw ProxyBackendError { m_path + u": "_s + *reason };
    // Kept only once the document has parsed and passed every check in readServices.
    m_document = std::move(document);
    return services;
}

void FileProxyBackend::setConfiguration(const QString &serviceId, const ProxyConfiguration &configuration)
{
    // Before any successful copyServices the tree is null, and every service id is reported as
    // unknown.
    if (m_document.is_object()) {
        // The unchecked get_* calls rely on readServices having accepted this tree: a "services"
        // array of objects, each with a text "id".
        for (auto &element : m_document.get_object()["services"].get_array()) {
            auto &service = element.get_object();
            if (fromJson(service["id"].get_string()) != serviceId)
                continue;
            // A service without settings carries no "proxies" member, so that taking the daemon's
            // change back gives the document that was there before.
            if (configuration.isEmpty()) {
                boost::json::object kept; // rebuilt: boost's erase moves the last member into the gap
                for (const auto &member : service)
                    if (member.key() != "proxies")
                        kept[member.key()] = member.value();
                service = std::move(kept);
                return;
            }
            auto &proxies = service["proxies"];
            if (!proxies.is_object())
                proxies = boost::json::object();
            ProxyValues::assign(proxies.get_object(), configuration);
            return;
        }
    }
    throw ProxyBackendError { m_path + u": no network service \""_s + serviceId + u'"' };
}

void FileProxyBackend::commit()
{
    if (!m_document.is_object())
        throw ProxyBackendError { m_path + u": nothing read to store"_s };
    // Serialised before any file is touched, with a trailing newline.
    const std::string bytes = boost::json::serialize(m_document) + '\n';
    const QString directory = directoryOf(m_path);
    // A hidden file in the target's own directory with a random suffix, so rename stays on one
    // file system and O_EXCL never meets a leftover.
    const QString temp = directory + u"/."_s + m_path.mid(m_path.lastIndexOf(u'/') + 1) + u'.'
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray tempName = QFile::encodeName(temp);

    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(temp, errno);
    // 0644 whatever the umask: the application reads the document as its own user.
    int error = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    if (error == 0)
        error = writeAll(fd, bytes.data(), bytes.size());
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // The first error wins: a failed close is reported only when every earlier step succeeded.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // Readers then see either the old document or the complete new one, never a partial write.
    if (error == 0 && ::rename(tempName.constData(), QFile::encodeName(m_path).constData()) != 0)
        error = errno;
    // On any failure the temporary file is removed, and the target is left as it was.
    if (error != 0) {
        ::unlink(tempName.constData());
        fail(m_path, error);
    }
    // Syncing the directory makes the rename itself durable. A failure here is ignored, since the
    // new document is already in place.
    const int dirFd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void FileProxyBackend::unlock() noexcept
{
    // The flock is released explicitly only when tryLock took it. closeLock then closes the
    // descriptor either way.
    if (m_locked && m_lockFd >= 0)
        ::flock(m_lockFd, LOCK_UN);
    closeLock();
}
