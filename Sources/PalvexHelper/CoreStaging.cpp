/*
 * Makes and checks a private copy of the core binary for launching. prepareStageDirectory vets or
 * creates the staging root, stageCore copies the binary into a fresh UUID-named subdirectory and
 * seals it 0511, and validateCore accepts it only as a regular ELF file whose digest is in the
 * expected set. StagingCache serialises acquire() under a mutex and hands out one shared
 * StagedCore until the source, root or expected set changes. A StagedCore's destructor removes its
 * directory, and removeStaleCopies clears UUID directories left behind.
 */
#include "CoreStaging.h"

#include "PalvexCoreHash/CoreHashSlot.h"
#include "PalvexHelperShared/HelperInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CoreStaging {

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

void removeTree(const QString &dir)
{
    // The copy is 0511: removal needs only the directory's write permission, which root has.
    QDir(dir).removeRecursively();
}

// Keeps writing until every byte is out, since write() may accept fewer than asked; EINTR retries,
// and any other error gives false with errno left for the caller.
bool writeAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

std::optional<QString> fileDigestOf(int fd)
{
    return PalvexHelperInfo::fileDigest(fd);
}

} // namespace

// Only subdirectories whose names parse as a UUID, as stageCore makes them, are removed; the lstat
// check skips a name that is no longer a real directory by then.
void removeStaleCopies(const QString &stageRoot)
{
    const StagingResult root = prepareStageDirectory(stageRoot);
    if (!root.ok())
        return; // refused for staging too, and not ours to clean
    const QStringList names = QDir(root.path).entryList(QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (QUuid::fromString(name).isNull())
            continue;
        const QString dir = root.path + u'/' + name;
        struct stat st {};
        if (::lstat(encoded(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            removeTree(dir);
    }
}

StagingResult prepareStageDirectory(const QString &path)
{
    if (!path.startsWith(u'/'))
        return { {}, QStringLiteral("helper staging directory must be absolute") };
    const QString root = QDir::cleanPath(path);
    const QStringList parts = root.split(u'/', Qt::SkipEmptyParts);
    const uid_t self = ::geteuid();
    QString prefix;
    // Walks the path one component at a time, creating missing ones with mode 0700; for /var/lib/x
    // it checks /var, /var/lib, then /var/lib/x, and only the last must belong to the effective
    // user.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        prefix += u'/' + parts[i];
        const bool last = i == parts.size() - 1;
        struct stat st {};
        if (::lstat(encoded(prefix).constData(), &st) != 0) {
            if (errno != ENOENT || ::mkdir(encoded(prefix).constData(), 0700) != 0 || ::lstat(encoded(prefix).constData(), &st) != 0)
                return { {}, QStringLiteral("can't create helper staging directory at ") + prefix };
        }
        // Components above the last may be root's or the helper's; none may be group- or
        // other-writable (mode & 022), so nobody else can swap an entry in the chain.
        const bool ownerOk = last ? st.st_uid == self : (st.st_uid == 0 || st.st_uid == self);
        if (!S_ISDIR(st.st_mode) || (st.st_mode & 022) != 0 || !ownerOk)
            return { {},
                     QStringLiteral("unsafe helper staging directory at ") + prefix + QStringLiteral(": must be a directory owned by ")
                         + (last ? QStringLiteral("the helper") : QStringLiteral("root or the helper")) + QStringLiteral(" and not group/other-writable") };
    }
    // A path of only slashes cleans to "/", leaves no components and is refused here after the
    // loop ran zero times.
    if (parts.isEmpty())
        return { {}, QStringLiteral("invalid helper staging directory") };
    return { root, {} };
}

StagingResult stageCore(const QString &source, const QString &stageRoot, const QSet<QString> &expectedDigests)
{
    const StagingResult root = prepareStageDirectory(stageRoot);
    if (!root.ok())
        return root;
    // Upper-case UUID text still parses with QUuid::fromString, so removeStaleCopies finds these
    // directories.
    const QString dir = root.path + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(encoded(dir).constData(), 0700) != 0)
        return { {}, QStringLiteral("can't create private core staging directory") };
    auto fail = [&dir](const QString &message) {
        removeTree(dir);
        return StagingResult { {}, message };
    };

    // O_NONBLOCK keeps the open from hanging on a FIFO placed at the path; the fstat below then
    // refuses anything not regular.
    const int in = ::open(encoded(source).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return fail(QStringLiteral("can't open core binary at ") + source);
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return fail(QStringLiteral("core binary is not a regular file"));
    }
    const QString copy = dir + QStringLiteral("/palvex");
    const int out = ::open(encoded(copy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return fail(QStringLiteral("can't create staged core"));
    }
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || !writeAll(out, buffer.constData(), n)) {
            const QString message = QString::fromLocal8Bit(std::strerror(errno));
            ::close(in);
            ::close(out);
            return fail(message);
        }
        if (n == 0)
            break;
    }
    ::close(in);
    // Mode 0511: owner read and execute, group and others execute only; nobody, owner included,
    // has write permission on the file.
    if (::fchmod(out, 0511) != 0) {
        ::close(out);
        return fail(QStringLiteral("can't protect staged core"));
    }
    if (::close(out) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // Reopens the closed copy read-only; this descriptor is the one validated and returned, so
    // later users see the bytes that were checked rather than whatever the name points at then.
    const int checked = ::open(encoded(copy).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (checked < 0)
        return fail(QStringLiteral("core signature could not be read"));
    // The deleter closes the descriptor once the last holder lets go; on a validation failure that
    // happens when fd leaves scope, after fail has removed the directory.
    auto fd = std::shared_ptr<const int>(new int(checked), [](const int *p) {
        ::close(*p);
        delete p;
    });
    if (auto error = validateCore(checked, expectedDigests))
        return fail(*error);
    return { copy, {}, std::move(fd) };
}

std::optional<QString> validateCore(const QString &path, const QSet<QString> &expectedDigests)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("core signature could not be read");
    const auto error = validateCore(fd, expectedDigests);
    ::close(fd);
    return error;
}

// Checks in order: a regular file, its first four bytes the ELF magic, a non-empty expected set,
// and the file's digest in that set; the first failure's message is returned, and none means
// valid.
std::optional<QString> validateCore(int fd, const QSet<QString> &expectedDigests)
{
    // Linux has no code signatures: "valid" is a regular ELF file; the digest pins the build.
    struct stat st {};
    char magic[4] = {};
    const bool valid = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::pread(fd, magic, 4, 0) == 4 && magic[0] == 0x7f && magic[1] == 'E'
        && magic[2] == 'L' && magic[3] == 'F';
    if (!valid)
        return QStringLiteral("core signature validation failed (-1)");
    if (expectedDigests.isEmpty())
        return QStringLiteral("no core cdhashes embedded in helper; rebuild with record-core-cdhash.sh");
    const auto digest = PalvexHelperInfo::fileDigest(fd);
    if (!digest || !expectedDigests.contains(*digest))
        return QStringLiteral("core cdhash does not match this helper's build");
    return std::nullopt;
}

StagedCore::StagedCore(QString path, std::shared_ptr<const int> fd, QString digest)
    : path(std::move(path))
    , fd(std::move(fd))
    , digest(std::move(digest))
{
}

StagedCore::~StagedCore()
{
    removeTree(QFileInfo(path).absolutePath());
}

StagingCache::Acquired StagingCache::acquire(const QString &source, const QString &stageRoot, const QSet<QString> &expectedDigests)
{
    const std::lock_guard lock(m_mutex);
    const StagingResult root = prepareStageDirectory(stageRoot);
    if (!root.ok())
        return { nullptr, root.error };
    const int in = ::open(encoded(source).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return { nullptr, QStringLiteral("can't open core binary at ") + source };
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return { nullptr, QStringLiteral("core binary is not a regular file") };
    }
    const Identity identity { st.st_dev, st.st_ino, st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                              qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec };
    struct stat staged {};
    // A cached copy is reused only for the same root and expected set while its file is still
    // linked (st_nlink > 0) and its directory exists.
    const bool reusable = m_current && m_root == root.path && m_expected == expectedDigests && ::fstat(*m_current->fd, &staged) == 0
        && staged.st_nlink > 0 && QFileInfo(m_current->path).absoluteDir().exists();
    // Either the source looks unchanged by device, inode, size and nanosecond mtime and ctime, or
    // its content digest equals the copy's; a binary that was only touched changes mtime, matches
    // by digest, and its new identity is recorded.
    if (reusable && (identity == m_source || fileDigestOf(in) == m_current->digest)) {
        ::close(in);
        m_source = identity;
        return { m_current, {} };
    }
    ::close(in);
    // Dropping the cache's reference removes the old directory only once no other holder keeps
    // that StagedCore.
    m_current.reset();
    const StagingResult fresh = stageCore(source, root.path, expectedDigests);
    if (!fresh.ok())
        return { nullptr, fresh.error };
    const std::optional<QString> digest = PalvexHelperInfo::fileDigest(*fresh.fd);
    if (!digest) {
        removeTree(QFileInfo(fresh.path).absolutePath());
        return { nullptr, QStringLiteral("core signature could not be read") };
    }
    m_current = std::make_shared<const StagedCore>(fresh.path, fresh.fd, *digest);
    m_source = identity;
    m_root = root.path;
    m_expected = expectedDigests;
    return { m_current, {} };
}

void StagingCache::clear()
{
    const std::lock_guard lock(m_mutex);
    m_current.reset();
}

// Reads up to the first NUL or kCoreHashListSize bytes, whichever comes first, and splits on
// commas; "a,,b" gives {a, b}, and repeats collapse in the set.
QSet<QString> parseDigestList(QByteArrayView region)
{
    qsizetype length = 0;
    while (length < region.size() && length < kCoreHashListSize && region[length] != '\0')
        ++length;
    QSet<QString> digests;
    const QStringList pieces = QString::fromUtf8(region.first(length)).split(u',', Qt::SkipEmptyParts);
    for (const QString &piece : pieces)
        digests.insert(piece);
    return digests;
}

QSet<QString> embeddedCoreDigests()
{
    // Through a volatile pointer: the compiler must not fold the build-time empty list.
    const volatile char *slot = palvex_core_cdhash_slot();
    // A null slot yields an empty set, which validateCore then answers with a refusal for every
    // core.
    if (!slot)
        return {};
    char copy[kCoreHashListSize];
    for (int i = 0; i < kCoreHashListSize; ++i)
        copy[i] = slot[i];
    return parseDigestList(QByteArrayView(copy, kCoreHashListSize));
}

} // namespace CoreStaging
