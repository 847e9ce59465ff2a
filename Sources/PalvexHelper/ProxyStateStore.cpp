/*
 * Keeps the proxy backups in one JSON file and refuses to trust it unless its surroundings are
 * private to the owner uid. Both load and save first run prepare, which checks the ancestors (when
 * asked to) and then creates and checks the directory. They then run openExisting, which opens the
 * file without following a link and checks it through the open descriptor. load reads the file
 * with a size bound, parses it with Boost.JSON and turns it into snapshots through decode. save
 * serialises through encode, writes and fsyncs a temporary file, renames it over the old one and
 * fsyncs the directory. Every failure throws ProxyStateError, carrying either an errno or a
 * check's message with code 0.
 */
#include "ProxyStateStore.h"

#include "SystemProxyMessages.h"

#include <QFile>
#include <QUuid>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

[[noreturn]] void failCode(int code)
{
    // A code of zero or below becomes EIO, so a thrown error always carries a real errno even when
    // errno was never set.
    if (code <= 0)
        code = EIO;
    char buffer[256] = {};
    // The GNU strerror_r returns a pointer to the text, which may be a static string rather than
    // buffer; either way it is copied into the QString before buffer goes away.
    throw ProxyStateError { QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer)), code };
}

[[noreturn]] void failCheck(const QString &message) { throw ProxyStateError { message, 0 }; }

// lstat, nothing when the path does not exist.
std::optional<struct stat> metadata(const QString &path)
{
    struct stat status {};
    // lstat reports a symlink as itself, so the callers' S_ISDIR and owner checks reject a link
    // instead of judging its target.
    if (::lstat(encoded(path).constData(), &status) == 0)
        return status;
    if (errno == ENOENT)
        return std::nullopt;
    // Any other error, such as EACCES or ENOTDIR, throws rather than being taken for absence.
    failCode(errno);
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // For example, "/var/lib/x" gives "/var/lib", while "/x" (slash at index 0) and "x" (no slash)
    // both give "/".
    return slash <= 0 ? u"/"_s : path.left(slash);
}

void createDirectories(const QString &path)
{
    // Any existing entry ends the recursion, even one that is not a directory; prepare checks the
    // result afterwards.
    if (path == u"/"_s || metadata(path))
        return;
    createDirectories(parentOf(path));
    // EEXIST is tolerated for a directory that appeared between the lstat and the mkdir; the mode
    // is still reduced by the umask.
    if (::mkdir(encoded(path).constData(), 0700) != 0 && errno != EEXIST)
        failCode(errno);
}

int writeAll(int fd, const char *data, size_t size)
{
    // Short writes are resumed and EINTR retried. The errno is returned instead of thrown so that
    // save can remove its temporary file first.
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

void syncDirectory(const QString &directory)
{
    // Fsyncing the directory makes the rename or unlink of an entry in it durable, not just the
    // file's data.
    const int fd = ::open(encoded(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        failCode(errno);
    // errno is captured before close, which could overwrite it.
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0)
        failCode(error);
}

QString fromJson(boost::json::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The view points into utf8's bytes, so the array must outlive it; in encode the object copies the
// key on insertion.
boost::json::string_view key(const QByteArray &utf8) { return { utf8.constData(), size_t(utf8.size()) }; }

ProxySnapshotSet decode(const boost::json::value &document)
{
    const auto *root = document.if_object();
    const auto *version = root ? root->if_contains("version") : nullptr;
    const auto *services = root ? root->if_contains("services") : nullptr;
    // "1.0" parses as a floating number: only the integer 1 is version 1.
    if (!version || !version->is_int64() || version->get_int64() != 1 || !services || !services->is_object())
        failCheck(SystemProxyMessages::invalidFormat);
    // Every entry is checked before any is decoded, so a non-object service fails as
    // invalidFormat, never as invalidContent.
    for (const auto &entry : services->get_object())
        if (!entry.value().is_object())
            failCheck(SystemProxyMessages::invalidFormat);

    ProxySnapshotSet snapshots;
    for (const auto &entry : services->get_object()) {
        const auto &service = entry.value().get_object();
        const auto *original = service.if_contains("original");
        const auto *applied = service.if_contains("applied");
        if (!original || !original->is_object() || !applied || !applied->is_object())
            failCheck(SystemProxyMessages::invalidContent);
        snapshots.insert(fromJson(entry.key()),
                         ProxySnapshot { ProxyValues::configurationFromJson(original->get_object()),
                                         ProxyValues::configurationFromJson(applied->get_object()) });
    }
    return snapshots;
}

std::string encode(const ProxySnapshotSet &snapshots)
{
    // QMap iterates in key order, so the same set always serialises to the same bytes.
    boost::json::object services;
    for (auto it = snapshots.cbegin(); it != snapshots.cend(); ++it) {
        boost::json::object entry;
        entry["original"] = ProxyValues::toJson(it->original);
        entry["applied"] = ProxyValues::toJson(it->applied);
        const QByteArray id = it.key().toUtf8();
        services[key(id)] = std::move(entry);
    }
    boost::json::object root;
    root["version"] = 1;
    root["services"] = std::move(services);
    return boost::json::serialize(root) + '\n';
}

} // namespace

ProxyStateStore::ProxyStateStore(QString directory, uid_t owner, bool checkAncestors)
    : m_directory(std::move(directory)), m_owner(owner), m_checkAncestors(checkAncestors)
{
    // Trailing slashes are trimmed but "/" itself is kept, so "/var/lib/x//" becomes "/var/lib/x"
    // and filePath never gets a double slash.
    while (m_directory.size() > 1 && m_directory.endsWith(u'/'))
        m_directory.chop(1);
}

QString ProxyStateStore::directoryFromEnvironment(const QProcessEnvironment &environment)
{
    return environment.contains(u"PALVEX_HELPER_PROXY_STATE_DIR"_s)
        ? environment.value(u"PALVEX_HELPER_PROXY_STATE_DIR"_s) : defaultDirectory();
}

QString ProxyStateStore::filePath() const { return m_directory + u'/' + fileName(); }

void ProxyStateStore::prepare() const
{
    if (m_checkAncestors) {
        // The walk stops before "/", which is therefore not checked. Missing ancestors are skipped
        // because createDirectories makes them later. Existing ones may be readable by others but
        // not group- or world-writable (022).
        for (QString ancestor = parentOf(m_directory); ancestor != u"/"_s; ancestor = parentOf(ancestor)) {
            const auto status = metadata(ancestor);
            if (!status)
                continue;
            if (!S_ISDIR(status->st_mode) || status->st_uid != m_owner || (status->st_mode & 022) != 0)
                failCheck(SystemProxyMessages::unsafeAncestor);
        }
    }
    createDirectories(m_directory);
    const auto status = metadata(m_directory);
    // The directory itself must have no group or other bits at all (077).
    if (!status || !S_ISDIR(status->st_mode) || status->st_uid != m_owner || (status->st_mode & 077) != 0)
        failCheck(SystemProxyMessages::unsafeDirectory);
}

std::optional<int> ProxyStateStore::openExisting() const
{
    // With O_NOFOLLOW a symlink at the file's name fails with ELOOP, which throws instead of being
    // followed.
    const int fd = ::open(encoded(filePath()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        failCode(errno);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        failCode(error);
    }
    // The checks use fstat on the descriptor already open, so they judge the very file that will
    // be read. An st_nlink of 1 rules out a hard link to a file kept elsewhere.
    if (!S_ISREG(status.st_mode) || status.st_uid != m_owner || (status.st_mode & 077) != 0 || status.st_nlink != 1
        || status.st_size > maximumSize) {
        ::close(fd);
        failCheck(SystemProxyMessages::unsafeFile);
    }
    return fd;
}

ProxySnapshotSet ProxyStateStore::load()
{
    prepare();
    const auto fd = openExisting();
    // No file means no backup: the empty set.
    if (!fd)
        return {};
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(*fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(*fd);
            failCode(error);
        }
        if (n == 0)
            break;
        bytes.append(buffer, size_t(n));
        // Grown since it was checked: no longer the file that was trusted.
        if (bytes.size() > size_t(maximumSize)) {
            ::close(*fd);
            failCheck(SystemProxyMessages::unsafeFile);
        }
    }
    ::close(*fd);

    boost::system::error_code error;
    // Parsing with an error code keeps a malformed file from throwing Boost's own exception; the
    // message is prefixed with the file's path.
    const boost::json::value document = boost::json::parse(bytes, error);
    if (error)
        throw ProxyStateError { filePath() + u": "_s + QString::fromStdString(error.message()), 0 };
    return decode(document);
}

void ProxyStateStore::save(const ProxySnapshotSet &snapshots)
{
    prepare();
    // An untrusted file blocks the save as well: it is removed by hand, never by the daemon.
    if (const auto fd = openExisting())
        ::close(*fd);

    if (snapshots.isEmpty()) {
        // Removing a file that is already absent returns at once, without a directory sync.
        if (::unlink(encoded(filePath()).constData()) != 0) {
            if (errno == ENOENT)
                return;
            failCode(errno);
        }
        syncDirectory(m_directory);
        return;
    }

    const std::string bytes = encode(snapshots);
    // The temporary file sits in the same directory so the rename stays on one filesystem. Its
    // random name, with O_EXCL below, means an existing entry of that name, even a planted
    // symlink, makes open fail instead of being written through.
    const QString temp = m_directory + u"/.proxy-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray tempName = encoded(temp);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        failCode(errno);
    int error = ::fchmod(fd, 0600) == 0 ? 0 : errno; // whatever the umask
    if (error == 0)
        error = writeAll(fd, bytes.data(), bytes.size());
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // The first error wins; a close failure counts only when nothing failed before it.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // rename replaces the old file in one step, so a reader sees either the whole old backup or
    // the whole new one.
    if (error == 0 && ::rename(tempName.constData(), encoded(filePath()).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(tempName.constData());
        failCode(error);
    }
    // Without this a power loss right after turning on could keep the new settings but lose the
    // backup that holds the user's own.
    syncDirectory(m_directory);
}
